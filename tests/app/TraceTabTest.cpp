// The Trace tab in headless frames and its import: the source cards and
// their switches, the timeline kept long enough for the markers, the summary
// texts, the import rules and the footer's import.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "DrawnText.h"
#include "TraceFixture.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "app/CoreServices.h"
#include "app/ProjectCommands.h"
#include "app/TraceItemCommands.h"
#include "core/StatusToast.h"
#include "platform/FileDialogHooks.h"
#include "tests/conform/trace/TraceFlashClip.h"
#include "tests/library/TempDir.h"
#include "ui/FontSet.h"
#include "ui/timeline/TraceCandidates.h"
#include "ui/timeline/TraceImport.h"
#include "tests/common/TestProject.h"

namespace {

// Drives the Trace tab through headless frames. A test fills the shared trace, marker and project
// state or answers the file dialog, draws frames, clicks points worked out from the live window
// geometry, then reads that same state and the drawn text back. The point helpers repeat the tab's
// own paddings and card widths, so a layout change there has to be repeated here, and they need a
// frame with the tab on screen before they are called.
class TraceTabTest : public TraceFixture {
protected:
    void SetUp() override {
        TraceFixture::SetUp();
        // A skip raised in the base SetUp only returns from that function, so the derived one has
        // to stop by itself before it installs the hook.
        if (IsSkipped()) return;
        // The lambda reads answer_ when the dialog is asked for, not now, so a test can write its
        // file first and set the path later.
        GetOpenFileDialogHook() = [this](const std::string&, const std::string&) { return answer_; };
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture, so it goes before the fixture does.
        GetOpenFileDialogHook() = nullptr;
        TraceFixture::TearDown();
    }
    // Matches by substring because ImGui builds a child window's full name from its parent's name
    // and an id. Windows outlive the frames that drew them, so the Active check leaves out one
    // that is no longer submitted.
    static ImGuiWindow* Child(const char* name) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find(name) != std::string::npos) return w;
        return nullptr;
    }
    // The title row of the picture card (0) or the markers card (1).
    static ImVec2 CardTitle(int card) {
        ImGuiWindow* w = Child("##trace_content");
        // Two cards share the width left after 16 px of padding on each side and a 12 px gap. A
        // 632 px window gives (600 - 12) / 2 = 294 px per card, so card 1 starts at 16 + 294 + 12
        // = 322 px.
        const float cardWidth = (std::max(w->Size.x - 32.0f, 160.0f) - 12.0f) / 2.0f;
        return ImVec2(w->Pos.x + 16.0f + card * (cardWidth + 12.0f) + 20.0f, w->Pos.y + 16.0f + 6.0f);
    }
    static ImVec2 CardClear(int card) {
        ImGuiWindow* w = Child("##trace_content");
        const float cardWidth = (std::max(w->Size.x - 32.0f, 160.0f) - 12.0f) / 2.0f;
        // Aims 20 px in from the card's right edge, on the same row as the title.
        return ImVec2(w->Pos.x + 16.0f + card * (cardWidth + 12.0f) + cardWidth - 16.0f - 4.0f, w->Pos.y + 16.0f + 6.0f);
    }
    static ImVec2 ImportButton() {
        ImGuiWindow* w = Child("##analysis_panel");
        // The button's height follows the small font where one is loaded. Its bottom edge sits 12
        // px above the panel's, so half a frame height more reaches its middle.
        const ImFont* small = GetFontSet().fontSmall ? GetFontSet().fontSmall : ImGui::GetFont();
        const float frame = small->FontSize + 2.0f * ImGui::GetStyle().FramePadding.y;
        return ImVec2(w->Pos.x + 16.0f + 12.0f, w->Pos.y + w->Size.y - 12.0f - frame * 0.5f);
    }
    std::string answer_;
};

