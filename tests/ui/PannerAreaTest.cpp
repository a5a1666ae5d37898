// The panner area's pan setters, the weight colour and the Scatter overlay's
// placement of hits.
#include "ui/events/PannerArea.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "ModelFixture.h"
#include "engine/SpeakerGains.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "ui/widgets/SmallWidgets.h"
#include "tests/common/TestProject.h"

namespace {

// Checks the panner from the arithmetic of a single hit up to edits of shared voices. The
// placement tests call plain functions with values worked out by hand; the drawing tests count and
// measure vertices in a draw list of their own. The pan setter tests give each of three events a
// voice and check that an edit reaches both the event and its voice, the latter under the engine
// mutex. The last test covers the colour of an event's mean weight.
TEST(ScatterOverlayTest, AHitLandsWhereItsDistanceAndSeedPutIt) {
    const ImVec2 c(100.0f, 100.0f);
    ScatterOverlayPlacement flat;
    flat.xOffset = 0.0f;
    flat.jitterOffset = 0.0f;
    flat.xSpread = 1.0f;
    flat.jitterWidth = 0.0f;
    // a' = (7.5 - 5) * 4 = 10; size = 0.6 / ((hypot(10, 2) - 1.5) * 0.125 + 1) + 0.4.
    const ScatterHitPlace p = ScatterHitPosition(c, 50.0f, flat, 7.5f, 2.0f);
    // With a' = 10 the hit lies 10 / 20 of the half size to the right: 100 + 50 * 0.5 = 125.
    EXPECT_NEAR(p.pos.x, 125.0f, 1e-4f);
    EXPECT_NEAR(p.pos.y, 100.0f, 1e-4f);
    EXPECT_NEAR(p.size, 0.687460f, 1e-5f);

    // The braces fill xOffset, jitterOffset, xSpread and jitterWidth in that order.
    ScatterOverlayPlacement wide{0.1f, 0.2f, 0.8f, 0.5f};
    // a' = -16 and the seed is raised to 0.5: x = 100 + 50 * (-0.8 * 0.8 + 0.1).
    const ScatterHitPlace q = ScatterHitPosition(c, 50.0f, wide, 1.0f, 0.2f);
    EXPECT_NEAR(q.pos.x, 73.0f, 1e-4f);
    EXPECT_NEAR(q.size, 0.613259f, 1e-5f);
    // The depth runs up the screen, so y = 100 - 50 * (0.2 ± 0.5), which lies between 65 and 115.
    EXPECT_GE(q.pos.y, 100.0f - 50.0f * 0.7f);
    EXPECT_LE(q.pos.y, 100.0f + 50.0f * 0.3f);
    EXPECT_EQ(ScatterHitPosition(c, 50.0f, wide, 1.0f, 0.2f).pos.y, ScatterHitPosition(c, 50.0f, wide, 1.0f, 0.5f).pos.y)
        << "seeds below 0.5 count as 0.5";
    // Here a' = (40 - 5) * 4 = 140, which unclamped would put the hit at 100 + 50 * 7 = 450; it
    // stops at the edge, 100 + 50.
    const ScatterHitPlace far = ScatterHitPosition(c, 50.0f, flat, 40.0f, 2.0f);
    EXPECT_FLOAT_EQ(far.pos.x, 150.0f) << "kept inside the room";
}

TEST(ScatterOverlayTest, PlacementFollowsThePanAndDrawsAtMost3000Hits) {
    SyncEvent e;
    const ScatterOverlayPlacement front = ResolveScatterOverlay(e, 0.0f);
    EXPECT_EQ(front.xOffset, 0.0f);
    EXPECT_EQ(front.jitterOffset, 1.0f) << "automatic pan is centre front";
    EXPECT_NEAR(front.xSpread, ScatterSpread(1.0f, 1.0f) / kWidestScatterSpread, 1e-6f);
    EXPECT_LT(front.jitterWidth, front.xSpread) << "facing the front, hits spread sideways";
    // A manual pan at 0, 0 is the middle of the room, unlike the automatic pan, whose stored
    // values do not count.
    e.panManual = true;
    e.panX = 0.0f;
    e.panY = 0.0f;
    const ScatterOverlayPlacement centre = ResolveScatterOverlay(e, 0.0f);
    EXPECT_GT(centre.xSpread, front.xSpread) << "a centred scatter spreads widest";
    // A quarter turn in radians, with the pan still in the centre, swaps which of the two spreads
    // is the larger.
    const ScatterOverlayPlacement side = ResolveScatterOverlay(e, 1.5707963f);
    EXPECT_GT(side.jitterWidth, side.xSpread) << "from the side, hits spread front to back";

    ScatterView view;
    view.dots.resize(5000);
    EXPECT_EQ(ScatterOverlayDotCount(view), kMaxOverlayHits);
    view.dots.resize(12);
    EXPECT_EQ(ScatterOverlayDotCount(view), 12u);
}

// With no offset, full jitter and a half size of 1, y is the jitter itself, between -1 and 1. More
// than 8 of 40 whole seeds must land in the inner half, which a jitter that yields little but
// extremes would fail. Seeds start at 1, above the 0.5 to which smaller ones are raised.
TEST(ScatterOverlayTest, SeedsScatterHitsAcrossTheDepth) {
    const ScatterOverlayPlacement jitter{0.0f, 0.0f, 1.0f, 1.0f};
    int middle = 0;
    for (int k = 1; k <= 40; ++k) {
        const float y = ScatterHitPosition(ImVec2(0, 0), 1.0f, jitter, 5.0f, static_cast<float>(k)).pos.y;
        EXPECT_LE(std::fabs(y), 1.0f);
        if (std::fabs(y) < 0.5f) ++middle;
    }
    EXPECT_GT(middle, 8) << "the jitter spreads hits, not only to the edges";
}

// Rings drawn into a draw list of a real toolkit context.
class ScatterHitsDrawTest : public testing::Test {
protected:
    // The list is separate from any window but borrows the context's shared data, so the context
    // and a started frame must exist first.
    void SetUp() override {
        headless::CreateContext();
        ImGui::NewFrame();
        list_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        list_->_ResetForNewFrame();
        list_->PushClipRectFullScreen();
        geo_ = ComputePannerGeometry(ImVec2(200, 200), 100.0f, true, 0.0f, 1.0f, 0.0f);
    }
    void TearDown() override {
        // Released before the context, which owns the shared data the list points to.
        list_.reset();
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
    // Starts from an emptied list, so the result counts this one call: the rings of equal dots in
    // one place, plus the puck. The list keeps its contents afterwards for Reach and the clip
    // check, until the next call.
    int Vertices(size_t dots, float fade) {
        // The reset also empties the clip stack, so a full-screen clip is pushed again before
        // drawing.
        list_->_ResetForNewFrame();
        list_->PushClipRectFullScreen();
        ScatterView view;
        ScatterDot dot;
        dot.x = 5.0f;
        dot.depth = 2.0f;
        dot.size = 2.0f;
        dot.fade = fade;
        view.dots.assign(dots, dot);
        DrawScatterHits(list_.get(), view, kFlat, geo_);
        return list_->VtxBuffer.Size;
    }
    // The farthest vertex from p, from vertex `from` up to `to` (-1: the end).
    float Reach(ImVec2 p, int from, int to = -1) const {
        float most = 0.0f;
        for (int i = from; i < (to < 0 ? list_->VtxBuffer.Size : to); ++i)
            most = std::max(most, std::hypot(list_->VtxBuffer[i].pos.x - p.x, list_->VtxBuffer[i].pos.y - p.y));
        return most;
    }
    const ScatterOverlayPlacement kFlat{0.0f, 0.0f, 1.0f, 0.0f};
    std::unique_ptr<ImDrawList> list_;
    PannerGeometry geo_;
};

TEST_F(ScatterHitsDrawTest, RingsAreCappedClippedAndSized) {
    const int puckOnly = Vertices(0, 1.0f);
    EXPECT_GT(puckOnly, 0);
    EXPECT_LT(Reach(geo_.puck, 0), geo_.puckBase + 2.0f + 1.5f) << "the puck ring's radius";
    EXPECT_GT(Reach(geo_.puck, 0), geo_.puckBase + 2.0f - 0.5f);
    const int one = Vertices(1, 1.0f);
    EXPECT_GT(one, puckOnly);
    // Rings of equal dots have equal vertex counts, so the difference between one dot and none is
    // the cost of a ring, and larger counts can be checked exactly.
    const int ring = one - puckOnly;
    // A ring of full level and size 2: radius 2 * 0.6 * 0.6 + 1.
    const ImVec2 at = ScatterHitPosition(geo_.centre, geo_.half, kFlat, 5.0f, 2.0f).pos;
    // The hit rings come before the puck in the list, so the first `ring` vertices belong to the
    // single dot.
    const float ringReach = Reach(at, 0, ring);
    EXPECT_LT(ringReach, 1.72f + 1.5f) << "its width and fringe included";
    EXPECT_GT(ringReach, 1.72f);
    EXPECT_EQ(Vertices(1, 0.0f), puckOnly) << "a faded dot draws nothing";
    EXPECT_EQ(Vertices(3000, 1.0f), puckOnly + 3000 * ring);
    EXPECT_EQ(Vertices(5000, 1.0f), puckOnly + 3000 * ring) << "at most 3000 hits";
    // Looks at the commands left by the call with 5000 dots. A command without elements draws
    // nothing, so its clip rectangle would prove nothing.
    bool clipped = false;
    for (const ImDrawCmd& cmd : list_->CmdBuffer)
        clipped = clipped || (cmd.ClipRect.x == geo_.centre.x - geo_.half && cmd.ClipRect.y == geo_.centre.y - geo_.half &&
                              cmd.ClipRect.z == geo_.centre.x + geo_.half && cmd.ClipRect.w == geo_.centre.y + geo_.half &&
                              cmd.ElemCount > 0);
    EXPECT_TRUE(clipped) << "drawn clipped to the square";
}

// Gives each of three events one voice whose eventIndex equals its place in the list, so Voice(i)
// belongs to event i. The voices live in the shared test project and outlast a test unless
// cleared, which is why both ends of the fixture do it.
class PanSettersTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        model().events.resize(3);
        TestProject().mixer.voices.clear();  // voices another test left would answer first
        for (int i = 0; i < 3; ++i) {
            CachedAudio voice;
            voice.eventIndex = i;
            TestProject().mixer.voices.push_back(voice);
        }
    }
    void TearDown() override {
        TestProject().mixer.voices.clear();
        ModelFixture::TearDown();
    }
    static const CachedAudio& Voice(int i) { return TestProject().mixer.voices[static_cast<size_t>(i)]; }
};

