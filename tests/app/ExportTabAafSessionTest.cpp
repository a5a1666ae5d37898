// The Export tab's session target through the whole program, in headless
// frames: a small project of plain, fill and 5.1 layers becomes "Audio Files"
// and an AAF whose mobs name every essence file, and the tab's note reveals
// the AAF. Read back unchanged, a delivery, the demo projects' too, moves nothing.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "DemoProjects.h"
#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "aaf/AafRunTime.h"
#include "app/ExportOptionFields.h"
#include "app/RangeBuild.h"
#include "aaf/AafWriter.h"
#include "aaf/SessionExport.h"
#include "aaf/sdk/AafStorageFile.h"
#include "conform/reconform/ApplyReconform.h"
#include "conform/reconform/ReconformRun.h"
#include "core/BusyWork.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "edits/ProjectContext.h"
#include "core/Activity.h"
#include "delivery/ExportRunReport.h"
#include "engine/AudioMixerState.h"
#include "platform/Spawn.h"
#include "tests/aaf/AafWrittenFile.h"
#include "tests/delivery/fit/FitTestSupport.h"
#include "core/FixedText.h"
#include "tests/library/TempDir.h"
#include "ui/export/ExportStart.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

// Shared ground for the AAF tests: SetUp leaves AAF as the one format switched on, two empty
// events and no layers, so a test adds the layers it needs, presses the button, runs frames until
// the run ends and then reads the files on disk. Preferences, track layout, mixer voices and the
// platform hook are global to the program, so what SetUp changes here has to be put back in
// TearDown or it leaks into the tests that follow.
class ExportTabAafSessionTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // A skip raised in the base SetUp returns from that function alone, so it has to be asked
        // for here before going on.
        if (IsSkipped()) return;
        SetUpOneLayerExport("export-aaf-session");
        InstallAafFileStorage();
        ResetAafRunTimeLoadedForTests();
        ResetExportRunReport();
        Preferences& prefs = GetPreferences();
        // Copied before the switches below are touched, so TearDown can put the whole struct back
        // in one assignment.
        savedPrefs = prefs;
        prefs.exportFormatAAF = true;
        prefs.exportSessionREAPER = false;
        prefs.exportSessionPTX = false;
        prefs.exportFormatWAV = false;
        // Off by default so that "Audio Files" holds layer audio alone; the surround test turns it
        // on again for the returns.
        prefs.exportReverbStem = false;
        prefs.exportAAFMarkers = true;
        prefs.exportAAFMultichannelTracks = true;
        // AddLayer, WriteMonoSource and the chunk lengths all count in this rate. A test that
        // changes the project's sample rate has to update the field too, as the demo test does.
        rate = prefs.projectSampleRate;
        ProjectModel& model = TestProject().model;
        savedLayout = model.trackLayout;
        // Blocks and mixer voices are emptied together, because AddLayer ties a voice to its block
        // by index and a leftover of either would shift the pairs.
        model.blocks.clear();
        model.events.clear();
        model.totalDuration = 4.0f;
        for (int i = 0; i < 2; ++i) {
            SyncEvent event;
            // Gives events at 0.5 s and 2.0 s, the ones AddPlainAndFillLayers hangs its layers on
            // by index 0 and 1.
            event.time = 0.5f + 1.5f * float(i);
            model.events.push_back(event);
        }
        TestProject().mixer.voices.clear();
        revealed.clear();
        // The hook captures this fixture, so TearDown must unset it before the fixture is
        // destroyed.
        GetPlatformHooks().revealInExplorer = [this](const std::string& path) { revealed = path; };
    }
    // Runs after a skipped SetUp as well, since gtest calls TearDown either way.
    void TearDown() override {
        TearDownOneLayerExport();
        TestProject().mixer.voices.clear();
        GetPlatformHooks().revealInExplorer = nullptr;
        SetAafStorageHooks({});
        GetBackgroundExport().ptxNote.clear();
        ResetExportRunReport();
        GetActivityNotes().clear();
        GetPreferences() = savedPrefs;
        // savedLayout is filled late in SetUp. After a skip it is still an empty layout, which
        // must not be written over the project's.
        if (!IsSkipped()) TestProject().model.trackLayout = savedLayout;
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }
    // Adds one block and the constant-level voice that plays it, in step, so right after the call
    // voices.back() belongs to the returned layer. The reference points into model.blocks and goes
    // stale at the next push, so finish changing a layer before adding another.
    ResultBlock& AddLayer(const std::string& name, int32_t event, float start, float duration, int32_t fmt,
                          int32_t track) {
        ProjectModel& model = TestProject().model;
        model.blocks.push_back(fittest::Layer(name, event, start, duration, 0, fmt));
        // The size is read after the push, so the first layer gets 501 and the third 503. The ids
        // stay distinct as long as blocks are only appended.
        model.blocks.back().uid = 500 + int32_t(model.blocks.size());
        model.blocks.back().track = track;
        // Taken after the push as well: the index of the block just added, which the voice carries
        // to find its layer.
        const int32_t index = int32_t(model.blocks.size()) - 1;
        TestProject().mixer.voices.push_back(fittest::ConstantVoice(model.blocks.back(), index, rate, 0.1f));
        return model.blocks.back();
    }
    // A mono 24-bit source file at the project's rate.
    void WriteMonoSource(const std::string& path, const std::vector<float>& samples) const {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        // A fatal assertion leaves this helper only, which is why callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(file, nullptr);
        // The count is in frames, which equals the number of samples because the file is mono.
        sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
        // Closing completes the WAV header, so it must come before the export opens the file as a
        // source.
        sf_close(file);
    }
    // A plain mono and stereo layer, and a fill layer played from its source in chunks.
    void AddPlainAndFillLayers() {
        // Needs events 0 and 1 to exist already; a test that replaces the events must add its own
        // first. Door sounds from 0.5 to 1.0 s and Slam from 0.6 to 1.1 s, so they overlap on
        // neighbouring tracks.
        AddLayer("Door", 0, 0.5f, 0.5f, 0, 0);
        AddLayer("Slam", 0, 0.6f, 0.5f, 1, 1);
        const std::string source = (dir / "bed.wav").string();
        // Three seconds of source, longer than the 1.5 s layer, so the chunks below stay inside
        // the file.
        ASSERT_NO_FATAL_FAILURE(WriteMonoSource(source, std::vector<float>(size_t(rate) * 3, 0.05f)));
        ResultBlock& bed = AddLayer("Bed", 1, 2.0f, 1.5f, 0, 2);
        bed.procMode = ProcFill;
        bed.filepath = source;
        // At 48000 Hz the chunks are {0, 24000, 0} and {12000, 24000, 2400}: the second starts a
        // quarter of a second into the source and replays part of what the first played. The
        // furthest frame read is 36000 of 144000. AddLayer has just pushed the voice, so back() is
        // the bed's.
        TestProject().mixer.voices.back().fillChunks = {{0, rate / 2, 0}, {rate / 4, rate / 2, rate / 20}};
    }
    // Runs the export from the tab's button to its end.
    void RunFromTheButton() {
        PressExport();
        ASSERT_TRUE(FramesUntilEnded());
    }
    static std::string Failure() {
        // The reason is copied out while the report's mutex is held, so the returned string is
        // independent of a later change to the report.
        std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
        return GetExportRunReport().failureReason;
    }
    // Every file of "Audio Files" as the AAF's locators name them.
    std::set<std::string> AudioFileUrls() const {
        std::set<std::string> urls;
        // Lists one level and throws if the folder is missing, so tests call it after asserting
        // that the AAF exists. The paths go through FileUri to be comparable with the locators as
        // plain strings.
        for (const auto& entry : fs::directory_iterator(dir / "Reel" / "Audio Files")) {
            urls.insert(FileUri(entry.path().string()));
        }
        return urls;
    }
    // Walks from a source mob to its essence descriptor, on to the descriptor's locator and to the
    // URL stored there. The result is a set, so several mobs that name the same file count once,
    // and comparing it with AudioFileUrls catches both a file no mob names and a locator without a
    // file.
    static std::set<std::string> LocatedUrls(const aaftest::AafWrittenFile& file) {
        std::set<std::string> located;
        for (AafObjectRef mob : file.Mobs(AUID_AAFSourceMob)) {
            const AafObjectRef descriptor = file.Child(mob, kPidSourceMobEssenceDescription);
            located.insert(file.Str(file.Child(descriptor, kPidEssenceDescriptorLocator), kPidNetworkLocatorUrl));
        }
        return located;
    }
    // Presses the tab's completion note's "Reveal".
    void RevealFromTheNote() {
        // Does nothing when no such note or action exists. The fixture's revealed string then
        // stays empty, as SetUp left it, and the caller's comparison with the AAF path fails.
        for (ActivityNote& note : GetActivityNotes()) {
            if (note.title != "Export complete") continue;
            for (NoteAction& action : note.actions) {
                if (action.label == "Reveal" && action.run) action.run();
            }
        }
    }

    // Exports the project from the tab's button, reads the AAF back as the import
    // command's busy work reads it and applies it as the frame driver does: an
    // unchanged delivery moves, adds and lengthens nothing, and leaves nothing to undo.
    void ExpectTheDeliveryReadBackMovesNothing() {
        ProjectModel& model = TestProject().model;
        RunFromTheButton();
        ASSERT_FALSE(GetBackgroundExport().finishedFailed) << Failure();
        const std::string aaf = (dir / "Reel" / "Reel.aaf").string();
        ASSERT_TRUE(fs::exists(aaf));

        // Taken after the export and before the reconform, so the checks at the end measure what
        // reading back and applying did, not what the export did.
        const size_t events = model.events.size();
        const float length = model.totalDuration;
        // Called directly on the test's thread, so the plan can be looked at as soon as it
        // returns. The media folder lies outside "Reel", which keeps the delivery itself as the
        // export wrote it.
        RunAAFReconform(aaf, (dir / "Reconform Media" / "Reel").string(), false);
        // Lowers the busy-work flag by hand, so that no later frame takes this direct call for a
        // finished job of its own.
        GetBusyWork().done.store(false);
        ReconformState& state = GetReconformState();
        ASSERT_TRUE(state.reconformReady.load());
        const ReconformPlan& plan = state.plan;
        // Gathered for the failure messages alone: a failed check then prints the clip lines,
        // warnings and unrestored items together.
        std::string report;
        for (const std::string& line : plan.clipReport) report += line + "\n";
        for (const std::string& line : plan.warnings) report += "warning: " + line + "\n";
        for (const std::string& line : plan.notRestored) report += "not restored: " + line + "\n";
        EXPECT_TRUE(plan.items.empty()) << report;
        // An empty item list could also mean that nothing was recognised. The count of unmoved
        // events has to reach the project's total, so an event that was not found fails here.
        EXPECT_EQ(plan.unmovedEvents, int32_t(events)) << report;
        EXPECT_TRUE(plan.notRestored.empty()) << report;
        // Five decimals are fine enough to show a single frame: at 48000 Hz one frame is about
        // 0.00002 s, so a piece off by one would not print as zero.
        for (const std::string& line : plan.clipReport)
            EXPECT_NE(line.find("moved +0.00000 s"), std::string::npos) << "every piece where it was delivered: " << line;
        // Read immediately before applying, so a difference afterwards can come from the apply
        // alone.
        const size_t undoDepth = TestProject().history.undoStack.size();
        const ReconformApplied applied = ApplyReconformPlan(TestProject());
        EXPECT_FALSE(applied.changed);
        EXPECT_EQ(GetStatusToast().text,
                  "Reconform: nothing moved - " + std::to_string(events) + " event(s) where the delivery put them");
        EXPECT_EQ(model.events.size(), events);
        // Exact float equality on purpose: the length must be left alone, not worked out again to
        // nearly the same value.
        EXPECT_EQ(model.totalDuration, length);
        EXPECT_EQ(TestProject().history.undoStack.size(), undoDepth) << "nothing to undo";
    }

    Preferences savedPrefs;
    TrackLayout savedLayout;
    int rate = 48000;
    // Path handed to the reveal hook. It is empty until a note's action runs.
    std::string revealed;
};