TEST_F(TraceTabTest, WithBothSourcesThePictureSwitchesOffButNeverTheLastSource) {
    LoadTrace({Traced(3, 0.9f)});
    State().importedMarkers = {Marker(5)};
    Frames(2);
    ASSERT_NE(Child("##trace_content"), nullptr);
    // The summary's "N picture" counts the passing traced events, not the markers.
    const TraceCandidateCount count = CountTraceCandidates();
    // One traced event and one marker make two candidates, of which one is picture.
    EXPECT_EQ(count.candidates, 2);
    EXPECT_EQ(count.picture, 1);
    Click(CardTitle(0));
    EXPECT_EQ(State().traceSourceFilter, kTraceMarkersOnly) << "the markers stay";
    EXPECT_FALSE(CurrentTraceSources().pictureUsed);
    Click(CardTitle(0));
    EXPECT_EQ(State().traceSourceFilter, kTraceSourcesBoth) << "switched back on";
    Click(CardTitle(1));
    // With the markers switched off the picture is the last source, so the next click on its own
    // title must change nothing.
    EXPECT_EQ(State().traceSourceFilter, kTracePictureOnly);
    Click(CardTitle(0));
    EXPECT_EQ(State().traceSourceFilter, kTracePictureOnly) << "the last source in use stays on";
}

TEST_F(TraceTabTest, MarkersPastTheEndLengthenTheProjectAndClearingRestoresIt) {
    libtest::TempDir dir;
    // The second marker, at 70 s, lies past the project's 60 s end, which is what forces the
    // project to grow.
    answer_ = dir.Write("reel1.csv", "#,Name,Start\nM1,Door slam,1.5\nM2,Glass,70\n");
    DispatchCommand(TestProject(), Command::ImportMarkers);
    Frames(2);
    ASSERT_EQ(State().importedMarkers.size(), 2u);
    const ImportedMarker& last = State().importedMarkers[1];
    // The new end is the last marker's own end plus one second of room, and the view opens out to
    // show all of it.
    const float end = last.time + last.duration + 1.0f;
    EXPECT_FLOAT_EQ(TestProject().model.totalDuration, end);
    EXPECT_FLOAT_EQ(GetUIState().viewStart, 0.0f);
    EXPECT_FLOAT_EQ(GetUIState().viewEnd, end);
    EXPECT_TRUE(DrewText("2 markers"));
    EXPECT_TRUE(DrewText("reel1.csv"));

    Click(CardClear(1));
    EXPECT_TRUE(State().importedMarkers.empty());
    // Clearing the markers brings back both the old length of 60 s and the old view of 0 to 20 s,
    // not just the length.
    EXPECT_FLOAT_EQ(TestProject().model.totalDuration, 60.0f);
    EXPECT_FLOAT_EQ(GetUIState().viewStart, 0.0f);
    EXPECT_FLOAT_EQ(GetUIState().viewEnd, 20.0f);
    EXPECT_TRUE(DrewText("Import markers."));
}

TEST_F(TraceTabTest, ImportMarkersByCommandShowsTheCountAndTheFooterImportsThem) {
    libtest::TempDir dir;
    answer_ = dir.Write("spots.csv", "#,Name,Start\nM1,Door slam,1.5\nM2,Glass,4\n");
    // Starts on another tab so that the later check proves the command itself switched to the
    // Trace tab.
    GetUIState().currentTab = TabEvents;
    DispatchCommand(TestProject(), Command::ImportMarkers);
    Frames(2);
    EXPECT_EQ(GetUIState().currentTab, TabTrace);
    EXPECT_TRUE(DrewText("2 markers"));
    EXPECT_TRUE(DrewText("Import 2 events"));
    // Counted after the marker import, so the difference below belongs to the footer's import
    // alone.
    const size_t undo = UndoSteps();
    Click(ImportButton());
    ASSERT_EQ(TestProject().model.events.size(), 2u);
    EXPECT_FLOAT_EQ(TestProject().model.events[0].time, 1.5f);
    // The folder takes the file's name without its extension: spots.csv becomes "Markers: spots".
    EXPECT_STREQ(TestProject().model.events[1].folder, "Markers: spots");
    EXPECT_EQ(UndoSteps(), undo + 1);
}

