/*
 * Checks the project file by writing models with WriteProjectFile, reading them with
 * ReadProjectFile and comparing the text or the model, and by feeding the reader small hand-made
 * documents that are old, odd or damaged. RichProject supplies a model with most parts filled, and
 * InputsFromRead turns a read back into save inputs, so a round trip is a comparison of two texts.
 * The fixture installs identity hooks backed by a global table, which some tests replace with
 * hooks that record calls. Tests of refusal put markers in the model first, because a refused file
 * must leave it as it was. Large inputs check that work done on threads gives the same result as
 * work done on one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/ParallelFor.h"
#include "core/TextUtil.h"
#include "project/ProjectFile.h"
#include "tests/library/TempDir.h"

namespace fs = std::filesystem;

namespace {

using libtest::ReadFile;
using libtest::TempDir;

// An identity table standing in for the library's cache: ids resolve to the
// path they were last registered with.
std::mutex g_tableMutex;
// Known and the fixture's hooks lock g_tableMutex around it. SetUp clears it and the test bodies
// look into it without the lock, when no read or write is running.
std::map<std::string, FileRef> table;

// Puts an entry straight into the table and replaces any earlier one. A hash or size of 0 stands
// for not known.
void Known(const std::string& id, const std::string& path, uint64_t hash = 0, uint64_t size = 0) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    table[id] = FileRef{id, path, hash, size};
}

// Installs hooks backed by the table for each test and removes them afterwards. The hooks belong
// to the process, so a test may replace them without restoring these.
class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is global; ids left by the test before would otherwise still resolve here.
        table.clear();
        FileIdentityHooks hooks;
        // The id of a file registered by content is its hash in hex, which is why tests can
        // predict an id with ComputeFileId and Hex64.
        hooks.registerContent = [](const std::string& path, uint64_t hash, uint64_t size) {
            FileRef ref{Hex64(hash), path, hash, size};
            std::lock_guard<std::mutex> lock(g_tableMutex);
            table[ref.id] = ref;
            return ref;
        };
        // Takes the newest path but leaves a known hash or size alone when the new reference has 0
        // for it, so a reference with less detail does not erase what is known.
        hooks.registerFile = [](const FileRef& ref) {
            std::lock_guard<std::mutex> lock(g_tableMutex);
            FileRef& entry = table[ref.id];
            entry.id = ref.id;
            entry.path = ref.path;
            if (ref.contentHash) entry.contentHash = ref.contentHash;
            if (ref.size) entry.size = ref.size;
        };
        // Gives an empty string for an unknown id, which the reader takes as no answer and then
        // keeps the path from the file.
        hooks.resolveFilePath = [](const std::string& id) {
            std::lock_guard<std::mutex> lock(g_tableMutex);
            auto it = table.find(id);
            return it == table.end() ? std::string() : it->second.path;
        };
        // Leaves out untouched when the id is unknown; the return value says whether it was
        // filled.
        hooks.resolveFileRef = [](const std::string& id, FileRef* out) {
            std::lock_guard<std::mutex> lock(g_tableMutex);
            auto it = table.find(id);
            if (it == table.end()) return false;
            *out = it->second;
            return true;
        };
        SetFileIdentityHooks(hooks);
    }
    // Empty hooks replace whatever is installed, including hooks of a test that hold references to
    // its locals, which no longer exist at this point.
    void TearDown() override { SetFileIdentityHooks(FileIdentityHooks{}); }
};

// Builds a layer for an event from a path and id, with the name taken from the file name without
// its extension. The stored uid lets tests follow the layer through a save.
ResultBlock Layer(int32_t uid, int32_t eventIdx, const std::string& path, const std::string& id) {
    ResultBlock b;
    b.uid = uid;
    b.eventIdx = eventIdx;
    b.name = fs::path(path).stem().string();
    b.filepath = path;
    b.fileId = id;
    // Spreads the starts in steps that are exact in binary: uid 101 gives 101 % 7 = 3 and so 3.75,
    // uid 104 gives 7.5.
    b.startTime = 1.25f * static_cast<float>(uid % 7);
    b.duration = 0.75f;
    b.weight = 0.4f;
    b.srcW = 0.6f;
    return b;
}

// Everything the project file stores, with values exact at the written precision.
struct RichProject {
    ProjectModel model;
    std::string videoPath = "/pictures/reel 1.mov";
    // The quotes have to be escaped when written and restored when read.
    std::string description = "Reel 1 \"temp\" mix";
    std::vector<std::string> libraryPaths = {"/libs/one", "/libs/two"};
    std::set<std::string> linkedGroups = {"Doors", "Hits"};
    ReverbParams reverb;
    PictureTraceAnalysis optical;
    // Holds pointers to the members above and into model, so a RichProject must stay where it was
    // built and outlive every write that uses it.
    ProjectSaveInputs inputs;

    // Has to run after SetUp, since that clears the table these ids go into. That holds when the
    // object is a local of the test body.
    RichProject() {
        // Some files are known with hash and size and others by path alone, so the references are
        // written both with and without those details.
        Known("00000000000000a1", "/lib/gravel/a.wav", 0xa1a1, 4096);
        Known("00000000000000a2", "/lib/gravel/b.wav");
        Known("00000000000000b1", "/lib/metal/base.wav", 0xb1, 1234567);
        Known("00000000000000c1", "/lib/clips/door.wav");
        Known("00000000000000d1", "/lib/amb/room.wav");
        Known("00000000000000e1", "/lib/banned/bad.wav", 0xe1, 77);

        model.totalDuration = 95.5f;
        model.fps = 25.0f;
        model.startTC = 36000.0f;
        model.maxEventDuration = 12.5f;
        model.scaleType = 3;
        model.scaleRoot = 7;
        model.pitchShiftProb = 20;
        model.freqShiftIntensity = 5;
        model.reverseProb = 10;
        model.normalizeLUFS = false;
        model.exportEQ = true;
        // An undecided equaliser setting is left out of the file, so this flag is needed for
        // exportEQ to be stored at all.
        model.exportEQDecided = true;
        model.alloyAlgorithm = 1;
        model.alloyTransferDepth = 0.5f;
        model.alloyAttackGraft = 0.125f;
        model.alloyMicroPitch = 0.0625f;
        model.alloyFilterBands = 12;

        TrackLayout& layout = model.trackLayout;
        layout.busCount = 2;
        // The two buses are shown in swapped order, so an order that was lost and read as 0, 1
        // would be noticed.
        layout.busOrder[0] = 1;
        layout.busOrder[1] = 0;
        // Stays above the highest bus id in use, 8. The reader raises a lower value, which would
        // make the second text differ.
        layout.nextBusId = 9;
        SetFixedText(layout.groups[1].name, "Foley");
        layout.groups[1].busId = 8;
        layout.groups[1].targetLUFS = -20.5f;
        layout.groups[1].rowOpen = true;
        layout.groups[1].slotCount = 2;
        layout.groups[1].slots[0] = BusSlot{4, 0, "Feet"};
        layout.groups[1].slots[1] = BusSlot{2, 2, ""};
        // Homes are bus ids, not positions: shapes alternate between id 0 and id 8, and 8 belongs
        // to the group at index 1.
        for (int s = 0; s < kShapeTypeCount; ++s) layout.shapeHome[s] = s % 2 == 0 ? 0 : 8;

        model.bannedFiles = {"/lib/banned/bad.wav"};
        // Matches bannedFiles entry by entry; a banned path without its id would be given one when
        // read.
        model.bannedFileIds = {"00000000000000e1"};
        UserShape shape;
        SetFixedText(shape.name, "Whoosh");
        SetFixedText(shape.keywords, "air, swish");
        shape.defaultDuration = 1.5f;
        // One point differs from the rest of the curve, so a shifted or shortened curve changes
        // the text.
        shape.intensity[10] = 0.25f;
        model.userShapes.push_back(shape);

        SyncEvent scatter;
        scatter.shape = ShapeScatter;
        scatter.time = 4.5f;
        scatter.duration = 2.25f;
        // Above 2147483647, so the seed has to be written and read as unsigned.
        scatter.scatterSeed = 0x80000005u;
        scatter.scatterDensity = 120.0f;
        scatter.userShapeIdx = 0;
        SetFixedText(scatter.keywords, "gravel");
        SetFixedText(scatter.folder, "Doors");

        SyncEvent alloy;
        alloy.shape = ShapeBloom;
        alloy.time = 10.0f;
        alloy.alloy = true;
        alloy.alloyShapeFile = "/lib/metal/base.wav";
        alloy.alloyShapeId = "00000000000000b1";
        // The layers the event had before the alloy, held through a shared pointer. The uid 1
        // given here is not stored, and the round trip checks that the read draws another.
        auto pre = std::make_shared<SyncEvent::LayerList>();
        pre->push_back(Layer(1, 1, "/lib/metal/old.wav", ""));
        alloy.preAlloy = pre;
        alloy.preAlloyStart = 9.5f;
        alloy.preAlloyDur = 1.5f;

        SyncEvent clip;
        clip.shape = ShapeClip;
        clip.time = 20.0f;
        clip.pinned = true;
        clip.pinnedFile = "/lib/clips/door.wav";
        clip.pinnedFileId = "00000000000000c1";
        clip.clipSourceOffset = 0.5f;
        clip.clipWeight = 0.75f;

        SyncEvent bed;
        bed.shape = ShapeBed;
        bed.time = 0.0f;
        bed.duration = 30.0f;
        bed.pinned = true;
        // The bed's lists run in parallel: file, id, loop and weight at one index describe the
        // same layer, so they need equal lengths.
        bed.pinnedFiles = {"/lib/amb/room.wav"};
        bed.pinnedFileIds = {"00000000000000d1"};
        bed.bedLayerLoop = {true};
        bed.bedLayerWeight = {0.25f};
        // The order matters, because the layers below name their events by position: 0 scatter, 1
        // alloy, 2 clip, 3 bed.
        model.events = {scatter, alloy, clip, bed};

        ResultBlock scatterLayer = Layer(101, 0, "/lib/gravel/a.wav", "00000000000000a1");
        scatterLayer.procMode = ProcScatter;
        // Two sources for one layer, both registered above, so their ids and paths are written
        // with the layer.
        scatterLayer.scatterSources = {{"/lib/gravel/a.wav", "00000000000000a1", "a"},
                                       {"/lib/gravel/b.wav", "00000000000000a2", "b"}};
        scatterLayer.scatterSlices = {{0, 0.125f, 0.25f, 0.5f}};
        ScatterHit hit;
        hit.time = 0.5f;
        hit.gain = 1.0f;
        hit.pitchRatio = 1.0f;
        scatterLayer.scatterHits = {hit};
        ResultBlock alloyLayer = Layer(102, 1, "/lib/metal/base.wav", "00000000000000b1");
        alloyLayer.procMode = ProcAlloy;
        model.blocks = {scatterLayer, alloyLayer, Layer(103, 2, "/lib/clips/door.wav", "00000000000000c1"),
                        Layer(104, 3, "/lib/amb/room.wav", "00000000000000d1")};
        model.hasBlocks = true;
        model.scenes.resize(2);
        SetFixedText(model.scenes[0].name, "Opening");
        model.scenes[0].outTime = 12.5f;
        SetFixedText(model.scenes[1].name, "Chase");
        SetFixedText(model.scenes[1].keywords, "cars");
        // Starts exactly where the first scene ends, at 12.5.
        model.scenes[1].inTime = 12.5f;
        model.scenes[1].outTime = 60.0f;
        model.conformHistory = {"v2: 3 events moved", "v3: \"cut\" at 00:01"};
        model.pictureEdl = "/pictures/reel 1.edl";

        reverb.size = 0.75f;
        reverb.enabled = false;
        reverb.modulation = 0.25f;
        reverb.groupSends[1] = 0.5f;

        optical.present = true;
        optical.duration = 0.25f;
        optical.fps = 10.0f;
        // Has to agree with the size of frames below.
        optical.numFrames = 2;
        optical.maxCompositeEnergy = 2.0f;
        optical.frames.resize(2);
        optical.frames[0].brightness = 0.5f;
        optical.frames[1].time = 0.1f;
        optical.frames[1].composite = 1.5f;
        optical.frames[1].panX = 0.75f;   // not stored
        TraceSuggestion s;
        s.time = 0.1f;
        s.type = TraceSuggestCluster;
        SetFixedText(s.keywords, "impact");
        s.sliceHeight = 0.5f;
        optical.suggestions.push_back(s);

        // Members that are not set here keep their defaults; scenes is one of them, and the scenes
        // then come from the model.
        inputs.model = &model;
        inputs.videoPath = &videoPath;
        inputs.videoStartTime = 2.5f;
        inputs.libraryPaths = &libraryPaths;
        inputs.projectDescription = &description;
        inputs.projectSampleRate = 96000;
        inputs.handleDuration = 2.0f;
        inputs.exportWavStems = true;
        inputs.reverb = &reverb;
        inputs.workAreaIn = 1.0f;
        inputs.workAreaOut = 80.0f;
        inputs.optical = &optical;
        // This and the next line differ from the values used when the file has none, 0.35 and
        // true, so a member that was not written would be noticed.
        inputs.opticalDetail = 0.5f;
        inputs.traceKeepAbove = false;
        inputs.spatialAmount = 0.25f;
        inputs.linkedGroups = &linkedGroups;
        inputs.masterGain = 1.25f;
        inputs.refGain = 0.5f;
        inputs.groupGains[1] = 0.75f;
    }
};

// Inputs that write back what a read gave.
ProjectSaveInputs InputsFromRead(const ProjectModel& model, const ProjectReadResult& r, const ProjectSettings& s,
                                 const RichProject& original) {
    ProjectSaveInputs in;
    // Copies just the export options, the base that the settings and the save inputs share, in one
    // assignment. The remaining settings are passed one by one below.
    static_cast<ProjectExportOptions&>(in) = s;
    // The result holds pointers to model, r and s, so all three must live until the write is done.
    in.model = &model;
    in.videoPath = &r.videoPath;
    in.videoStartTime = r.videoStartTime;
    in.libraryPaths = &r.libraryPaths;
    in.projectDescription = &r.projectDescription;
    in.projectSampleRate = r.projectSampleRate;
    in.reverb = &s.reverb;
    in.workAreaIn = s.workAreaIn;
    in.workAreaOut = s.workAreaOut;
    // A read returns the scenes in its settings, so they are passed from there rather than from
    // the model.
    in.scenes = &s.scenes;
    in.optical = &r.optical;
    in.opticalDetail = r.opticalDetail;
    in.traceKeepAbove = r.traceKeepAbove;
    in.spatialAmount = original.inputs.spatialAmount;   // not read back
    in.spatialDiffuse = original.inputs.spatialDiffuse;
    in.linkedGroups = &r.linkedGroups;
    in.masterGain = s.masterGain;
    in.refGain = s.refGain;
    for (int i = 0; i < kProjectGroupGains; ++i) in.groupGains[i] = s.groupGains[i];
    return in;
}

// Writes the text to p/test.qxproj in dir and reads it. Relative paths in the text therefore
// resolve against the folder p, and the next call overwrites the file.
ProjectReadResult ReadText(const TempDir& dir, const std::string& text, ProjectModel& model) {
    return ReadProjectFile(dir.Write("p/test.qxproj", text), model);
}

std::string Minimal(const std::string& members, int version = 12) {
    return "{\"format\": \"Tessaloom\", \"version\": " + std::to_string(version) + (members.empty() ? "" : ", ") +
           members + "}";
}

// Three comparisons build on each other: the text equals the stored fixture, the file on disk
// equals the text, and a write of what was read equals it again.
TEST_F(ProjectFileTest, RichProjectRoundTripsAndMatchesTheFixture) {
    RichProject p;
    std::string text;
    // With a text argument nothing is written to disk, so the folder need not exist. The path
    // still counts as the project's own.
    ASSERT_TRUE(WriteProjectFile("/nowhere/Reel 1/Reel 1.qxproj", p.inputs, &text));

    const fs::path fixture = fs::path(TL_TEST_DATA_DIR) / "fixtures" / "roundtrip.qxproj";
    // Setting the variable replaces the fixture with the present output, after which the
    // comparison below holds by itself. That is meant for a deliberate change of the format.
    if (std::getenv("TL_UPDATE_FIXTURES")) std::ofstream(fixture, std::ios::binary) << text;
    EXPECT_EQ(text, ReadFile(fixture));

    TempDir dir;
    const std::string path = (dir.path / "Reel 1" / "Reel 1.qxproj").string();
    ASSERT_TRUE(WriteProjectFile(path, p.inputs));
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    ProjectModel model;
    ProjectReadResult r = ReadProjectFile(path, model);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.warning, "");
    const ProjectSettings& settings = r.settings;

    // Writing what was read gives the same document: every stored field came back.
    std::string again;
    // These two come back in the settings while the writer takes them from the model, so the
    // caller carries them over. Without that the second text would lack them.
    model.conformHistory = settings.conformHistory;
    model.pictureEdl = settings.pictureEdl;
    ASSERT_TRUE(WriteProjectFile("/nowhere/Reel 1/Reel 1.qxproj", InputsFromRead(model, r, settings, p), &again));
    EXPECT_EQ(again, text);

    ASSERT_EQ(model.blocks.size(), 4u);
    // Uids stored once and in range are kept as they are, so other data that names a layer by uid
    // still fits.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(model.blocks[i].uid, p.model.blocks[i].uid);
    EXPECT_EQ(model.blocks[0].scatterHits.size(), 1u);
    ASSERT_TRUE(model.events[1].preAlloy);
    EXPECT_NE(model.events[1].preAlloy->at(0).uid, 1);   // drawn fresh, never stored
    EXPECT_EQ(model.events[0].scatterSeed, 0x80000005u);
    EXPECT_TRUE(model.hasBlocks);
    EXPECT_TRUE(model.trackLayout.groups[1].rowOpen) << "the group showing its tracks opens so again";
    EXPECT_FALSE(model.trackLayout.groups[0].rowOpen);
    EXPECT_EQ(model.startTC, 36000.0f);
    EXPECT_EQ(r.linkedGroups, p.linkedGroups);
    ASSERT_EQ(r.optical.frames.size(), 2u);
    EXPECT_TRUE(r.optical.present);
    EXPECT_EQ(r.optical.frames[1].composite, 1.5f);
    // Set to 0.75 before the save; it comes back as 0 because the file has no place for it.
    EXPECT_EQ(r.optical.frames[1].panX, 0.0f);
    EXPECT_EQ(r.optical.suggestions[0].sliceHeight, 0.5f);
    EXPECT_EQ(settings.reverb.modulation, 0.25f);
    EXPECT_FALSE(settings.reverb.enabled);
    EXPECT_EQ(settings.scenes.size(), 2u);
    // The written file names every referenced file, the banned one included.
    EXPECT_NE(text.find("\"hash\": \"00000000000000b1\""), std::string::npos);
    EXPECT_NE(text.find("\"size\": \"1234567\""), std::string::npos);
    EXPECT_NE(text.find("\"id\": \"00000000000000e1\""), std::string::npos);
}

// Reads a file with the emoji written as escapes, saves it, and does both again with the result.
// The first save writes the character itself, so the second round has to read a different spelling
// of the same text.
TEST_F(ProjectFileTest, EscapedEmojiSurvivesTwoOpensAndSaves) {
    RichProject p;
    std::string text = ReadFile((fs::path(TL_TEST_DATA_DIR) / "fixtures" / "roundtrip.qxproj").string());
    const std::string plain = "\"keywords\": \"air, swish\"";
    const size_t at = text.find(plain);
    // Stops here if the fixture no longer holds the text to be replaced; otherwise the test would
    // run on a file without the emoji.
    ASSERT_NE(at, std::string::npos);
    // As Python's json.dumps writes it: the emoji as two escapes.
    text.replace(at, plain.size(), R"("keywords": "air \ud83d\ude00")");
    TempDir dir;
    const std::string path = dir.Write("Reel 1/Reel 1.qxproj", text);
    std::vector<std::string> saved;
    for (int round = 0; round < 2; ++round) {
        ProjectModel model;
        ProjectReadResult r = ReadProjectFile(path, model);
        ASSERT_TRUE(r.ok) << r.error;
        const ProjectSettings& settings = r.settings;
        model.conformHistory = settings.conformHistory;
        model.pictureEdl = settings.pictureEdl;
        // Saves over the file that was just read, so the second round starts from the output of
        // the first.
        ASSERT_TRUE(WriteProjectFile(path, InputsFromRead(model, r, settings, p)));
        saved.push_back(ReadFile(path));
    }
    EXPECT_EQ(saved[0], saved[1]);
    // The pair d83d de00 stands for U+1F600, which is F0 9F 98 80 in UTF-8.
    EXPECT_NE(saved[0].find("\"keywords\": \"air \xF0\x9F\x98\x80\""), std::string::npos);
}

TEST_F(ProjectFileTest, WritingIntoTextLeavesNoFileAndAMissingFolderIsCreated) {
    RichProject p;
    TempDir dir;
    // Neither a nor b exists yet; a real write has to create both.
    const fs::path target = dir.path / "a" / "b" / "x.qxproj";
    std::string text;
    ASSERT_TRUE(WriteProjectFile(target.string(), p.inputs, &text));
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

    ASSERT_TRUE(WriteProjectFile(target.string(), p.inputs));
    EXPECT_EQ(ReadFile(target), text);
    size_t entries = 0;
    // The target counts 1 and any other entry 100, so a sum of 1 means the target is there and
    // alone.
    for (const auto& e : fs::directory_iterator(target.parent_path())) entries += e.path() == target ? 1 : 100;
    EXPECT_EQ(entries, 1u);

    // A target that cannot be replaced (it is a folder) reports failure and leaves no temporary file.
    const fs::path folderTarget = dir.path / "taken.qxproj";
    // A folder that is not empty cannot be replaced by renaming a file over it, so the last step
    // of the save fails.
    fs::create_directories(folderTarget / "inside");
    EXPECT_FALSE(WriteProjectFile(folderTarget.string(), p.inputs));
    EXPECT_FALSE(fs::exists(folderTarget.string() + ".tmp"));
}

// Writes a project with nothing in it. Optional members disappear rather than being written empty,
// which keeps an undecided setting different from one set to its default.
TEST_F(ProjectFileTest, EmptyListsAndUndecidedEqualiserAreLeftOut) {
    ProjectModel model;
    ProjectSaveInputs in;
    in.model = &model;
    std::string text;
    ASSERT_TRUE(WriteProjectFile("/x/y.qxproj", in, &text));
    for (const char* key : {"\"fileRefs\"", "\"exportEQ\"", "\"bannedFileIds\"", "\"linkedGroups\"",
                            "\"projectDescription\"", "\"optical\"", "\"conformHistory\"", "\"pictureEdl\""})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    // The library list is an exception and is written even when it has no entries.
    EXPECT_NE(text.find("\"libraryPaths\": [\n]"), std::string::npos);
    EXPECT_NE(text.find("\"groupGain2\""), std::string::npos);
    EXPECT_EQ(text.find("\"groupGain3\""), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.compare(0, 2, "{\n"), 0);
}

// Each text fails for one reason, and the message has to match to the letter, since it is what the
// user is shown.
TEST_F(ProjectFileTest, DamagedFilesAreRefusedWithExactReasonsAndTheModelKept) {
    const std::string hint = ". It was not opened, so nothing is lost; try a copy in its Backups folder";
    const std::string damaged = "Project file is damaged - ";
    // The texts separate four kinds of refusal. Bracket, string and NUL faults are called damage
    // and carry the hint; sound JSON without the right format name is not a project; text that
    // does not begin with a brace is invalid; and no bytes at all is an empty file. White space
    // alone counts as truncated, not as empty. The text with a NUL is given its length, 10,
    // because a C string would end at that byte.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"   \n\t ", damaged + "ends before the project is complete (truncated)" + hint},
        {"{\"format\": \"Tess", damaged + "ends inside a string (truncated)" + hint},
        {"{\"format\": \"Tessaloom\",", damaged + "ends before the project is complete (truncated)" + hint},
        {"{]", damaged + "mismatched brackets" + hint},
        {"{}}", damaged + "unexpected data after the end of the project" + hint},
        {"{} x", damaged + "unexpected data after the end of the project" + hint},
        {std::string("{\"a\": \"\0\"}", 10), damaged + "contains NUL bytes (damaged or partially written)" + hint},
        {"{}\n", "Not a Tessaloom project file"},
        {"{\"format\": \"Other\"}", "Not a Tessaloom project file"},
        {"x{}", "Invalid JSON"},
        {"", "Empty file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ProjectModel model;
        // Markers in the model: a refused read must leave the two events, the layer and the frame
        // rate exactly so.
        model.events.resize(2);
        model.blocks.resize(1);
        model.fps = 30.0f;
        ProjectReadResult r = ReadText(dir, c.text, model);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(model.events.size(), 2u);
        EXPECT_EQ(model.blocks.size(), 1u);
        EXPECT_EQ(model.fps, 30.0f);
    }
    ProjectModel model;
    // A file that does not exist is reported with its path and without the hint about damage.
    const std::string missing = (dir.path / "none.qxproj").string();
    EXPECT_EQ(ReadProjectFile(missing, model).error, "Could not open file: " + missing);
    // Braces and an escaped quote inside a string do not count as structure, and a caller that
    // wants no reason may pass null.
    EXPECT_TRUE(DiagnoseProjectText("{\"a\": \"}\\\"{\"}", nullptr));
}

// Long texts put their faults past the sixteen-byte steps of the walk; the
// first fault in the text is the one reported.
TEST(ProjectFileDamage, DiagnosisFindsTheFirstFaultAnywhereInALongText) {
    // 37 is not a multiple of sixteen and spans more than two steps, so what follows it falls in
    // the middle of a later step.
    const std::string pad(37, ' ');
    const std::string list = "[" + std::string(50, '1') + "]";
    struct Case {
        std::string text;
        const char* reason;  // null: sound
    } cases[] = {
        {"{\"a\":" + pad + list + pad + "}", nullptr},
        {"{\"a\":" + pad + "\"x\\\\\"" + pad + "}", nullptr},          // an escaped backslash, then the closing quote
        {"{\"a\":" + pad + "\"x\\\"}" + pad + "\"}", nullptr},          // an escaped quote and brace inside the string
        {"{\"a\":" + pad + "\"{[}]\"" + pad + "}", nullptr},
        {"{\"a\":" + pad + list + pad + "]", "mismatched brackets"},
        {"{\"a\":" + pad + list + "}" + pad + "x", "unexpected data after the end of the project"},
        {"{\"a\":" + pad + list + "}" + pad + "\"", "unexpected data after the end of the project"},
        {"{\"a\":" + pad + "\"x" + pad, "ends inside a string (truncated)"},
        {"{\"a\":" + pad + "\"x\\\"" + pad, "ends inside a string (truncated)"},
        {"{\"a\":" + pad + list + pad, "ends before the project is complete (truncated)"},
        {"{\"a\":" + pad + "]" + pad + std::string(1, '\0') + "}", "mismatched brackets"},
        {"{\"a\":" + pad + "\"x" + std::string(1, '\0') + "\"}", "contains NUL bytes (damaged or partially written)"},
        {"{}" + pad + std::string(1, '\0'), "contains NUL bytes (damaged or partially written)"},
    };
    for (const Case& c : cases) {
        std::string reason;
        // The function returns true for sound text, which is the case when no reason is expected.
        EXPECT_EQ(DiagnoseProjectText(c.text, &reason), c.reason == nullptr) << c.text;
        // The reason is compared just for faulty texts; for sound ones nothing is expected of it.
        if (c.reason) { EXPECT_EQ(reason, c.reason) << c.text; }
    }
}

// Escapes, quotes and brackets read alike wherever the blocks of the walk
// fall: on either side of a block's edge, in runs, and a backslash outside a
// string (which escapes nothing there).
TEST(ProjectFileDamage, DiagnosisReadsEscapesWhereverTheBlocksFall) {
    struct Case {
        std::string tail;    // after {"a": and the padding
        const char* reason;  // null: sound
    } cases[] = {
        {R"("x\"}]" , "b": "y\\" })", nullptr},
        {R"("\\\" ]" , "b": ["\\\\", "{"] })", nullptr},
        {R"("\)" + std::string(70, 'q') + R"(" })", nullptr},
        {R"(1 \"}]" })", nullptr},
        {R"("x\\"}" })", "unexpected data after the end of the project"},
        {R"(1 \\"}" ])", "mismatched brackets"},
        {R"("x\" })", "ends inside a string (truncated)"},
        {R"("x\\" )", "ends before the project is complete (truncated)"},
        {R"(1 } \)", "unexpected data after the end of the project"},
    };
    // The padding runs from 0 to two blocks and 2 bytes, so each tail starts at every offset
    // within a block and its escapes and quotes cross the edge at some point.
    for (const Case& c : cases)
        for (size_t pad = 0; pad < 2 * kJsonMarkBlockBytes + 3; ++pad) {
            const std::string text = "{\"a\": " + std::string(pad, ' ') + c.tail;
            std::string reason;
            EXPECT_EQ(DiagnoseProjectText(text, &reason), c.reason == nullptr) << text;
            if (c.reason) { EXPECT_EQ(reason, c.reason) << text; }
        }
}

// A comma-separated run of n copies of item.
std::string Repeated(const std::string& item, size_t n) {
    std::string out;
    // Room for n items and n commas, one comma more than needed. Tests ask for about two million
    // copies, so growing step by step would cost a lot.
    out.reserve(n * (item.size() + 1));
    for (size_t i = 0; i < n; ++i) {
        // A comma goes before each item but the first, and n = 0 gives empty text.
        if (i) out += ',';
        out += item;
    }
    return out;
}

// Padded with trailing newlines to exactly bytes long.
std::string PaddedTo(std::string text, size_t bytes) {
    // A resize can also shorten, so bytes must not be less than the length of the text, or the
    // document would lose its end. White space after the last brace is valid.
    text.resize(bytes, '\n');
    return text;
}

TEST_F(ProjectFileTest, ArraysBeyondWhatAProjectReachesAreRefusedAsDamaged) {
    const std::string hint = ". It was not opened, so nothing is lost; try a copy in its Backups folder";
    const std::string damaged = "Project file is damaged - ";
    // One more than the 1000 remembered layers an event may hold.
    const std::string remembered = "{\"alloy\": true, \"preAlloy\": [" + Repeated("{}", 1001) + "]}";
    // Each list is one item past its limit: 200001 events, 10001 user shapes, and 1000 + 1999001 =
    // 2000001 layers. These files are also too small for so many items, so the expected messages
    // show that the count limits are judged before the file size.
    struct Case {
        std::string members;
        std::string error;
    } cases[] = {
        {"\"events\": [" + Repeated("{}", 200001) + "]", damaged + "holds more than 200000 events" + hint},
        {"\"userShapes\": [" + Repeated("{}", 10001) + "]", damaged + "holds more than 10000 user shapes" + hint},
        {"\"events\": [" + remembered + "]", damaged + "holds more than 1000 remembered layers in one event" + hint},
        // The "results" and the remembered layers count together.
        {"\"events\": [{\"alloy\": true, \"preAlloy\": [" + Repeated("{}", 1000) + "]}], \"results\": [" +
             Repeated("{}", 1999001) + "]",
         damaged + "holds more than 2000000 layers" + hint},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ProjectModel model;
        // Two events that must still be there after each refusal.
        model.events.resize(2);
        ProjectReadResult r = ReadText(dir, Minimal(c.members), model);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(model.events.size(), 2u);
    }
    // At the limits a file opens.
    ProjectModel model;
    // (padded to the size 1000 layers need)
    ProjectReadResult r = ReadText(
        dir,
        PaddedTo(Minimal("\"events\": [{\"alloy\": true, \"preAlloy\": [" + Repeated("{}", 1000) +
                         "]}], \"userShapes\": [" + Repeated("{}", 10000) + "]"),
                 1000 * 128),
        model);
    // 1000 layers, less the first 64, need 936 * 128 = 119808 bytes; the file was padded to
    // 128000. The limits themselves are still allowed.
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(model.events[0].preAlloy);
    EXPECT_EQ(model.events[0].preAlloy->size(), 1000u);
    EXPECT_EQ(model.userShapes.size(), 10000u);
}

TEST_F(ProjectFileTest, MoreItemsThanTheFileSizeCanHoldAreRefusedAsDamaged) {
    const std::string hint = ". It was not opened, so nothing is lost; try a copy in its Backups folder";
    // Beyond the first 64, an event needs 512 bytes of file and a layer 128.
    const std::string events = Minimal("\"events\": [" + Repeated("{}", 100) + "]");
    // 100 items are 36 more than the free 64, so the events need 36 * 512 = 18432 bytes and the
    // layers 36 * 128 = 4608. One byte less is refused in both cases. The last case needs no
    // padding: events and layers have 64 free each.
    const std::string layers = Minimal("\"results\": [" + Repeated("{}", 100) + "]");
    struct Case {
        std::string text;
        std::string error;   // empty: opens
    } cases[] = {
        {PaddedTo(events, 36 * 512), ""},
        {PaddedTo(events, 36 * 512 - 1), "holds 100 events in 18431 bytes, more than such a file can"},
        {PaddedTo(layers, 36 * 128), ""},
        {PaddedTo(layers, 36 * 128 - 1), "holds 100 layers in 4607 bytes, more than such a file can"},
        {Minimal("\"events\": [" + Repeated("{}", 64) + "], \"results\": [" + Repeated("{}", 64) + "]"), ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ProjectModel model;
        model.events.resize(2);
        ProjectReadResult r = ReadText(dir, c.text, model);
        if (c.error.empty()) {
            // Sound cases are checked for opening alone; refused ones must also name the count and
            // the size and leave the two events in place.
            EXPECT_TRUE(r.ok) << r.error;
        } else {
            EXPECT_EQ(r.error, "Project file is damaged - " + c.error + hint);
            EXPECT_EQ(model.events.size(), 2u);
        }
    }
    // The smallest events and layers our writer writes take over twice that.
    ProjectModel written;
    written.events.resize(1500);
    written.blocks.resize(1500);
    ProjectSaveInputs inputs;
    inputs.model = &written;
    std::string text;
    ASSERT_TRUE(WriteProjectFile("/nowhere/a.qxproj", inputs, &text));
    // 1500 * 640 * 2 = 1920000 bytes. If the writer's output ever shrank below this, the size rule
    // would come close to refusing files the program wrote itself.
    ASSERT_GT(text.size(), 1500u * (512 + 128) * 2);
    ProjectModel model;
    ProjectReadResult r = ReadText(dir, text, model);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(model.events.size(), 1500u);
}

// One bad value used to end the read there: the events after it were dropped
// and the file opened as if whole. It is refused now, naming what and where.
TEST_F(ProjectFileTest, AValueThatCannotBeReadRefusesTheFileAndNamesIt) {
    const std::string hint = ". It was not opened, so nothing is lost; try a copy in its Backups folder";
    const auto fourEvents = [](const std::string& second) {
        return "{\"format\": \"Tessaloom\", \"version\": 12, \"events\": [\n{\"time\": 1},\n" + second +
               ",\n{\"time\": 3},\n{\"time\": 4}\n],\n\"results\": [\n{\"eventIdx\": 0, \"startTime\": 1}\n]}";
    };
    const auto twoLayers = [](const std::string& second) {
        return "{\"format\": \"Tessaloom\", \"events\": [{\"time\": 1}],\n\"results\": [\n{\"startTime\": 1},\n" +
               second + "\n]}";
    };
    // Three kinds of fault have their own wording. Text that is no number cannot be read. 1e400
    // does not fit a double and -1e308 does not fit a float, so both are out of range. A number
    // that fits but lies more than a day, 86400 seconds, from zero is beyond any timeline:
    // 1.23457e+29 and -86401 are both refused for that.
    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {fourEvents("{\"time\": 1.2.3}"), "event 2 of 4 cannot be read (line 3: {\"time\": 1.2.3},)"},
        {fourEvents("{\"gain\": NaN}"), "event 2 of 4 cannot be read (line 3: {\"gain\": NaN},)"},
        {fourEvents("{\"time\": 20 xyz}"), "event 2 of 4 cannot be read (line 3: {\"time\": 20 xyz},)"},
        // Forty bytes before the fault are shown whole; more are cut with "..." (the last case).
        {fourEvents("{\"spread\": 0.25, \"gain\": 0.5, \"time\": 1 2}"),
         "event 2 of 4 cannot be read (line 3: {\"spread\": 0.25, \"gain\": 0.5, \"time\": 1 2},)"},
        {fourEvents("{\"time\": 1e400}"), "event 2 of 4 holds a number out of range (line 3: {\"time\": 1e400},)"},
        {fourEvents("{\"duration\": -1e308}"),
         "event 2 of 4 holds a number out of range (line 3: {\"duration\": -1e308},)"},
        {fourEvents("{\"time\": 123456789012345678901234567890}"),
         "event 2 of 4 has \"time\" 1.23457e+29, beyond any timeline"},
        {fourEvents("{\"time\": 2, \"duration\": -86401}"),
         "event 2 of 4 has \"duration\" -86401, beyond any timeline"},
        {twoLayers("{\"startTime\": 1 1}"), "layer 2 of 2 cannot be read (line 4: {\"startTime\": 1 1})"},
        {twoLayers("{\"duration\": 1e30}"), "layer 2 of 2 has \"duration\" 1e+30, beyond any timeline"},
        {twoLayers("{\"startTime\": -1e30}"), "layer 2 of 2 has \"startTime\" -1e+30, beyond any timeline"},
        {Minimal("\n\"totalDuration\": 1.2.3, \"events\": [{}]"),
         "a project setting cannot be read (line 2: \"totalDuration\": 1.2.3, \"events\": [{}]})"},
        {Minimal("\"totalDuration\": 1e30"), "the project has \"totalDuration\" 1e+30, beyond any timeline"},
        {Minimal("\"events\": [" + std::string(60, ' ') + "{\"time\": 1 2}]"),
         "event 1 of 1 cannot be read (line 1: ..." + std::string(29, ' ') + "{\"time\": 1 2}]})"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProjectModel model;
        model.events.resize(2);
        // A project setting is refused like an event is, so the model's own duration must survive
        // as well.
        model.totalDuration = 12.0f;
        ProjectReadResult r = ReadText(dir, c.text, model);
        EXPECT_FALSE(r.ok);
        // In the last case the excerpt keeps 40 bytes before the fault: 29 spaces and the 11
        // characters from the brace to the space after the 1. The case that is shown whole has
        // exactly 40 there.
        EXPECT_EQ(r.error, "Project file is damaged - " + c.reason + hint);
        EXPECT_EQ(model.events.size(), 2u);
        EXPECT_EQ(model.totalDuration, 12.0f);
    }
    // Within a day every time reads.
    ProjectModel model;
    // One day either way is still allowed, and 1e-400 is accepted although it is too small for a
    // double; just numbers that are too large are refused.
    ProjectReadResult r =
        ReadText(dir, fourEvents("{\"time\": 86400, \"duration\": 1e-400, \"syncOffset\": -86400}"), model);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(model.events.size(), 4u);
    EXPECT_EQ(model.events[1].time, 86400.0f);
    // The events after the one under test are read too.
    EXPECT_EQ(model.events[3].time, 4.0f);
}

// A second member of one name at the top level (a list of no events before
// the real one) used to open with the first and lose the other without a
// word; the next save made the loss final.
TEST_F(ProjectFileTest, ATopLevelMemberGivenTwiceIsRefusedAndNamed) {
    const std::string hint = ". It was not opened, so nothing is lost; try a copy in its Backups folder";
    const std::string events = "\"events\": [{\"time\": 1}, {\"time\": 2}]";
    // The order of the two does not matter, nor whether one is empty. The report names the line of
    // the second one and quotes from its name onward.
    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {Minimal("\n\"events\": [],\n" + events), "it holds \"events\" twice (line 3: \"events\": [{\"time\": 1}, {\"time\": 2}]})"},
        {Minimal("\n" + events + ",\n\"events\": []"), "it holds \"events\" twice (line 3: \"events\": []})"},
        {Minimal(events + ", \"results\": [],\n\"results\": [{}]"), "it holds \"results\" twice (line 2: \"results\": [{}]})"},
        {Minimal("\"fps\": 25,\n\"fps\": 30"), "it holds \"fps\" twice (line 2: \"fps\": 30})"},
        {Minimal("\"trackLayout\": {},\n\"trackLayout\": {\"busCount\": 4}"),
         "it holds \"trackLayout\" twice (line 2: \"trackLayout\": {\"busCount\": 4}})"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProjectModel model;
        model.events.resize(3);
        ProjectReadResult r = ReadText(dir, c.text, model);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Project file is damaged - " + c.reason + hint);
        EXPECT_EQ(model.events.size(), 3u);
    }
    // A name repeated inside an item is no root member.
    ProjectModel model;
    // Names repeat here in separate events and groups, where each belongs to an object of its own.
    ProjectReadResult r = ReadText(dir, Minimal("\"events\": [{\"time\": 1}, {\"time\": 2}], \"trackLayout\": "
                                                "{\"group0\": {}, \"group1\": {}}, \"userShapes\": [{}, {}]"),
                                   model);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(model.events.size(), 2u);
}

// Editors that save with a byte-order mark put it before the first brace.
TEST_F(ProjectFileTest, AByteOrderMarkBeforeTheProjectIsReadPast) {
    const std::string bom = "\xEF\xBB\xBF";
    TempDir dir;
    ProjectModel model;
    ProjectReadResult r = ReadText(dir, bom + Minimal("\"fps\": 25, \"events\": [{\"time\": 3}]"), model);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.events[0].time, 3.0f);
    EXPECT_EQ(model.fps, 25.0f);
    EXPECT_TRUE(r.warning.empty()) << r.warning;
    ProjectModel other;
    // One mark is skipped and no more. A second one stands where the first brace should be, and a
    // mark with nothing after it counts as an empty file.
    EXPECT_EQ(ReadText(dir, bom + bom + Minimal(""), other).error, "Invalid JSON");
    EXPECT_EQ(ReadText(dir, bom, other).error, "Empty file");
}

// Finite values no project holds open clamped, and the open's warning names
// each: which item, which value, what it became.
TEST_F(ProjectFileTest, ImpossibleValuesAreClampedAndNamedInTheWarning) {
    const std::string prefix = "Values out of range were changed: ";
    const std::string suffix = " - saving keeps the changed values";
    // Each case has the members, the notes between prefix and suffix, and a check of the values
    // that were kept. Gains go to the nearest limit, such as 1e30 to 4 for a layer, while a bad
    // frame rate or sample rate goes to 24 or 48000. A time of 1e30 would refuse the file instead.
    // Notes are in the reader's order: the layer lists duration before layerGain although the text
    // has them the other way round.
    struct Case {
        std::string members;
        std::string notes;
        std::function<void(const ProjectModel&, const ProjectReadResult&)> check;
    } cases[] = {
        {"\"events\": [{}, {\"duration\": -3}]", "event 2 of 2 has \"duration\" -3, read as 0",
         [](const ProjectModel& m, const ProjectReadResult&) { EXPECT_EQ(m.events[1].duration, 0.0f); }},
        {"\"events\": [{\"gain\": 1e30}, {\"gain\": -0.5}]",
         "event 1 of 2 has \"gain\" 1e+30, read as 1; event 2 of 2 has \"gain\" -0.5, read as 0",
         [](const ProjectModel& m, const ProjectReadResult&) {
             EXPECT_EQ(m.events[0].gain, 1.0f);
             EXPECT_EQ(m.events[1].gain, 0.0f);
         }},
        {"\"events\": [{}], \"results\": [{}, {\"layerGain\": 1e30, \"duration\": -2}]",
         "layer 2 of 2 has \"duration\" -2, read as 0; layer 2 of 2 has \"layerGain\" 1e+30, read as 4",
         [](const ProjectModel& m, const ProjectReadResult&) {
             EXPECT_EQ(m.blocks[1].duration, 0.0f);
             EXPECT_EQ(m.blocks[1].layerGain, 4.0f);
         }},
        {"\"fps\": -25", "the project has \"fps\" -25, read as 24",
         [](const ProjectModel& m, const ProjectReadResult&) { EXPECT_EQ(m.fps, 24.0f); }},
        {"\"projectSampleRate\": 1e12", "the project has \"projectSampleRate\" 1e+12, read as 48000",
         [](const ProjectModel&, const ProjectReadResult& r) { EXPECT_EQ(r.projectSampleRate, 48000); }},
        {"\"masterGain\": 1e30, \"groupGain0\": -1, \"groupGain15\": 9",
         "the project has \"masterGain\" 1e+30, read as 1.5; the project has \"groupGain0\" -1, read as 0; the project "
         "has \"groupGain15\" 9, read as 2",
         [](const ProjectModel&, const ProjectReadResult& r) {
             // Each gain has its own ceiling, 1.5 for the master and 2 for a group, and index 15
             // shows that the last group is covered.
             EXPECT_EQ(r.settings.masterGain, 1.5f);
             EXPECT_EQ(r.settings.groupGains[0], 0.0f);
             EXPECT_EQ(r.settings.groupGains[15], 2.0f);
         }},
        // Beyond three, the rest are counted.
        {"\"fps\": 0, \"events\": [{\"gain\": 2}, {\"gain\": 3}, {\"gain\": 4}, {\"gain\": 5}]",
         "event 1 of 4 has \"gain\" 2, read as 1; event 2 of 4 has \"gain\" 3, read as 1; event 3 of 4 has \"gain\" "
         "4, read as 1; and 2 more",
         [](const ProjectModel& m, const ProjectReadResult&) { EXPECT_EQ(m.events[3].gain, 1.0f); }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        ProjectModel model;
        ProjectReadResult r = ReadText(dir, Minimal(c.members), model);
        ASSERT_TRUE(r.ok) << r.error;
        // In the case of five bad values the three named are events; the fourth event and the
        // frame rate, which is noted after them, make up the 2 more.
        EXPECT_EQ(r.warning, prefix + c.notes + suffix);
        c.check(model, r);
    }
    // Values a project may hold, at their limits, read as they stand and say nothing.
    ProjectModel model;
    ProjectReadResult r = ReadText(dir, Minimal("\"fps\": 23.976, \"projectSampleRate\": 44100, \"masterGain\": 0.7, "
                                                "\"events\": [{\"duration\": 0, \"gain\": 0}, {\"gain\": 1}], "
                                                "\"results\": [{\"layerGain\": 1.41, \"duration\": 0}]"),
                                   model);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.warning.empty()) << r.warning;
    // 1.41 lies below the limit of 4 and comes back unchanged.
    EXPECT_EQ(model.blocks[0].layerGain, 1.41f);
    // With a newer version's warning, both are said.
    r = ReadText(dir, Minimal("\"fps\": -1", 13), model);
    // The version warning comes first, and a semicolon joins it to the list of changed values.
    EXPECT_EQ(r.warning, "Newer version project - some data may be lost if you save; " + prefix +
                             "the project has \"fps\" -1, read as 24" + suffix);
}

// A file far larger than any project is judged by its size, before any of it
// is read (it used to be read whole, a gigabyte of memory, then refused).
TEST_F(ProjectFileTest, AFileLargerThanAnyProjectIsRefusedByItsSize) {
    TempDir dir;
    // Starts as a valid small project, so the size is the one thing wrong with the file once it
    // has been enlarged.
    const std::string path = dir.Write("big/big.qxproj", Minimal(""));
    // 2 to the power 30 bytes, the 1024 MB named in the message. The added part reads as zeros, so
    // a reader that looked at the content would have given another reason.
    fs::resize_file(path, uintmax_t{1} << 30);  // sparse: no disk taken
    ProjectModel model;
    model.events.resize(2);
    ProjectReadResult r = ReadProjectFile(path, model);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Project file is damaged - it is 1024 MB, more than any project holds (512 MB at most). It "
                       "was not opened, so nothing is lost; try a copy in its Backups folder");
    EXPECT_EQ(model.events.size(), 2u);
    std::string bytes;
    int64_t size = 0;
    // The reader underneath reports the size it found and leaves bytes empty when the file exceeds
    // the limit it was given, here 100.
    EXPECT_EQ(ReadWholeFileUpTo(path, 100, &bytes, &size), WholeFileRead::kTooLarge);
    EXPECT_EQ(size, int64_t{1} << 30);
    EXPECT_TRUE(bytes.empty());
}

// One block for each step in the format's history. They show from which version a member is
// believed and what takes its place before that.
TEST_F(ProjectFileTest, OlderVersionsAreConvertedAndNewerOnesWarn) {
    TempDir dir;
    // Every shape has home 3, unlike the homes used for old files, so it is plain whether the list
    // was read or replaced.
    const std::string layout =
        "\"trackLayout\": {\"busCount\": 3, \"shapeHome\": [3,3,3,3,3,3,3], \"group0\": {\"busId\": 0, "
        "\"slots\": [{\"n\": 2, \"fmt\": 1}]}, \"group1\": {\"busId\": 1}, \"group2\": {\"busId\": 2}}";
    {
        ProjectModel m;
        ASSERT_TRUE(ReadText(dir, Minimal("\"events\": [{\"shape\": 2}]", 1), m).ok);
        // In version 1 the number 2 meant a bloom with alloy, so the one stored number sets two
        // members.
        EXPECT_EQ(m.events[0].shape, ShapeBloom);
        EXPECT_TRUE(m.events[0].alloy);
    }
    {
        ProjectModel m;
        ASSERT_TRUE(ReadText(dir, Minimal(layout, 5), m).ok);
        // Version 5 does not have its list believed; each shape gets the home from this table
        // instead. From version 6 on, the 3s below are read as they stand.
        const int32_t expected[kShapeTypeCount] = {1, 2, 2, 0, 1, 1, 0};
        for (int s = 0; s < kShapeTypeCount; ++s) EXPECT_EQ(m.trackLayout.shapeHome[s], expected[s]) << s;
        EXPECT_EQ(m.trackLayout.groups[0].slotCount, 0);
    }
    {
        ProjectModel m;
        ASSERT_TRUE(ReadText(dir, Minimal(layout, 6), m).ok);
        for (int s = 0; s < kShapeTypeCount; ++s) EXPECT_EQ(m.trackLayout.shapeHome[s], 3);
    }
    {
        ProjectModel m;
        ASSERT_TRUE(ReadText(dir, Minimal(layout, 9), m).ok);
        // Slots are read from version 9 on, so the same text that gave none in version 5 gives one
        // here.
        EXPECT_EQ(m.trackLayout.groups[0].slotCount, 1);
        EXPECT_EQ(m.trackLayout.groups[0].slots[0].n, 2);
    }
    // Versions 8, 9 and 10 lie around two changes: slots count from 9 on, and the three weights
    // count from 10 on. Before that a weight is read as -1, whatever the file says.
    for (int version : {8, 9, 10}) {
        ProjectModel m;
        ASSERT_TRUE(ReadText(dir, Minimal(layout + ", \"events\": [{\"shape\": 6, \"clipWeight\": 0.5, "
                                                  "\"pinnedFiles\": [\"/a\"], \"bedLayerWeight\": [0.25]}], "
                                                  "\"results\": [{\"srcW\": 0.5, \"muted\": true, \"groupTrack\": -1}]",
                                          version),
                             m)
                        .ok);
        EXPECT_EQ(m.trackLayout.groups[0].slotCount, version <= 8 ? 0 : 1) << version;
        EXPECT_EQ(m.events[0].clipWeight, version <= 9 ? -1.0f : 0.5f) << version;
        ASSERT_EQ(m.events[0].bedLayerWeight.size(), 1u);
        EXPECT_EQ(m.events[0].bedLayerWeight[0], version <= 9 ? -1.0f : 0.25f) << version;
        EXPECT_EQ(m.blocks[0].srcW, version <= 9 ? -1.0f : 0.5f) << version;
        // A layer that is muted and has group track -1 stays muted in these versions, while
        // version 6, checked next, clears the mark.
        EXPECT_TRUE(m.blocks[0].muted);
    }
    {
        ProjectModel m;
        ASSERT_TRUE(ReadText(dir, Minimal("\"results\": [{\"muted\": true, \"groupTrack\": -1}], \"events\": [{}]", 6), m).ok);
        EXPECT_FALSE(m.blocks[0].muted);
    }
    struct Newer {
        std::string members;
        std::string warning;
    } newer[] = {
        {"\"savedBy\": \"x\"", "Newer version project (saved by vx) - some data may be lost if you save"},
        {"\"savedBy\": \"\"", "Newer version project - some data may be lost if you save"},
    };
    for (const Newer& n : newer) {
        ProjectModel m;
        // A file of version 13 still opens with its events. The warning names the version it was
        // saved by when the file gives one, and leaves the brackets out when that is empty.
        ProjectReadResult r = ReadText(dir, Minimal(n.members + ", \"events\": [{}]", 13), m);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.warning, n.warning);
        EXPECT_EQ(m.events.size(), 1u);
    }
    ProjectModel m;
    // The version itself is the current 12; asking for a reader of version 13 is enough to bring
    // the same warning.
    ProjectReadResult r = ReadText(dir, Minimal("\"minReaderVersion\": 13"), m);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.warning, "Newer version project - some data may be lost if you save");
}

TEST_F(ProjectFileTest, ValuesAreDefaultedClampedAndReconciled) {
    TempDir dir;
    // Checks that the read succeeded and returns its result. The caller's model is passed in, so
    // several reads in a row show that each one replaces what the last one left.
    auto read = [&](const std::string& members, ProjectModel& m) {
        ProjectReadResult r = ReadText(dir, Minimal(members), m);
        EXPECT_TRUE(r.ok) << r.error;
        return r;
    };
    // Zero, a rate that is too high and a number given as text all lead to 24.
    for (const char* fps : {"0", "500", "\"30\""}) {
        ProjectModel m;
        read(std::string("\"fps\": ") + fps, m);
        EXPECT_EQ(m.fps, 24.0f) << fps;
    }
    {
        ProjectModel m;
        EXPECT_EQ(read("\"projectSampleRate\": 22050", m).projectSampleRate, 48000);
        EXPECT_EQ(read("\"projectSampleRate\": 96000", m).projectSampleRate, 96000);
    }
    char label[32];
    {
        ProjectModel m;
        // 3600.5 seconds at 24 frames are 86412 frames: one hour and 12 frames.
        read("\"fps\": 24, \"startTC\": 3600.5", m);
        FormatSecondsAsTimecode(m.startTC, m.fps, m.dropFrame, label, sizeof label);
        EXPECT_STREQ(label, "01:00:00:12");
        // A start given in frames wins over one given in seconds: 48 / 24 = 2.
        read("\"fps\": 24, \"startTC\": 3600.5, \"startTCFrames\": 48", m);
        EXPECT_EQ(m.startTC, 2.0f);
        // 24 * 86400 = 2073600 frames make a full day, which is the same start as midnight.
        read("\"fps\": 24, \"startTCFrames\": 2073600", m);
        EXPECT_EQ(m.startTC, 0.0f);
    }
    {
        ProjectModel m;
        // The first layer keeps uid 5 although its event 7 does not exist, and is moved to event
        // 0. The second repeats the 5 and the third has 0, which is no valid uid, so both are
        // given new ones.
        read("\"events\": [{}, {}, {}], \"results\": [{\"uid\": 5, \"eventIdx\": 7}, {\"uid\": 5}, {\"uid\": 0}]", m);
        ASSERT_EQ(m.blocks.size(), 3u);
        EXPECT_EQ(m.blocks[0].uid, 5);
        EXPECT_EQ(m.blocks[0].eventIdx, 0);
        std::set<int32_t> uids = {m.blocks[0].uid, m.blocks[1].uid, m.blocks[2].uid};
        EXPECT_EQ(uids.size(), 3u);
        // The counter has to move past every stored uid, or the next new layer would receive one
        // already in use.
        EXPECT_GT(g_blockUidCounter.load(), 5);
        // Uids at the end of the range are drawn afresh, so new layers never
        // reuse one in use nor wrap negative.
        read("\"events\": [{}], \"results\": [{\"uid\": 2147483647}, {\"uid\": 2147483646}, {\"uid\": 9}]", m);
        ASSERT_EQ(m.blocks.size(), 3u);
        EXPECT_EQ(m.blocks[2].uid, 9);
        uids = {m.blocks[0].uid, m.blocks[1].uid, m.blocks[2].uid};
        // Constructing a block draws a uid. Three stored and three new ones must make six
        // different values.
        for (int i = 0; i < 3; ++i) uids.insert(ResultBlock().uid);
        EXPECT_EQ(uids.size(), 6u);
        // A set is sorted, so checking its smallest member covers all six; a counter that wrapped
        // would give a negative one.
        EXPECT_GT(*uids.begin(), 0);
        // Without an event no layer can belong anywhere, so the layers are dropped and hasBlocks
        // is cleared, although the model held three before.
        read("\"results\": [{\"uid\": 5}]", m);
        EXPECT_TRUE(m.blocks.empty());
        EXPECT_FALSE(m.hasBlocks);
    }
    {
        ProjectModel m;
        // Sizes and hashes that cannot be read become 0, which means not known: text, digits that
        // are not hex, and a number too large for 64 bits. The reference itself is still
        // registered with its path.
        ProjectReadResult r = read("\"fileRefs\": [{\"id\": \"f1\", \"size\": \"abc\", \"hash\": \"zz\", \"path\": \"/x.wav\"},"
                                   "{\"id\": \"f2\", \"size\": \"99999999999999999999\", \"path\": \"rel/y.wav\"},"
                                   "{\"id\": \"f3\", \"size\": \"1024\", \"hash\": \"00000000000000ff\"}]",
                                   m);
        EXPECT_EQ(table["f1"].size, 0u);
        EXPECT_EQ(table["f1"].contentHash, 0u);
        EXPECT_EQ(table["f2"].size, 0u);
        // A relative path is joined to the folder of the project file, which is p here.
        EXPECT_EQ(table["f2"].path, (dir.path / "p" / "rel" / "y.wav").string());
        EXPECT_EQ(table["f3"].size, 1024u);
        EXPECT_EQ(table["f3"].contentHash, 0xffu);
    }
    {
        ProjectModel m;
        const std::string real = dir.Write("b.wav", "RIFF....WAVE");
        // The ids are taken first and then completed from the paths. A path without a file and an
        // empty one add nothing, so one given id and one computed id make two.
        ProjectReadResult r = read("\"bannedFiles\": [\"/gone.wav\", \"" + real + "\", \"\"], \"bannedFileIds\": [\"id1\"],"
                                   "\"videoPath\": \"pic.mov\", \"scaleType\": 40, \"alloyFilterBands\": 1,"
                                   "\"trackLayout\": {\"busCount\": 20, \"nextBusId\": 2, \"group3\": {\"busId\": 11}}",
                                   m);
        ASSERT_EQ(m.bannedFileIds.size(), 2u);
        EXPECT_EQ(m.bannedFileIds[0], "id1");
        FileId id = 0;
        uint64_t size = 0;
        ASSERT_TRUE(ComputeFileId(real, &id, &size));
        EXPECT_EQ(m.bannedFileIds[1], Hex64(id));
        // 40 is lowered to 16, 1 raised to 4, and 20 buses cut to 16.
        EXPECT_EQ(m.scaleType, 16);
        EXPECT_EQ(m.alloyFilterBands, 4);
        EXPECT_EQ(m.trackLayout.busCount, 16);
        // The stored 2 would hand out ids that are taken, since a group already has 11; the next
        // free one is 12.
        EXPECT_EQ(m.trackLayout.nextBusId, 12);
        EXPECT_EQ(r.videoPath, (dir.path / "p" / "pic.mov").string());
        // The picture is listed as missing under its full path. The banned file that is gone is
        // not listed.
        EXPECT_EQ(r.missingFiles, std::vector<std::string>{r.videoPath});
    }
}

TEST_F(ProjectFileTest, ListsAndUserShapesTakeTheirDefaults) {
    TempDir dir;
    ProjectModel m;
    ProjectReadResult r = ReadText(dir, Minimal("\"libraryPaths\": [\"/a\", 3, \"/b\"], \"linkedGroups\": [\"\", \"G\", \"G\"],"
                                                "\"userShapes\": [{\"name\": \"" + std::string(80, 'n') + "\"}]"),
                                   m);
    ASSERT_TRUE(r.ok);
    // An entry that is no text becomes an empty string and keeps its place in the list. The linked
    // groups are treated otherwise: the empty name goes and the repeated one counts once.
    EXPECT_EQ(r.libraryPaths, (std::vector<std::string>{"/a", "", "/b"}));
    EXPECT_EQ(r.linkedGroups, std::set<std::string>{"G"});
    ASSERT_EQ(m.userShapes.size(), 1u);
    // 63 characters are kept of the 80, which leaves room for the closing NUL in the fixed text.
    EXPECT_EQ(std::string(m.userShapes[0].name), std::string(63, 'n'));
    EXPECT_EQ(m.userShapes[0].defaultDuration, 2.0f);
    // A curve that the file does not give is 0.5 along its length.
    EXPECT_EQ(m.userShapes[0].weight[200], 0.5f);
    EXPECT_EQ(r.opticalDetail, 0.35f);
    EXPECT_TRUE(r.traceKeepAbove);
    EXPECT_FALSE(r.optical.present);
}

TEST(ProjectFileTimecode, StartTimecodeHelpers) {
    TimecodeRate df = MakeTimecodeRate(29.97, true);
    TimecodeRate pal = MakeTimecodeRate(25, false);
    EXPECT_EQ(FramesPerDay(pal), 25 * 86400);
    // Drop-frame skips two numbers in each minute but every tenth: 1440 - 144 = 1296 minutes of
    // the day.
    EXPECT_EQ(FramesPerDay(df), 30 * 86400 - 2 * 1296);
    // 3600 * 24 = 86400 frames and half a second more, 12.
    EXPECT_EQ(TimecodeSecondsToFrames(3600.5, 24, MakeTimecodeRate(24, false)), 86412);
    EXPECT_EQ(TimecodeSecondsToFrames(-1, 24, MakeTimecodeRate(24, false)), 0);
    // Whole days are taken off first, so three days and 7200.25 seconds give the frame of 7200.25
    // seconds, 172806.
    EXPECT_EQ(TimecodeSecondsToFrames(86400.0 * 3 + 7200.25, 24, MakeTimecodeRate(24, false)), 7200 * 24 + 6);
    // A huge time must not overflow into a negative frame number; no particular value is asked
    // for.
    EXPECT_GE(TimecodeSecondsToFrames(1e300, 24, MakeTimecodeRate(24, false)), 0);
    // One minute in drop-frame starts at frame 1800 and reads as 00:01:00;02.
    EXPECT_NEAR(FramesToTimecodeSeconds(1800, df, 29.97), 60.0 + 2.0 / 29.97, 1e-9);
    // 25 * 3600 frames are an hour and 12 more are 12 / 25 = 0.48 seconds.
    EXPECT_DOUBLE_EQ(FramesToTimecodeSeconds(25 * 3600 + 12, pal, 25), 3600.48);
    // One frame before midnight is the last frame of the day: 86400 - 0.04.
    EXPECT_DOUBLE_EQ(FramesToTimecodeSeconds(-1, pal, 25), 86399.96);
    TrackLayout layout;
    // In the default layout id and position agree. An id that no bus has gives -1, and so does -1
    // itself.
    EXPECT_EQ(FindBusIndexById(layout, 2), 2);
    EXPECT_EQ(FindBusIndexById(layout, -1), -1);
    EXPECT_EQ(FindBusIndexById(layout, 7), -1);
}

// Two windows saving one project at once (after the "already open" warning)
// never show a reader, nor leave on disk, anything but a whole document.
TEST_F(ProjectFileTest, TwoProcessesSavingOneProjectNeverShowAPartialFile) {
    RichProject p;
    // A document large enough that every write takes a while.
    for (int i = 0; i < 400; ++i) p.model.events.push_back(p.model.events[i % 2]);
    TempDir dir;
    const std::string path = (dir.path / "Reel" / "Reel.qxproj").string();
    // The first save is done before the writers start, so the reader finds a whole document from
    // the beginning.
    ASSERT_TRUE(WriteProjectFile(path, p.inputs));
    std::string whole = ReadFile(path);

    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        // Real processes rather than threads, because two windows share nothing but the folder.
        pid_t pid = fork();
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < 100; ++i) failed += !WriteProjectFile(path, p.inputs);
            // Ends the child at once, without running exit handlers or flushing output buffers
            // copied from the parent. The exit code carries whether any of its 100 saves failed.
            _exit(failed > 0);
        }
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    int partial = 0, reads = 0, running = 2;
    while (running > 0) {
        std::string bytes;
        // A read that fails is not counted; what counts is that a read which succeeds gave the
        // full text.
        if (ReadWholeFile(path, &bytes)) {
            ++reads;
            partial += bytes != whole;
        }
        // Counted anew on each pass over the writers, so the loop ends after the pass that finds
        // both of them gone.
        running = 0;
        for (pid_t& pid : writers) {
            int status = 0;
            // WNOHANG returns at once while the child runs, so the reading goes on alongside the
            // writing. A pid of 0 marks a child already waited for.
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                // Each save reports success: none saw its file taken by the other.
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = 0;
            }
            running += pid > 0;
        }
    }
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    // Both processes wrote the same document, so it does not matter whose save came last.
    EXPECT_EQ(ReadFile(path), whole);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path / "Reel")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Reel.qxproj"});
}


// Commas with nothing between them make no layers: a list of millions of
// them is refused as damaged, without room made for a layer per comma.
TEST_F(ProjectFileTest, EmptyPlacesInALayerListMakeNoRoomForLayers) {
    // 8 << 20 is 8388608 commas after a single real layer.
    const std::string text = "{\"format\": \"Tessaloom\", \"events\": [{\"time\": 1}],\n\"results\": [{\"startTime\": 1}" +
                             std::string(8u << 20, ',') + "]}";
    TempDir dir;
    ProjectModel model;
    ProjectReadResult r;
    // Room for a layer per comma could exhaust memory, and the exception would end the test here
    // rather than give a message.
    ASSERT_NO_THROW(r = ReadText(dir, text, model));
    EXPECT_FALSE(r.ok);
    // The list has one real layer, and the fault lies where the second should stand, hence layer 2
    // of 1.
    EXPECT_NE(r.error.find("Project file is damaged - layer 2 of 1 cannot be read"), std::string::npos) << r.error;
    EXPECT_TRUE(model.blocks.empty());
}

// A layer list long enough to be parsed ahead on helper threads reads as it
// always did: every layer in order, and damage far down named by its place.
TEST_F(ProjectFileTest, ALongLayerListReadsInOrderAndNamesItsDamagedLayer) {
    constexpr size_t kLayers = 12000;
    // Builds the text with one layer per line. A damagedAt of kLayers is never reached by the loop
    // and so gives a sound list.
    const auto layers = [&](size_t damagedAt, const std::string& damage) {
        std::string text = "{\"format\": \"Tessaloom\", \"events\": [{\"time\": 1}],\n\"results\": [";
        const std::string padding(400, 'x');  // past the length read on threads
        for (size_t i = 0; i < kLayers; ++i) {
            text += i ? ",\n" : "\n";
            if (i == damagedAt) {
                text += damage;
            } else {
                text += "{\"uid\": " + std::to_string(i + 1) + ", \"name\": \"" + padding + "\", \"startTime\": " +
                        std::to_string(i) + "}";
            }
        }
        return text + "\n]}";
    };
    TempDir dir;
    ProjectModel model;
    ProjectReadResult r = ReadText(dir, layers(kLayers, ""), model);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(model.blocks.size(), kLayers);
    // 997 is a prime step, so the samples fall at varying places within whatever portions the
    // threads were given.
    for (size_t i = 0; i < kLayers; i += 997) {
        EXPECT_EQ(model.blocks[i].startTime, static_cast<float>(i)) << i;
        EXPECT_EQ(model.blocks[i].uid, static_cast<int32_t>(i + 1)) << i;
    }
    EXPECT_EQ(model.blocks.back().startTime, static_cast<float>(kLayers - 1));
    const std::string hint = ". It was not opened, so nothing is lost; try a copy in its Backups folder";
    struct Case {
        std::string damage, reason;
    } cases[] = {
        {"{\"startTime\": 1 1}", "layer 9001 of 12000 cannot be read (line 9003: {\"startTime\": 1 1},)"},
        {"{\"startTime\": -1e30}", "layer 9001 of 12000 has \"startTime\" -1e+30, beyond any timeline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        ProjectModel untouched;
        // Index 9000 is the 9001st layer, since messages count from 1.
        ProjectReadResult damaged = ReadText(dir, layers(9000, c.damage), untouched);
        EXPECT_FALSE(damaged.ok);
        EXPECT_EQ(damaged.error, "Project file is damaged - " + c.reason + hint);
        // The 9000 sound layers before the fault must not reach the model either.
        EXPECT_TRUE(untouched.blocks.empty());
    }
}

// A project large enough to be written on several threads gives the text a
// single thread writes (here where no thread can start), and reads back whole.
TEST_F(ProjectFileTest, ALargeProjectWrittenOnThreadsIsTheTextOfOneThread) {
    ProjectModel model;
    model.events.resize(700);
    for (size_t e = 0; e < model.events.size(); ++e) {
        SyncEvent& ev = model.events[e];
        ev.time = 0.37f * static_cast<float>(e);
        ev.duration = 1.0f + static_cast<float>(e % 5);
        ev.shape = e % 7 == 3 ? ShapeScatter : ShapeSpot;
        // The points run through hundredths from 0 to 1 and differ from event to event, so events
        // that changed places would show in the text.
        for (int i = 0; i < kCurvePoints; ++i) ev.weight[i] = static_cast<float>((i * 13 + e) % 101) / 100.0f;
    }
    model.blocks.resize(3000);
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        ResultBlock& b = model.blocks[i];
        b.eventIdx = static_cast<int32_t>(i % model.events.size());
        // 3000 layers share 37 files, so many of them refer to the same source.
        b.filepath = "/sfx/sound_" + std::to_string(i % 37) + ".wav";
        b.name = "sound " + std::to_string(i);
        b.startTime = 0.37f * static_cast<float>(b.eventIdx) + 0.001f * static_cast<float>(i);
        b.duration = 0.5f + 0.01f * static_cast<float>(i % 50);
        // Two thirds of the layers get 0 and one third -0. The sign has to be written alike on
        // both paths.
        b.sourceOffset = i % 3 ? 0.0f : -0.0f;
    }
    // Scatter layers of many hits (written in runs of their own), one early and one late.
    for (size_t at : {size_t{4}, size_t{2990}}) {
        ResultBlock& scatter = model.blocks[at];
        scatter.procMode = ProcScatter;
        scatter.scatterSources = {{"/sfx/a.wav", "", "a"}, {"/sfx/b.wav", "", "b"}};
        scatter.scatterSlices = {{0, 0.0f, 0.2f, 0.5f}, {1, 0.1f, 0.3f, 0.7f}};
        // The two layers have different numbers of hits, both large, and other layers lie before,
        // between and after them.
        scatter.scatterHits.resize(at == 4 ? 70001 : 20000);
        for (size_t h = 0; h < scatter.scatterHits.size(); ++h) {
            ScatterHit& hit = scatter.scatterHits[h];
            hit.time = 0.0001f * static_cast<float>(h);
            hit.gain = static_cast<float>(h % 97) / 96.0f;
            // Every fourth hit has a negative zero; the others run from -0.25 to 0.25 in steps of
            // 0.0625, which are exact in binary.
            hit.pan = h % 4 == 0 ? -0.0f : -0.25f + static_cast<float>(h % 9) * 0.0625f;
            hit.member = static_cast<int32_t>(h % 2);
        }
    }
    model.hasBlocks = true;
    ProjectSaveInputs inputs;
    inputs.model = &model;
    std::string threaded, single;
    ASSERT_TRUE(WriteProjectFile("/nowhere/big.qxproj", inputs, &threaded));
    // Makes each attempt to start a thread fail as it does when the system has none left, so the
    // writer has to do all the work itself.
    detail::SetThreadStartCheck([](int) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    // The result is kept and tested after the check has been removed, since a failing assertion
    // returns from the test and would leave the check in place.
    const bool written = WriteProjectFile("/nowhere/big.qxproj", inputs, &single);
    detail::SetThreadStartCheck(nullptr);
    ASSERT_TRUE(written);
    ASSERT_EQ(threaded.size(), single.size());
    // A plain comparison, so that a difference does not print both texts, which are megabytes
    // long.
    EXPECT_TRUE(threaded == single);
    EXPECT_NE(threaded.find("\"scatterHits\": [0,0,0,0,0,-0,0,-0,"), std::string::npos);  // zeros of either sign

    TempDir dir;
    ProjectModel read;
    ProjectReadResult r = ReadText(dir, threaded, read);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(read.blocks.size(), model.blocks.size());
    EXPECT_EQ(read.blocks[4].scatterHits.size(), 70001u);
}

// Layers sharing a source ask the identity table about it once: again only
// where a layer names its id with another path, which it registers. Every
// layer still takes the answer, and each missing one is listed.
TEST_F(ProjectFileTest, LayersSharingASourceAskTheTableOncePerSource) {
    TempDir dir;
    const std::string real = dir.Write("lib/c.wav", "RIFF....WAVE");
    // Both lists keep the order of the calls, which the test compares, not just their number.
    std::vector<std::string> registered, resolved;
    int hashed = 0;
    FileIdentityHooks hooks;
    hooks.registerContent = [&](const std::string& path, uint64_t hash, uint64_t size) {
        ++hashed;
        return FileRef{Hex64(hash), path, hash, size};
    };
    hooks.registerFile = [&](const FileRef& ref) { registered.push_back(ref.id + " " + ref.path); };
    // Knows s1 alone. s2 has no answer, so its layers keep the path stored in the file.
    hooks.resolveFilePath = [&](const std::string& id) {
        resolved.push_back(id);
        return id == "s1" ? std::string("/now/a.wav") : std::string();
    };
    // Takes the place of the fixture's hooks; the table plays no part in this test.
    SetFileIdentityHooks(hooks);
    const auto layer = [](const std::string& id, const std::string& path) {
        return "{\"fileId\": \"" + id + "\", \"filepath\": \"" + path + "\"}";
    };
    const std::string layers[] = {layer("s1", "/old/a.wav"), layer("s2", "/old/b.wav"),   layer("s1", "/old/a.wav"),
                                  layer("s2", "/old/b.wav"), layer("s1", "/other/a.wav"), layer("s1", "/old/a.wav"),
                                  layer("", real),           layer("", "/gone.wav"),      layer("", real),
                                  layer("", "/gone.wav")};
    std::string list;
    for (const std::string& l : layers) list += (list.empty() ? "" : ", ") + l;
    ProjectModel m;
    ProjectReadResult r = ReadText(dir, Minimal("\"events\": [{}], \"results\": [" + list + "]"), m);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(m.blocks.size(), 10u);
    // A layer is compared with the path last given for its id. The third and fourth repeat theirs
    // and ask nothing; the fifth names s1 with another path, and the sixth goes back to the first
    // one, so each of them registers again.
    EXPECT_EQ(registered, (std::vector<std::string>{"s1 /old/a.wav", "s2 /old/b.wav", "s1 /other/a.wav",
                                                    "s1 /old/a.wav"}));
    EXPECT_EQ(resolved, (std::vector<std::string>{"s1", "s2", "s1", "s1"}));
    // Two layers without an id use the real file, and one reading of it serves both.
    EXPECT_EQ(hashed, 1);
    // The answer for s1 reaches the layers that did not ask as well.
    for (size_t i : {0, 2, 4, 5}) EXPECT_EQ(m.blocks[i].filepath, "/now/a.wav") << i;
    for (size_t i : {1, 3}) EXPECT_EQ(m.blocks[i].filepath, "/old/b.wav") << i;
    FileId id = 0;
    uint64_t size = 0;
    ASSERT_TRUE(ComputeFileId(real, &id, &size));
    EXPECT_EQ(m.blocks[6].fileId, Hex64(id));
    EXPECT_EQ(m.blocks[8].fileId, Hex64(id));
    // A file that does not exist cannot be hashed, so its layer stays without an id.
    EXPECT_TRUE(m.blocks[7].fileId.empty());
    // One entry per layer, repeats included, in layer order. The path the table gave for s1 is not
    // listed.
    EXPECT_EQ(r.missingFiles,
              (std::vector<std::string>{"/old/b.wav", "/old/b.wav", "/gone.wav", "/gone.wav"}));
}

// A file large enough to be checked and parsed on threads opens as a small
// one does: the same warning in the same order, the same damage named, and no
// layer's source touched when an event is damaged.
TEST_F(ProjectFileTest, ALargeFileReadsItsEventsAndLayersAsASmallOneDoes) {
    const auto layer = [](const std::string& id, const std::string& more = "") {
        return "{\"fileId\": \"" + id + "\", \"filepath\": \"/" + id + ".wav\"" + more + "}";
    };
    struct Case {
        std::string members;
        // What must be registered before the read ends. A damaged event stops it before any layer.
        // A layer with an impossible time has already registered its source, while one that cannot
        // be parsed has not. Layers without any event register nothing.
        std::vector<std::string> registered;  // the layers' sources, in order
    } cases[] = {
        {"\"events\": [{\"gain\": 2}],\n\"results\": [" + layer("L1", ", \"layerGain\": 9") + "]", {"L1 /L1.wav"}},
        {"\"events\": [{}, {\"time\": 1e30}],\n\"results\": [" + layer("L1") + "]", {}},
        {"\"events\": [{}, {\"t\": 1.2.3}],\n\"results\": [" + layer("L1") + "]", {}},
        {"\"events\": [{}],\n\"results\": [" + layer("L1") + ", " + layer("L2", ", \"startTime\": -1e30") + ", " +
             layer("L3") + "]",
         {"L1 /L1.wav", "L2 /L2.wav"}},
        {"\"events\": [{}],\n\"results\": [" + layer("L1") + ", {\"uid\": 1 1}, " + layer("L3") + "]", {"L1 /L1.wav"}},
        {"\"events\": [],\n\"results\": [" + layer("L1") + "]", {}},
    };
    std::vector<std::string> registered;
    FileIdentityHooks hooks;
    hooks.registerFile = [&](const FileRef& ref) { registered.push_back(ref.id + " " + ref.path); };
    hooks.resolveFilePath = [](const std::string& id) { return "/now/" + id + ".wav"; };
    SetFileIdentityHooks(hooks);
    // 5 MiB of description, placed after the lists so that the line numbers and excerpts in the
    // messages stay the same as in the small file.
    const std::string padding = ",\n\"projectDescription\": \"" + std::string(5u << 20, 'x') + "\"";
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        ProjectReadResult small, large;
        ProjectModel smallModel, largeModel;
        registered.clear();
        small = ReadText(dir, Minimal(c.members), smallModel);
        // Checked for the small file as well, so both ways of reading are held to the same list
        // and not just to each other.
        EXPECT_EQ(registered, c.registered);
        registered.clear();
        large = ReadText(dir, Minimal(c.members + padding), largeModel);
        EXPECT_EQ(registered, c.registered);
        EXPECT_EQ(large.ok, small.ok);
        EXPECT_EQ(large.error, small.error);
        EXPECT_EQ(large.warning, small.warning);
        // An assertion, since the loop below indexes both models by the same number.
        ASSERT_EQ(largeModel.blocks.size(), smallModel.blocks.size());
        for (size_t i = 0; i < largeModel.blocks.size(); ++i) {
            EXPECT_EQ(largeModel.blocks[i].filepath, smallModel.blocks[i].filepath);
            EXPECT_EQ(largeModel.blocks[i].layerGain, smallModel.blocks[i].layerGain);
        }
    }
}

// Events read ahead on helper threads (a long list) take the ids of their
// files in event order, and none after the first damaged event.
TEST_F(ProjectFileTest, EventsReadOnThreadsTakeTheirFileIdsInOrder) {
    constexpr size_t kEvents = 3000;  // past the length read on threads
    TempDir dir;
    // Different contents, so the two files have different ids and an id given to the wrong event
    // would show.
    const std::string files[] = {dir.Write("a.wav", "RIFF.a"), dir.Write("b.wav", "RIFF.bb")};
    std::vector<std::string> hashed;
    FileIdentityHooks hooks;
    hooks.registerContent = [&](const std::string& path, uint64_t hash, uint64_t size) {
        hashed.push_back(path);
        return FileRef{Hex64(hash), path, hash, size};
    };
    SetFileIdentityHooks(hooks);
    // 1500 characters in each of 3000 events make over 4 MB, which also meets the 512 bytes of
    // file an event needs.
    const std::string padding(1500, 'k');
    // First a sound list, as the index kEvents is never reached, then one whose event 2501 has an
    // impossible time.
    for (size_t damagedAt : {kEvents, size_t{2500}}) {
        SCOPED_TRACE(damagedAt);
        std::string list;
        for (size_t i = 0; i < kEvents; ++i) {
            list += i ? ",\n{" : "{";
            list += "\"time\": " + std::string(i == damagedAt ? "1e30" : std::to_string(i)) + ", \"keywords\": \"" +
                    padding + "\", \"pinnedFile\": \"" + files[i % 2] + "\"}";
        }
        hashed.clear();
        ProjectModel m;
        ProjectReadResult r = ReadText(dir, Minimal("\"events\": [" + list + "]"), m);
        // The damaged event still has its file registered before its time is judged, so 2500 sound
        // events and the damaged one make 2501.
        const size_t settled = std::min(damagedAt + 1, kEvents);
        // Each event asks for its pinned file twice in a row, which gives two calls per event.
        ASSERT_EQ(hashed.size(), 2 * settled);
        for (size_t i = 0; i < settled; ++i) {
            ASSERT_EQ(hashed[2 * i], files[i % 2]) << i;
            ASSERT_EQ(hashed[2 * i + 1], files[i % 2]) << i;
        }
        if (damagedAt < kEvents) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find("event 2501 of 3000 has \"time\""), std::string::npos) << r.error;
            // The refused read has no model to look at, so the checks below are for the sound
            // list.
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(m.events.size(), kEvents);
        FileId id = 0;
        uint64_t size = 0;
        ASSERT_TRUE(ComputeFileId(files[1], &id, &size));
        // The last event has an odd index, 2999, and so the second file.
        EXPECT_EQ(m.events[kEvents - 1].pinnedFileId, Hex64(id));
        EXPECT_EQ(m.events[kEvents - 1].time, static_cast<float>(kEvents - 1));
    }
}

// Stored uids are kept once each, the first layer's, however far apart they
// lie: dense ones as sessions leave them, and a few near the top of the range.
TEST_F(ProjectFileTest, RepeatedUidsKeepTheFirstWhereverTheyLie) {
    // Each list repeats at least one uid, and the repeats are apart from the first use, so
    // comparing neighbours would not find them.
    const std::vector<std::vector<int32_t>> cases = {
        {3, 1, 3, 2, 1, 4},
        {1000000000, 7, 1000000000, 7, 1073741823},
        {70000, 1, 70000, 65, 64, 65},
    };
    TempDir dir;
    for (const std::vector<int32_t>& uids : cases) {
        std::string list;
        for (int32_t uid : uids) list += (list.empty() ? "{\"uid\": " : ", {\"uid\": ") + std::to_string(uid) + "}";
        ProjectModel m;
        ProjectReadResult r = ReadText(dir, Minimal("\"events\": [{}], \"results\": [" + list + "]"), m);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(m.blocks.size(), uids.size());
        std::set<int32_t> seen, all;
        for (size_t i = 0; i < uids.size(); ++i) {
            // True for the first layer with this uid, which keeps it; a later one must have been
            // given another.
            const bool first = seen.insert(uids[i]).second;
            if (first) EXPECT_EQ(m.blocks[i].uid, uids[i]) << i;
            else EXPECT_NE(m.blocks[i].uid, uids[i]) << i;
            all.insert(m.blocks[i].uid);
        }
        // The new uids must differ from the stored ones and from each other, not just from the uid
        // they replace.
        EXPECT_EQ(all.size(), uids.size());
        // The set is sorted, so its last member is the highest stored uid, and the counter must be
        // past it even when it is 1073741823.
        EXPECT_GT(g_blockUidCounter.load(), *seen.rbegin());
    }
}

} // namespace