TEST_F(ExportTabAafSessionTest, PlainAndFillLayersBecomeEssenceAndAnAafThatNamesEveryFile) {
    GetPreferences().exportAAFMultichannelTracks = false;  // the stereo layer's channels on tracks of their own
    AddPlainAndFillLayers();
    RunFromTheButton();
    ASSERT_FALSE(GetBackgroundExport().finishedFailed) << Failure();
    const fs::path aaf = dir / "Reel" / "Reel.aaf";
    ASSERT_TRUE(fs::exists(aaf));
    const std::set<std::string> files = AudioFileUrls();
    // One file for Door, two for the channels of Slam now that they are on separate tracks, and
    // one for the bed: 1 + 2 + 1 = 4.
    EXPECT_GE(files.size(), 4u) << "mono, a stereo pair and the fill's source";
    aaftest::AafWrittenFile file;
    ASSERT_TRUE(file.Read(aaf.string()));
    EXPECT_EQ(LocatedUrls(file), files);
    EXPECT_EQ(GetBackgroundExport().firstDeliveredFile, aaf.string());
    const std::string summary = GuardedTextCopy(GetBackgroundExport().statusText);
    // rfind with position 0 can match at the start alone, so this tests the prefix and leaves the
    // rest of the summary free.
    EXPECT_EQ(summary.rfind("Exported Reel", 0), 0u) << summary;
    RevealFromTheNote();
    EXPECT_EQ(revealed, aaf.string()) << "the tab's note reveals the AAF";
}

