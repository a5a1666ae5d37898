// links: tl_aaf
// Saves an AAF file of 10,000 clips (a master and a file source mob each, so
// 20,000 essence mobs, and a composition with one sequence per track) and
// reads it back. Prints the medians of a few runs in turns, beside writing
// the same bytes whole as a reference; each must stay within 2 s.
#include "aaf/sdk/AafStorage.h"
#include "bench/BenchTiming.h"
#include "core/FileUtil.h"
#include "tests/aaf/AafSampleGraph.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace bench;

namespace {
constexpr int kClips = 10000;
constexpr int kTracks = 16;
constexpr int kRuns = 3;
constexpr double kLimitSeconds = 2.0;  // save, and read back
} // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("tl_aaf_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "Bench.aaf").string();
    const auto madeAt = Clock::now();
    const AafGraph graph = MakeAafSampleComposition(kClips, kTracks);
    const double make = Seconds(madeAt, Clock::now());

    std::vector<double> save, read, copy;
    size_t objectsRead = 0;
    std::string bytes;
    int status = 0;
    for (int run = 0; run < kRuns && status == 0; ++run) {
        std::string error;
        auto t0 = Clock::now();
        if (!WriteAafGraphFile(path, graph, kCompoundSmallSector, &error)) {
            std::printf("save failed: %s\n", error.c_str());
            status = 1;
        }
        auto t1 = Clock::now();
        AafGraph back;
        if (!ReadAafGraphFile(path, {}, &back, &error)) {
            std::printf("read failed: %s\n", error.c_str());
            status = 1;
        }
        auto t2 = Clock::now();
        objectsRead = back.objects.size();
        ReadWholeFile(path, &bytes);
        auto t3 = Clock::now();
        WriteFileAtomically((folder / "copy.aaf").string(), bytes);
        auto t4 = Clock::now();
        save.push_back(Seconds(t0, t1));
        read.push_back(Seconds(t1, t2));
        copy.push_back(Seconds(t3, t4));
    }
    if (status == 0) {
        const double s = Median(save), r = Median(read), c = Median(copy);
        std::printf("%d clips on %d tracks: %zu objects in the graph (built in %.0f ms), %zu read back, file %.1f MB\n",
                    kClips, kTracks, graph.objects.size(), make * 1000, objectsRead, bytes.size() / 1e6);
        std::printf("writing the bytes whole  %8.1f ms\n", c * 1000);
        std::printf("WriteAafGraphFile        %8.1f ms  (limit %.0f ms)\n", s * 1000, kLimitSeconds * 1000);
        std::printf("ReadAafGraphFile         %8.1f ms  (limit %.0f ms)\n", r * 1000, kLimitSeconds * 1000);
        status = s <= kLimitSeconds && r <= kLimitSeconds ? 0 : 2;
        bench::Verdicts verdicts("AafStorageBench");
        verdicts.Add("write", s <= kLimitSeconds);
        verdicts.Add("read", r <= kLimitSeconds);
        verdicts.Print();
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
