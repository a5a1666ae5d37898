// links: tl_conform
// Matches two one-hour 24 fps fingerprints (86,400 frames of varied shots;
// the second cut with inserts and removals) as a conform does, and times the
// candidate search of one pass alone as the reference.
// Targets: the candidate search at most 1.5 ns per usable (new x old) frame
// pair per core; the whole match at most twice its two candidate searches.
// The per-core figure is given from the wall time times the threads and from
// the processor time the process used, which holds on a busy machine too.
#include <time.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "bench/BenchTiming.h"
#include "conform/PictureMatch.h"
#include "conform/match/FrameFeatures.h"
#include "conform/match/MatchPass.h"
#include "tests/conform/match/SyntheticPictures.h"

namespace {

constexpr int32_t kFrames = 86400;
constexpr int kRuns = 3;
constexpr double kPairTarget = 1.5;   // ns per pair per core
constexpr double kWholeTarget = 2.0;  // times two candidate searches

using bench::Clock;
using bench::Median;
using bench::Seconds;

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

int64_t Usable(const PictureConform::Features& f) {
    int64_t n = 0;
    for (uint8_t u : f.unusable) n += !u;
    return n;
}

}  // namespace

int main() {
    const std::vector<uint8_t> film = synthetic::Film(31, kFrames);
    const std::vector<uint8_t> extra = synthetic::Film(62, 24 * 60);
    // Every ten minutes: 5 s of new material in, 3 s of the old cut out.
    std::vector<synthetic::Piece> pieces;
    int32_t at = 0;
    for (int32_t k = 1; k <= 5; ++k) {
        const int32_t cut = k * 14400;
        pieces.push_back({&film, at, cut});
        pieces.push_back({&extra, (k - 1) * 120, k * 120});
        at = cut + 72;
    }
    pieces.push_back({&film, at, kFrames});
    const PictureConform::Fingerprint current = synthetic::Cut({{&film, 0, kFrames}});
    const PictureConform::Fingerprint incoming = synthetic::Cut(pieces);

    const PictureConform::Params params;
    std::vector<uint8_t> content;
    const std::vector<uint8_t> mask = PictureConform::BuildMask(current, incoming, params, content);
    const PictureConform::Features old = PictureConform::ComputeFeatures(current, mask, params);
    const PictureConform::Features fresh = PictureConform::ComputeFeatures(incoming, mask, params);
    const double pairs = static_cast<double>(Usable(old)) * static_cast<double>(Usable(fresh));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    std::vector<double> scans, scanCpu, wholes;
    size_t regions = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        const double cpu = ProcessSeconds();
        const std::vector<int32_t> candidates = PictureConform::detail::FindCandidates(old, fresh, params, nullptr, {});
        scans.push_back(Seconds(start, Clock::now()));
        scanCpu.push_back(ProcessSeconds() - cpu);
        start = Clock::now();
        const PictureConform::MatchResult result =
            PictureConform::MatchPictures(current, incoming, params, nullptr, {});
        wholes.push_back(Seconds(start, Clock::now()));
        regions = result.regions.size();
        if (result.status != 0) std::printf("unexpected match status %d: %s\n", result.status, result.message.c_str());
    }
    const double scan = Median(scans), whole = Median(wholes);
    std::printf("one-hour 24 fps match (%d x %d frames, %zu regions, %u threads)\n", kFrames,
                static_cast<int>(incoming.filled.size()), regions, cores);
    std::printf("candidate search: %.3f s, %.3f ns per usable pair per core by wall time, %.3f by processor time "
                "(target <= %.1f)\n",
                scan, scan * cores / pairs * 1e9, Median(scanCpu) / pairs * 1e9, kPairTarget);
    std::printf("whole match: %.3f s, %.2f x two candidate searches (target <= %.1f)\n", whole, whole / (2 * scan),
                kWholeTarget);
    bench::Verdicts verdicts("PictureMatchBench");
    verdicts.Add("candidate-search", scan * cores / pairs * 1e9 <= kPairTarget);
    verdicts.Add("whole-match", whole / (2 * scan) <= kWholeTarget);
    verdicts.Print();
    return 0;
}
