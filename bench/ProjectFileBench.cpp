// links: tl_project
// Writes and reads a project of 2,000 events and 20,000 layers on 500 existing
// files (every file id stored, so nothing is hashed), one Scatter layer holding
// 200,000 hits, then one of 100,000 layers. Prints the whole read of the
// file (ReadProjectFile) and our JsonParse of its text beside a RapidJSON
// parse of the same text, in turns (medians), and WriteProjectFile into a
// text beside ReadProjectFile. Targets at either size: the read at most the
// parse's time (so it grows no faster than the file), the write at most the
// read's; the read must take in every event, layer and hit, and the text
// written again must be the same.
// Then the project of 100,000 layers is opened in fresh processes, as a user
// opens one once the program starts, beside RapidJSON parsing its text in
// fresh processes of its own (the text read before its clock starts): every
// page either side touches is new (target: the open at most the parse's time).
// With --open-memory N it writes a project of N events instead and reads it in
// a fresh process, printing that process's peak memory against the file size.
#include <malloc.h>
#include <rapidjson/document.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bench/BenchTiming.h"
#include "bench/PeakMemory.h"
#include "core/FileIdentityHook.h"
#include "core/Json.h"
#include "core/TextUtil.h"
#include "project/ProjectFile.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEvents = 2000;
constexpr int kLayers = 20000;
constexpr int kFiles = 500;
constexpr int kScatterHits = 200000;
constexpr int kRuns = 7;
constexpr double kOpenLimit = 1.0;    // ReadProjectFile / RapidJSON parse, at either size
constexpr int kLargerBy = 5;          // the second project: five times the layers, on the same events and hits
constexpr double kWriteLimit = 1.0;   // WriteProjectFile into text / ReadProjectFile
constexpr double kPeakLimit = 3.0;    // peak memory of an open / file size
constexpr int kFreshRuns = 5;         // fresh processes on either side
// Free heap kept rather than returned to the system after a run.
constexpr int kKeptFreeBytes = 1 << 30;

// The identity table of the library, reduced to what the project file asks of it.
std::mutex g_mutex;
std::unordered_map<std::string, FileRef> g_table;

void InstallIdentityTable() {
    FileIdentityHooks hooks;
    hooks.registerFile = [](const FileRef& ref) {
        std::lock_guard<std::mutex> lock(g_mutex);
        FileRef& entry = g_table[ref.id];
        entry.id = ref.id;
        if (entry.path.empty()) entry.path = ref.path;
        if (ref.contentHash) entry.contentHash = ref.contentHash;
        if (ref.size) entry.size = ref.size;
    };
    hooks.resolveFilePath = [](const std::string& id) {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_table.find(id);
        return it == g_table.end() ? std::string() : it->second.path;
    };
    hooks.resolveFileRef = [](const std::string& id, FileRef* out) {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_table.find(id);
        if (it == g_table.end()) return false;
        *out = it->second;
        return true;
    };
    SetFileIdentityHooks(hooks);
}