TEST_F(ExportTabAafSessionTest, SurroundLayersMarkersAndReverbReturnsReachTheAaf) {
    AddPlainAndFillLayers();
    TrackLayout& layout = TestProject().model.trackLayout;
    // Cleared first so that the slots declared next are the whole layout, whatever the project
    // held before.
    layout = TrackLayout{};
    fittest::Declare(layout, 0, {{3, 1}, {1, 2}});  // three stereo slots, then one 5.1
    // Track 3 is the fourth slot, the one declared 5.1. Tracks 0 to 2 are the stereo slots that
    // Door, Slam and Bed take.
    AddLayer("Rain", 1, 1.0f, 1.0f, 2, 3);
    GetPreferences().exportReverbStem = true;
    // Other tests turn the room off and leave it so; the returns need it on.
    TestProject().mixer.reverb.enabled = true;
    RunFromTheButton();
    const std::string failure = Failure();
    ASSERT_FALSE(GetBackgroundExport().finishedFailed) << failure;
    const fs::path aaf = dir / "Reel" / "Reel.aaf";
    ASSERT_TRUE(fs::exists(aaf));
    // The reverb return arrives as two files, one per side, and the locator comparison below
    // requires the AAF to name both of them.
    EXPECT_TRUE(fs::exists(dir / "Reel" / "Audio Files" / "Reverb.L.wav"));
    EXPECT_TRUE(fs::exists(dir / "Reel" / "Audio Files" / "Reverb.R.wav"));
    aaftest::AafWrittenFile file;
    ASSERT_TRUE(file.Read(aaf.string()));
    EXPECT_EQ(LocatedUrls(file), AudioFileUrls());
    bool surroundTrack = false;
    size_t markers = 0;
    // One pass over the slots answers two questions: whether any track carries the format
    // attribute expected for the 5.1 layer, and how many markers there are. The flag is or-ed, so
    // a later track without the attribute cannot clear it.
    for (AafObjectRef slot : file.Slots()) {
        for (const std::string& a : file.Attributes(slot, kAafPropTimelineMobAttributeList)) {
            surroundTrack = surroundTrack || a == "_TRACK_FORMAT=3";
        }
        if (file.Is(slot, AUID_AAFEventMobSlot)) {
            // An event slot's segment is a sequence with the markers as its components, so the
            // components are counted rather than the slots.
            markers += file.Children(file.Child(slot, kPidMobSlotSegment), kPidSequenceComponents).size();
        }
    }
    EXPECT_TRUE(surroundTrack) << "the 5.1 layer plays on a combined track";
    EXPECT_GE(markers, 1u);
    RevealFromTheNote();
    EXPECT_EQ(revealed, aaf.string());
}

