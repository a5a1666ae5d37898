// links: tl_ptx_builder tl_protools_donors
// A Pro Tools session of 32 tracks and 10,000 clips (1 s essence files, a
// gain line on every second clip, short fades) written from the donors built
// beside the program, with the share of the time spent in ApplySplices.
// Beside it, as the reference of this machine's disk: writing the 10,000
// essence files. Budget: 2 s for the median of three writes.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "platform/Images.h"
#include "protools/PtxSessionWriter.h"
#include "protools/PtxSplice.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 32;
// With 32 tracks this gives 313 clips to tracks 0 to 15 and 312 to the rest, since 10000 = 312 *
// 32 + 16.
constexpr int kClips = 10000;
constexpr int kRate = 48000;
constexpr int64_t kClipFrames = kRate;       // 1 s
// 60000 frames, so clips on one track stay 12000 frames (0.25 s) apart and never overlap.
constexpr int64_t kClipSpacing = kRate * 5 / 4;
constexpr int32_t kFadeFrames = kRate / 100;
constexpr double kBudgetSeconds = 2.0;
constexpr int kRuns = 3;
// A session holds about 830 bytes per clip (its region, placement and gain
// records): one much smaller left clips out.
constexpr uintmax_t kMinBytesPerClip = 600;

// Appends the low bytes of value, lowest first, whatever the byte order of the machine: 48000
// (0xBB80) in 4 bytes becomes 80 BB 00 00. At most 4 bytes make sense, as a shift by 32 or more is
// undefined for a 32-bit value.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// A mono 24-bit WAV of silence, as the session export writes its essence.
bool WriteEssence(const std::string& path, int64_t frames) {
    // Three bytes per frame: 48000 frames give 144000 bytes. The sizes in the header are 32-bit,
    // so this holds only for files below 4 GB.
    const uint32_t dataBytes = uint32_t(frames * 3);
    std::vector<uint8_t> bytes{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8-byte header: 4 bytes of WAVE, 24 of the fmt chunk and 8
    // of the data header make the 36.
    PutLe(bytes, 36 + dataBytes, 4);
    for (char c : std::string("WAVEfmt ")) bytes.push_back(uint8_t(c));
    PutLe(bytes, 16, 4);
    PutLe(bytes, 1, 2);
    PutLe(bytes, 1, 2);
    PutLe(bytes, kRate, 4);
    PutLe(bytes, kRate * 3, 4);
    PutLe(bytes, 3, 2);
    PutLe(bytes, 24, 2);
    for (char c : std::string("data")) bytes.push_back(uint8_t(c));
    PutLe(bytes, dataBytes, 4);
    // Zero bytes are silence in signed 24-bit samples.
    bytes.resize(bytes.size() + dataBytes, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so the file is closed even after a short write, and a failure to flush
    // the last buffered bytes counts as failure too.
    return std::fclose(f) == 0 && written;
}

}  // namespace

int main() {
    // The process id keeps benches running at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("ptx-writer-bench-" + std::to_string(::getpid()));
    const fs::path audio = root / "Reel" / "Audio Files";
    fs::create_directories(audio);

    std::vector<EssenceRow> clips(kClips);
    EssenceGroups extras;
    const auto w0 = bench::Clock::now();
    for (int i = 0; i < kClips; ++i) {
        EssenceRow& clip = clips[size_t(i)];
        clip.name = "clip " + std::to_string(i) + ".wav";
        clip.path = (audio / clip.name).string();
        if (!WriteEssence(clip.path, kClipFrames)) {
            std::printf("cannot write %s\n", clip.path.c_str());
            return 1;
        }
        clip.track = i % kTracks;
        // Clips are dealt across the tracks row by row: clip 33 lands on track 1 at frame 60000,
        // the last one, 9999, on track 15 at 312 * 60000.
        clip.start = int64_t(i / kTracks) * kClipSpacing;
        clip.length = kClipFrames;
        clip.fadeIn = clip.fadeOut = kFadeFrames;
        // A different negative key for each clip, from -1 down to -10000, so no two share one.
        clip.groupKey = -1 - i;
        if (i % 2 == 0) {
            clip.curve.applies = true;
            for (int p = 0; p < kEssenceCurvePoints; ++p)
                clip.curve.points[size_t(p)] = 1.0f - 0.5f * float(p) / float(kEssenceCurvePoints - 1);
        }
    }
    const double essenceSeconds = bench::Seconds(w0, bench::Clock::now());
    std::vector<std::string> trackNames;
    for (int t = 0; t < kTracks; ++t) trackNames.push_back("Track " + std::to_string(t + 1));
    const std::vector<int32_t> buses(kTracks, -1);

    PTXSessionOptions options;
    options.templatesFolder = ProgramFolderUtf8() + "/../ProTools";
    options.appVersion = "bench";
    std::string error;
    Ptx::SpliceTotals& totals = Ptx::GetSpliceTotals();
    std::vector<double> writes, splices;
    uint64_t calls = 0;
    uintmax_t size = 0;
    bool ok = true;
    std::error_code ec;
    for (int run = 0; run < kRuns && ok; ++run) {
        // Each run writes a new file name, so no run overwrites the session of the one before.
        const std::string ptxPath = (root / "Reel" / ("Reel " + std::to_string(run + 1) + ".ptx")).string();
        const uint64_t spliceBefore = totals.nanoseconds.load();
        const uint64_t callsBefore = totals.calls.load();
        const auto t0 = bench::Clock::now();
        ok = WriteProToolsSession(ptxPath, options, clips, trackNames, buses, {}, kRate, {}, extras, 0, 25.0f, false,
                                  &error);
        writes.push_back(bench::Seconds(t0, bench::Clock::now()));
        // The totals keep adding up over the runs, so each run counts only its difference.
        splices.push_back(double(totals.nanoseconds.load() - spliceBefore) * 1e-9);
        calls = totals.calls.load() - callsBefore;
        size = fs::file_size(ptxPath, ec);
    }
    const double seconds = bench::Median(writes), spliceSeconds = bench::Median(splices);
    // The folder goes before ok is checked, so a failed session write is cleaned up as well; size
    // was read inside the loop.
    fs::remove_all(root, ec);
    if (!ok) {
        std::printf("session not written: %s\n", error.c_str());
        return 1;
    }
    std::printf("%d tracks, %d clips: session of %.1f MB written in %.2f s, median of %d (budget %.0f s)\n",
                kTracks, kClips, double(size) / (1024.0 * 1024.0), seconds, kRuns, kBudgetSeconds);
    std::printf("ApplySplices: %llu calls, %.2f s, %.0f%% of the write\n", static_cast<unsigned long long>(calls),
                spliceSeconds, seconds > 0 ? 100.0 * spliceSeconds / seconds : 0.0);
    std::printf("reference: writing the %d essence files took %.2f s\n", kClips, essenceSeconds);
    // 10000 clips need at least 6,000,000 bytes, against about 8.3 million expected. A fast write
    // that falls short of this still fails the verdict.
    const bool whole = size >= uintmax_t(kClips) * kMinBytesPerClip;
    if (!whole) std::printf("the session is too small to hold %d clips\n", kClips);
    const bool within = whole && seconds <= kBudgetSeconds;
    bench::PrintMachineLoad("a write timed in wall time");
    std::printf("%s\n", within ? "within budget" : "OVER BUDGET");
    bench::Verdicts verdicts("PtxSessionWriterBench");
    verdicts.Add("write", within);
    verdicts.Print();
    return verdicts.Status();
}