// Seconds of one run; adds the page faults it took to *faults.
template <typename F>
double Seconds(F&& body, long* faults = nullptr) {
    const long before = bench::MinorFaults();
    auto t0 = std::chrono::steady_clock::now();
    body();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (faults) *faults += bench::MinorFaults() - before;
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BuildModel(ProjectModel& model, const fs::path& folder, int eventCount = kEvents, int layerCount = kLayers,
                int hitCount = kScatterHits) {
    std::vector<std::string> paths(kFiles), ids(kFiles);
    for (int f = 0; f < kFiles; ++f) {
        paths[f] = (folder / "lib" / ("sound_" + std::to_string(f) + ".wav")).string();
        std::ofstream(paths[f], std::ios::binary) << "RIFF" << f;
        ids[f] = Hex64(0x1000u + static_cast<uint64_t>(f));
        g_table[ids[f]] = FileRef{ids[f], paths[f], 0xabc000u + static_cast<uint64_t>(f), 1000u + static_cast<uint64_t>(f)};
    }
    model.events.resize(eventCount);
    for (int e = 0; e < eventCount; ++e) {
        SyncEvent& ev = model.events[e];
        ev.time = 0.5f * static_cast<float>(e);
        ev.duration = 1.5f;
        ev.shape = e % 7 == 4 ? ShapeScatter : ShapeSpot;
        for (int i = 0; i < kCurvePoints; ++i) {
            ev.weight[i] = static_cast<float>((i * 37 + e) % 256) / 255.0f;
            ev.intensity[i] = static_cast<float>((i * 11 + e) % 256) / 255.0f;
        }
    }
    model.blocks.resize(layerCount);
    for (int i = 0; i < layerCount; ++i) {
        ResultBlock& b = model.blocks[i];
        int f = (i * 7) % kFiles;
        b.eventIdx = i / (layerCount / eventCount);
        b.filepath = paths[f];
        b.fileId = ids[f];
        b.name = "sound_" + std::to_string(f);
        b.startTime = 0.5f * static_cast<float>(b.eventIdx) + 0.01f * static_cast<float>(i % 10);
        b.duration = 1.25f;
        b.weight = 0.3f + 0.001f * static_cast<float>(i % 500);
    }
    ResultBlock& scatter = model.blocks[4 * (layerCount / eventCount)];
    scatter.procMode = ProcScatter;
    scatter.scatterSources = {{paths[0], ids[0], "a"}, {paths[1], ids[1], "b"}};
    scatter.scatterSlices = {{0, 0.0f, 0.2f, 0.5f}, {1, 0.1f, 0.3f, 0.7f}};
    scatter.scatterHits.resize(hitCount);
    for (int h = 0; h < hitCount; ++h) {
        ScatterHit& hit = scatter.scatterHits[h];
        hit.time = 0.0001f * static_cast<float>(h);
        hit.sliceLength = 0.2f;
        hit.gain = 0.9f;
        hit.pitchRatio = 1.05f;
        hit.pan = -0.25f;
        hit.member = h % 2;
        hit.densityGain = 1.0f;
    }
    model.hasBlocks = true;
}


// Reads the project in this fresh process and prints its peak resident size.
int ReadAndReportPeak(const std::string& path) {
    ProjectModel model;
    ProjectReadResult r = ReadProjectFile(path, model);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %zu %d\n", usage.ru_maxrss, model.events.size(), r.ok ? 1 : 0);
    return r.ok ? 0 : 1;
}

// Milliseconds of one open of the file in this fresh process.
int TimeFreshRead(const std::string& path) {
    ProjectModel model;
    const auto start = std::chrono::steady_clock::now();
    const ProjectReadResult r = ReadProjectFile(path, model);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %zu\n", ms, r.ok ? model.blocks.size() : 0);
    return r.ok ? 0 : 1;
}

// Milliseconds of one RapidJSON parse of the file's text in this fresh process.
int TimeFreshParse(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    rapidjson::Document d;
    d.Parse(text.c_str(), text.size());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %d\n", ms, d.HasParseError() ? 0 : 1);
    return d.HasParseError() ? 1 : 0;
}

// Runs this bench again with mode and path; its first number, and the second
// (what it read) in *count. Negative when it failed.
double RunSelf(const char* mode, const std::string& path, size_t* count) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string command =
        "'" + std::string(self, n > 0 ? static_cast<size_t>(n) : 0) + "' " + mode + " '" + path + "'";
    FILE* child = popen(command.c_str(), "r");
    double value = -1.0;
    if (!child || std::fscanf(child, "%lf %zu", &value, count) != 2) value = -1.0;
    if (child && pclose(child) != 0) value = -1.0;
    return value;
}

