#include "export/ExportRun.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "aaf/SessionExport.h"
#include "core/EventCurves.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/BroadcastWav.h"
#include "delivery/DeliveryReportHooks.h"
#include "delivery/DescriptionIxml.h"
#include "delivery/ExportJournalFile.h"
#include "delivery/ExportRunReport.h"
#include "delivery/WavExport.h"
#include "delivery/ExportStatus.h"
#include "engine/AudioMixerState.h"
#include "ledger/Manifest.h"
#include "project/Prefs.h"
#include "tests/library/TempDir.h"
#include "edits/ProjectContext.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

// What FakeWav keeps of a call. The iXML is copied into a string, so a test can compare it once
// the run is over.
struct WavCall {
    int32_t kind;
    bool writeReverbStem;
    std::string sessionIxml;
};

// The iXML text without its manifest line, which is read into manifest.
std::string WithoutManifest(const std::string& ixml, PrintManifest& manifest) {
    ReadManifest(ixml, manifest);
    // The search includes the two-space indent, so the cut takes the manifest's line whole, from
    // indent to newline. What remains can be compared for equality with BuildDescriptionIxml,
    // which the tests use as the expected text.
    const size_t start = ixml.find(std::string("  ") + kManifestTagStart);
    if (start == std::string::npos) return ixml;
    return ixml.substr(0, start) + ixml.substr(ixml.find('\n', start) + 1);
}

// Holds a project of two events with one layer each, and a request for a mixdown alone. Tests
// switch on further targets before they call RunExportJob.
class ExportRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_.refuseEdit = &RefuseEditWhileBusy;
        model_.events.resize(2);
        // The events lie 18 s apart, so a work area can hold one without the other.
        model_.events[0].time = 2.0f;
        model_.events[1].time = 20.0f;
        for (int i = 0; i < 2; ++i) {
            ResultBlock layer;
            layer.uid = 100 + i;
            layer.eventIdx = i;
            layer.startTime = model_.events[size_t(i)].time;
            layer.duration = 1.0f;
            // The source files are named but not created, so a listing of the folder shows just
            // what a test or a run put there.
            layer.filepath = dir_.File(i == 0 ? "a.wav" : "b.wav");
            model_.blocks.push_back(layer);
        }
        ModelHooks hooks;
        SetModelHooks(hooks);
        ResetStatus();
        // The WAV targets render only from a mixer whose voices are ready.
        context_.mixer.voicesReady.store(true);
        request_.destFolder = dir_.path.string();
        request_.baseName = "Reel";
        request_.wav = true;
        request_.wavMix = true;
        request_.totalDuration = 30.0f;
        // The lambda captures this fixture, which is why TearDown has to clear the override before
        // the fixture is destroyed.
        SetExportWavOverride([this](const ExportRequest& request, const std::vector<ResultBlock>&, AudioMixerState&,
                                   int, const TrackLayout&, float, const WavTargetOptions& options, float,
                                   float) { return FakeWav(request, options); });
    }
    void TearDown() override {
        SetExportWavOverride({});
        SetExportAafOverride({});
        SetFitDeliveryTestHook({});
        SetModelHooks(ModelHooks{});
        context_.mixer.voices.clear();
        context_.mixer.voicesReady.store(false);
        ResetStatus();
        ResetExportRunReport();
    }
    // The status object is shared by the whole process, so flags and text from an earlier run
    // would otherwise still be there when the next test looks at them.
    static void ResetStatus() {
        BackgroundExportState& ex = GetBackgroundExport();
        ex.done = false;
        ex.finishedFailed = false;
        ex.cancelRequested = false;
        ex.cancelled = false;
        ex.finalStage = false;
        ex.firstDeliveredFile.clear();
        SetGuardedText(ex.statusText, "Exporting…");
    }

    // Plays a WAV target: one file per target through its own journal.
    int FakeWav(const ExportRequest& request, const WavTargetOptions& options) {
        // Indexed by options.kind, so the order has to follow the target constants: mixdown 0,
        // stems 1, tracks 2, clips 3.
        static const char* const kNames[] = {"mix.wav", "stem.wav", "track.wav", "clip.wav"};
        // A target may come without iXML; a null pointer is recorded as an empty string, since
        // std::string must not be built from null.
        calls_.push_back({options.kind, options.writeReverbStem, options.IxmlText() ? options.IxmlText() : ""});
        ExportJournal writer;
        CurrentJournalScope scope(writer);
        std::string path = request.destFolder + "/" + kNames[options.kind];
        // This has to precede the write: the file already at the path is what a cancelled or
        // killed run puts back, and writing first would destroy it.
        SetAsidePrevious(writer, path);
        NoteJournalWrite(path, std::string());  // on record before the file exists
        libtest::WriteFile(path, "new");
        writer.written.push_back(path);
        ExportedFile file;
        file.path = path;
        file.kind = "mixdown";
        options.outFiles->push_back(file);
        // The cancel arrives once the file exists, so the run has something to take back.
        if (options.kind == cancelDuring_) GetBackgroundExport().cancelRequested = true;
        // SIGKILL cannot be caught: no destructor runs and Commit is not reached, so the new file
        // and the journal stay on disk as after a real crash. Set this only in a forked child, or
        // the test program itself dies.
        if (options.kind == killDuring_) ::raise(SIGKILL);
        writer.Commit();
        return 1;
    }

    // Lists everything in the folder, so an exact comparison also shows that no journal or
    // set-aside copy remains. It sorts because directory_iterator promises no order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string StatusText() { return GuardedTextCopy(GetBackgroundExport().statusText); }

    libtest::TempDir dir_;
    ProjectContext context_;
    // A reference to the context's own model, so a test's edits reach the run directly. It is
    // declared after context_ because members are initialised in order of declaration.
    ProjectModel& model_ = context_.model;
    ExportRequest request_;
    std::vector<WavCall> calls_;
    // Target kinds start at 0, so -1 matches none and FakeWav neither cancels nor kills.
    int32_t cancelDuring_ = -1;
    int32_t killDuring_ = -1;
};

