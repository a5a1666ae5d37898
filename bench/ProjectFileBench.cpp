// links: tl_project
// Writes and reads a project of 2,000 events and 20,000 layers on 500 existing
// files (every file id stored, so nothing is hashed), one Scatter layer holding
// 200,000 hits. Prints ReadProjectFile beside JsonParse of the same text, and
// WriteProjectFile into a text beside ReadProjectFile (best of several runs).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>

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
constexpr int kRuns = 5;
constexpr double kReadLimit = 3.0;    // ReadProjectFile / JsonParse
constexpr double kWriteLimit = 1.0;   // WriteProjectFile into text / ReadProjectFile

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

template <typename F>
double BestSeconds(F&& body) {
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void BuildModel(ProjectModel& model, const fs::path& folder) {
    std::vector<std::string> paths(kFiles), ids(kFiles);
    for (int f = 0; f < kFiles; ++f) {
        paths[f] = (folder / "lib" / ("sound_" + std::to_string(f) + ".wav")).string();
        std::ofstream(paths[f], std::ios::binary) << "RIFF" << f;
        ids[f] = Hex64(0x1000u + static_cast<uint64_t>(f));
        g_table[ids[f]] = FileRef{ids[f], paths[f], 0xabc000u + static_cast<uint64_t>(f), 1000u + static_cast<uint64_t>(f)};
    }
    model.events.resize(kEvents);
    for (int e = 0; e < kEvents; ++e) {
        SyncEvent& ev = model.events[e];
        ev.time = 0.5f * static_cast<float>(e);
        ev.duration = 1.5f;
        ev.shape = e % 7 == 4 ? ShapeScatter : ShapeSpot;
        for (int i = 0; i < kCurvePoints; ++i) {
            ev.weight[i] = static_cast<float>((i * 37 + e) % 256) / 255.0f;
            ev.intensity[i] = static_cast<float>((i * 11 + e) % 256) / 255.0f;
        }
    }
    model.blocks.resize(kLayers);
    for (int i = 0; i < kLayers; ++i) {
        ResultBlock& b = model.blocks[i];
        int f = (i * 7) % kFiles;
        b.eventIdx = i / (kLayers / kEvents);
        b.filepath = paths[f];
        b.fileId = ids[f];
        b.name = "sound_" + std::to_string(f);
        b.startTime = 0.5f * static_cast<float>(b.eventIdx) + 0.01f * static_cast<float>(i % 10);
        b.duration = 1.25f;
        b.weight = 0.3f + 0.001f * static_cast<float>(i % 500);
    }
    ResultBlock& scatter = model.blocks[4 * (kLayers / kEvents)];
    scatter.procMode = ProcScatter;
    scatter.scatterSources = {{paths[0], ids[0], "a"}, {paths[1], ids[1], "b"}};
    scatter.scatterSlices = {{0, 0.0f, 0.2f, 0.5f}, {1, 0.1f, 0.3f, 0.7f}};
    scatter.scatterHits.resize(kScatterHits);
    for (int h = 0; h < kScatterHits; ++h) {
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

} // namespace

int main() {
    fs::path folder = fs::temp_directory_path() / ("tl_projfile_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder / "lib");
    InstallIdentityTable();

    ProjectModel model;
    BuildModel(model, folder);
    ProjectSaveInputs inputs;
    inputs.model = &model;
    const std::string path = (folder / "Bench" / "Bench.qxproj").string();

    std::string text;
    double write = BestSeconds([&] { WriteProjectFile(path, inputs, &text); });
    if (!WriteProjectFile(path, inputs)) {
        std::printf("could not write %s\n", path.c_str());
        return 1;
    }
    double parse = BestSeconds([&] {
        JsonDocument root = JsonParse(text);
        if (!root.IsObject()) std::printf("parse failed\n");
    });
    size_t layersRead = 0;
    double read = BestSeconds([&] {
        ProjectModel readModel;
        ProjectReadResult r = ReadProjectFile(path, readModel);
        if (!r.ok) std::printf("read failed: %s\n", r.error.c_str());
        layersRead = readModel.blocks.size();
    });

    std::printf("project text %.1f MB, %zu layers read\n", static_cast<double>(text.size()) / 1e6, layersRead);
    std::printf("JsonParse           %8.1f ms\n", parse * 1000);
    std::printf("ReadProjectFile     %8.1f ms  ratio to JsonParse %.2f (limit %.1f)\n", read * 1000, read / parse,
                kReadLimit);
    std::printf("WriteProjectFile    %8.1f ms  ratio to ReadProjectFile %.2f (limit %.1f)\n", write * 1000,
                write / read, kWriteLimit);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return read / parse <= kReadLimit && write / read <= kWriteLimit ? 0 : 2;
}