TEST_F(TraceTabTest, AVideoStartsTheReadAndShowsItsEvents) {
    const std::string clip = testclips::TraceFlashes();
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(testclips::Open(GetVideoPlayer(), clip));
    GetVideoPlayer().loaded = true;
    // Installed before the first frame, as that frame is expected to start the read with no
    // further request.
    InstallCoreServices(TestProject(), nullptr);
    Frame();
    EXPECT_TRUE(TraceAnalysisRunning());
    EXPECT_FLOAT_EQ(GetPictureTraceBlock().analysis.fps, 10.0f);
    // Checked right after the first frame, which shows that the room for the samples is reserved
    // up front and not grown as they arrive.
    EXPECT_EQ(GetPictureTraceBlock().analysis.frames.capacity(), 602u) << "int(60 s x 10) + 2";
    // A build starts beside the read; the read waits for it and then goes on.
    bool ran = false;
    // The job only stores done. The busy flag is expected to be still set just below and to be
    // clear again after the frames that follow.
    StartBusyWork("Building…", [&ran] {
        ran = true;
        GetBusyWork().done.store(true, std::memory_order_release);
    }, false, 0.0f);
    // Marks the running work as a build, the kind of work this test wants the read to wait for.
    GetBusyWork().buildJob = true;
    EXPECT_TRUE(GetBusyWork().busy.load());
    // Sixty seconds of picture: longer than the frame helpers wait.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!PictureTraceLoaded() && std::chrono::steady_clock::now() < limit) Frame();
    ASSERT_TRUE(PictureTraceLoaded());
    Frame();  // the read may have ended after the last frame was drawn
    EXPECT_TRUE(ran);
    EXPECT_FALSE(GetBusyWork().busy.load());
    const PictureTraceAnalysis& a = GetPictureTraceBlock().analysis;
    // Sixty seconds at ten samples a second give 600 frames, two fewer than the room reserved.
    EXPECT_EQ(a.frames.size(), 600u);
    ASSERT_FALSE(a.suggestions.empty());
    const size_t shown = ShownTracedEvents().size();
    EXPECT_EQ(shown, a.suggestions.size()) << "every event at full level until ranked";
    EXPECT_TRUE(DrewText((std::to_string(shown) + (shown == 1 ? " event" : " events")).c_str()));
    // Clear blocks the automatic read until Read.
    Click(CardClear(0));
    // These frames would restart the read if clearing did not block the automatic start.
    Frames(2);
    EXPECT_FALSE(TraceAnalysisRunning());
    EXPECT_FALSE(GetPictureTraceBlock().analysis.present);
    EXPECT_TRUE(GetUIState().traceAutoStartBlocked);
    // The services and the player are global, so the test puts them back itself for the tests that
    // follow.
    RemoveCoreServices();
    GetVideoPlayer() = VideoPlayer{};
}

TEST_F(TraceTabTest, ATraceStillBeingWrittenIsNeitherSelectedNorSaved) {
    LoadTrace({Traced(1.0f, 0.9f), Traced(2.0f, 0.8f)});
    libtest::TempDir dir;
    const std::string path = (dir.path / "p.qxproj").string();
    struct Case {
        bool running;
        size_t selected;
        bool saved;
    };
    // The running case goes first because nothing here empties the selection between the two:
    // after the finished case its two picked events would still be there.
    for (const Case c : {Case{true, 0u, false}, Case{false, 2u, true}}) {
        // Only the flag is set and no thread runs, so the trace itself holds still and the flag
        // alone makes the difference.
        GetTraceAnalysisThread().running = c.running;
        SelectAllTraceItems();
        EXPECT_EQ(GetTimelineState().selectedTraceEvents.size(), c.selected) << c.running;
        std::string text;
        ASSERT_TRUE(WriteLiveProject(TestProject(), path, &text, false));
        // The key is searched for with its quotes, so the same word inside a value without them
        // does not count.
        EXPECT_EQ(text.find("\"optical\"") != std::string::npos, c.saved) << c.running;
    }
    GetTraceAnalysisThread().running = false;
}

