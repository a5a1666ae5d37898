// links: tl_library
// Library scan figures, each beside a reference measured in the same process:
//  1. Rescanning a 10,000-file library whose files are unchanged (schema 11
//     index read, reuse, grouping, summary and index write included), per
//     file, against the limit of 100 us and a bare walk that stats every file.
//  2. A cold scan (every file analysed) with 1, 2, 4 ... workers up to the
//     number of cores: the rate of w workers against 0.7 x w times the rate
//     of one, beside bare threads analysing the same files (what the machine
//     gives at that moment).
//  3. Taking a finished rescan of a 100,000-file library into the list: the
//     longest frame step of the pump from the take-in until its tables are
//     in, against the limit of 2 ms, beside the work the tables job took off
//     the frame (keyword index, interpretation map, freeing the old library)
//     done on one thread.
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/RunScan.h"
#include "core/FileUtil.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "library/KeywordIndex.h"
#include "library/LibraryScan.h"
#include "library/LibraryScanPump.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRescanFiles = 10000;
constexpr int kRescanFrames = 64;
constexpr double kRescanLimitUs = 100.0;
constexpr int kColdFiles = 800;
constexpr int kColdFrames = 48000;  // one second each
constexpr int kRate = 48000;
constexpr double kScalingFactor = 0.7;
constexpr int kRuns = 3;
constexpr int kTakeInFiles = 100000;
constexpr double kTakeInLimitMs = 2.0;
constexpr const char* kWords[] = {"Door", "Slam", "Wood", "Metal", "Creak", "Impact", "Glass", "Whoosh",
                                  "Rumble", "Crash", "Debris", "Footstep", "Gravel", "Cloth", "Swish", "Hit"};

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

bool WriteNoise(const std::string& path, int frames, uint32_t seed) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<float> samples((size_t)frames);
    const float tone = 80.0f + float(seed % 2000);
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1103515245u + 12345u;
        const float noise = (float)((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        samples[(size_t)i] = 0.3f * noise + 0.3f * std::sin(6.2831853f * tone * float(i) / float(kRate));
    }
    const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

std::string MakeFolder(const fs::path& root, const char* name, int count, int frames) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char file[32];
        std::snprintf(file, sizeof(file), "f%05d.wav", i);
        if (!WriteNoise((folder / file).string(), frames, 1u + (uint32_t)i)) {
            printf("could not write %s\n", file);
            std::exit(1);
        }
    }
    return folder.string();
}

// A schema-11 index as a completed scan leaves it, without analysing: the
// reuse path looks only at size, time and id.
bool WriteUnchangedIndex(const std::string& folder, const std::string& indexPath) {
    SFXLibrary lib;
    lib.folder = folder;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        LibraryFile f;
        f.path = e.path().string();
        f.name = e.path().stem().string();
        uint64_t hash = 0, size = 0;
        if (!ComputeFileId(f.path, &hash, &size)) return false;
        f.contentHash = hash;
        f.fileSize = size;
        f.fileId = GetFileIdentityCache().Register(f.path, hash, size).id;
        f.modifiedTime = FileModifiedTime(f.path);
        lib.files.push_back(std::move(f));
    }
    return WriteLibraryIndex(lib, indexPath);
}

// The reference: walk the folder and read each file's size and time.
double BareWalk(const std::string& folder) {
    const auto start = std::chrono::steady_clock::now();
    size_t files = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        std::error_code ec;
        if (!e.is_regular_file(ec)) continue;
        (void)fs::file_size(e.path(), ec);
        (void)FileModifiedTime(e.path().string());
        ++files;
    }
    return files ? Seconds(start) : 0.0;
}

// The reference: w plain threads handing out the same files and analysing them.
double BareAnalysis(const std::string& folder, unsigned workers) {
    std::vector<std::string> paths;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) paths.push_back(e.path().string());
    std::atomic<size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            AnalysisScratch scratch;
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                LibraryFile record;
                AnalyseLibraryFile(paths[i], record, &scratch);
            }
        });
    for (std::thread& t : threads) t.join();
    return Seconds(start);
}