void FreshOpen(const fs::path& folder, bench::Verdicts& verdicts) {
    std::string path;
    size_t layers = 0;
    {
        ProjectModel model;
        BuildModel(model, folder, kEvents, kLayers * kLargerBy, kScatterHits);
        layers = model.blocks.size();
        ProjectSaveInputs inputs;
        inputs.model = &model;
        path = (folder / "Fresh" / "Fresh.qxproj").string();
        if (!WriteProjectFile(path, inputs)) {
            verdicts.Add("read-fresh", false);
            return;
        }
    }
    std::vector<double> ours, theirs;
    bool whole = true;
    for (int run = 0; run < kFreshRuns; ++run) {
        size_t read = 0, parsed = 0;
        ours.push_back(RunSelf("--read-timed", path, &read));
        theirs.push_back(RunSelf("--parse-timed", path, &parsed));
        whole = whole && read == layers && parsed == 1 && ours.back() > 0.0 && theirs.back() > 0.0;
    }
    const double o = Median(ours), r = Median(theirs);
    std::printf("fresh processes, %zu layers: ReadProjectFile %.1f ms, RapidJSON parse %.1f ms, ratio %.2f (limit "
                "%.1f)%s\n",
                layers, o, r, o / r, kOpenLimit, whole ? "" : " - NOT THE WHOLE PROJECT");
    verdicts.Add("read-fresh", whole && o / r <= kOpenLimit);
}

