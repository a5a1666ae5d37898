// links: tl_delivery
// Mixes N stereo sources of S seconds (48 kHz) into a stereo mixdown through
// the WAV export, beside `sox -m` of the same files into a 24-bit file, in
// alternating turns, and reports the 7.1.4 mixdown beside them. A second case
// mixes 32 of the sources as layers with the default reverb on, stereo and
// 5.1 (whose offline render reads each layer's source again), beside `sox -m`
// of the same 32 files (target for both stereo cases: at most sox's time).
// Usage: bench_MixdownBench [seconds=60] [sources=64].
// Both sides start from the same files: our voices are decoded inside our
// time, as sox decodes its files inside its.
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
#include "library/SourceAudio.h"
#include "library/SourceAudioCaches.h"
#include "platform/Spawn.h"

namespace {

constexpr int32_t kMixRate = 48000;
constexpr int kMixTurns = 3;

// The voice of one file, decoded as the program decodes its sources.
bool LoadVoice(const std::string& path, float seconds, CachedAudio& voice) {
    int32_t rate = 0;
    bool stereo = false;
    if (!ReadSourceAudio(path, 0.0f, seconds, kMixRate, true, voice.samplesLeft, voice.samplesRight, rate, stereo))
        return false;
    voice.length = int32_t(voice.samplesLeft.size());
    voice.duration = float(voice.length) / float(kMixRate);
    voice.stereo = stereo ? 1 : 0;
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
constexpr double kTimeLimit = 1.0;  // of sox's time

// A mixer view of the files' voices of `seconds`, each at `gain`, decoded
// now; false when a file will not open.
bool LoadView(const std::vector<std::string>& files, float gain, float seconds, FrozenMixerView& view) {
    view.mixer->voicesReady.store(true);
    view.mixer->groupGains.fill(1.0f);
    view.mixer->voices.clear();
    for (size_t i = 0; i < files.size(); ++i) {
        CachedAudio voice;
        if (!LoadVoice(files[i], seconds, voice)) return false;
        voice.blockIndex = (int32_t)i;
        voice.gain = gain;
        view.mixer->voices.push_back(std::move(voice));
    }
    return true;
}

// Decodes the files' voices and mixes them down: the seconds both took, or
// a negative number when either failed.
double TimedMixdown(const std::vector<std::string>& files, float gain, const std::string& folder,
                    int32_t layoutCode, float seconds, const std::vector<ResultBlock>& layers = {},
                    const ReverbParams* reverb = nullptr);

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

double TimedMixdown(const std::vector<std::string>& files, float gain, const std::string& folder,
                    int32_t layoutCode, float seconds, const std::vector<ResultBlock>& layers,
                    const ReverbParams* reverb) {
    GetSourceAudioCache().Clear();  // every run decodes, as sox does
    const bench::Clock::time_point a = bench::Clock::now();
    FrozenMixerView view;
    if (!LoadView(files, gain, seconds, view)) return -1.0;
    if (Mixdown(view, folder, layoutCode, seconds, layers, reverb) != 1) return -1.0;
    return bench::Seconds(a, bench::Clock::now());
}

// The first kLayerCaseSources sources as layers of one voice each, with the
// default reverb: the stereo mix with its reverb return, and 5.1 whose
// render reads every layer's source again. True when the stereo mix takes
// at most sox's time; false too when a run fails.
bool LayerCase(const std::vector<std::string>& files, const std::string& dir, int64_t seconds) {
    const int n = std::min<int>(kLayerCaseSources, int(files.size()));
    std::vector<ResultBlock> layers(static_cast<size_t>(n), ResultBlock{});
    std::vector<std::string> inputs(files.begin(), files.begin() + n);
    for (int i = 0; i < n; ++i) {
        ResultBlock& layer = layers[size_t(i)];
        layer.filepath = files[size_t(i)];
        layer.duration = float(seconds);
        layer.fmt = 1;
        layer.srcFmt = 1;
    }
    ReverbParams reverb;
    reverb.enabled = true;
    std::vector<double> soxTimes, stereoTimes, surroundTimes;
    const float gain = 1.0f / float(n);
    for (int t = 0; t < kMixTurns; ++t) {
        bench::Clock::time_point a = bench::Clock::now();
        if (!RunSox(inputs, dir + "/sox32.wav")) return false;
        soxTimes.push_back(bench::Seconds(a, bench::Clock::now()));
        const double stereo = TimedMixdown(inputs, gain, dir + "/layers", 0, float(seconds), layers, &reverb);
        const double surround = TimedMixdown(inputs, gain, dir + "/layers", 1, float(seconds), layers, &reverb);
        if (stereo < 0.0 || surround < 0.0) return false;
        stereoTimes.push_back(stereo);
        surroundTimes.push_back(surround);
    }
    const double sox = bench::Median(soxTimes), stereo = bench::Median(stereoTimes);
    const double surround = bench::Median(surroundTimes);
    std::printf("%d layers of %lld s, default reverb on, median of %d turns\n", n, (long long)seconds, kMixTurns);
    std::printf("sox -m:              %.2f s\n", sox);
    std::printf("stereo with reverb:  %.2f s  (%.2f of sox's time; target at most %.1f)\n", stereo, stereo / sox,
                kTimeLimit);
    std::printf("5.1, source re-read: %.2f s  (%.2f of sox's time)\n", surround, surround / sox);
    return stereo <= kTimeLimit * sox;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t seconds = argc > 1 ? std::atoll(argv[1]) : 60;
    const int sources = argc > 2 ? std::atoi(argv[2]) : 64;
    const std::string dir = std::filesystem::temp_directory_path() / ("mixdown-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < sources; ++i) {
        files.push_back(dir + "/src" + std::to_string(i) + ".wav");
        if (!bench::WriteNoiseWav(files.back(), kMixRate, seconds, 2)) return 1;
    }
    const float gain = 1.0f / float(sources);
    std::vector<double> soxTimes, ourTimes, surroundTimes;
    for (int t = 0; t < kMixTurns; ++t) {
        bench::Clock::time_point a = bench::Clock::now();
        if (!RunSox(files, dir + "/sox.wav")) {
            std::fprintf(stderr, "sox failed\n");
            return 1;
        }
        soxTimes.push_back(bench::Seconds(a, bench::Clock::now()));
        const double stereo = TimedMixdown(files, gain, dir + "/out", 0, float(seconds));
        const double surround = TimedMixdown(files, gain, dir + "/out", 2, float(seconds));
        if (stereo < 0.0 || surround < 0.0) return 1;
        ourTimes.push_back(stereo);
        surroundTimes.push_back(surround);
    }
    const double sox = bench::Median(soxTimes), ours = bench::Median(ourTimes), surround = bench::Median(surroundTimes);
    std::printf("%d stereo sources of %lld s at 48 kHz, median of %d turns\n", sources, (long long)seconds, kMixTurns);
    std::printf("sox -m:              %.2f s\n", sox);
    std::printf("stereo mixdown:      %.2f s  (%.2f of sox's time; target at most %.1f)\n", ours, ours / sox,
                kTimeLimit);
    std::printf("7.1.4 mixdown:       %.2f s  (%.2f of sox's time)\n", surround, surround / sox);
    const bool layerCase = LayerCase(files, dir, seconds);
    std::filesystem::remove_all(dir);
    bench::Verdicts verdicts("MixdownBench");
    verdicts.Add("stereo-mixdown", ours <= kTimeLimit * sox);
    verdicts.Add("reverb-mixdown", layerCase);
    verdicts.Print();
    return 0;
}