TEST_F(ExportTabAafSessionTest, AnUnchangedDeliveryReadBackMovesNothing) {
    // Events of every shape that plays layers of its own (a bed's are remade from
    // its bed source, which this project has none of): plain layers, and blooms
    // and fills played from their sources in pieces.
    ProjectModel& model = TestProject().model;
    model.events.clear();
    const int32_t shapes[] = {ShapeSpot, ShapeBloom, ShapeContour, ShapeFill, ShapeScatter, ShapeClip};
    for (int32_t shape : shapes) {
        SyncEvent event;
        event.shape = shape;
        // The size is read before the push, so the six events start at 0.5, 0.9, 1.3, 1.7, 2.1 and
        // 2.5 s. With a duration of 1 s, neighbours overlap.
        event.time = 0.5f + 0.4f * float(model.events.size());
        event.duration = 1.0f;
        model.events.push_back(event);
    }
    // Must come after the events are replaced, because its layers point at events 0 and 1, and
    // before the loop below, which reuses the bed.wav it writes.
    AddPlainAndFillLayers();
    model.totalDuration = 6.0f;
    // Starts at 2 because events 0 and 1 already have layers. The track is e % 3, so tracks are
    // shared: on track 2 Piece2 runs from 1.3 to 2.5 s, Bed from 2.0 to 3.5 s and Piece5 from 2.5
    // to 3.7 s. The read-back therefore has to sort out layers that overlap on one track.
    for (size_t e = 2; e < model.events.size(); ++e) {
        const float start = model.events[e].time;
        ResultBlock& layer = AddLayer("Piece" + std::to_string(e), int32_t(e), start, 1.2f, 0, int32_t(e % 3));
        if (model.events[e].shape == ShapeBloom || model.events[e].shape == ShapeFill) {
            layer.procMode = ProcFill;
            layer.filepath = (dir / "bed.wav").string();
            TestProject().mixer.voices.back().fillChunks = {
                {0, rate / 3, 0}, {rate / 5, rate / 3, rate / 40}, {rate / 2, rate / 3, rate / 40}};
        }
    }
    ExpectTheDeliveryReadBackMovesNothing();
}

