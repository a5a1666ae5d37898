// links: tl_edits
// Cost of one undo push (a whole-model copy) on a large project, beside a
// memcpy of the snapshot's estimated bytes on the same machine. The push
// must stay within 4 times that copy, and shared shape audio must never be
// copied.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "engine/AudioMixerState.h"  // ShapeAudio's layout only
#include "edits/ProjectContext.h"
#include "tests/common/TestProject.h"

namespace {

// Times PushUndoStep on TestProject() and then a plain memcpy of as many bytes as the newest
// snapshot estimates for itself, and judges the push by the ratio of the two medians. BuildProject
// fills a model with many small strings, one very long vector and shared audio buffers, which
// stress a copy in different ways. The pushes must come first, because the snapshot they leave
// behind sets the size of the memcpy buffers. The exit status is 0 when both verdicts hold, 1 when
// one fails and 2 when a memcpy did not arrive.
constexpr int kEvents = 2000;
constexpr int kLayers = 20000;
constexpr int kScatterHits = 200000;
constexpr int kMemoryEvents = 50;        // events holding a remembered shape with audio
constexpr size_t kVoiceSamples = 48000;  // one second of audio per remembered voice
constexpr int kWarmUpPushes = 12;
constexpr int kTimedRuns = 15;
constexpr double kLimitRatio = 4.0;

using Clock = std::chrono::steady_clock;

// Takes its argument by value, so sorting leaves the caller's list in order. The list must not be
// empty; for 15 values it returns the one at index 7, and for an even count the upper of the two
// middle ones.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BuildProject(ProjectModel& model) {
    model.events.resize(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        SyncEvent& e = model.events[i];
        e.time = static_cast<float>(i) * 0.5f;
        std::snprintf(e.keywords, sizeof(e.keywords), "impact, metal, door slam %d", i);
        for (int p = 0; p < kCurvePoints; ++p) e.intensity[p] = e.weight[p] = p / 255.0f;
        // Each of the first 50 events gets its own ShapeAudio with 48000 floats, together 9.6
        // million bytes, so copying the samples would add visibly to the cost.
        if (i < kMemoryEvents) {
            auto memory = std::make_shared<SyncEvent::ShapeMemory>();
            memory->shapeAudio = std::make_shared<ShapeAudio>();
            memory->shapeAudio->voices.resize(1);
            memory->shapeAudio->voices[0].samplesLeft.assign(kVoiceSamples, 0.25f);
            e.shapeMemory.push_back(memory);
        }
    }
    model.blocks.resize(kLayers);
    for (int i = 0; i < kLayers; ++i) {
        ResultBlock& b = model.blocks[i];
        // Spreads the layers evenly, ten to an event: layers 1, 2001, 4001 and so on belong to
        // event 1.
        b.eventIdx = i % kEvents;
        // The path is too long for the buffer that common std::string implementations keep inside
        // the object, so copying a layer needs heap allocations as well as moving bytes.
        b.filepath = "/Volumes/Library/Impacts/Metal/Door Slam Heavy Steel " + std::to_string(i) + ".wav";
        b.fileId = "0123456789abcdef";
        b.name = "Door Slam Heavy Steel " + std::to_string(i);
        b.fillChunks.resize(2);
    }
    ResultBlock& scatter = model.blocks[0];
    scatter.procMode = ProcScatter;
    // Puts all the hits in one block, a single large allocation beside the many small ones.
    scatter.scatterHits.resize(kScatterHits);
    scatter.scatterSources.resize(8);
    model.hasBlocks = true;
}

uint64_t SampleBytes(const ShapeAudio& audio) {
    uint64_t total = 0;
    for (const CachedAudio& v : audio.voices) total += (v.samplesLeft.size() + v.samplesRight.size()) * sizeof(float);
    return total;
}

} // namespace

int main() {
    static ProjectModel model;
    BuildProject(model);

    // Untimed pushes, so that first-use costs such as heap growth stay out of the samples.
    for (int i = 0; i < kWarmUpPushes; ++i) PushUndoStep(TestProject());
    std::vector<double> pushMs;
    for (int i = 0; i < kTimedRuns; ++i) {
        auto t0 = Clock::now();
        PushUndoStep(TestProject());
        pushMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    const UndoSnapshot& newest = TestProject().history.undoStack.back();
    uint64_t bytes = newest.estimatedBytes;
    // Comparing shared_ptrs compares addresses: a separate copy with equal samples would count as
    // not shared.
    bool shared = true;
    for (int i = 0; i < kMemoryEvents; ++i)
        shared = shared && newest.events[i].shapeMemory[0]->shapeAudio == model.events[i].shapeMemory[0]->shapeAudio;

    // Filling both buffers touches their memory before the clock starts, so the copies do not pay
    // for fresh pages.
    std::vector<char> src(bytes, 1), dst(bytes, 0);
    std::vector<double> copyMs;
    for (int i = 0; i < kTimedRuns; ++i) {
        // Changing a source byte on each run and checking it in the destination afterwards makes
        // the copy's result needed, so it cannot be optimised away.
        src[i] = static_cast<char>(i);
        auto t0 = Clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        copyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (dst[i] != src[i]) return 2;
    }

    double push = Median(pushMs), copy = Median(copyMs);
    double ratio = push / copy;
    std::printf("undo push: %.2f ms for a %.1f MiB snapshot (%zu states kept)\n", push,
                static_cast<double>(bytes) / (1 << 20), TestProject().history.undoStack.size());
    std::printf("memcpy of the same bytes: %.2f ms\n", copy);
    std::printf("push / memcpy = %.2f (limit %.0f), shape audio shared: %s\n", ratio, kLimitRatio,
                shared ? "yes" : "NO");
    bench::Verdicts verdicts("UndoPushBench");
    verdicts.Add("push", ratio <= kLimitRatio);
    verdicts.Add("shared-audio", shared);
    verdicts.Print();
    return ratio <= kLimitRatio && shared ? 0 : 1;
}