// An older mix.wav is in the way, so the run has to set it aside, replace it and drop the copy on
// success.
TEST_F(ExportRunTest, ACleanRunKeepsItsFilesAndNamesTheFirst) {
    libtest::WriteFile(dir_.File("mix.wav"), "old");
    request_.wavStems = true;
    RunExportJob(context_, request_);
    const BackgroundExportState& ex = GetBackgroundExport();
    EXPECT_TRUE(ex.done.load());
    EXPECT_FALSE(ex.finishedFailed);
    EXPECT_FALSE(ex.cancelled.load());
    EXPECT_TRUE(ex.finalStage.load());
    // The mixdown runs before the stems, so its file is the first delivered.
    EXPECT_EQ(ex.firstDeliveredFile, dir_.File("mix.wav"));
    EXPECT_EQ(StatusText(), "Exported Reel, 2 files in " + request_.destFolder);
    EXPECT_EQ(Names(), (std::vector<std::string>{"mix.wav", "stem.wav"}));  // no set-aside copy is left
    EXPECT_EQ(CurrentRunJournal(), nullptr);
    EXPECT_FALSE(ExportEqActive().load());
}

// The child process replaces the mix, then dies while writing the stems. The parent next exports
// into the same folder and must find and undo what the child left there.
TEST_F(ExportRunTest, AnExportKilledMidRunIsUndoneByTheNextExportIntoItsFolder) {
    libtest::WriteFile(dir_.File("mix.wav"), "old mix");
    request_.wavStems = true;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set after the fork, in the child's own copy of the fixture, so the parent's later run is
        // not killed.
        killDuring_ = kWavTargetStems;
        RunExportJob(context_, request_);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that got through the run would leave by _exit(1) and fail here, so the rest of the
    // test is reached only after a real kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(libtest::ReadFile(dir_.File("mix.wav")), "new") << "the killed run had replaced the mix";

    // Only the stems this time: the killed run's mix is taken back first.
    request_.wavMix = false;
    // With the mixdown switched off, this run does not write mix.wav itself; the old content can
    // come back only through the undo.
    RunExportJob(context_, request_);
    EXPECT_EQ(libtest::ReadFile(dir_.File("mix.wav")), "old mix");
    EXPECT_EQ(libtest::ReadFile(dir_.File("stem.wav")), "new");
    EXPECT_EQ(Names(), (std::vector<std::string>{"mix.wav", "stem.wav"}));
}