TEST_F(TraceTabTest, ARunThatThrowsIsNotStartedAgainUntilTheNextPicture) {
    const std::string clip = testclips::TraceFlashes();
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(testclips::Open(GetVideoPlayer(), clip));
    GetVideoPlayer().loaded = true;
    // A static can be used by a lambda that captures nothing. It also keeps its value when the
    // test is repeated in one process, hence the reset on the next line.
    static std::atomic<int> runs{0};
    runs = 0;
    gTraceRunStartHook = [] {
        ++runs;
        throw std::runtime_error("decoder fault");
    };
    // Waits without drawing frames, so no frame can start another run in between and blur the
    // count. The ASSERT leaves only this lambda; the test itself goes on.
    const auto waitForTheRun = [] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (TraceAnalysisRunning() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        ASSERT_FALSE(TraceAnalysisRunning());
    };
    Frame();
    waitForTheRun();
    EXPECT_EQ(runs, 1);
    // Each of these frames is a chance for the automatic start to try again.
    Frames(5);
    EXPECT_EQ(runs, 1) << "no automatic restart after a failed run";
    EXPECT_FALSE(TraceAnalysisRunning());
    EXPECT_TRUE(GetUIState().traceAutoStartBlocked);
    EXPECT_FALSE(GetPictureTraceBlock().analysis.present);
    // The failure reaches the user as a status note, not as a thrown exception.
    EXPECT_NE(GetStatusToast().lastNote.find("could not be read"), std::string::npos);
    // Loading a picture lifts the block.
    GetUIState().traceAutoStartBlocked = false;
    Frame();
    waitForTheRun();
    // The hook still throws, so this second run fails too; what counts is that it was started.
    EXPECT_EQ(runs, 2);
    StopTraceAnalysis();
    GetVideoPlayer() = VideoPlayer{};
}

TEST(TraceSummary, RecipeLineListsTheThreeMostFrequent) {
    const std::map<std::string, int32_t> five = {{"Door", 2}, {"Glass", 3}, {"Hit", 1}, {"Swish", 2}, {"Thud", 1}};
    // Sorted by count, with equal counts in name order: Door comes before Swish at 2 each. Hit and
    // Thud are folded into the "+2 more".
    EXPECT_EQ(RecipeSummaryLine(five), "Recipes: Glass 3, Door 2, Swish 2, +2 more");
    EXPECT_EQ(RecipeSummaryLine({{"Door", 1}}), "Recipes: Door 1");
    EXPECT_EQ(RecipeSummaryLine({}), "");
}

TEST(TraceSummary, PictureLineAndClockTimes) {
    // The frame rate is rounded when it lies close to a whole number, so 23.976 reads 24 but 12.5
    // keeps its decimal. Seconds are rounded before they are split: 61.6 becomes 62, so 1:02.
    // Minutes do not roll over into hours. The dot in "/films.v2/" belongs to a folder, so that
    // file counts as having no extension. The literals are split before 1080 because a hex escape
    // would swallow the digits after it.
    struct Case {
        const char* path;
        double fps, duration;
        const char* line;
    } cases[] = {
        {"/films/reel1.mov", 23.976, 61.6, "MOV, 1920\xC3\x97" "1080, 24 fps, 1:02"},
        {"/films/reel1.mov", 25.0, 59.4, "MOV, 1920\xC3\x97" "1080, 25 fps, 0:59"},
        {"/films.v2/reel1", 29.97, 3600.0, "Video, 1920\xC3\x97" "1080, 30 fps, 60:00"},
        {"C:\\films\\take.mp4", 12.5, 1.0, "MP4, 1920\xC3\x97" "1080, 12.5 fps, 0:01"},
    };
    for (const Case& c : cases) EXPECT_EQ(PictureSummaryLine(c.path, 1920, 1080, c.fps, c.duration), c.line) << c.path;
    // 3725.4 rounds to 3725, which is 1 h, 2 min and 5 s. Below, 59.5 rounds up to 60 before the
    // split and so carries into the minutes.
    EXPECT_EQ(FormatClockTime(3725.4f), "01:02:05");
    EXPECT_EQ(FormatClockTime(59.5f), "00:01:00");
}

// Adds nothing to the base fixture. These tests call the import functions directly and need
// neither the dialog hook nor the click points.
class TraceImportTest : public TraceFixture {};