// While panManual is false the stored pan is ignored: the first edit replaces 0.4, -0.2 with
// centre front 0, 1 and sets only the height it was given. Once the pan is manual, a later edit
// keeps what it does not set. The setters record no undo step themselves, but ResetEventPan does.
TEST_F(PanSettersTest, TheFirstManualEditStartsFromCentreFront) {
    SyncEvent& e = model().events[0];
    e.panX = 0.4f;
    e.panY = -0.2f;
    e.panZ = 0.9f;
    SetEventPanHeight(TestProject(), 0, 0.5f);
    EXPECT_TRUE(e.panManual);
    EXPECT_EQ(e.panX, 0.0f);
    EXPECT_EQ(e.panY, 1.0f);
    EXPECT_EQ(e.panZ, 0.5f);
    EXPECT_TRUE(Voice(0).panManual);
    EXPECT_TRUE(ProjectModified());
    SetEventPan(TestProject(), 0, 0.25f, -0.5f);
    EXPECT_EQ(e.panZ, 0.5f) << "a manual pan keeps its height";
    EXPECT_EQ(Voice(0).panX, 0.25f);
    EXPECT_EQ(Voice(1).panX, 0.0f) << "other events' voices are left alone";
    EXPECT_EQ(UndoDepth(), 0u) << "the panner records the step at the press";
    ResetEventPan(TestProject(), 0);
    EXPECT_FALSE(e.panManual);
    EXPECT_EQ(e.panZ, 0.0f);
    EXPECT_EQ(UndoDepth(), 1u);
    SetEventPan(TestProject(), 9, 1.0f, 1.0f);  // no such event: nothing happens
}