// By the time the cancel arrives, the mixdown's writer has already committed its journal. Its file
// is taken back all the same: a writer's commit does not make a file final, the end of the run
// does.
TEST_F(ExportRunTest, CancelDuringTheStemsRemovesEveryFileAndPutsTheOldOnesBack) {
    libtest::WriteFile(dir_.File("mix.wav"), "old mix");
    request_.wavStems = request_.wavTracks = request_.wavClips = true;
    cancelDuring_ = kWavTargetStems;
    RunExportJob(context_, request_);
    ASSERT_EQ(calls_.size(), 2u);  // tracks and clips never start
    const BackgroundExportState& ex = GetBackgroundExport();
    EXPECT_TRUE(ex.cancelled.load());
    EXPECT_TRUE(ex.done.load());
    EXPECT_EQ(ex.firstDeliveredFile, "");
    EXPECT_EQ(StatusText(), "Export cancelled - no files kept");
    EXPECT_EQ(Names(), std::vector<std::string>{"mix.wav"});
    EXPECT_EQ(libtest::ReadFile(dir_.File("mix.wav")), "old mix");
}

TEST_F(ExportRunTest, AnUnreadableLayerStopsTheRunBeforeAnythingIsWritten) {
    CachedAudio voice;
    voice.blockUid = 100;
    // The voice is tied by uid 100 to the first layer, whose file name a.wav then appears in the
    // status text.
    voice.sourceFailed = true;
    context_.mixer.voices.push_back(voice);
    request_.session = true;
    bool sessionCalled = false;
    SetExportAafOverride([&](const SessionExportInputs&) { return sessionCalled = true; });
    RunExportJob(context_, request_);
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(sessionCalled);
    EXPECT_EQ(StatusText(), "Export failed - no files were written - 1 layer could not be read from disk (first: "
                            "a.wav) - reconnect the source drive");
    EXPECT_TRUE(GetBackgroundExport().finishedFailed);
    EXPECT_TRUE(GetBackgroundExport().done.load());
    EXPECT_TRUE(Names().empty());
}

// Runs the export once per range and compares the mixdown's iXML with one built here from the
// events expected in that range, with times counted from its start.
TEST_F(ExportRunTest, TheSessionIxmlCoversTheWorkAreaOrTheWholeProject) {
    struct RangeCase {
        float in, out;
        std::vector<int> events;  // chosen, in order
        float offset;
    };
    const RangeCase cases[] = {
        {10.0f, 5.0f, {0, 1}, 0.0f},   // out before in: no range
        {-1.0f, -1.0f, {0, 1}, 0.0f},
        {1.0f, 5.0f, {0}, 1.0f},
        {19.5f, 25.0f, {1}, 19.5f},
    };
    for (const RangeCase& c : cases) {
        // FakeWav appends to calls_, so without this the second case would see two calls.
        calls_.clear();
        request_.workAreaIn = c.in;
        request_.workAreaOut = c.out;
        RunExportJob(context_, request_);
        std::vector<SyncEvent> expected;
        for (int i : c.events) {
            expected.push_back(model_.events[size_t(i)]);
            // Times become relative to the range: with the work area at 19.5 to 25, the event at
            // 20 s is expected at 0.5 s.
            expected.back().time -= c.offset;
        }
        ASSERT_EQ(calls_.size(), 1u);
        PrintManifest manifest;
        EXPECT_EQ(WithoutManifest(calls_[0].sessionIxml, manifest), BuildDescriptionIxml(expected, "Reel"))
            << c.in << " " << c.out;
        EXPECT_EQ(manifest.events.size(), expected.size()) << c.in << " " << c.out;
        EXPECT_EQ(manifest.results.size(), expected.size()) << c.in << " " << c.out;
        // The manifest keeps the offset that was subtracted, so project times can be recovered:
        // 0.5 + 19.5 = 20.
        EXPECT_EQ(manifest.t0, c.offset) << c.in << " " << c.out;
    }
}

