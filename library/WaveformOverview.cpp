#include "library/WaveformOverview.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/SoundFileReader.h"

namespace {
std::mutex g_overviewMutex;
std::unordered_map<std::string, std::shared_ptr<const WaveformOverview>>& Overviews() {
    static std::unordered_map<std::string, std::shared_ptr<const WaveformOverview>> cache;
    return cache;
}

std::shared_ptr<const WaveformOverview> BuildOverview(const std::string& path) {
    SoundReader file;
    if (!OpenSoundReader(path, file)) return nullptr;
    const SF_INFO& sf = file.info;
    auto overview = std::make_shared<WaveformOverview>();
    if (sf.samplerate > 0 && sf.channels > 0 && sf.frames > 0) {
        overview->seconds = static_cast<double>(sf.frames) / sf.samplerate;
        // Clamped before the conversion: a long file at a low rate would overflow an int.
        const int columns = static_cast<int>(std::clamp(overview->seconds * kOverviewColumnsPerSecond,
                                                        double(kOverviewMinColumns), double(kOverviewMaxColumns)));
        overview->mins.assign(columns, std::numeric_limits<float>::max());
        overview->maxs.assign(columns, std::numeric_limits<float>::lowest());
        std::vector<float> block(static_cast<size_t>(4096) * sf.channels);
        sf_count_t frame = 0;
        for (sf_count_t got; (got = sf_readf_float(file.handle, block.data(), 4096)) > 0;) {
            for (sf_count_t f = 0; f < got; ++f, ++frame) {
                float sum = 0.0f;
                for (int c = 0; c < sf.channels; ++c) sum += block[f * sf.channels + c];
                float v = sum / static_cast<float>(sf.channels);
                size_t col = std::min<size_t>(columns - 1, static_cast<size_t>(frame * columns / sf.frames));
                overview->mins[col] = std::min(overview->mins[col], v);
                overview->maxs[col] = std::max(overview->maxs[col], v);
            }
        }
        for (int i = 0; i < columns; ++i)
            if (overview->mins[i] > overview->maxs[i]) overview->mins[i] = overview->maxs[i] = 0.0f;
    }
    return overview;
}
}  // namespace

std::shared_ptr<const WaveformOverview> GetWaveformOverview(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(g_overviewMutex);
        auto it = Overviews().find(path);
        if (it != Overviews().end()) return it->second;
    }
    auto overview = BuildOverview(path);
    if (overview) {
        std::lock_guard<std::mutex> lock(g_overviewMutex);
        Overviews()[path] = overview;
    }
    return overview;
}

void ClearWaveformOverviews() {
    std::lock_guard<std::mutex> lock(g_overviewMutex);
    Overviews().clear();
}
