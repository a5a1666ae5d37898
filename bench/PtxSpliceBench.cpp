// links: tl_ptx_builder
// One 64-byte insertion into generated Pro Tools sessions of 1, 4 and 16 MB
// (about 10,000 blocks per MB, an index offset for one block in ten), at the
// front of the first folder so nearly every block, size and offset moves.
// Beside it: a copy of the session (image and tree), the floor of any edit
// that must be able to put the session back. Budget: 10 ms per MB, and the
// 16 MB edit within 20 times the 1 MB one. Every timed run starts with the
// caches cleared, so a 1 MB session that fits in them is not measured warm
// against a 16 MB one that cannot.
#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/PeakMemory.h"
#include "protools/PtxSplice.h"
#include "protools/gen/PtxSessionBuilder.h"

namespace {

constexpr int kRuns = 21;
constexpr size_t kMegabyte = 1024 * 1024;
constexpr double kBudgetMsPerMb = 10.0;
constexpr double kBudgetGrowth = 20.0;
// Larger than the last-level cache of the machines this runs on.
constexpr size_t kEvictBytes = 64 * kMegabyte;

// Writes and reads a buffer larger than the caches, so what follows finds
// none of the session in them.
void EvictCaches() {
    static std::vector<uint8_t> sweep(kEvictBytes);
    static uint8_t round = 0;
    ++round;
    for (size_t i = 0; i < sweep.size(); i += 64) sweep[i] = round;
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < sweep.size(); i += 64) sink = sink + sweep[i];
}

struct Figures {
    double spliceMs = 0;
    double copyMs = 0;
    long faults = 0;  // page faults of the last timed insertion
    size_t blocks = 0;
    size_t refs = 0;
};

Figures Measure(size_t megabytes) {
    const PtxBuild::BuiltSession built = PtxBuild::MakeGeneratedSession(megabytes * kMegabyte);
    Ptx::File session;
    session.image = built.plain;
    session.blocks = Ptx::ParseBlockTree(session.image);
    Figures fig;
    std::vector<const Ptx::Block*> flat;
    Ptx::FlattenBlocks(session.blocks, flat);
    fig.blocks = flat.size();
    fig.refs = Ptx::IndexRefs(session).size();
    const uint32_t at = session.blocks[1].children[0].offset + Ptx::kBlockHeaderBytes;
    std::vector<double> splice, copy;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<Ptx::Splice> insertion{{at, 0, std::vector<uint8_t>(64, 0x33), 0}};
        EvictCaches();
        const long faults = bench::MinorFaults();
        auto t0 = bench::Clock::now();
        bool ok = Ptx::ApplySplices(session, std::move(insertion), 0);
        auto t1 = bench::Clock::now();
        fig.faults = bench::MinorFaults() - faults;
        if (!ok) {
            std::printf("insertion failed: %s\n", session.error.c_str());
            return fig;
        }
        splice.push_back(bench::Seconds(t0, t1) * 1000.0);
        // Take the bytes out again, untimed, so every run edits the same session.
        if (!Ptx::ApplySplices(session, {{at, 64, {}, 0}}, 0)) {
            std::printf("removal failed: %s\n", session.error.c_str());
            return fig;
        }
        EvictCaches();
        t0 = bench::Clock::now();
        Ptx::File snapshot = session;
        t1 = bench::Clock::now();
        copy.push_back(bench::Seconds(t0, t1) * 1000.0);
        if (snapshot.image.size() != session.image.size()) return fig;
    }
    fig.spliceMs = bench::Median(splice);
    fig.copyMs = bench::Median(copy);
    return fig;
}

}  // namespace

int main() {
    bool within = true;
    double first = 0, firstCopy = 0;
    for (size_t mb : {1u, 4u, 16u}) {
        const Figures fig = Measure(mb);
        const double perMb = fig.spliceMs / mb;
        if (mb == 1) {
            first = fig.spliceMs;
            firstCopy = fig.copyMs;
        }
        std::printf("%2zu MB: %zu blocks, %zu index offsets: insertion %.2f ms (%.2f ms/MB, %ld page faults), "
                    "session copy %.2f ms, ratio %.2f\n",
                    mb, fig.blocks, fig.refs, fig.spliceMs, perMb, fig.faults, fig.copyMs,
                    fig.copyMs > 0 ? fig.spliceMs / fig.copyMs : 0.0);
        within = within && fig.spliceMs > 0 && perMb <= kBudgetMsPerMb;
        if (mb == 16) {
            // The copy shows how this machine's caches alone grow the cost.
            std::printf("16 MB / 1 MB: %.1f (budget %.0f); the session copy's: %.1f\n", fig.spliceMs / first,
                        kBudgetGrowth, firstCopy > 0 ? fig.copyMs / firstCopy : 0.0);
            within = within && fig.spliceMs <= kBudgetGrowth * first;
        }
    }
    std::printf("%s\n", within ? "within budget" : "OVER BUDGET");
    bench::Verdicts verdicts("PtxSpliceBench");
    verdicts.Add("splice", within);
    verdicts.Print();
    return within ? 0 : 1;
}