// The mixdown alone writes no reverb stem even though the request asks for one. With tracks and
// clips added, the tracks come second and get it, and the clips after them do not.
TEST_F(ExportRunTest, OnlyTheFirstTargetAfterTheMixdownWritesTheReverbStem) {
    request_.reverbStem = true;
    RunExportJob(context_, request_);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_FALSE(calls_[0].writeReverbStem);

    calls_.clear();
    request_.wavTracks = request_.wavClips = true;
    RunExportJob(context_, request_);
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_FALSE(calls_[0].writeReverbStem);
    EXPECT_TRUE(calls_[1].writeReverbStem);
    EXPECT_EQ(calls_[1].kind, kWavTargetTracks);
    EXPECT_FALSE(calls_[2].writeReverbStem);
}

// The fit returns the two layers swapped, so index 0 of the plan is uid 101 while index 0 of the
// project is uid 100. The run must notice and drop the whole plan, its bus names included, even
// though it calls itself conformed.
TEST_F(ExportRunTest, APlanThatLostTheLayerOrderShipsUnfittedWithTheRequestsBusNames) {
    SetFitDeliveryTestHook([](DeliveryPlan& plan, const std::vector<ResultBlock>& layers, const std::vector<SyncEvent>&,
                             const TrackLayout&, const AudioMixerState&, int) {
        plan.blocks = layers;
        std::swap(plan.blocks[0], plan.blocks[1]);
        plan.conformed = true;
        plan.busNames = {"Fitted"};
    });
    request_.session = true;
    request_.wav = false;
    request_.busNames = {"FX", "Amb"};
    std::vector<std::string> busNames;
    std::vector<int32_t> uids;
    SetExportAafOverride([&](const SessionExportInputs& in) {
        busNames = in.busNames;
        // The uids are copied out here because in.blocks is a pointer handed over for the call.
        for (const ResultBlock& b : *in.blocks) uids.push_back(b.uid);
        EXPECT_EQ(in.trackLayout, nullptr);
        return true;
    });
    testing::internal::CaptureStdout();
    RunExportJob(context_, request_);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Export] delivery fit broke index alignment - shipping the session unfitted.\n"),
              std::string::npos);
    EXPECT_EQ(busNames, request_.busNames);
    // The project's own order, not the swapped one.
    EXPECT_EQ(uids, (std::vector<int32_t>{100, 101}));
    EXPECT_EQ(StatusText(), "Exported Reel, 1 file in " + request_.destFolder);
}

TEST_F(ExportRunTest, AFailedSessionDoesNotStopTheWavTargets) {
    request_.session = true;
    SetExportAafOverride([](const SessionExportInputs&) {
        // The reason noted here ends up at the tail of the status text, after the count of WAVs
        // that were still written.
        NoteExportFailure("disk full");
        return false;
    });
    RunExportJob(context_, request_);
    EXPECT_EQ(calls_.size(), 1u);
    // The run counts as failed although its WAV is kept, so this flag does not mean that the
    // folder is empty.
    EXPECT_TRUE(GetBackgroundExport().finishedFailed);
    EXPECT_EQ(StatusText(), "AAF export failed - 1 WAV written - disk full");
    EXPECT_EQ(Names(), std::vector<std::string>{"mix.wav"});
}