TEST_F(PanSettersTest, SelectionSettersSkipInvalidIndices) {
    // Only 0 to 2 exist, so 7 must be passed over without stopping the others.
    GetUIState().selectedEvents = {0, 2, 7};
    SetPanForSelection(TestProject(), -1.0f, 0.5f, false);
    for (int i : {0, 2}) {
        EXPECT_TRUE(model().events[static_cast<size_t>(i)].panManual);
        EXPECT_EQ(model().events[static_cast<size_t>(i)].panX, -1.0f);
        EXPECT_EQ(Voice(i).panY, 0.5f);
    }
    EXPECT_FALSE(model().events[1].panManual);
    SetPanHeightForSelection(TestProject(), 0.3f);
    EXPECT_EQ(model().events[2].panZ, 0.3f);
    EXPECT_EQ(model().events[2].panX, -1.0f);
    // The last argument asks for the automatic pan and overrides the coordinates: y is passed as 0
    // but ends at 1, centre front.
    SetPanForSelection(TestProject(), 0.0f, 0.0f, true);
    for (int i : {0, 2}) {
        EXPECT_FALSE(model().events[static_cast<size_t>(i)].panManual);
        EXPECT_EQ(model().events[static_cast<size_t>(i)].panZ, 0.0f);
        EXPECT_EQ(model().events[static_cast<size_t>(i)].panY, 1.0f);
        EXPECT_FALSE(Voice(i).panManual);
    }
}

// Holds the engine's mutex while a second thread edits the pan, so that thread must still be
// waiting after 50 ms and the voice unchanged. Unlocking has to come before join, or both threads
// would wait for each other. After join the voice can be read without the lock.
TEST_F(PanSettersTest, VoicesChangeOnlyUnderTheEngineMutex) {
    std::unique_lock<std::mutex> engine(TestProject().mixer.engineMutex);
    std::atomic<bool> done{false};
    std::thread edit([&] {
        SetEventPan(TestProject(), 1, 0.5f, 0.5f);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "the pan waits for the engine";
    EXPECT_EQ(Voice(1).panX, 0.0f);
    engine.unlock();
    edit.join();
    EXPECT_EQ(Voice(1).panX, 0.5f);
}

// The mean 0.2 plus the offset 0.3 gives 0.5; with an offset of 5 the sum 5.2 is held at 1.
TEST(EventWeightColorTest, MeanWeightWithOffsetIsOpaque) {
    SyncEvent e;
    e.weight.fill(0.2f);
    e.weightOffset = 0.3f;
    EXPECT_EQ(EventWeightColor(e), WeightToColor(0.5f) | 0xFF000000u);
    e.weightOffset = 5.0f;
    EXPECT_EQ(EventWeightColor(e), WeightToColor(1.0f) | 0xFF000000u);
}

}  // namespace