// Noise of its seed, so the audio is found again sample for sample.
std::vector<float> Noise(size_t count, uint32_t seed) {
    // The seed is taken by value, so the same seed and count give the same samples on any run.
    std::vector<float> samples(count);
    for (float& v : samples) {
        // Unsigned arithmetic wraps at 32 bits, which is defined and is what keeps the sequence
        // going.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits give a value from 0 up to but not including 1, which a float holds
        // exactly. Less 0.5 and times 0.3, the samples lie between -0.15 and 0.15.
        v = 0.3f * (float(seed >> 8) / float(1u << 24) - 0.5f);
    }
    return samples;
}

// Borrows the constant voice for its length and placement, then replaces the samples. The right
// side is a copy of the left, so both channels hold the same noise.
CachedAudio NoiseVoice(const ResultBlock& layer, int32_t layerIndex, int rate, uint32_t seed) {
    CachedAudio voice = fittest::ConstantVoice(layer, layerIndex, rate, 0.0f);
    voice.samplesLeft = Noise(voice.samplesLeft.size(), seed);
    voice.samplesRight = voice.samplesLeft;
    return voice;
}

// The delivery's AAF edited by an independent writer (pyaaf2), as an editor
// edits it, read back and applied: the project's own events and layers change
// and nothing is added.
class ExportTabAafEditedReturnTest : public ExportTabAafSessionTest {
protected:
    void SetUp() override {
        ExportTabAafSessionTest::SetUp();
        if (IsSkipped()) return;
        // The script needs pyaaf2 to edit the AAF. Without it the tests are skipped rather than
        // failed, since the program under test is not at fault.
        if (!fs::is_directory(kPyaaf2)) GTEST_SKIP() << "pyaaf2 is not beside the checkout: " << kPyaaf2;
    }
    // Serves both as the folder whose presence decides the skip and as the PYTHONPATH given to the
    // script.
    static inline const std::string kPyaaf2 = std::string(TL_SOURCE_DIR) + "/../shared/tools/interop/python";