// The comp stands at index 2, behind the two layers, and folds members 1, 0 and 1. Its iXML lists
// their events in order of first use, event 1 and then event 0, and the repeat adds no third
// event.
TEST_F(ExportRunTest, EachFoldCompGetsTheIxmlOfItsMembersEvents) {
    SetFitDeliveryTestHook([](DeliveryPlan& plan, const std::vector<ResultBlock>& layers, const std::vector<SyncEvent>&,
                             const TrackLayout&, const AudioMixerState&, int) {
        plan.blocks = layers;
        ResultBlock comp;
        comp.uid = 999;
        comp.name = "Comp & co";
        comp.foldState = 2;
        plan.blocks.push_back(comp);
        // Counts the two layers without the comp appended behind them.
        plan.blockCount = int32_t(layers.size());
        plan.folds.push_back({{1, 0, 1}, 2, 0, ""});
        // A fold with no members and no block; it must yield no iXML, which the size check below
        // confirms.
        plan.folds.push_back({{}, -1, 0, "emptied by a merge"});
    });
    request_.session = true;
    request_.wav = false;
    std::map<int32_t, std::string> compIxml;
    SetExportAafOverride([&](const SessionExportInputs& in) {
        if (in.blockIxml != nullptr) compIxml = *in.blockIxml;
        return true;
    });
    RunExportJob(context_, request_);
    std::vector<SyncEvent> expected = {model_.events[1], model_.events[0]};
    // The comp starts with its earliest member at 2 s, so the events at 20 s and 2 s are expected
    // at 18 s and 0 s.
    for (SyncEvent& e : expected) e.time -= 2.0f;  // the earliest member starts at 2 s
    ASSERT_EQ(compIxml.size(), 1u);
    PrintManifest manifest;
    // The map is keyed by the comp's index in the plan's blocks, here 2, not by its uid 999.
    EXPECT_EQ(WithoutManifest(compIxml[2], manifest), BuildDescriptionIxml(expected, "Comp & co"));
    EXPECT_EQ(manifest.events.size(), 2u);
    ASSERT_EQ(manifest.results.size(), 3u);  // each member, its event counted from the comp's own list
    // Member 1 belongs to project event 1, which is entry 0 of the comp's list; member 0's event
    // is entry 1.
    EXPECT_EQ(manifest.results[0].eventIdx, 0);
    EXPECT_EQ(manifest.results[1].eventIdx, 1);
    EXPECT_EQ(manifest.t0, 2.0f);
}

// Unlike a cancel, an exception passes through to the caller and leaves the new mix in place, with
// the set-aside old one gone. The journals and equaliser flags must be cleared on this path too.
TEST_F(ExportRunTest, AnExceptionKeepsTheFilesWrittenAndEndsTheJournal) {
    libtest::WriteFile(dir_.File("mix.wav"), "old");
    request_.session = true;
    request_.eq = true;
    SetExportAafOverride([](const SessionExportInputs&) {
        // Shows that both flags were on during the run, so finding them off afterwards proves that
        // they were reset.
        EXPECT_TRUE(ExportEqActive().load());
        EXPECT_TRUE(EqIntoEssence().load());
        return true;
    });
    // The return type is spelled out because the body ends in a throw and has no return statement
    // to deduce int from.
    SetExportWavOverride([this](const ExportRequest& request, const std::vector<ResultBlock>&, AudioMixerState&, int,
                               const TrackLayout&, float, const WavTargetOptions& options, float, float) -> int {
        FakeWav(request, options);
        throw std::runtime_error("out of memory");
    });
    EXPECT_THROW(RunExportJob(context_, request_), std::runtime_error);
    EXPECT_EQ(CurrentRunJournal(), nullptr);
    EXPECT_EQ(CurrentWriterJournal(), nullptr);
    EXPECT_FALSE(ExportEqActive().load());
    EXPECT_FALSE(EqIntoEssence().load());
    EXPECT_EQ(Names(), std::vector<std::string>{"mix.wav"});
    EXPECT_EQ(libtest::ReadFile(dir_.File("mix.wav")), "new");
}