int OpenMemory(const fs::path& folder, int events) {
    std::string path;
    {
        ProjectModel model;
        BuildModel(model, folder, events, events, 0);
        ProjectSaveInputs inputs;
        inputs.model = &model;
        path = (folder / "Big" / "Big.qxproj").string();
        if (!WriteProjectFile(path, inputs)) return 1;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string command = "'" + std::string(self, n > 0 ? static_cast<size_t>(n) : 0) + "' --read '" + path + "'";
    FILE* child = popen(command.c_str(), "r");
    long peakKb = 0;
    size_t read = 0;
    int ok = 0;
    if (!child || std::fscanf(child, "%ld %zu %d", &peakKb, &read, &ok) != 3) ok = 0;
    if (child) pclose(child);
    double fileMb = static_cast<double>(fs::file_size(path)) / 1048576.0;
    double peakMb = static_cast<double>(peakKb) / 1024.0;
    std::printf("open of %d events: file %.1f MB, peak %.1f MB in a fresh process, ratio %.2f (limit %.1f)%s\n", events,
                fileMb, peakMb, peakMb / fileMb, kPeakLimit, ok ? "" : " - read failed");
    bench::Verdicts verdicts("ProjectFileBench");
    verdicts.Add("open-memory", ok && peakMb / fileMb <= kPeakLimit);
    verdicts.Print();
    return ok && peakMb / fileMb <= kPeakLimit ? 0 : 2;
}

// Writes a project of `scale` times the layers and times its reads and writes
// in turns (medians); adds the read and write verdicts.
void Figure(const fs::path& folder, int scale, bench::Verdicts& verdicts, const char* readTarget,
            const char* writeTarget) {
    ProjectModel model;
    BuildModel(model, folder, kEvents, kLayers * scale, kScatterHits);
    ProjectSaveInputs inputs;
    inputs.model = &model;
    const std::string path = (folder / "Bench" / "Bench.qxproj").string();

    std::string text;
    if (!WriteProjectFile(path, inputs) || !WriteProjectFile(path, inputs, &text)) {
        std::printf("could not write %s\n", path.c_str());
        verdicts.Add(readTarget, false);
        verdicts.Add(writeTarget, false);
        return;
    }
    std::vector<double> write, parse, rapid, read;
    long rapidFaults = 0, readFaults = 0, parseFaults = 0, writeFaults = 0;
    size_t layersRead = 0, eventsRead = 0, hitsRead = 0;
    bool readOk = true;
    for (int run = -1; run < kRuns; ++run) {  // run -1 warms both sides up and is not counted
        long* counted = nullptr;
        const double r = Seconds(
            [&] {
                rapidjson::Document d;
                d.Parse(text.c_str(), text.size());
                if (d.HasParseError()) std::printf("RapidJSON parse failed\n");
            },
            run < 0 ? counted : &rapidFaults);
        const double o = Seconds(
            [&] {
                ProjectModel readModel;
                ProjectReadResult result = ReadProjectFile(path, readModel);
                if (!result.ok) std::printf("read failed: %s\n", result.error.c_str());
                readOk = readOk && result.ok;
                layersRead = readModel.blocks.size();
                eventsRead = readModel.events.size();
                hitsRead = 0;
                for (const ResultBlock& b : readModel.blocks) hitsRead += b.scatterHits.size();
            },
            run < 0 ? counted : &readFaults);
        const double p = Seconds(
            [&] {
                JsonDocument root = JsonParse(text);
                if (!root.IsObject()) std::printf("parse failed\n");
            },
            run < 0 ? counted : &parseFaults);
        std::string again;
        const double w = Seconds([&] { WriteProjectFile(path, inputs, &again); }, run < 0 ? counted : &writeFaults);
        readOk = readOk && again == text;
        if (run < 0) continue;
        rapid.push_back(r);
        read.push_back(o);
        parse.push_back(p);
        write.push_back(w);
    }
    // The read took in the whole project, and writing it again gives the same text.
    const size_t hitsWritten = static_cast<size_t>(kScatterHits);
    readOk = readOk && layersRead == model.blocks.size() && eventsRead == model.events.size() && hitsRead == hitsWritten;
    const double r = Median(rapid), o = Median(read), p = Median(parse), w = Median(write);
    std::printf("project text %.1f MB: %zu events, %zu layers, %zu hits read%s; medians of %d runs in turns\n",
                static_cast<double>(text.size()) / 1e6, eventsRead, layersRead, hitsRead,
                readOk ? "" : " - NOT THE WHOLE PROJECT", kRuns);
    // Page faults per run show that each side starts from the same warm state.
    std::printf("RapidJSON parse     %8.1f ms  %6ld page faults a run\n", r * 1000, rapidFaults / kRuns);
    std::printf("JsonParse           %8.1f ms  %6ld page faults a run  ratio to RapidJSON %.2f\n", p * 1000,
                parseFaults / kRuns, p / r);
    std::printf("ReadProjectFile     %8.1f ms  %6ld page faults a run  ratio to RapidJSON %.2f (limit %.1f)\n",
                o * 1000, readFaults / kRuns, o / r, kOpenLimit);
    std::printf("WriteProjectFile    %8.1f ms  %6ld page faults a run  ratio to ReadProjectFile %.2f (limit %.1f)\n",
                w * 1000, writeFaults / kRuns, w / o, kWriteLimit);
    verdicts.Add(readTarget, readOk && o / r <= kOpenLimit);
    verdicts.Add(writeTarget, readOk && w / o <= kWriteLimit);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--read") return ReadAndReportPeak(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--read-timed") {
        InstallIdentityTable();
        return TimeFreshRead(argv[2]);
    }
    if (argc == 3 && std::string(argv[1]) == "--parse-timed") return TimeFreshParse(argv[2]);
    fs::path folder = fs::temp_directory_path() / ("tl_projfile_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder / "lib");
    InstallIdentityTable();
    if (argc == 3 && std::string(argv[1]) == "--open-memory") {
        int status = OpenMemory(folder, std::max(1, std::atoi(argv[2])));
        std::error_code ec;
        fs::remove_all(folder, ec);
        return status;
    }

    // Memory freed by one run stays with the process for the next, whichever
    // side freed it (every block from the heap, none given back): otherwise a
    // side whose blocks happen to be mapped on their own, or to leave free
    // space above the allocator's return threshold, faults its pages in on
    // every run and the other not, and the ratios compare unequal work.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
    bench::PrintMachineLoad("an open on several threads timed against a parse on one");
    bench::Verdicts verdicts("ProjectFileBench");
    // The project, then one with five times its layers: the open keeps its
    // ratio to the parse as the file grows, as a read that is linear must.
    Figure(folder, 1, verdicts, "read", "write");
    Figure(folder, kLargerBy, verdicts, "read-x5", "write-x5");
    FreshOpen(folder, verdicts);
    verdicts.Print();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return verdicts.Status();
}
