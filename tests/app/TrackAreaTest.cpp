// The track area in headless frames through DrawUI: a Clip's edge dragged on
// its layer, and the marquee that starts on empty track space.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "TimelineFixture.h"
#include "core/BusLanes.h"
#include "core/EventGroups.h"
#include "project/Prefs.h"
#include "ui/timeline/TrackArea.h"
#include "ui/timeline/TimelineNavigation.h"
#include "tests/common/TestProject.h"

namespace {

// Plays the mouse over the track area and reads the model, the selection and the frame record
// back. SetEventsWithLayers gives each event one layer, routes the layers to groups and opens the
// rows, after which X and RowY give points that lie on a layer or beside one. The last two tests
// leave the mouse out and look at when a frame recomputes its heat strip and at what it draws
// while another thread holds the layers.
class TrackAreaTest : public TimelineFixture {
protected:
    void TearDown() override {
        // Ends any work still running before the layers are cleared from under it.
        EndBackgroundWork();
        TestProject().model.blocks.clear();
        TimelineFixture::TearDown();
    }
    // Each event gets one layer over its span, routed and shown.
    static void SetEventsWithLayers(std::vector<SyncEvent> events) {
        ProjectModel& model = TestProject().model;
        model.events = std::move(events);
        model.blocks.clear();
        for (size_t i = 0; i < model.events.size(); ++i) {
            ResultBlock b;
            b.eventIdx = static_cast<int32_t>(i);
            // An event's time is its sync point, so its layer starts earlier by the sync offset.
            b.startTime = model.events[i].time - model.events[i].syncOffset;
            b.duration = model.events[i].duration;
            b.sourceDuration = b.duration;
            model.blocks.push_back(b);
        }
        RerouteStaleBusBlocks(model);
        for (BusGroup& group : TestProject().model.trackLayout.groups) group.rowOpen = true;
        Frame();
        Frame();
    }
    // A point in the lower part of the first track's row.
    static float RowY() {
        const TrackAreaExtent& area = GetTrackAreaExtent();
        // Repeats the track's height: at most 64 px, else what the area leaves after its margins.
        // An area 100 px high gives 64, and the point lands 2 + 48 = 50 px below its top; one 45
        // px high gives 40 and lands at 32.
        const float track = std::min(64.0f, std::floor(area.bottom - area.top - 4.0f - 1.0f));
        return area.top + 2.0f + 0.75f * track;
    }
};

TEST_F(TrackAreaTest, DraggingAClipsEdgeTrimsItLiveAndRemakesItsLayerOnRelease) {
    SyncEvent clip = Event(2.0f, 4.0f, 0.0f, ShapeClip);
    // The file does not exist, so remaking the layer leaves it unplayable. That makes the moment
    // of the remake visible.
    clip.pinnedFile = "/nonexistent/take.wav";
    clip.clipSourceDuration = 4.0f;
    SetEventsWithLayers({clip});
    ProjectModel& model = TestProject().model;
    ASSERT_GT(GetTrackAreaExtent().bottom - GetTrackAreaExtent().top, 20.0f);

    // The clip runs from 2 to 6 s, and 2 px inside its right end is where the edge can be grabbed.
    const ImVec2 from(X(6.0f) - 2.0f, RowY()), to(X(8.0f), RowY());
    // A frame with the button up comes first, so the edge is already hovered when the press
    // arrives.
    headless::MouseAt(from, false);
    Frame();
    headless::MouseAt(from, true);
    Frame();
    for (int i = 1; i <= 4; ++i) {
        headless::MouseAt(ImVec2(from.x + (to.x - from.x) * i / 4.0f, from.y), true);
        Frame();
    }
    // The edge went from 6 to about 8 s, so the length is about 6 s. The tolerance covers the 2 px
    // between the grab point and the edge.
    EXPECT_NEAR(model.events[0].duration, 6.0f, 0.05f);
    ASSERT_EQ(model.blocks.size(), 1u);
    EXPECT_NEAR(model.blocks[0].duration, 6.0f, 0.05f) << "the layer follows while dragging";
    EXPECT_FALSE(model.blocks[0].unplayable) << "not remade before the release";
    EXPECT_EQ(GetUIState().trimDragLayer, 0);

    headless::MouseAt(to, false);
    Frame();
    // -1 means that no layer is being trimmed.
    EXPECT_EQ(GetUIState().trimDragLayer, -1);
    ASSERT_EQ(model.blocks.size(), 1u);
    EXPECT_TRUE(model.blocks[0].unplayable) << "remade from its (missing) file on release";
    EXPECT_NEAR(model.blocks[0].duration, model.events[0].duration, 1e-4);
    EXPECT_FLOAT_EQ(model.events[0].time, 2.0f) << "the head stays";
    EXPECT_EQ(UndoSteps(), 1u) << "one step for the whole drag";
    EXPECT_EQ(GetUIState().selectedEvents, std::set<int32_t>{0});
}

TEST_F(TrackAreaTest, AMarqueeOnEmptyTrackSpaceSelectsTheLayersItTouchesAndAClickClears) {
    SetEventsWithLayers({Event(2.0f, 2.0f), Event(10.0f, 2.0f)});
    // The layer spans 2 to 4 s and the marquee ends at 3 s, so touching a layer is enough and
    // enclosing it is not needed.
    Drag(ImVec2(X(1.0f), RowY()), ImVec2(X(3.0f), RowY() + 4.0f));
    // A reference to the live state, so each check below sees the latest drag.
    const UIState& ui = GetUIState();
    EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{0});
    EXPECT_EQ(ui.currentEvent, 0);
    EXPECT_FALSE(ui.marqueeActive);
    // Selecting is not an edit and adds no undo step.
    EXPECT_EQ(UndoSteps(), 0u);

