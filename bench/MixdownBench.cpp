// links: tl_delivery
// Mixes N stereo sources of S seconds (48 kHz) into a stereo mixdown through
// the WAV export, beside `sox -m` of the same files into a 24-bit file, in
// alternating turns, and reports the 7.1.4 mixdown beside them. A second case
// mixes 32 of the sources as layers with the default reverb on, stereo and
// 5.1 (whose offline render reads each layer's source again), beside `sox -m`
// of the same 32 files. Usage: bench_MixdownBench [seconds=60] [sources=64].
// Voices are loaded before the clock starts (sox decodes its files inside its time).
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/NoiseWav.h"
#include "core/ReverbParams.h"
#include "delivery/ExportRequest.h"
#include "delivery/WavExport.h"
#include "engine/FrozenMixerView.h"
#include "platform/Spawn.h"

namespace {

constexpr int32_t kMixRate = 48000;
constexpr int kMixTurns = 3;

bool LoadVoice(const std::string& path, CachedAudio& voice) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    std::vector<float> frames(size_t(info.frames) * 2);
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    voice.length = int32_t(info.frames);
    voice.duration = float(info.frames) / float(kMixRate);
    voice.stereo = 1;
    voice.samplesLeft.resize(size_t(info.frames));
    voice.samplesRight.resize(size_t(info.frames));
    for (size_t i = 0; i < size_t(info.frames); ++i) {
        voice.samplesLeft[i] = frames[2 * i];
        voice.samplesRight[i] = frames[2 * i + 1];
    }
    return true;
}

bool RunSox(const std::vector<std::string>& inputs, const std::string& out) {
    std::vector<std::string> args = {"sox", "-m"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-b", "24", out});
    int status = -1;
    return RunProgram(args, nullptr, &status) && status == 0;
}

constexpr int kLayerCaseSources = 32;

int Mixdown(FrozenMixerView& view, const std::string& folder, int32_t layoutCode, float seconds,
            const std::vector<ResultBlock>& layers = {}, const ReverbParams* reverb = nullptr) {
    ExportRequest request;
    request.destFolder = folder;
    WavTargetOptions options;
    options.kind = kWavTargetMixdown;
    options.layoutCode = layoutCode;
    options.name = layoutCode == 0 ? "Stereo" : "Surround";
    options.reverb = reverb;
    TrackLayout layout;
    return ExportWAV(request, layers, view, kMixRate, layout, seconds, options, -1.0f, -1.0f);
}

// The first kLayerCaseSources sources as layers of one voice each, with the
// default reverb: the stereo mix with its reverb return, and 5.1 whose
// render reads every layer's source again.
int LayerCase(const std::vector<std::string>& files, const FrozenMixerView& loaded, const std::string& dir,
              int64_t seconds) {
    const int n = std::min<int>(kLayerCaseSources, int(files.size()));
    FrozenMixerView view;
    view.mixer->voicesReady.store(true);
    view.mixer->groupGains.fill(1.0f);
    std::vector<ResultBlock> layers(static_cast<size_t>(n), ResultBlock{});
    std::vector<std::string> inputs(files.begin(), files.begin() + n);
    for (int i = 0; i < n; ++i) {
        CachedAudio voice = loaded.mixer->voices[size_t(i)];
        voice.blockIndex = i;
        voice.gain = 1.0f / float(n);
        view.mixer->voices.push_back(std::move(voice));
        ResultBlock& layer = layers[size_t(i)];
        layer.filepath = files[size_t(i)];
        layer.duration = float(seconds);
        layer.fmt = 1;
        layer.srcFmt = 1;
    }
    ReverbParams reverb;
    reverb.enabled = true;
    std::vector<double> soxTimes, stereoTimes, surroundTimes;
    for (int t = 0; t < kMixTurns; ++t) {
        bench::Clock::time_point a = bench::Clock::now();
        if (!RunSox(inputs, dir + "/sox32.wav")) return 1;
        soxTimes.push_back(bench::Seconds(a, bench::Clock::now()));
        a = bench::Clock::now();
        if (Mixdown(view, dir + "/layers", 0, float(seconds), layers, &reverb) != 1) return 1;
        stereoTimes.push_back(bench::Seconds(a, bench::Clock::now()));
        a = bench::Clock::now();
        if (Mixdown(view, dir + "/layers", 1, float(seconds), layers, &reverb) != 1) return 1;
        surroundTimes.push_back(bench::Seconds(a, bench::Clock::now()));
    }
    const double sox = bench::Median(soxTimes), stereo = bench::Median(stereoTimes);
    const double surround = bench::Median(surroundTimes);
    std::printf("%d layers of %lld s, default reverb on, median of %d turns\n", n, (long long)seconds, kMixTurns);
    std::printf("sox -m:              %.2f s\n", sox);
    std::printf("stereo with reverb:  %.2f s  (%.2f of sox's time; target at most 1)\n", stereo, stereo / sox);
    std::printf("5.1, source re-read: %.2f s  (%.2f of sox's time)\n", surround, surround / sox);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t seconds = argc > 1 ? std::atoll(argv[1]) : 60;
    const int sources = argc > 2 ? std::atoi(argv[2]) : 64;
    const std::string dir = std::filesystem::temp_directory_path() / ("mixdown-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    FrozenMixerView view;
    view.mixer->voicesReady.store(true);
    view.mixer->groupGains.fill(1.0f);
    for (int i = 0; i < sources; ++i) {
        files.push_back(dir + "/src" + std::to_string(i) + ".wav");
        if (!bench::WriteNoiseWav(files.back(), kMixRate, seconds, 2)) return 1;
        CachedAudio voice;
        if (!LoadVoice(files.back(), voice)) return 1;
        voice.gain = 1.0f / float(sources);
        view.mixer->voices.push_back(std::move(voice));
    }
    std::vector<double> soxTimes, ourTimes, surroundTimes;
    for (int t = 0; t < kMixTurns; ++t) {
        bench::Clock::time_point a = bench::Clock::now();
        if (!RunSox(files, dir + "/sox.wav")) {
            std::fprintf(stderr, "sox failed\n");
            return 1;
        }
        soxTimes.push_back(bench::Seconds(a, bench::Clock::now()));
        a = bench::Clock::now();
        if (Mixdown(view, dir + "/out", 0, float(seconds)) != 1) return 1;
        ourTimes.push_back(bench::Seconds(a, bench::Clock::now()));
        a = bench::Clock::now();
        if (Mixdown(view, dir + "/out", 2, float(seconds)) != 1) return 1;
        surroundTimes.push_back(bench::Seconds(a, bench::Clock::now()));
    }
    const double sox = bench::Median(soxTimes), ours = bench::Median(ourTimes), surround = bench::Median(surroundTimes);
    std::printf("%d stereo sources of %lld s at 48 kHz, median of %d turns\n", sources, (long long)seconds, kMixTurns);
    std::printf("sox -m:              %.2f s\n", sox);
    std::printf("stereo mixdown:      %.2f s  (%.2f of sox's time; target at most 1)\n", ours, ours / sox);
    std::printf("7.1.4 mixdown:       %.2f s  (%.2f of sox's time)\n", surround, surround / sox);
    const int layerCase = LayerCase(files, view, dir, seconds);
    std::filesystem::remove_all(dir);
    bench::Verdicts verdicts("MixdownBench");
    verdicts.Add("stereo-mixdown", ours <= sox);
    verdicts.Print();
    return layerCase;
}
