// Seed inputs for the fuzzers, written by the program's own writers (run by
// scripts/fuzz-seeds): fuzz_seeds <corpus folder> fills <folder>/<harness>/
// with "seed-*" files for the project file, JSON, file identity, library
// index, preferences, bus template, analysis cache, recipe and AAF file harnesses.
#include "aaf/AafWriter.h"
#include "aaf/sdk/AafStorage.h"
#include "aaf/sdk/AafStorageFile.h"
#include "build/RecipeFiles.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/SyncEvent.h"
#include "delivery/BusTemplates.h"
#include "fuzz/FuzzHarness.h"
#include "library/AnalysisCache.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryIndex.h"
#include "project/Prefs.h"
#include "project/ProjectFile.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "tests/aaf/AafSampleGraph.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Builds small fixed samples in memory, runs them through the program's own save code and stores
// the resulting bytes as starting inputs, one subfolder per harness. Projects and recipes come
// from their writers as text; the other samples are saved to a file first and read back. The entry
// point sets this output folder before any builder runs, because each seed's path is joined to it.
// Builders share process-wide state: the file identity table, the preferences, the bus templates
// and the environment variables that steer where files are saved.
fs::path g_out;

// Creates the harness folder when needed, and replaces a seed of the same name from an earlier
// run. Binary mode keeps the bytes exactly as the writer made them.
void Seed(const std::string& harness, const std::string& name, const std::string& bytes) {
    const fs::path folder = g_out / harness;
    fs::create_directories(folder);
    std::ofstream(folder / ("seed-" + name), std::ios::binary) << bytes;
}

// Several callers ignore what their save call returns, so a save that left no readable file is
// noticed here and ends the run with exit code 1.
std::string ReadBack(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        std::fprintf(stderr, "fuzz_seeds: %s was not written\n", path.c_str());
        std::exit(1);
    }
    return text;
}

// Makes a layer whose file is registered in the identity table, so its id is one the table knows.
// The uid also sets the content hash, which keeps files apart: uid 100 gives 0x1064. The start
// time follows the event index at two seconds per event, the same spacing the project's events
// use.
ResultBlock Layer(int32_t uid, int32_t eventIdx, const std::string& path, LayerProcMode mode) {
    ResultBlock b;
    b.uid = uid;
    b.eventIdx = eventIdx;
    b.name = fs::path(path).stem().string();
    b.filepath = path;
    b.fileId = GetFileIdentityCache().Register(path, 0x1000u + static_cast<uint64_t>(uid), 48000).id;
    b.procMode = mode;
    b.startTime = static_cast<float>(eventIdx) * 2.0f;
    b.duration = 1.5f;
    return b;
}

// An empty project, and one with an event of every shape, each with a layer.
void ProjectSeeds() {
    std::string text;
    ProjectModel empty;
    // Used for both projects: the model pointer is switched to the second model further down, and
    // the video and library pointers are set only for that one.
    ProjectSaveInputs inputs;
    inputs.model = &empty;
    WriteProjectFile("/seeds/Empty/Empty.qxproj", inputs, &text);
    Seed("project_file", "empty.qxproj", text);
    Seed("json", "empty-project.json", text);

    ProjectModel model;
    model.fps = 25.0f;
    model.startTC = 3600.0f;
    UserShape shape;
    SetFixedText(shape.name, "Whoosh");
    shape.weight[128] = 1.0f;
    model.userShapes.push_back(shape);
    // Events are added in shape order, so an event's index equals its shape value; the lookups by
    // shape name after the loop depend on that. With 1.5 seconds of length every 2 seconds,
    // neighbours stay half a second apart.
    for (int32_t s = 0; s < kShapeTypeCount; ++s) {
        SyncEvent& event = model.events.emplace_back();
        event.shape = static_cast<ShapeType>(s);
        event.time = static_cast<float>(s) * 2.0f;
        event.duration = 1.5f;
        SetFixedText(event.keywords, "door, slam");
        const LayerProcMode mode = s == ShapeFill ? ProcFill : s == ShapeScatter ? ProcScatter : ProcPlain;
        // Uids start at 100, clear of uid 1, which the remembered layer below uses.
        ResultBlock layer = Layer(100 + s, s, "/lib/sfx/door " + std::to_string(s) + ".wav", mode);
        if (mode == ProcFill) layer.fillChunks = {{0, 4, 0}, {4, 4, 1}};
        model.blocks.push_back(layer);
    }
    model.events[ShapeSpot].userShapeIdx = 0;
    SyncEvent& alloy = model.events[ShapeBloom];
    alloy.alloy = true;
    // A layer list held apart from the model's blocks, so the saved project also carries an event
    // with remembered layers.
    auto remembered = std::make_shared<SyncEvent::LayerList>();
    remembered->push_back(Layer(1, ShapeBloom, "/lib/sfx/metal.wav", ProcPlain));
    alloy.preAlloy = remembered;
    model.events[ShapeClip].pinned = true;
    model.events[ShapeClip].pinnedFile = "/lib/sfx/door 5.wav";
    model.bannedFiles = {"/lib/sfx/bad.wav"};
    model.hasBlocks = true;
    model.scenes.resize(1);
    SetFixedText(model.scenes[0].name, "Opening");
    model.scenes[0].outTime = 10.0f;
    const std::string video = "/pictures/reel 1.mov";
    const std::vector<std::string> libraries = {"/lib/sfx"};
    // The inputs keep only addresses, so the model, video path and library list must live until
    // the write below is done.
    inputs.model = &model;
    inputs.videoPath = &video;
    inputs.libraryPaths = &libraries;
    WriteProjectFile("/seeds/Reel/Reel.qxproj", inputs, &text);
    Seed("project_file", "shapes.qxproj", text);
    Seed("json", "shapes-project.json", text);
    Seed("strict_json", "shapes-project.json", text);
    // That harness takes either a bare array or an object with a "fileRefs" member, so a whole
    // project text serves as its input.
    Seed("identity_cache", "shapes-project.json", text);
}