TEST_F(TraceImportTest, AnEmptyWorkAreaImportsEverythingInsideOneUndoStep) {
    LoadTrace({Traced(2, 0.9f), Traced(12, 0.8f), Traced(15, 0.1f)});
    GetUIState().workAreaIn = 10.0f;
    // An out point before the in point makes the work area empty, and an empty one does not limit
    // the import. The event at 15 s is still left out because its level of 0.1 does not pass.
    GetUIState().workAreaOut = 5.0f;
    const size_t undo = UndoSteps();
    ImportTraceCandidates(TestProject());
    EXPECT_EQ(UndoSteps(), undo + 1);
    ASSERT_EQ(TestProject().model.events.size(), 2u);
    EXPECT_FLOAT_EQ(TestProject().model.events[1].time, 12.0f);

    // The area is now 10 to 14 s, so only the event at 12 s is inside. It is imported a second
    // time, as an earlier import does not keep it out.
    GetUIState().workAreaOut = 14.0f;
    ImportTraceCandidates(TestProject());
    ASSERT_EQ(TestProject().model.events.size(), 3u) << "a set work area keeps to itself";
    EXPECT_FLOAT_EQ(TestProject().model.events[2].time, 12.0f);
}

TEST_F(TraceImportTest, SuccessiveImportsFileUnderNumberedFoldersWithLoudnessGains) {
    LoadTrace({Traced(2, 0.9f), Traced(4, 0.9f)});
    PictureTraceAnalysis& a = GetPictureTraceBlock().analysis;
    // A low floor everywhere makes the two raised frames below the only peaks near the events.
    for (TraceFrame& fr : a.frames) fr.composite = 0.1f;
    a.frames[20].composite = 0.8f;   // at 2 s
    a.frames[41].composite = 0.2f;   // at 4.1 s, within 0.15 s of 4 s
    ImportTraceCandidates(TestProject());
    ImportTraceCandidates(TestProject());
    const std::vector<SyncEvent>& events = TestProject().model.events;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_STREQ(events[0].folder, "Picture: Import 1");
    EXPECT_STREQ(events[2].folder, "Picture: Import 2");
    EXPECT_FLOAT_EQ(events[0].gain, 1.0f);
    // Each gain is the peak near the event over the loudest such peak: 0.8 / 0.8 = 1 for the first
    // and 0.2 / 0.8 = 0.25 for the second.
    EXPECT_FLOAT_EQ(events[1].gain, 0.25f);
    EXPECT_EQ(events[0].shape, ShapeSpot);
}

TEST_F(TraceImportTest, WithoutFramesPictureEventsGetUnityGainAndAFlatTraceGain) {
    LoadTrace({Traced(2, 0.9f), Traced(4, 0.7f)});
    // Without samples there is no peak to compare, so the gain falls back to 1 and the trace gain
    // is still present, but flat.
    GetPictureTraceBlock().analysis.frames.clear();
    ImportTraceCandidates(TestProject());
    ASSERT_EQ(TestProject().model.events.size(), 2u);
    for (const SyncEvent& e : TestProject().model.events) {
        EXPECT_FLOAT_EQ(e.gain, 1.0f);
        EXPECT_TRUE(e.hasTraceGain);
        EXPECT_TRUE(std::all_of(e.traceGain.begin(), e.traceGain.end(), [](float v) { return v == 1.0f; }));
    }
}

TEST_F(TraceImportTest, AMarkerLengthOverrideStartsTheEventAtItsMarker) {
    ImportedMarker m = Marker(10.0f);
    m.regionLength = 4.0f;
    // The sync position is a share of the length: 0.25 of 4 s puts the sync point 1 s into the
    // event. An event's time is its sync point, so it becomes 10 + 1 = 11 and the start stays on
    // the marker.
    m.syncPosition = 0.25f;
    State().importedMarkers = {m};
    ImportTraceCandidates(TestProject());
    ASSERT_EQ(TestProject().model.events.size(), 1u);
    const SyncEvent& e = TestProject().model.events[0];
    EXPECT_FLOAT_EQ(e.duration, 4.0f);
    EXPECT_FLOAT_EQ(e.syncOffset, 1.0f);
    EXPECT_FLOAT_EQ(e.time, 11.0f);
    EXPECT_FLOAT_EQ(e.time - e.syncOffset, 10.0f);
    EXPECT_STREQ(e.folder, "Markers");
}

