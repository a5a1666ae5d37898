// links: tl_conform
// Reads the largest of the real AAF files beside expected.json (picture
// editors' and DAWs' exports) as a returned session and builds its reconform
// plan, as the import command's busy work does. Prints the median of a few
// runs; it must stay under 0.2 s. Run from the checkout, or give the folder:
// bench_InterchangeAafBench [folder of the .aaf files]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "aaf/AafSessionImport.h"
#include "aaf/sdk/AafStorageFile.h"
#include "bench/BenchTiming.h"
#include "conform/reconform/ReconformPlanBuild.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {
constexpr int kRuns = 7;
constexpr double kLimitSeconds = 0.2;
constexpr const char* kDefaultFolder = "../shared/data/interchange/aaf";
}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(kDefaultFolder);
    fs::path largest;
    std::uintmax_t largestBytes = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".aaf") continue;
        const std::uintmax_t bytes = it->file_size(ec);
        if (!ec && bytes > largestBytes) {
            largest = it->path();
            largestBytes = bytes;
        }
    }
    bench::Verdicts verdicts("InterchangeAafBench");
    if (largest.empty()) {
        std::printf("no .aaf file in %s\n", folder.string().c_str());
        verdicts.Add("read-and-plan", false);
        verdicts.Print();
        return 1;
    }
    // The ledger and the extracted media go to a scratch home, not the user's.
    const fs::path scratch = fs::temp_directory_path() / ("tl_interchange_bench_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    setenv("HOME", scratch.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    InstallAafFileStorage();

    std::vector<double> times;
    size_t clips = 0, items = 0;
    int status = 0;
    for (int run = 0; run < kRuns && status == 0; ++run) {
        const std::string media = (scratch / ("media" + std::to_string(run))).string();
        const auto t0 = Clock::now();
        AafImportSession session;
        if (!ImportAafSession(largest.string(), media, session)) {
            std::printf("read failed: %s\n", session.notes.empty() ? "" : session.notes.back().c_str());
            status = 1;
        }
        const ReconformPlan plan = BuildReconformPlan(session, [&](const std::string& path, AafImportSession& out) {
            return ImportAafSession(path, media + "/Original", out);
        });
        times.push_back(Seconds(t0, Clock::now()));
        clips = session.clips.size();
        items = plan.items.size();
    }
    fs::remove_all(scratch, ec);
    if (status != 0) {
        verdicts.Add("read-and-plan", false);
        verdicts.Print();
        return status;
    }
    const double median = Median(times);
    std::printf("%s (%ju bytes): %zu clips, %zu plan items; read and planned in %.4f s (median of %d), limit %.1f s\n",
                largest.filename().string().c_str(), largestBytes, clips, items, median, kRuns, kLimitSeconds);
    verdicts.Add("read-and-plan", median < kLimitSeconds);
    verdicts.Print();
    return median < kLimitSeconds ? 0 : 1;
}
