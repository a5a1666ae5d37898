// links: tl_aaf
// Exports 300 plain mono layers with 2 s handles from same-rate sources as
// session essence (ExportAAF with a session writer that only keeps the
// table) beside libsndfile reading the same regions and writing them as
// 24-bit mono WAV files, in alternating turns, and prints the throughput of
// each and their ratio (target: at least 0.5 of the reference).
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "aaf/SessionExport.h"
#include "bench/BenchTiming.h"
#include "bench/NoiseWav.h"
#include "delivery/ExportRunReport.h"
#include "engine/AudioMixerState.h"

namespace {

constexpr int kClips = 300;
constexpr int kSources = 20;
// Long enough that handles are never cut: offsets run from 3.0 to 5.0 s, so with 2 s handles
// around a 1 s clip the regions lie between 1.0 and 8.0 s of each 10 s source.
constexpr int64_t kSourceSeconds = 10;
constexpr int32_t kRate = 48000;
constexpr float kClipSeconds = 1.0f;
constexpr float kHandleSeconds = 2.0f;
constexpr int kTurns = 3;
constexpr double kTargetRatio = 0.5;

// The offset is where the clip itself starts in its source, in seconds; the leading handle lies
// before it.
struct Clip {
    std::string source;
    float offset = 0.0f;
};

std::vector<Clip> MakeClips(const std::string& dir) {
    std::vector<Clip> clips;
    for (int i = 0; i < kClips; ++i) {
        // Both remainders repeat, so clips share regions: clip 27 reads source7 at 4.0 s, just as
        // clip 7 does.
        clips.push_back({dir + "/source" + std::to_string(i % kSources) + ".wav", 3.0f + 0.5f * float(i % 5)});
    }
    return clips;
}

// The reference: each region and its handles read and written as it is.
bool ReferenceExport(const std::vector<Clip>& clips, const std::string& out) {
    std::filesystem::create_directories(out);
    const int64_t handle = int64_t(kHandleSeconds * kRate);
    std::vector<float> frames;
    for (size_t i = 0; i < clips.size(); ++i) {
        SF_INFO in{};
        SNDFILE* src = sf_open(clips[i].source.c_str(), SFM_READ, &in);
        if (!src) return false;
        // The offset must be at least the handle length, or the start would be negative. At 3.0 s
        // it is 144000 - 96000 = 48000.
        const int64_t start = int64_t(clips[i].offset * kRate) - handle;
        // Normally 2 * 96000 + 48000 = 240000 frames; the minimum only matters for a source that
        // ends before the trailing handle does.
        const int64_t count = std::min<int64_t>(in.frames - start, 2 * handle + int64_t(kClipSeconds * kRate));
        frames.resize(size_t(count));
        sf_seek(src, start, SEEK_SET);
        const sf_count_t got = sf_readf_float(src, frames.data(), count);
        sf_close(src);
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        const std::string path = out + "/clip" + std::to_string(i) + ".wav";
        SNDFILE* dst = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!dst) return false;
        // Writes the frames actually read, so a short read gives a shorter file.
        sf_writef_float(dst, frames.data(), got);
        sf_close(dst);
    }
    return true;
}

struct Session {
    std::vector<ResultBlock> blocks;
    std::unique_ptr<AudioMixerState> mixer = std::make_unique<AudioMixerState>();
    SessionExportInputs in;
};