// One of 32,768 three-syllable words, as many as a large library's vocabulary.
std::string MadeUpWord(uint32_t bits) {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ter", "vo", "shan", "ru", "bel", "dra", "zen", "po",
                                             "qui", "gar", "ne", "tos", "hul", "fi", "mar", "cle", "dun", "sa", "wex",
                                             "bo", "lin", "ta", "rok", "mu", "ven", "gli", "ost", "pre", "yam"};
    std::string word;
    for (int k = 0; k < 3; ++k, bits /= 32) word += kSyllables[bits % 32];
    return word;
}

// A library as a scan of /sfx/Big leaves it: names, three folder levels,
// descriptions and keyword texts drawn from a small vocabulary and numbers.
SFXLibrary SyntheticLibrary(uint32_t seed) {
    SFXLibrary lib;
    lib.folder = "/sfx/Big";
    lib.name = "Big";
    lib.files.resize(kTakeInFiles);
    constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
    for (int i = 0; i < kTakeInFiles; ++i) {
        LibraryFile& f = lib.files[(size_t)i];
        seed = seed * 1103515245u + 12345u;
        const char* a = kWords[(seed >> 8) % kWordCount];
        const char* b = kWords[(seed >> 16) % kWordCount];
        char name[96], path[192];
        std::snprintf(name, sizeof(name), "%s%s_%s_%05d", a, b, kWords[i % kWordCount], i);
        std::snprintf(path, sizeof(path), "/sfx/Big/%s %03d/Take %02d/%s.wav", a, i / 500, i % 37, name);
        f.name = name;
        f.path = path;
        f.description = std::string(a) + " " + b + " " + MadeUpWord(seed) + " " + MadeUpWord(seed >> 5) +
                        ", take " + std::to_string(i % 97);
        f.keywordText = std::string(b) + ", " + a + ", " + kWords[(seed >> 24) % kWordCount];
        f.interpretation = i % 50 == 0 ? 2 : 0;
    }
    return lib;
}

double Milliseconds(std::chrono::steady_clock::time_point from) { return Seconds(from) * 1000.0; }

