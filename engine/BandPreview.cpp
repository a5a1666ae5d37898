/*
 * Makes short audio previews of one band of a layer, or of its envelope source, on background
 * threads. StartBandPreview gives each job its own thread, which renders and then places the
 * samples in the one shared BandPreview under its mutex. ReapBandPreviews collects threads that
 * are done without waiting for the others, while JoinBandPreviews waits for every thread listed
 * when it is called.
 */
#include "engine/BandPreview.h"

#include <algorithm>
#include <list>
#include <memory>
#include <thread>

#include "engine/AlloyRender.h"
#include "engine/CachedAudio.h"
#include "library/SourceAudio.h"

BandPreview& GetBandPreview() {
    static BandPreview preview;
    return preview;
}

void BandPreviewThread(BandPreviewJob job) {
    // An exception that left a thread's function would end the whole program.
    try {
        std::vector<float> samples;
        bool obtained = false;
        const size_t limit = static_cast<size_t>(kBandPreviewSeconds * static_cast<float>(job.sampleRate));
        if (job.band >= 0 && job.band < kBandPreviewEnvelope) {
            CachedAudio voice;
            if (RenderAlloy(job.layer, job.sampleRate, false, voice, job.band)) {
                // Only the left channel is kept, cut to the preview length.
                samples = std::move(voice.samplesLeft);
                if (samples.size() > limit) samples.resize(limit);
                obtained = true;
            }
        } else if (job.band == kBandPreviewEnvelope && !job.layer.alloyEnv.filepath.empty()) {
            obtained = ReadSourceSection(job.layer.alloyEnv.filepath, job.layer.alloyEnv.offset,
                                         std::min(kBandPreviewSeconds, job.layer.duration), job.sampleRate, samples);
        }
        BandPreview& preview = GetBandPreview();
        // If the serial moved on during the render, this result is dropped and the samples already
        // shown stay.
        if (!obtained || preview.serial.load() != job.serial) return;
        std::lock_guard<std::mutex> lock(preview.mutex);
        preview.samples = std::move(samples);
        preview.sampleRate = job.sampleRate;
        preview.tag = job.tag;
    } catch (...) {
        // A preview that cannot be made is simply not shown.
    }
}

namespace {
struct BandPreviewWorker {
    std::thread thread;
    // Set as the thread's last step, so a join after it hardly waits.
    std::atomic<bool> finished{false};
};

struct BandPreviewWorkers {
    std::mutex mutex;
    std::list<std::unique_ptr<BandPreviewWorker>> running;
};

BandPreviewWorkers& Workers() {
    static BandPreviewWorkers workers;
    return workers;
}
}  // namespace

void StartBandPreview(BandPreviewJob job) {
    auto worker = std::make_unique<BandPreviewWorker>();
    // The thread keeps this pointer; moving the unique_ptr into the list leaves the worker's
    // address unchanged.
    BandPreviewWorker* raw = worker.get();
    BandPreviewWorkers& workers = Workers();
    std::lock_guard<std::mutex> lock(workers.mutex);
    raw->thread = std::thread([raw, job = std::move(job)]() mutable {
        BandPreviewThread(std::move(job));
        raw->finished.store(true, std::memory_order_release);
    });
    workers.running.push_back(std::move(worker));
}

void ReapBandPreviews() {
    BandPreviewWorkers& workers = Workers();
    std::lock_guard<std::mutex> lock(workers.mutex);
    for (auto it = workers.running.begin(); it != workers.running.end();) {
        if (!(*it)->finished.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        it = workers.running.erase(it);
    }
}

void JoinBandPreviews() {
    std::list<std::unique_ptr<BandPreviewWorker>> all;
    {
        BandPreviewWorkers& workers = Workers();
        std::lock_guard<std::mutex> lock(workers.mutex);
        // Taking the list out first lets the joins run without the mutex, so other callers are not
        // held up.
        all.swap(workers.running);
    }
    for (auto& worker : all)
        if (worker->thread.joinable()) worker->thread.join();
}

// Finished threads count too until they are reaped.
size_t BandPreviewThreadCount() {
    BandPreviewWorkers& workers = Workers();
    std::lock_guard<std::mutex> lock(workers.mutex);
    return workers.running.size();
}