void LibraryIndexSeed(const std::string& scratch) {
    SFXLibrary library;
    library.folder = "/lib/sfx";
    library.name = "sfx";
    for (int i = 0; i < 3; ++i) {
        LibraryFile& f = library.files.emplace_back();
        f.path = "/lib/sfx/DOORWood_Slam " + std::to_string(i) + ".wav";
        f.name = "DOORWood_Slam " + std::to_string(i);
        f.description = "Wooden door slam, close";
        f.keywordText = "door wood slam";
        // Hashes from 0x2000 up stay clear of the project layers' hashes, which start at 0x1000
        // plus the uid, since both go into the same identity table.
        f.contentHash = 0x2000u + static_cast<uint64_t>(i);
        f.fileId = GetFileIdentityCache().Register(f.path, f.contentHash, 96000).id;
        f.fileSize = 96000;
        f.modifiedTime = 1700000000;
        f.duration = 1.0f;
        f.sampleRate = 48000.0f;
        // Gives the three files one, two and three channels.
        f.channels = i + 1;
        f.bitsPerSample = 24;
        f.pitchHz = 220.0f;
        f.midiNote = 57;
    }
    const std::string path = scratch + "/sfx.qxlib";
    WriteLibraryIndex(library, path);
    const std::string text = ReadBack(path);
    Seed("library_index", "sfx.qxlib", text);
}

void PrefsSeed(const std::string& scratch) {
    // Must come before the save, because the preferences path lies under this variable.
    setenv("APPDATA", scratch.c_str(), 1);
    GetPreferences().libraries = {{"/lib/sfx", true, -1}, {"/lib/ambience", false, 2}};
    GetProjectSession().recentProjects = {"/projects/Reel 1/Reel 1.qxproj", "/projects/Reel 2/Reel 2.qxproj"};
    SavePrefs();
    Seed("prefs", "two-libraries", ReadBack(PrefsFilePath()));
}

// A store of two templates as the project tab saves it, one the default.
void BusTemplatesSeed(const std::string& scratch) {
    setenv("APPDATA", scratch.c_str(), 1);
    BusTemplate stage;
    stage.name = "Stage";
    // The count says how many entries of the bus array are in use, so it has to match the buses
    // filled in below; the same goes for the slot count.
    stage.busCount = 2;
    SetFixedText(stage.buses[0].name, "Dialogue");
    stage.buses[0].slotCount = 2;
    stage.buses[0].slots[0].fmt = 0;
    SetFixedText(stage.buses[0].slots[1].label, "Walla");
    SetFixedText(stage.buses[1].name, "FX");
    stage.buses[1].targetLUFS = -27.5f;
    stage.buses[1].colorIdx = 105;
    BusTemplate single;
    single.name = "Single";
    single.busCount = 1;
    GetBusTemplates() = {stage, single};
    // The default is held by name, so this text must equal the name of a template in the list.
    DefaultBusTemplateName() = "Stage";
    WriteBusTemplates();
    Seed("bus_templates", "two-templates.json", ReadBack(BusTemplatesPath()));
}