    Drag(ImVec2(X(1.0f), RowY()), ImVec2(X(12.0f), RowY()));
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{0, 1}));

    // A move of 3 px each way counts as a click, and at 7 s there is no layer between the one
    // ending at 4 s and the one starting at 10 s.
    Drag(ImVec2(X(7.0f), RowY()), ImVec2(X(7.0f) + 3.0f, RowY() + 3.0f));
    EXPECT_TRUE(ui.selectedEvents.empty());
    EXPECT_EQ(ui.currentEvent, -1);
}

TEST_F(TrackAreaTest, TheHeatStripIsRecomputedOnlyWhenTheLayersOrTheViewChange) {
    Preferences& prefs = GetPreferences();
    // The preferences are shared by the whole test program, so the old value is kept and put back
    // at the end.
    const bool shown = prefs.showSpectralHeatmap;
    prefs.showSpectralHeatmap = true;
    SetEventsWithLayers({Event(2.0f, 4.0f), Event(3.0f, 4.0f)});
    // Counted after the setup has drawn its frames, so that only changes made from here on show
    // up.
    const long long before = CountTrackAreaRecomputes().heatStrips;
    Frame();
    Frame();
    EXPECT_EQ(CountTrackAreaRecomputes().heatStrips, before) << "an unchanged view";
    GetUIState().viewEnd = 30.0f;
    Frame();
    EXPECT_EQ(CountTrackAreaRecomputes().heatStrips, before + 1) << "the view changed";
    TestProject().model.blocks[0].weight = 0.9f;
    Frame();
    Frame();
    // Two frames were drawn since the weight changed, but only the first of them had to recompute.
    EXPECT_EQ(CountTrackAreaRecomputes().heatStrips, before + 2) << "a layer changed";
    prefs.showSpectralHeatmap = shown;
}

// A render thread recounts the lane counts under the blocks mutex; a frame
// that cannot take it draws the rows the last frame holding it saw, never a
// count half done.
TEST_F(TrackAreaTest, AFrameWhileTheLayersAreHeldElsewhereKeepsTheRowsTheLastFrameSaw) {
    SetEventsWithLayers({Event(2.0f, 4.0f), Event(3.0f, 4.0f)});
    ASSERT_EQ(LastTrackAreaFrame().openTracks, 2) << "two overlapping layers on two tracks of one group";
    ProjectModel& model = TestProject().model;
    // Steps the two threads through a fixed order: 1 says the lock is held and the lanes are
    // zeroed, 2 lets the recount go on.
    std::atomic<int> stage{0};
    std::thread recount([&] {
        // The mutex is recursive, so the frame's own thread could take it twice. Only a lock held
        // by another thread makes the frame fail to get it.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (BusGroup& group : model.trackLayout.groups) group.lanes = 0;  // where a recount starts
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
        CountGroupTracks(model.trackLayout, model.blocks);
    });
    while (stage.load() != 1) std::this_thread::yield();
    // Has to return while the lock is held: the thread lets go only after the store below, so a
    // frame that waited for the lock would hang here.
    Frame();
    // Kept and checked after the join, so the thread is released first.
    const int whileHeld = LastTrackAreaFrame().openTracks;
    stage.store(2);
    recount.join();
    EXPECT_EQ(whileHeld, 2);
    Frame();
    EXPECT_EQ(LastTrackAreaFrame().openTracks, 2);
}

}  // namespace
