#include "library/WaveformOverview.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/SoundFileReader.h"
#include "library/SourceEnvelope.h"

namespace {

// Frames per read: a column of a long file is read in several.
constexpr sf_count_t kOverviewReadFrames = 8192;
constexpr sf_count_t kWaveJobReadFrames = 32768;
constexpr float kWaveJobSilence = 0.00001f;

struct OverviewCache {
    std::mutex mutex;
    std::unordered_map<std::string, WaveformOverview> map;
    // An entry with an empty path is a queued clear.
    std::vector<std::pair<std::string, WaveformOverview>> queue;
    std::atomic<std::thread::id> interfaceThread{std::thread::id()};
    // The interface thread's requests, measured in order on the worker.
    std::vector<std::string> toMeasure;
    std::unordered_set<std::string> measuring;  // waiting or being measured
    uint64_t clears = 0;                        // a result measured across a clear is dropped
    bool workerRunning = false;
    std::atomic<bool> stopping{false};  // the worker drops what it is measuring
    std::thread worker;
    std::condition_variable idle;

    ~OverviewCache() {
        stopping.store(true);
        if (worker.joinable()) worker.join();
    }
};

OverviewCache& Cache() {
    static OverviewCache cache;
    return cache;
}

bool OnInterfaceThread(const OverviewCache& cache) {
    const std::thread::id recorded = cache.interfaceThread.load();
    return recorded != std::thread::id() && recorded == std::this_thread::get_id();
}

// False when the file cannot be read or claims no frames or rate, or when
// stop was raised during the read.
bool MeasureOverview(const std::string& path, WaveformOverview& overview,
                     const std::atomic<bool>* stop = nullptr) {
    SoundReader file;
    if (!OpenSoundReader(path, file) || file.info.samplerate <= 0 || file.info.frames <= 0) return false;
    const sf_count_t frames = file.info.frames;
    const int channels = file.info.channels;
    overview.channels = channels;
    overview.seconds = static_cast<float>(static_cast<double>(frames) / file.info.samplerate);
    // Clamped before the conversion: a long file at a low rate would overflow an int.
    const int columns = static_cast<int>(std::clamp(static_cast<double>(overview.seconds) * kOverviewColumnsPerSecond,
                                                    double(kOverviewMinColumns), double(kOverviewMaxColumns)));
    const sf_count_t perColumn = std::max<sf_count_t>(1, frames / columns);
    overview.peak.assign(static_cast<size_t>(columns), 0.0f);
    overview.rms.assign(static_cast<size_t>(columns), 0.0f);
    // The header's length is only a claim: the buffer never grows with it.
    std::vector<float> block(static_cast<size_t>(std::min(perColumn, kOverviewReadFrames)) * channels);
    bool ended = false;
    for (int i = 0; i < columns && !ended; ++i) {
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        const sf_count_t want = std::min(perColumn, frames - i * perColumn);
        if (want < 1) break;
        float peak = 0.0f;
        double squares = 0.0;
        sf_count_t read = 0;
        while (read < want) {
            const sf_count_t got = sf_readf_float(file.handle, block.data(),
                                                  std::min<sf_count_t>(want - read, kOverviewReadFrames));
            if (got < 1) {
                ended = true;
                break;
            }
            for (sf_count_t k = 0; k < got * channels; ++k) {
                peak = std::max(peak, std::fabs(block[k]));
                squares += static_cast<double>(block[k]) * block[k];
            }
            read += got;
        }
        if (read < 1) break;
        overview.peak[i] = peak;
        overview.rms[i] = static_cast<float>(std::sqrt(squares / static_cast<double>(read * channels)));
    }
    return true;
}

void RunOverviewWorker(OverviewCache& cache) {
    std::unique_lock<std::mutex> lock(cache.mutex);
    while (!cache.toMeasure.empty()) {
        const std::string path = cache.toMeasure.front();
        cache.toMeasure.erase(cache.toMeasure.begin());
        const uint64_t clears = cache.clears;
        lock.unlock();
        WaveformOverview overview;
        const bool measured = MeasureOverview(path, overview, &cache.stopping);
        lock.lock();
        if (clears != cache.clears) continue;  // cleared meanwhile: what it asked for is gone
        cache.measuring.erase(path);
        if (measured) cache.queue.emplace_back(path, std::move(overview));
    }
    cache.workerRunning = false;
    cache.idle.notify_all();
}

// Hands the path to the worker, starting it when it has ended. The caller
// holds the cache's mutex.
void QueueOverviewLocked(OverviewCache& cache, const std::string& path) {
    cache.measuring.insert(path);
    cache.toMeasure.push_back(path);
    if (cache.workerRunning) return;
    if (cache.worker.joinable()) cache.worker.join();  // it has left its loop: ends at once
    cache.workerRunning = true;
    try {
        cache.worker = std::thread([&cache] { RunOverviewWorker(cache); });
    } catch (const std::system_error&) {
        cache.workerRunning = false;
        cache.measuring.erase(path);
        cache.toMeasure.pop_back();
    }
}

}  // namespace

void RecordWaveformInterfaceThread() { Cache().interfaceThread.store(std::this_thread::get_id()); }

void ForgetWaveformInterfaceThreadForTests() { Cache().interfaceThread.store(std::thread::id()); }