// The harness's first byte: bit 0 layer arrays (else summary), bit 1 the whole
// file (else the payload behind a matching header), high nibble the block count.
void AnalysisCacheSeeds(const std::string& scratch) {
    setenv("LOCALAPPDATA", scratch.c_str(), 1);
    for (bool layer : {false, true}) {
        AnalysisCacheFile cache;
        cache.key = SerializeCacheKey(layer ? kAnalysisKindLayer : kAnalysisKindSummary, "/fuzz/a.wav", 1000, 2000,
                                      "fuzz");
        // Runs after the key is set, since the hash is taken from it, and before the file is
        // stored and its path asked for.
        cache.HashKey();
        // Matches the four level values in the layer arrays and goes into the high nibble of the
        // harness byte.
        const uint32_t blocks = 4;
        if (layer) {
            AnalysisArrays arrays;
            arrays.levelPeak = {0.5f, 0.25f, 1.0f, 0.0f};
            arrays.levelPower = {0.2f, 0.1f, 0.8f, 0.0f};
            arrays.overviewPeak = {0.5f, 1.0f};
            arrays.overviewRms = {0.2f, 0.8f};
            arrays.loudness = -23.0f;
            arrays.peak = 1.0f;
            arrays.streamResume = {0, 4096};
            arrays.checkpoints.assign(256, '\x01');
            arrays.spectrumLead = 1;
            // Two frames of 31 values each, next to one set of 31 averages.
            arrays.spectrumFrames.assign(31 * 2, -1200);
            arrays.spectrumAverages.assign(31, -1500);
            cache.Store(arrays);
        } else {
            AnalysisSummary summary;
            summary.first = 10;
            summary.end = 4000;
            summary.hasWindows = true;
            summary.hop = 512;
            summary.window = 1024;
            summary.windows = {{0, 0.5f, 0.25f, 0.125f, 0.0625f}, {512, 0.25f, 0.5f, 0.0f, 0.125f}};
            cache.Serialize(summary);
        }
        const std::string file = ReadBack(AnalysisCachePath(cache));
        // Four blocks give 0x40 for a summary and 0x41 for layer arrays; the whole-file seeds add
        // bit 1, making 0x42 and 0x43.
        const char mode = static_cast<char>(blocks << 4 | (layer ? 1 : 0));
        const std::string name = layer ? "layer" : "summary";
        Seed("analysis_cache", name + "-file", std::string(1, static_cast<char>(mode | 2)) + file);
        const size_t head = 32 + cache.key.size();   // magic, version, two hashes, two sizes, key
        // Drops the header and key so that only the payload follows the mode byte. A file shorter
        // than the header would make substr throw.
        Seed("analysis_cache", name + "-payload", std::string(1, mode) + file.substr(head));
    }
}

// A Clip recipe and a Bed recipe, and a chain of an event of every shape.
void RecipeSeeds() {
    EventPreset clip;
    SetFixedText(clip.name, "Door Slam");
    SetFixedText(clip.keywords, "door, slam");
    clip.shape = ShapeClip;
    clip.pinnedFile = "slam.wav";
    clip.pinnedFileId = "00000000000000c1";
    clip.clipFadeIn = 0.05f;
    clip.clipReverse = true;
    clip.weight[64] = 0.5f;
    Seed("recipe_chain", "clip.qxrecipe", WriteRecipeJson(clip));

    EventPreset bed;
    SetFixedText(bed.name, "Rain Bed");
    bed.shape = ShapeBed;
    // This list and the three after it each hold two entries, one per pinned file: the rain loops
    // at weight 0.25, the wind does not loop and has weight -1.
    bed.pinnedFiles = {"rain.wav", "wind.wav"};
    bed.pinnedFileIds = {"00000000000000b1", ""};
    bed.bedLayerLoop = {true, false};
    bed.bedLayerWeight = {0.25f, -1.0f};
    Seed("recipe_chain", "bed.qxrecipe", WriteRecipeJson(bed));

    std::vector<ChainItem> items;
    for (int32_t s = 0; s < kShapeTypeCount; ++s) {
        SyncEvent event;
        event.shape = static_cast<ShapeType>(s);
        event.time = static_cast<float>(s) * 1.5f;
        SetFixedText(event.keywords, "storm");
        // Only the Bed and Clip events get pinned files, the Bed as a list and the Clip as a
        // single name.
        if (s == ShapeBed) event.pinnedFiles = {"rain.wav"};
        if (s == ShapeClip) event.pinnedFile = "thunder.wav";
        items.push_back(MakeChainItem(event, 0.0f));
    }
    Seed("recipe_chain", "storm.qxchain", WriteChainJson("Storm", items));
}

} // namespace