// The texts are indexed like the events. An event's own iXML puts it at time zero and is labelled
// with its preset name, or with the name of its shape when it has no preset.
TEST_F(ExportRunTest, EachEventGetsItsOwnIxmlNamedByItsPresetOrShape) {
    SetFixedText(model_.events[0].presetName, "Door slam");
    std::vector<std::string> texts;
    SetExportWavOverride([&](const ExportRequest&, const std::vector<ResultBlock>&, AudioMixerState&, int,
                            const TrackLayout&, float, const WavTargetOptions& options, float, float) {
        if (options.eventIxml != nullptr) texts = *options.eventIxml;
        return 1;
    });
    RunExportJob(context_, request_);
    ASSERT_EQ(texts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SyncEvent atZero = model_.events[i];
        atZero.time = 0.0f;
        std::string label = i == 0 ? "Door slam" : EventShapeName(model_, atZero);
        PrintManifest manifest;
        EXPECT_EQ(WithoutManifest(texts[i], manifest), BuildDescriptionIxml({atZero}, label)) << i;
        ASSERT_EQ(manifest.results.size(), 1u) << i;
        // A text's event list holds a single event, so the index is 0 for the second event as
        // well.
        EXPECT_EQ(manifest.results[0].eventIdx, 0) << i;
        EXPECT_EQ(manifest.t0, model_.blocks[i].startTime) << i;
    }
    EXPECT_NE(texts[0], texts[1]);
}

// Runs one export per preference index and looks at the options of the mixdown, then of the stems.
// Index 0 turns normalising off but still carries a target of -16, and index 9 gets the same -23
// as index 4.
TEST_F(ExportRunTest, TheMixdownAloneIsNormalisedToTheChosenLoudness) {
    struct LufsCase {
        int index;
        bool normalise;
        float lufs;
    };
    const LufsCase cases[] = {{0, false, -16.0f}, {1, true, -14.0f}, {3, true, -18.0f}, {4, true, -23.0f},
                              {9, true, -23.0f}};
    request_.wavStems = true;
    std::vector<WavTargetOptions> seen;
    SetExportWavOverride([&](const ExportRequest&, const std::vector<ResultBlock>&, AudioMixerState&, int,
                            const TrackLayout&, float, const WavTargetOptions& options, float, float) {
        seen.push_back(options);
        // The copy is read after the run, so it gives up its pointer to the run's file list.
        seen.back().outFiles = nullptr;
        return 1;
    });
    for (const LufsCase& c : cases) {
        seen.clear();
        GetPreferences().exportWavLUFSIndex = c.index;
        RunExportJob(context_, request_);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].normaliseLoudness, c.normalise) << c.index;
        EXPECT_FLOAT_EQ(seen[0].targetLufs, c.lufs) << c.index;
        EXPECT_FALSE(seen[1].normaliseLoudness);
        EXPECT_TRUE(seen[0].applyMasterGain && seen[1].applyMasterGain);
    }
    // TearDown does not touch the preferences, so a value left here would reach later tests.
    GetPreferences().exportWavLUFSIndex = 0;
}