    // Names an event and gives it one layer of noise on a track.
    ResultBlock& AddEventWithLayer(const char* name, int32_t shape, float time, float duration, int32_t track) {
        ProjectModel& model = TestProject().model;
        SyncEvent event;
        event.shape = shape;
        event.time = time;
        event.duration = duration;
        // The layer gets the same name as the event, and the edits in the tests address clips by
        // it, as in "move:riser:1.0".
        SetFixedText(event.keywords, name);
        model.events.push_back(event);
        // The event is pushed first, so size - 1 is its index. As with AddLayer, the returned
        // reference is good until the next layer is added.
        return AddNoiseLayer(name, int32_t(model.events.size()) - 1, time, duration, track);
    }
    ResultBlock& AddNoiseLayer(const std::string& name, int32_t event, float start, float duration, int32_t track) {
        ProjectModel& model = TestProject().model;
        model.blocks.push_back(fittest::Layer(name, event, start, duration, 0, 0));
        model.blocks.back().track = track;
        const int32_t index = int32_t(model.blocks.size()) - 1;
        // The seed depends on the index, 17 for layer 0 and 48 for layer 1, so no two layers of a
        // test carry the same noise and audio can be traced to one layer.
        TestProject().mixer.voices.push_back(NoiseVoice(model.blocks.back(), index, rate, 17u + 31u * uint32_t(index)));
        return model.blocks.back();
    }
    // Exports, edits the AAF with the script and reads the edited copy back.
    void ExportEditAndReadBack(const std::vector<std::string>& edits) {
        RunFromTheButton();
        ASSERT_FALSE(GetBackgroundExport().finishedFailed) << Failure();
        const std::string aaf = (dir / "Reel" / "Reel.aaf").string();
        // The edit goes to a second file beside the original, so it sits in the same folder as the
        // delivered AAF and "Audio Files".
        const std::string edited = (dir / "Reel" / "Reel edited.aaf").string();
        // Going through env sets PYTHONPATH for the script alone and leaves the test process's own
        // environment as it was.
        std::vector<std::string> args = {"env", "PYTHONPATH=" + kPyaaf2, "python3",
                                         std::string(TL_SOURCE_DIR) + "/tests/data-scripts/edit_returned_aaf.py", aaf,
                                         edited};
        // The edits follow the two paths, in the order the test gave them.
        args.insert(args.end(), edits.begin(), edits.end());
        std::string output;
        // Starts at a failing value, so a status that was never filled in cannot pass for success.
        int status = -1;
        ASSERT_TRUE(RunProgram(args, &output, &status));
        ASSERT_EQ(status, 0) << output;
        RunAAFReconform(edited, (dir / "Reconform Media" / "Reel edited").string(), false);
        GetBusyWork().done.store(false);
        ASSERT_TRUE(GetReconformState().reconformReady.load());
        const ReconformPlan& plan = GetReconformState().plan;
        // Appends to the member without clearing it, so a test should call this helper once. Gtest
        // builds a new fixture for each test, which is where the string starts empty.
        for (const std::string& line : plan.clipReport) report += line + "\n";
        for (const std::string& line : plan.warnings) report += "warning: " + line + "\n";
        for (const std::string& line : plan.notRestored) report += "not restored: " + line + "\n";
        for (const std::string& line : plan.layersNotReturned) report += "not returned: " + line + "\n";
    }
    ReconformApplied ApplyAsTheFrameDriverDoes() {
        const ReconformApplied applied = ApplyReconformPlan(TestProject());
        return applied;
    }
    void UndoAsTheProgramDoes() {
        UndoLastStep(TestProject());
    }
    std::string report;
};