TEST_F(TraceImportTest, PickedItemsImportEvenBelowTheThreshold) {
    LoadTrace({Traced(2, 0.9f), Traced(4, 0.1f)});
    State().importedMarkers = {Marker(6), Marker(8)};
    State().importedMarkers[1].include = 0;
    // Index 1 is the event whose level of 0.1 would fail the threshold; index 7 is past the end of
    // the two traced events. Of the markers, index 1 is excluded and index 0 is kept.
    State().applyTraceEvents = {1, 7};
    State().applyMarkers = {1, 0};
    const size_t undo = UndoSteps();
    ImportPickedTraceItems(TestProject());
    EXPECT_EQ(UndoSteps(), undo + 1);
    const std::vector<SyncEvent>& events = TestProject().model.events;
    ASSERT_EQ(events.size(), 2u) << "the excluded marker and the stale index are skipped";
    EXPECT_FLOAT_EQ(events[0].time, 4.0f);
    EXPECT_FLOAT_EQ(events[1].time, 6.0f);
}

TEST_F(TraceImportTest, ARecipeGivesItsWeightCentreAndNotSpotShapesImportAsBlooms) {
    EventPreset recipe;
    std::snprintf(recipe.name, sizeof recipe.name, "Whoosh");
    std::snprintf(recipe.keywords, sizeof recipe.keywords, "air");
    recipe.shape = ShapeBloom;
    recipe.weightCenter = 0.8f;
    // ChooseTraceRecipe below picks by position, so index 0 means this recipe only while the list
    // was empty before.
    GetRecipeList().push_back(recipe);
    LoadTrace({Traced(2, 0.9f), Traced(4, 0.1f)});
    ChooseTraceRecipe(0);
    // Choosing the recipe already rewrites the suggestions, before any import, but only those that
    // pass the threshold.
    EXPECT_FLOAT_EQ(GetPictureTraceBlock().analysis.suggestions[0].suggestedWeightCenter, 0.8f);
    EXPECT_FLOAT_EQ(GetPictureTraceBlock().analysis.suggestions[1].suggestedWeightCenter, 0.3f) << "below the line";
    ImportTraceCandidates(TestProject());
    ASSERT_EQ(TestProject().model.events.size(), 1u);
    EXPECT_EQ(TestProject().model.events[0].shape, ShapeBloom);
    EXPECT_TRUE(State().traceRecipeKeywords.empty()) << "the import uses the keywords up";
    ChooseTraceRecipe(-1);
    EXPECT_EQ(State().traceRecipeIndex, -1);
}

TEST(TraceCurve, SamplesTheCompositeOverTheSpan) {
    PictureTraceBlock& block = GetPictureTraceBlock();
    block.analysis.frames.assign(10, TraceFrame{});
    for (int i = 0; i < 10; ++i) {
        block.analysis.frames[i].time = 0.1f * static_cast<float>(i);
        // The value equals the frame's index, so a sample at 0.2 s must read 2 and one at 0.6 s
        // must read 6. Both ends of the span are sampled.
        block.analysis.frames[i].composite = static_cast<float>(i);
    }
    float out[3];
    SampleTraceCurve(0.2f, 0.6f, out, 3);
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    EXPECT_FLOAT_EQ(out[2], 6.0f);
    // The last frame is at 0.9 s, so a sample at 5 s holds its value of 9.
    SampleTraceCurve(0.5f, 5.0f, out, 3);
    EXPECT_FLOAT_EQ(out[2], 9.0f);
    // The one frame left has a composite of 0, so the 1 expected below is a flat fallback and not
    // a sample.
    block.analysis.frames.resize(1);
    SampleTraceCurve(0.0f, 1.0f, out, 3);
    EXPECT_EQ(out[1], 1.0f);
    // A plain TEST has no fixture to clean up after it, so the shared block is reset here.
    block = PictureTraceBlock{};
}

}  // namespace