// The mixdown's writer reports its gain through writtenMixGain, and the run hands that value to
// the stems as mixGain. The tracks stay at 1.0, so the order of targets matters: mixdown, stems,
// tracks.
TEST_F(ExportRunTest, TheMixdownsGainReachesTheStemsWrittenAfterIt) {
    request_.wavStems = true;
    request_.wavTracks = true;
    GetPreferences().exportWavLUFSIndex = 1;
    std::vector<float> seen;
    SetExportWavOverride([&](const ExportRequest&, const std::vector<ResultBlock>&, AudioMixerState&, int,
                            const TrackLayout&, float, const WavTargetOptions& options, float, float) {
        seen.push_back(options.mixGain);
        if (options.kind == kWavTargetMixdown) {
            EXPECT_NE(options.writtenMixGain, nullptr);
            // 1.37 is a value no default would give, so finding it in the stems' options proves
            // that it came from here.
            if (options.writtenMixGain != nullptr) *options.writtenMixGain = 1.37f;
        } else {
            EXPECT_EQ(options.writtenMixGain, nullptr);
        }
        return 1;
    });
    RunExportJob(context_, request_);
    GetPreferences().exportWavLUFSIndex = 0;
    EXPECT_EQ(seen, (std::vector<float>{1.0f, 1.37f, 1.0f})) << "the mix, its stems and wet stem, the tracks";
}

// Layer 1 starts at 4 s, inside the area from 1 to 5 s, and brings in its event at 20 s. That
// event keeps its distance and is expected at 19 s, beyond the area's end.
TEST_F(ExportRunTest, AnEventOutsideTheWorkAreaCountsWhenOneOfItsLayersIsInside) {
    model_.blocks[1].startTime = 4.0f;  // event 1 itself sounds at 20 s
    request_.workAreaIn = 1.0f;
    request_.workAreaOut = 5.0f;
    RunExportJob(context_, request_);
    std::vector<SyncEvent> expected = model_.events;
    for (SyncEvent& e : expected) e.time -= 1.0f;
    ASSERT_EQ(calls_.size(), 1u);
    PrintManifest manifest;
    EXPECT_EQ(WithoutManifest(calls_[0].sessionIxml, manifest), BuildDescriptionIxml(expected, "Reel"));
    EXPECT_EQ(manifest.events.size(), 2u);
    EXPECT_EQ(manifest.t0, 1.0f);
}

TEST_F(ExportRunTest, AProToolsSessionKeepsTheEqualiserOutOfTheEssence) {
    request_.session = true;
    request_.eq = true;
    request_.ptxOptions = std::make_shared<PTXSessionOptions>();
    // Both flags start at the opposite of what is expected, so the test also fails if the session
    // writer is never called.
    bool eqActive = false;
    bool eqIntoEssence = true;
    SetExportAafOverride([&](const SessionExportInputs&) {
        eqActive = ExportEqActive().load();
        eqIntoEssence = EqIntoEssence().load();
        return true;
    });
    RunExportJob(context_, request_);
    EXPECT_TRUE(eqActive);
    EXPECT_FALSE(eqIntoEssence);
}

// Calls the reporting functions from inside a writer. The first failure reason wins over a later
// one, and counts add up in the report, which can still be read when the run is over.
TEST_F(ExportRunTest, TheWritersReportIntoTheRunAndOnlyWhileItLasts) {
    bool cancelSeen = false;
    SetExportWavOverride([&](const ExportRequest&, const std::vector<ResultBlock>&, AudioMixerState&, int,
                            const TrackLayout&, float, const WavTargetOptions&, float, float) {
        ReportDeliveryFailure("disk full (3 MB free)");
        ReportDeliveryFailure("a later reason");
        ReportDeliveryNote("2 clips were written lower");
        ReportClipsWrittenLower(2);
        ReportFileWithoutProvenance();
        GetBackgroundExport().cancelRequested = true;
        cancelSeen = DeliveryCancelRequested();
        return 0;
    });
    RunExportJob(context_, request_);
    ExportRunReport& report = GetExportRunReport();
    EXPECT_EQ(report.failureReason, "disk full (3 MB free)");
    EXPECT_EQ(report.exportNote, "2 clips were written lower");
    EXPECT_EQ(report.clipsWrittenLower.load(), 2);
    EXPECT_EQ(report.filesWithoutProvenance.load(), 1);
    EXPECT_TRUE(cancelSeen);
    // After the run the writers only log.
    ReportDeliveryFailure("outside a run");
    ReportFileWithoutProvenance();
    EXPECT_EQ(report.filesWithoutProvenance.load(), 1);
    // The writers' view of a cancel ends with the run, although it was true while the run lasted.
    EXPECT_FALSE(DeliveryCancelRequested());
}