TEST_F(ExportTabAafEditedReturnTest, MovedTrimmedAndDeletedClipsChangeTheirOwnEventsAndLayers) {
    ProjectModel& model = TestProject().model;
    model.events.clear();
    model.blocks.clear();
    TestProject().mixer.voices.clear();
    model.totalDuration = 12.0f;
    AddEventWithLayer("riser", ShapeSpot, 0.5f, 0.8f, 0);
    AddEventWithLayer("pistol", ShapeSpot, 1.8f, 0.5f, 1);
    AddEventWithLayer("hit", ShapeSpot, 3.5f, 1.0f, 2);
    AddEventWithLayer("door", ShapeSpot, 5.0f, 0.6f, 0);
    // Event 3 is door, so that event has two layers. Deleting one of them in the edit must leave
    // the event and its other layer in place.
    AddNoiseLayer("Slam", 3, 5.0f, 0.6f, 1);
    // A bloom whose pieces all play the start of its file, a third of a second apart.
    ResultBlock& bloom = AddEventWithLayer("bloom", ShapeBloom, 6.5f, 1.2f, 2);
    const std::string source = (dir / "bloom.wav").string();
    ASSERT_NO_FATAL_FAILURE(WriteMonoSource(source, Noise(size_t(rate) * 2, 99)));
    bloom.procMode = ProcFill;
    bloom.filepath = source;
    TestProject().mixer.voices.back().fillChunks = {
        {0, rate / 3, 0}, {0, rate / 3, rate / 40}, {0, rate / 3, rate / 40}, {0, rate / 3, rate / 40}};
    // Full copies, because applying the plan changes the model in place and both the moves and the
    // undo are measured against these.
    const std::vector<SyncEvent> eventsBefore = model.events;
    const std::vector<ResultBlock> layersBefore = model.blocks;

    // One edit of each kind: a deletion, three moves of different clips, one of them the bloom
    // made of pieces, and half a second off a tail. The door clip is left alone.
    ASSERT_NO_FATAL_FAILURE(ExportEditAndReadBack(
        {"delete:Slam", "move:riser:1.0", "move:pistol:2.5", "trimtail:hit:0.5", "move:bloom:1.0"}));
    const size_t undoDepth = TestProject().history.undoStack.size();
    const ReconformApplied applied = ApplyAsTheFrameDriverDoes();
    EXPECT_TRUE(applied.changed);

    ASSERT_EQ(model.events.size(), eventsBefore.size()) << "nothing duplicated\n" << report;
    ASSERT_EQ(model.blocks.size(), layersBefore.size()) << report;
    // Indexed by event in the order they were added. For example, pistol goes from 1.8 to 4.3 s,
    // while hit and door stay because trimming a tail or deleting a layer does not move the event.
    const float moves[] = {1.0f, 2.5f, 0.0f, 0.0f, 1.0f};
    for (size_t e = 0; e < eventsBefore.size(); ++e)
        EXPECT_NEAR(model.events[e].time, eventsBefore[e].time + moves[e], 1e-4) << e << "\n" << report;
    // A layer has to move by the same amount as its event. Index 2 is hit, trimmed from 1.0 to 0.5
    // s. Slam, index 4, is missing from the edited file but still in the project at its old place.
    for (size_t b = 0; b < layersBefore.size(); ++b) {
        const int32_t e = layersBefore[b].eventIdx;
        EXPECT_EQ(model.blocks[b].eventIdx, e);
        EXPECT_NEAR(model.blocks[b].startTime, layersBefore[b].startTime + moves[e], 1e-4) << b << "\n" << report;
        EXPECT_NEAR(model.blocks[b].duration, layersBefore[b].duration - (b == 2 ? 0.5f : 0.0f), 1e-4)
            << b << "\n" << report;
    }
    EXPECT_NE(report.find("trimmed 0.50000 s at its tail"), std::string::npos) << report;
    // The counts follow the edits: riser, pistol and bloom moved, hit trimmed, Slam missing.
    EXPECT_EQ(GetStatusToast().text,
              "AAF: 3 event(s) moved, 1 layer(s) trimmed, 1 layer(s) not in the returned file, Undo reverses")
        << report;
    EXPECT_NE(report.find("not returned: Slam of door @ 5.000 s"), std::string::npos) << report;

    UndoAsTheProgramDoes();
    // A single undo brings the stack back to its old depth, so all the changes were applied as one
    // step.
    EXPECT_EQ(TestProject().history.undoStack.size(), undoDepth) << "one undo";
    ASSERT_EQ(model.events.size(), eventsBefore.size());
    // No tolerance here, unlike after the move: undo must bring back the very values, not move the
    // events back by arithmetic.
    for (size_t e = 0; e < eventsBefore.size(); ++e) EXPECT_EQ(model.events[e].time, eventsBefore[e].time) << e;
    for (size_t b = 0; b < layersBefore.size(); ++b) {
        EXPECT_EQ(model.blocks[b].startTime, layersBefore[b].startTime) << b;
        EXPECT_EQ(model.blocks[b].duration, layersBefore[b].duration) << b;
    }
}