Session MakeSession(const std::vector<Clip>& clips, const std::string& out) {
    Session s;
    s.mixer->voicesReady.store(true);
    for (size_t i = 0; i < clips.size(); ++i) {
        ResultBlock layer;
        layer.name = "clip " + std::to_string(i);
        layer.filepath = clips[i].source;
        layer.sourceOffset = clips[i].offset;
        layer.sourceDuration = kClipSeconds;
        // Starts are 0.5 s apart over eight tracks, so layers on one track start 4 s apart and the
        // 1 s clips never overlap there: clip 0 starts at 0 s, clip 8 at 4 s.
        layer.startTime = 0.5f * float(i);
        layer.duration = kClipSeconds;
        layer.track = int32_t(i % 8);
        layer.groupTrack = layer.track;
        // The voice gets only its layer's index and a length of 48000 frames; no samples are
        // filled in.
        CachedAudio voice;
        voice.blockIndex = int32_t(i);
        voice.length = int32_t(kClipSeconds * kRate);
        s.mixer->voices.push_back(std::move(voice));
        s.blocks.push_back(std::move(layer));
    }
    s.in.outPath = out;
    s.in.sessionName = "Bench";
    s.in.blocks = &s.blocks;
    // A borrowed pointer: the Session owns the mixer and has to live until the export returns.
    s.in.mixer = s.mixer.get();
    s.in.sampleRate = kRate;
    s.in.busNames = {"FX"};
    s.in.exportWithHandles = true;
    s.in.handleDuration = kHandleSeconds;
    s.in.frameRate = 25.0f;
    return s;
}

bool OurExport(const std::vector<Clip>& clips, const std::string& out) {
    Session s = MakeSession(clips, out);
    ResetExportRunReport();
    const bool ok = ExportAAF(s.in);
    // The name list outlives the call, so it is emptied to keep one turn's names out of the next.
    ExportClipNames().clear();
    return ok;
}

// Runs one export and adds its seconds to times. A failed run adds nothing and returns 0.0, which
// the caller takes as the signal to stop.
double Time(bool (*run)(const std::vector<Clip>&, const std::string&), const std::vector<Clip>& clips,
            const std::string& out, std::vector<double>& times) {
    const bench::Clock::time_point a = bench::Clock::now();
    const bool ok = run(clips, out);
    // Taken before the output is removed, so the cleanup is not timed and the next turn still
    // starts without old files.
    const double t = bench::Seconds(a, bench::Clock::now());
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    if (!ok) return 0.0;
    times.push_back(t);
    return t;
}

}  // namespace

int main() {
    char dir[] = "/tmp/session_essence_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string root = dir;
    bool written = true;
    for (int i = 0; i < kSources; ++i) {
        written = written && bench::WriteNoiseWav(root + "/source" + std::to_string(i) + ".wav", kRate,
                                                  kSourceSeconds, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    }
    SessionExportStages stages;
    // Replaces the hand-off with one that just reports success. It has to be set before the first
    // timed export.
    stages.handOff = [](SessionExportState&) { return true; };
    SetSessionExportStages(stages);
    const std::vector<Clip> clips = MakeClips(root);
    std::vector<double> reference, ours;
    bool ok = written;
    for (int t = 0; ok && t < kTurns; ++t) {
        // Taking turns spreads drift in disk or machine load over both sides, and a failure on
        // either ends the loop.
        ok = Time(ReferenceExport, clips, root + "/reference", reference) > 0.0 &&
             Time(OurExport, clips, root + "/session", ours) > 0.0;
    }
    // Put back before the failure check, so both ways out leave the default stages.
    SetSessionExportStages({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (!ok) {
        std::printf("export failed\n");
        return 1;
    }
    const double r = bench::Median(reference);
    const double o = bench::Median(ours);
    // 300 clips of 1 + 2 * 2 = 5 s at 48 kHz mono make 72 million samples, handles included.
    const double samples = double(kClips) * double(kClipSeconds + 2.0f * kHandleSeconds) * kRate;
    std::printf("libsndfile read + 24-bit write (reference): %7.3f s  %6.1f M samples/s\n", r, samples / r / 1e6);
    std::printf("session essence, %d clips:                 %7.3f s  %6.1f M samples/s\n", kClips, o,
                samples / o / 1e6);
    std::printf("throughput ratio: %.2f (target: at least %.1f)\n", r / o, kTargetRatio);
    bench::Verdicts verdicts("SessionEssenceBench");
    // Both sides handle the same samples, so the throughput ratio is the inverse ratio of times: 2
    // s for the reference against 4 s here gives 0.5, which just passes.
    verdicts.Add("essence", r / o >= kTargetRatio);
    verdicts.Print();
    return 0;
}