// AAF files our writer saves: a fresh file, a small composition, the same
// composition with 4096-byte sectors, and a session export with timecode,
// fades, a crossfade, clip gain and a combined stereo track.
void AafFileSeeds(const std::string& scratch) {
    const std::string path = scratch + "/seed.aaf";
    // Each call writes over the same scratch file, so the bytes are copied into the corpus before
    // the next save.
    auto save = [&](const AafGraph& graph, uint32_t sector, const char* name) {
        std::string error;
        if (!WriteAafGraphFile(path, graph, sector, &error)) {
            std::fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
            std::exit(1);
        }
        Seed("aaf_file", name, ReadBack(path));
    };
    save(MakeAafSampleComposition(0, 1), kCompoundSmallSector, "empty.aaf");
    save(MakeAafSampleComposition(2, 2), kCompoundSmallSector, "two-clips.aaf");
    save(MakeAafSampleComposition(2, 2), kCompoundLargeSector, "two-clips-4k.aaf");
    // Essence kept inside the file, in a stream past the mini stream's cutoff.
    AafGraph withEssence = MakeAafSampleComposition(1, 1);
    // Only the first WAVE descriptor gets the stream; the loop stops there.
    for (AafObject& object : withEssence.objects) {
        if (object.classId != AUID_AAFWAVEDescriptor) continue;
        AafProperty& stream = object.properties.emplace_back();
        stream.pid = 0x8A01;
        stream.form = AafStoredForm::DataStream;
        stream.keyPid = 'L';
        // 5000 bytes lie above the 4096-byte mini stream cutoff of compound files. The cast keeps
        // the low byte, so i = 20 stores 260 as 4.
        for (int i = 0; i < 5000; ++i) stream.data.push_back(static_cast<uint8_t>(i * 13));
        break;
    }
    save(withEssence, kCompoundSmallSector, "essence-inside.aaf");

    EssenceTable table;
    EssenceGroups groups;
    // Appends one row, with its start counted from one hour at 48000 samples a second, or
    // 172800000. File names use the table size before the append, so they run from clip0. Rows on
    // track 1 share one group key; other rows get a key of their own, such as 1 for the first.
    auto add = [&](int32_t track, int64_t start, int64_t length, int32_t fade, float gain, int32_t channel) {
        EssenceRow row;
        row.path = scratch + "/Audio Files/clip" + std::to_string(table.size()) + ".wav";
        row.name = "clip" + std::to_string(table.size()) + ".wav";
        row.start = int64_t{3600} * 48000 + start;
        row.length = length;
        row.fileLength = length;
        row.track = track;
        row.fadeIn = row.fadeOut = fade;
        row.gain = gain;
        row.groupKey = track == 1 ? kEssenceGroupStride : int64_t(table.size() + 1);
        row.groupChannel = channel;
        table.push_back(row);
    };
    // Ends at 48000 while the next clip starts at 47000, so the two overlap by 1000 samples. Its
    // own fades are 480 samples, or 10 ms.
    add(0, 0, 48000, 480, 0.5f, 0);
    add(0, 47000, 48000, 0, 1.0f, 0);
    // This row and the next have the same start, length and group key and differ in channel, 0 and
    // 1; together they form the stereo clip that the track's channel count of 2 describes.
    add(1, 24000, 24000, 0, 2.0f, 0);
    add(1, 24000, 24000, 0, 2.0f, 1);
    groups.trackChannels[1] = 2;
    groups.anyCombined = true;
    InstallAafFileStorage();
    // The marker sits exactly at the one-hour start, where the first clip begins.
    if (!WriteAAFComposition(path, table, groups, {"FX", "Amb"}, {{int64_t{3600} * 48000, "Door"}}, 48000, 24.0f,
                             3600.0f, false)) {
        std::fprintf(stderr, "fuzz_seeds: the session export seed was not written\n");
        std::exit(1);
    }
    Seed("aaf_file", "session-export.aaf", ReadBack(path));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    g_out = argv[1];
    const std::string& scratch = FuzzScratchFolder();
    // Set before any builder runs, so that user data and cache folders looked up through these
    // variables fall inside the scratch folder.
    setenv("XDG_DATA_HOME", scratch.c_str(), 1);
    setenv("XDG_CACHE_HOME", scratch.c_str(), 1);
    InstallFileIdentityHooks();
    ProjectSeeds();
    LibraryIndexSeed(scratch);
    PrefsSeed(scratch);
    BusTemplatesSeed(scratch);
    AnalysisCacheSeeds(scratch);
    RecipeSeeds();
    AafFileSeeds(scratch);
    return 0;
}
