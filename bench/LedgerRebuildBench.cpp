// links: tl_ledger
// The ledger rebuild over 5,000 generated print records of about 40 KB each,
// beside a pass that only reads and parses the same files, in turns within
// one process on a warm page cache; prints the median times and their ratio
// (target: at most 1.5).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/FileUtil.h"
#include "core/Json.h"
#include "ledger/LedgerStore.h"

namespace {
namespace fs = std::filesystem;

// Fills a temporary ledger with generated records, then alternates a plain read and parse of the
// files with RebuildLedgerIndex and compares the median times. Both timed functions return
// seconds, or -1.0 on failure, and add to a shared sink. The environment variable has to be set
// before the ledger folder is asked for, and the records must exist before the first timed round.
constexpr int kRecords = 5000;
constexpr int kLayersPerRecord = 40;
constexpr int kRounds = 3;
constexpr double kTargetRatio = 1.5;

// Directory iteration has no set order; sorting gives each pass the same reading order.
std::vector<std::string> RecordFiles(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder + "/records"))
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Listing and sorting the files are timed too, and each document is freed within its own
// iteration.
double ReadAndParse(const std::string& folder, size_t* sink) {
    const auto t0 = bench::Clock::now();
    for (const std::string& path : RecordFiles(folder)) {
        std::string text;
        if (!ReadWholeFile(path, &text)) return -1.0;
        const JsonDocument doc = JsonParse(text);
        *sink += doc.Get("results").Items().size();
    }
    return bench::Seconds(t0, bench::Clock::now());
}

double Rebuild(size_t* sink) {
    const auto t0 = bench::Clock::now();
    const int count = RebuildLedgerIndex();
    // A rebuild that covers fewer or more records would not be comparable, so it counts as failed.
    if (count != kRecords) return -1.0;
    *sink += size_t(count);
    return bench::Seconds(t0, bench::Clock::now());
}
}  // namespace

int main() {
    const std::string root = "/tmp/tl_ledger_rebuild_bench_" + std::to_string(getpid());
    // Comes before LedgerFolder, so that a folder derived from APPDATA lies under the temporary
    // root.
    setenv("APPDATA", root.c_str(), 1);
    const std::string folder = LedgerFolder();
    fs::create_directories(folder + "/records/2026/12");

    std::vector<ResultBlock> layers(kLayersPerRecord);
    for (int i = 0; i < kLayersPerRecord; ++i) {
        layers[size_t(i)].name = "Layer " + std::to_string(i);
        layers[size_t(i)].filepath = "/mnt/SFX/Library " + std::to_string(i % 7) + "/Sound " + std::to_string(i) + ".wav";
        // 10 + i runs from 10 to 49, always two digits, so each id has 16 characters.
        layers[size_t(i)].fileId = "00000000000000" + std::to_string(10 + i);
        layers[size_t(i)].eventIdx = i % 4;
    }
    std::vector<SyncEvent> events(4);
    PrintSessionSettings settings;
    settings.libraryRoots = {"/mnt/SFX"};
    DeliveredFileInfo info;
    info.operation = "clip";
    info.outputPath = "/deliveries/Reel 1/clip.wav";
    // info holds pointers, so events, layers and settings must outlive the writing loop.
    info.events = &events;
    info.results = &layers;
    info.session = &settings;
    size_t bytes = 0;
    for (int r = 0; r < kRecords; ++r) {
        // The two low bytes of r make each identity distinct: 4999 gives 19 and 135. The remaining
        // bytes are zero.
        uint8_t id[kPrintIdentityBytes] = {uint8_t(r >> 8), uint8_t(r), 7};
        const PrintIdentity identity = MakePrintIdentity(id);
        const std::string text = WritePrintRecordJson(identity, info, "2026-12-15T21:00:00Z", 0x1234, 4096, "", false);
        bytes += text.size();
        if (!WriteFileAtomically(folder + "/records/2026/12/" + identity.printId + ".json", text)) return 1;
    }
    size_t sink = 0;
    ReadAndParse(folder, &sink);  // both runs start from a warm page cache
    std::vector<double> plain, rebuild;
    std::fflush(stdout);
    for (int i = 0; i < kRounds; ++i) {
        plain.push_back(ReadAndParse(folder, &sink));
        rebuild.push_back(Rebuild(&sink));
    }
    fs::remove_all(root);
    const double p = bench::Median(plain), b = bench::Median(rebuild);
    // p is the divisor below, so a median of zero or less ends the run here.
    if (p <= 0.0 || b <= 0.0) return 1;
    std::printf("%d records, %.0f KB each: rebuild %.3f s, read and parse %.3f s, ratio %.2f (target <= %.1f)%s\n",
                kRecords, double(bytes) / kRecords / 1024.0, b, p, b / p, kTargetRatio, sink == 1 ? " " : "");
    bench::Verdicts verdicts("LedgerRebuildBench");
    verdicts.Add("rebuild", b / p <= kTargetRatio);
    verdicts.Print();
    return 0;
}