TEST_F(ExportTabAafEditedReturnTest, ASecondTopLevelCompositionBesideTheEditAddsNothing) {
    // The editor exported the edited sequence together with a duplicate of it.
    ProjectModel& model = TestProject().model;
    model.events.clear();
    model.blocks.clear();
    TestProject().mixer.voices.clear();
    model.totalDuration = 6.0f;
    AddEventWithLayer("riser", ShapeSpot, 0.5f, 0.8f, 0);
    AddEventWithLayer("pistol", ShapeSpot, 2.0f, 0.5f, 1);
    // The second composition repeats the same clips, so a reader that took in both would show
    // extra events or a higher count in the toast.
    ASSERT_NO_FATAL_FAILURE(ExportEditAndReadBack({"move:riser:1.0", "secondcomp"}));
    ApplyAsTheFrameDriverDoes();
    ASSERT_EQ(model.events.size(), 2u) << report;
    EXPECT_NEAR(model.events[0].time, 1.5f, 1e-4) << report;
    EXPECT_NEAR(model.blocks[0].startTime, 1.5f, 1e-4) << report;
    // Exact, because pistol was not edited and must not be written at all.
    EXPECT_EQ(model.events[1].time, 2.0f) << report;
    EXPECT_EQ(GetStatusToast().text, "AAF: 1 event(s) moved, Undo reverses") << report;
}

// Each demo project, opened with its own export options and built against the
// demo library as the Build button builds it, delivered as an AAF session.
class ExportTabAafDemoTest : public ExportTabAafSessionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExportTabAafDemoTest, ADemoProjectsDeliveryReadBackMovesNothing) {
    // Declared before the collection, so it is destroyed after it and the index folder outlives
    // its user.
    libtest::TempDir indexes;
    LibraryCollection collection;
    ASSERT_NO_FATAL_FAILURE(demotest::ScanDemoLibrary(collection, indexes.path.string()));
    ProjectModel& model = TestProject().model;
    ProjectReadResult read;
    ASSERT_NO_FATAL_FAILURE(demotest::ReadDemoProject(GetParam(), model, &read));
    Preferences& prefs = GetPreferences();
    // Copies the options stored in the project onto the preferences. The lambda is generic because
    // the options differ in type.
    ForEachExportOption(prefs, read.settings, [](auto& to, const auto& from) { to = from; });
    // Must follow the copy above, since the project's own options could switch these formats back
    // on.
    prefs.exportFormatWAV = false;
    prefs.exportSessionREAPER = false;
    prefs.exportSessionPTX = false;
    prefs.projectSampleRate = read.projectSampleRate;
    // Keeps the fixture's rate in line with the demo project's, which may differ from the one
    // SetUp read.
    rate = read.projectSampleRate;
    BuildEventsInRange(model, collection, TestProject().mixer, -1.0f, -1.0f);
    // With no layers the delivery would be empty and the read-back would have nothing to prove.
    ASSERT_FALSE(model.blocks.empty());
    ExpectTheDeliveryReadBackMovesNothing();
}

INSTANTIATE_TEST_SUITE_P(DemoProjects, ExportTabAafDemoTest, ::testing::ValuesIn(demotest::kDemoProjects),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // Gtest allows letters, digits and underscores in a parameter name,
                             // so the spaces of a project name are taken out.
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });

}  // namespace