// Replaces the disk query: for any path it answers 100 × 2^20 bytes and reports success.
bool HundredMegabytesFree(const std::string&, uint64_t& available) {
    available = uint64_t(100) << 20;
    return true;
}

TEST_F(ExportRunTest, AMixdownLargerThanTheFreeSpaceIsRefusedBeforeRendering) {
    // Without the override the real writer runs, and the mixdown is named after baseName:
    // Reel.wav.
    SetExportWavOverride({});
    SetDeliveryFreeSpaceQueryForTests(HundredMegabytesFree);
    struct Case {
        float seconds;
        int files;
    } cases[] = {{600.0f, 0}, {1.0f, 1}};  // 600 s of 24-bit stereo at 48 kHz take 165 MB
    // 600 s × 48000 frames × 2 channels × 3 bytes is 172,800,000 bytes, or 165 MB at 2^20 each,
    // more than the 100 free. One second takes 288,000 bytes and passes. The refused case comes
    // first, so no earlier Reel.wav can be mistaken for its output.
    for (const Case& c : cases) {
        ResetStatus();
        request_.totalDuration = c.seconds;
        request_.projectSampleRate = 48000;
        RunExportJob(context_, request_);
        EXPECT_EQ(fs::exists(dir_.File("Reel.wav")), c.files == 1) << c.seconds;
        EXPECT_EQ(GetExportRunReport().failureReason,
                  c.files == 1 ? "" : "disk full (100 MB free, a single file needs 165 MB) - WAV export refused "
                                      "before rendering") << c.seconds;
    }
    // The query is process-wide and TearDown does not reset it.
    SetDeliveryFreeSpaceQueryForTests(nullptr);
}

// Renders real files and counts their frames: 0.5 to 1.5 s gives 1 s × 48000 = 48000, and a range
// that does not hold falls back to the 2 s project, 96000. A project of no length gives no file
// and a failed run.
TEST_F(ExportRunTest, TheMixdownCoversTheWorkAreaOrTheWholeProject) {
    SetExportWavOverride({});
    struct Case {
        float length, in, out;
        int frames;  // 0: no file
    } cases[] = {
        {2.0f, 0.5f, 1.5f, 48000},
        {2.0f, 3.0f, 2.0f, 96000},  // no real work area: the whole project
        {2.0f, -1.0f, 1.0f, 96000},
        {0.0f, -1.0f, -1.0f, 0},
    };
    for (const Case& c : cases) {
        ResetStatus();
        // Removes the previous case's file, which would otherwise pass for the output of the last
        // case, where none is expected.
        fs::remove(dir_.File("Reel.wav"));
        request_.projectSampleRate = 48000;
        request_.totalDuration = c.length;
        request_.workAreaIn = c.in;
        request_.workAreaOut = c.out;
        RunExportJob(context_, request_);
        // libsndfile wants the format field zero when it opens a file for reading, hence the empty
        // braces.
        SF_INFO info{};
        SNDFILE* file = sf_open(dir_.File("Reel.wav").c_str(), SFM_READ, &info);
        if (file != nullptr) sf_close(file);
        EXPECT_EQ(file != nullptr ? int(info.frames) : 0, c.frames) << c.in << " " << c.out;
        EXPECT_EQ(GetBackgroundExport().finishedFailed, c.frames == 0) << c.in << " " << c.out;
    }
}

} // namespace