// The take-in of a finished rescan of a 100,000-file library: the longest
// frame step until its tables are in, and the work the tables job does.
int TakeInFigure(bench::Verdicts& verdicts) {
    LibraryCollection big;
    big.libraries.push_back(SyntheticLibrary(7));
    PumpLibraryScans(big, 0.0);  // the first keyword index
    WaitForLibraryTables(big);
    double worstStep = 0, worstTakeIn = 0, reference = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        {
            std::lock_guard<std::mutex> lock(big.finishedScansMutex);
            big.finishedScans.push_back(SyntheticLibrary(11 + (uint32_t)run));
        }
        auto start = std::chrono::steady_clock::now();
        PumpLibraryScans(big, 0.0);
        const double takeIn = Milliseconds(start);
        worstTakeIn = std::max(worstTakeIn, takeIn);
        worstStep = std::max(worstStep, takeIn);
        while (big.tablesJob.thread.joinable()) {
            start = std::chrono::steady_clock::now();
            PumpLibraryScans(big, 0.0);
            worstStep = std::max(worstStep, Milliseconds(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (big.libraries.size() != 1 || big.libraries[0].files.size() != (size_t)kTakeInFiles) {
            printf("take-in left %zu libraries\n", big.libraries.size());
            verdicts.Add("take-in", false);
            return 1;
        }
        // What the frame used to do itself.
        SFXLibrary old = SyntheticLibrary(3);
        std::vector<KeywordIndexEntry> index;
        start = std::chrono::steady_clock::now();
        BuildKeywordIndex(index, big.libraries);
        RebuildInterpretationMap(big);
        old = SFXLibrary{};
        reference = std::min(reference, Milliseconds(start));
    }
    printf("take-in of a %d-file rescan: longest frame step %.3f ms (take-in %.3f ms, limit %.1f ms)  %s\n",
           kTakeInFiles, worstStep, worstTakeIn, kTakeInLimitMs, worstStep <= kTakeInLimitMs ? "ok" : "OVER");
    printf("  reference, the tables job's work on one thread:  %.1f ms, %zu keywords\n", reference,
           big.keywordIndex.size());
    verdicts.Add("take-in", worstStep <= kTakeInLimitMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "take-in" as the argument gives that figure alone, without the scans.
    bench::Verdicts verdicts("LibraryScanBench");
    if (argc > 1 && std::string(argv[1]) == "take-in") {
        const int status = TakeInFigure(verdicts);
        verdicts.Print();
        return status ? status : verdicts.Status();
    }
    const fs::path root = fs::temp_directory_path() / ("tl_scan_bench_" + std::to_string(::getpid()));
    fs::create_directories(root / "index");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    bench::PrintMachineLoad("the scaling of a scan over every core");

    // 1. Unchanged rescan.
    const std::string rescanFolder = MakeFolder(root, "Rescan", kRescanFiles, kRescanFrames);
    LibraryCollection c;
    c.indexFolder = (root / "index").string();
    if (!WriteUnchangedIndex(rescanFolder, c.indexFolder + "/Bench.qxlib")) {
        printf("could not write the index\n");
        verdicts.Add("rescan", false);
        verdicts.Print();
        return 1;
    }
    double best = 1e9, bestWalk = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        best = std::min(best, RunScan(c, rescanFolder, kDefaultScanWorkers, false));
        if (c.scanReused.load() != kRescanFiles) {
            printf("rescan reused %d of %d files (%s)\n", c.scanReused.load(), kRescanFiles, c.statusText);
            verdicts.Add("rescan", false);
            verdicts.Print();
            return 1;
        }
        bestWalk = std::min(bestWalk, BareWalk(rescanFolder));
    }
    const double perFile = best * 1e6 / kRescanFiles;
    printf("unchanged rescan of %d files: %.1f us per file (limit %.0f us)  %s\n", kRescanFiles, perFile,
           kRescanLimitUs, perFile <= kRescanLimitUs ? "ok" : "OVER");
    printf("  reference, walk and stat only:  %.1f us per file\n", bestWalk * 1e6 / kRescanFiles);
    verdicts.Add("rescan", perFile <= kRescanLimitUs);

    // 2. Cold scans.
    c.indexFolder.clear();  // nothing stored, nothing reused
    const std::string coldFolder = MakeFolder(root, "Cold", kColdFiles, kColdFrames);
    RunScan(c, coldFolder, 1, true);  // warms the page cache
    double oneRate = 0.0, oneBareRate = 0.0;
    bool scales = true;
    for (unsigned w = 1; w <= cores; w = (w * 2 > cores && w != cores) ? cores : w * 2) {
        double bestCold = 1e9, bestBare = 1e9;
        for (int run = 0; run < kRuns; ++run) {
            bestCold = std::min(bestCold, RunScan(c, coldFolder, (int)w, true));
            bestBare = std::min(bestBare, BareAnalysis(coldFolder, w));
        }
        if (c.scanAnalysed.load() != kColdFiles) {
            printf("cold scan analysed %d of %d files\n", c.scanAnalysed.load(), kColdFiles);
            verdicts.Add("scaling", false);
            verdicts.Print();
            return 1;
        }
        const double rate = kColdFiles / bestCold;
        const double bareRate = kColdFiles / bestBare;
        if (w == 1) oneRate = rate, oneBareRate = bareRate;
        const double wanted = kScalingFactor * w * oneRate;
        printf("cold scan, %2u worker%s: %7.1f files/s  x%.2f of one worker (wanted x%.2f)  %s\n", w,
               w == 1 ? " " : "s", rate, rate / oneRate, kScalingFactor * w, rate >= wanted ? "ok" : "BELOW");
        printf("  reference, bare threads:  %7.1f files/s  x%.2f of one thread\n", bareRate, bareRate / oneBareRate);
        scales = scales && rate >= wanted;
    }
    verdicts.Add("scaling", scales);

    // 3. Take-in of a finished rescan.
    const int status = TakeInFigure(verdicts);

    std::error_code ec;
    fs::remove_all(root, ec);
    verdicts.Print();
    return status ? status : verdicts.Status();
}