void GetWaveformOverview(const std::string& path) {
    if (path.empty()) return;
    OverviewCache& cache = Cache();
    const bool onInterface = OnInterfaceThread(cache);
    bool clearQueued = false;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        bool pending = false;
        for (const auto& entry : cache.queue) {
            if (entry.first.empty()) {
                clearQueued = true;
                pending = false;
            } else if (entry.first == path) {
                pending = true;
            }
        }
        if (pending || cache.measuring.count(path)) return;
        if (!clearQueued && cache.map.count(path)) return;
        if (onInterface) {
            // A long file takes seconds to read: the frame goes on, the result
            // comes with a later one.
            QueueOverviewLocked(cache, path);
            return;
        }
    }
    WaveformOverview overview;
    if (!MeasureOverview(path, overview)) return;
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!onInterface || clearQueued)
        cache.queue.emplace_back(path, std::move(overview));
    else
        cache.map[path] = std::move(overview);
}

void ClearWaveformOverviews() {
    OverviewCache& cache = Cache();
    const bool onInterface = OnInterfaceThread(cache);
    std::lock_guard<std::mutex> lock(cache.mutex);
    ++cache.clears;
    cache.toMeasure.clear();
    cache.measuring.clear();
    if (onInterface) {
        cache.map.clear();
        cache.queue.clear();
    } else {
        cache.queue.emplace_back(std::string(), WaveformOverview());
    }
}

void ApplyQueuedWaveformOverviews() {
    OverviewCache& cache = Cache();
    std::thread::id none;
    cache.interfaceThread.compare_exchange_strong(none, std::this_thread::get_id());
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (auto& entry : cache.queue) {
        if (entry.first.empty())
            cache.map.clear();
        else
            cache.map[entry.first] = std::move(entry.second);
    }
    cache.queue.clear();
}

void WaitForWaveformOverviews() {
    OverviewCache& cache = Cache();
    std::unique_lock<std::mutex> lock(cache.mutex);
    cache.idle.wait(lock, [&cache] { return !cache.workerRunning; });
    if (cache.worker.joinable()) cache.worker.join();
}

void StopWaveformOverviews() {
    OverviewCache& cache = Cache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.toMeasure.clear();
        cache.measuring.clear();
        cache.stopping.store(true);
    }
    WaitForWaveformOverviews();
    cache.stopping.store(false);
}

const WaveformOverview* FindWaveformOverview(const std::string& path) {
    const auto& map = Cache().map;
    auto it = map.find(path);
    return it == map.end() ? nullptr : &it->second;
}

namespace {
// The largest magnitude of n samples, in independent lanes the compiler can
// keep in vector registers.
float PeakOf(const float* s, sf_count_t n) {
    constexpr int kLanes = 8;
    float lane[kLanes] = {};
    sf_count_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int j = 0; j < kLanes; ++j) {
            const float v = std::fabs(s[i + j]);
            lane[j] = lane[j] < v ? v : lane[j];
        }
    float peak = 0.0f;
    for (; i < n; ++i) peak = std::max(peak, std::fabs(s[i]));
    for (float v : lane) peak = std::max(peak, v);
    return peak;
}
}  // namespace

bool RunWaveOverviewPass(WaveJob& job) {
    SoundReader file;
    if (!OpenSoundReader(job.path, file) || file.info.channels < 1 || file.info.channels > kWaveJobMaxChannels ||
        file.info.frames <= 0 || file.info.samplerate <= 0)
        return false;
    const sf_count_t frames = file.info.frames;
    const int channels = file.info.channels;
    job.sampleRate = file.info.samplerate;
    job.seconds = static_cast<float>(static_cast<double>(frames) / file.info.samplerate);
    job.overview.assign(kWaveJobColumns, 0.0f);
    std::vector<float> block(static_cast<size_t>(kWaveJobReadFrames) * channels);
    // Column c covers the frames k with floor(k x columns / frames) = c; it
    // ends before the first frame of the next, so each run of a block that
    // falls in one column is a plain scan of contiguous samples.
    const auto columnEnd = [frames](sf_count_t c) { return ((c + 1) * frames + kWaveJobColumns - 1) / kWaveJobColumns; };
    sf_count_t column = 0, end = columnEnd(0);
    for (sf_count_t k = 0; k < frames && !job.cancel.load();) {
        const sf_count_t got = sf_readf_float(file.handle, block.data(), std::min(kWaveJobReadFrames, frames - k));
        if (got < 1) break;
        for (sf_count_t f = 0; f < got;) {
            while (k >= end && column < kWaveJobColumns - 1) end = columnEnd(++column);
            const sf_count_t run = std::min(got - f, std::max<sf_count_t>(1, end - k));
            const float* s = block.data() + f * channels;
            job.overview[column] = std::max(job.overview[column], PeakOf(s, run * channels));
            f += run;
            k += run;
        }
    }
    const float loudest = *std::max_element(job.overview.begin(), job.overview.end());
    if (loudest > kWaveJobSilence)
        for (float& v : job.overview) v /= loudest;
    return true;
}

void RunWaveJob(WaveJob& job) {
    if (RunWaveOverviewPass(job) && !job.cancel.load())
        job.regions = LoadSourceEnvelope(job.path, job.seconds, kSourceShortestRegion, &job.cancel);
    job.done.exchange(true);
}
