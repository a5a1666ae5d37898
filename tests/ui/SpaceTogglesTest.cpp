// The space toggle's pan dot, the equaliser bypass toggle over a list of
// events, and copying and pasting an equaliser, in real toolkit frames
// without a window.
#include "ui/events/SpaceToggles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ModelFixture.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "tests/common/TestProject.h"

namespace {

// A manual dot lies at centre plus pan times radius, with y turned round because front is up: x =
// 50 + 0.5 * 10 = 55 and y = 40 + 1 * 10 = 50. Automatic pan ignores both values and gives (50,
// 30).
TEST(SpaceToggleDotTest, AutomaticPanIsTopCentreAndManualPanIsPlaced) {
    const ImVec2 c(50.0f, 40.0f);
    const ImVec2 automatic = SpaceToggleDot(c, 10.0f, false, 0.5f, -1.0f);
    EXPECT_FLOAT_EQ(automatic.x, 50.0f);
    EXPECT_FLOAT_EQ(automatic.y, 30.0f);
    const ImVec2 manual = SpaceToggleDot(c, 10.0f, true, 0.5f, -1.0f);
    EXPECT_FLOAT_EQ(manual.x, 55.0f) << "right of centre";
    EXPECT_FLOAT_EQ(manual.y, 50.0f) << "at the bottom";
    // The bad x counts as -1, giving 50 - 10 = 40, and y 7 is cut to 1, giving 40 - 10 = 30.
    const ImVec2 odd = SpaceToggleDot(c, 10.0f, true, std::numeric_limits<float>::quiet_NaN(), 7.0f);
    EXPECT_FLOAT_EQ(odd.x, 40.0f) << "not a number counts as -1";
    EXPECT_FLOAT_EQ(odd.y, 30.0f) << "clamped to the front";
}

class EqTogglesTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        headless::CreateContext();
        headless::MouseAway();
        // The clipboard is shared by the whole program run, so it is emptied before and after each
        // test. Otherwise Paste could already be enabled when a test begins.
        GetEqClipboard() = EqClipboard{};
        model().events.resize(2);
        // The export option starts off and undecided, the state in which a paste may still switch
        // it on.
        model().exportEQ = false;
        model().exportEQDecided = false;
    }
    void TearDown() override {
        ImGui::DestroyContext();
        GetEqClipboard() = EqClipboard{};
        ModelFixture::TearDown();
    }
    // One frame: the bypass toggle and, behind a button, the EQ menu.
    void Frame(bool rightDown = false) {
        ImGui::GetIO().MouseDown[1] = rightDown;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("Inspector", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        // Index 9 lies beyond the two events, so each frame also checks that the toggle copes with
        // an index that is no longer valid.
        DrawEqBypassToggle(TestProject(), {0, 1, 9}, kBypassPos, 20.0f);
        ImGui::SetCursorScreenPos(kEqPos);
        ImGui::Button("EQ", ImVec2(20.0f, 20.0f));
        // The menu is given no position. It comes directly after the button it belongs to, and
        // nothing should be drawn between the two.
        EqContextMenu(TestProject(), {0, 1}, 0);
        DrawSpaceToggle(SpaceToggleTarget{nullptr, kDotColor}, kTogglePos, manual_, 0.5f, -1.0f, 0);
        ImGui::End();
        ImGui::Render();
    }
    void RightClickEq() {
        // Hover, press and release each get a frame of their own, since ImGui finds clicks by
        // comparing the button with the frame before.
        headless::MouseAt(ImVec2(kEqPos.x + 10.0f, kEqPos.y + 10.0f), false);
        Frame();
        Frame(true);
        Frame();
    }
    // The centre of the open menu's n-th row.
    static ImVec2 MenuRow(int n) {
        ImGuiWindow* popup = nullptr;
        // Looks for an active window with the popup flag, so a frame with the menu open must have
        // been run already.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
        EXPECT_NE(popup, nullptr);
        // A point off the window, so that the click that follows hits nothing once the expectation
        // above has failed.
        if (!popup) return ImVec2(-1, -1);
        // Assumes rows one text line high, including spacing, below the window padding. The centre
        // of row 1 is then 1.5 rows down.
        const float row = ImGui::GetTextLineHeightWithSpacing();
        return ImVec2(popup->Pos.x + popup->Size.x * 0.5f,
                      popup->Pos.y + popup->WindowPadding.y + row * (static_cast<float>(n) + 0.5f));
    }
    void ChooseMenuRow(int n) {
        // Has to come first, because MenuRow reads the place of the menu from the frame in which
        // it opened.
        RightClickEq();
        headless::Click(MenuRow(n), [this] { Frame(); });
        // A disabled row leaves the menu open: a click beside it closes it.
        headless::Click(ImVec2(380.0f, 280.0f), [this] { Frame(); });
        headless::MouseAway();
        Frame();
        // A menu left open would take the first click of the next call, so this makes sure that
        // none is.
        EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
    }
    // The centre of the vertices drawn in the dot's colour.
    static ImVec2 DotCentre() {
        // Reads the vertices of the last frame drawn, which stay in the window's list until the
        // window begins again. The average of a round dot's evenly spread vertices is its centre,
        // whatever their number.
        ImDrawList* dl = ImGui::FindWindowByName("Inspector")->DrawList;
        ImVec2 sum(0, 0);
        int n = 0;
        for (const ImDrawVert& v : dl->VtxBuffer)
            if (v.col == kDotColor) {
                sum.x += v.pos.x;
                sum.y += v.pos.y;
                ++n;
            }
        EXPECT_GT(n, 0);
        return n ? ImVec2(sum.x / n, sum.y / n) : ImVec2(-1, -1);
    }
    const ImVec2 kBypassPos{10.0f, 10.0f};
    const ImVec2 kEqPos{10.0f, 60.0f};
    const ImVec2 kTogglePos{100.0f, 100.0f};
    // Nothing else in the window may use this colour, or its vertices would pull the average away
    // from the dot.
    static constexpr uint32_t kDotColor = 0xFF12AB34u;
    // Read by Frame, so a change shows from the next frame on.
    bool manual_ = false;
};

TEST_F(EqTogglesTest, TheSpaceToggleDrawsThePanDot) {
    Frame();
    // The toggle is a square as high as a frame, and its dot moves on a radius of half that less
    // 4. With a height of 20 the radius would be 6, and pan 0.5 would put the dot 3 to the right.
    const float s = ImGui::GetFrameHeight();
    const ImVec2 c(kTogglePos.x + s * 0.5f, kTogglePos.y + s * 0.5f);
    const ImVec2 top = DotCentre();
    EXPECT_NEAR(top.x, c.x, 0.2f);
    EXPECT_NEAR(top.y, c.y - (s * 0.5f - 4.0f), 0.2f) << "automatic pan: top centre";
    manual_ = true;
    Frame();
    const ImVec2 placed = DotCentre();
    EXPECT_NEAR(placed.x, c.x + 0.5f * (s * 0.5f - 4.0f), 0.2f);
    EXPECT_NEAR(placed.y, c.y + (s * 0.5f - 4.0f), 0.2f) << "panY -1: at the bottom";
}

TEST_F(EqTogglesTest, TheMenuOpensOnlyOnARightClickOverItsControl) {
    headless::MouseAt(ImVec2(kEqPos.x + 10.0f, kEqPos.y + 10.0f), false);
    Frame();
    Frame();
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0) << "hovering alone";
    headless::MouseAt(ImVec2(300.0f, 200.0f), false);
    Frame();
    // Press and release both happen away from the button, so neither may open the menu.
    Frame(true);
    Frame();
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0) << "a right click elsewhere";
    RightClickEq();
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
}

TEST_F(EqTogglesTest, BypassSwitchesTheWholeListFromMixedToAllAndBack) {
    model().events[1].eqBypass = true;
    EXPECT_FALSE(AllEqBypassed(model(), {0, 1, 9})) << "drawn unlit with one of two bypassed";
    EXPECT_FALSE(AllEqBypassed(model(), {9})) << "no valid event: unlit";
    const int counter = TestProject().mixer.eqChangeCount.load();
    const ImVec2 at(kBypassPos.x + 10.0f, kBypassPos.y + 10.0f);
    // A mixed list counts as not bypassed, so the first click bypasses both events instead of
    // flipping each one. The second click then finds all of them bypassed and clears them.
    headless::Click(at, [this] { Frame(); });
    EXPECT_TRUE(model().events[0].eqBypass);
    EXPECT_TRUE(model().events[1].eqBypass);
    EXPECT_TRUE(AllEqBypassed(model(), {0, 1, 9}));
    EXPECT_EQ(UndoDepth(), 1u);
    EXPECT_TRUE(ProjectModified());
    // The counter rises once per click, not once per event, although the click wrote to two of
    // them.
    EXPECT_EQ(TestProject().mixer.eqChangeCount.load(), counter + 1);
    headless::Click(at, [this] { Frame(); });
    EXPECT_FALSE(model().events[0].eqBypass);
    EXPECT_FALSE(model().events[1].eqBypass);
    // Each click is one undo step for the whole list.
    EXPECT_EQ(UndoDepth(), 2u);
}

TEST_F(EqTogglesTest, PasteIsDisabledBeforeACopyAndThenPastesIntoTheList) {
    SyncEvent& source = model().events[0];
    source.eqLowCut = 120.0f;
    source.eqBell2.gain = -4.0f;
    // The event must keep its low cut of 0 and no undo step may be taken, as the clipboard is
    // still empty.
    ChooseMenuRow(1);  // Paste EQ, still disabled
    EXPECT_EQ(model().events[1].eqLowCut, 0.0f);
    EXPECT_EQ(UndoDepth(), 0u);
    // Copies from event 0, the index handed to EqContextMenu after the list.
    ChooseMenuRow(0);  // Copy EQ
    EXPECT_TRUE(GetEqClipboard().full);
    ChooseMenuRow(1);
    EXPECT_EQ(model().events[1].eqLowCut, 120.0f);
    EXPECT_EQ(model().events[1].eqBell2.gain, -4.0f);
    // One step after a copy and a paste: copying changes no event and takes none.
    EXPECT_EQ(UndoDepth(), 1u);
}

TEST_F(EqTogglesTest, PastedValuesAreBroughtIntoRange) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float low, high;
        EqBell b1, b2;
        float wantLow, wantHigh;
        EqBell want1, want2;
    };
    // Together the rows give the ranges: a low cut of 20 to 16000, a high cut up to 20000 and
    // never below the low cut, and bells of 20 to 16000 with a gain of ±18 and a q of 0.3 to 6. A
    // cut of 0 means off and stays 0 instead of rising to 20. Bells in the wrong order change
    // places as a whole, so 4000 and 200 come out as 200 and 4000 with their own gains and q.
    const Case cases[] = {
        {"cuts clamped", 5.0f, 25000.0f, kDefaultEqBell1, kDefaultEqBell2, 20.0f, 20000.0f, kDefaultEqBell1,
         kDefaultEqBell2},
        {"low cut capped, not a number off", 30000.0f, kNaN, kDefaultEqBell1, kDefaultEqBell2, 16000.0f, 0.0f,
         kDefaultEqBell1, kDefaultEqBell2},
        {"high cut raised to the low", 500.0f, 100.0f, kDefaultEqBell1, kDefaultEqBell2, 500.0f, 500.0f,
         kDefaultEqBell1, kDefaultEqBell2},
        {"bells clamped", 0.0f, 0.0f, {10.0f, 30.0f, 10.0f}, {30000.0f, -30.0f, 0.1f}, 0.0f, 0.0f,
         {20.0f, 18.0f, 6.0f}, {16000.0f, -18.0f, 0.3f}},
        {"bells swapped", 0.0f, 0.0f, {4000.0f, 3.0f, 1.0f}, {200.0f, -2.0f, 2.0f}, 0.0f, 0.0f,
         {200.0f, -2.0f, 2.0f}, {4000.0f, 3.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        EqClipboard& clip = GetEqClipboard();
        clip = EqClipboard{c.low, c.high, c.b1, c.b2, false, true};
        // Index 7 has no event and must be passed over while events 0 and 1 both get the values.
        // The events still hold the previous row's result, so each paste has to write every field
        // compared below.
        PasteEqFromClipboard(TestProject(), {0, 1, 7});
        for (int i : {0, 1}) {
            const SyncEvent& e = model().events[static_cast<size_t>(i)];
            EXPECT_EQ(e.eqLowCut, c.wantLow) << c.what;
            EXPECT_EQ(e.eqHighCut, c.wantHigh) << c.what;
            EXPECT_EQ(e.eqBell1.freq, c.want1.freq) << c.what;
            EXPECT_EQ(e.eqBell1.gain, c.want1.gain) << c.what;
            EXPECT_EQ(e.eqBell1.q, c.want1.q) << c.what;
            EXPECT_EQ(e.eqBell2.freq, c.want2.freq) << c.what;
            EXPECT_EQ(e.eqBell2.gain, c.want2.gain) << c.what;
            EXPECT_EQ(e.eqBell2.q, c.want2.q) << c.what;
        }
    }
    GetEqClipboard() = EqClipboard{0.0f, 0.0f, {250.0f, -0.0f, 1.0f}, kDefaultEqBell2, false, true};
    PasteEqFromClipboard(TestProject(), {0});
    // The sign bit is read because -0 and 0 compare equal, so EXPECT_EQ could not tell them apart.
    EXPECT_FALSE(std::signbit(model().events[0].eqBell1.gain)) << "-0 dB is written as 0";
}

TEST_F(EqTogglesTest, OnlyAnActiveEqDecidesTheExportOption) {
    GetEqClipboard() = EqClipboard{};
    GetEqClipboard().full = true;
    PasteEqFromClipboard(TestProject(), {0});
    EXPECT_FALSE(model().exportEQ) << "a flat EQ leaves the option alone";
    EXPECT_FALSE(model().exportEQDecided);

    struct Case {
        float low, high, gain1, gain2;
    };
    // Each case makes one thing active: the low cut, the high cut or the gain of one bell. A cut
    // in gain, -1, counts as much as a boost.
    for (const Case& c : {Case{80, 0, 0, 0}, Case{0, 9000, 0, 0}, Case{0, 0, 2, 0}, Case{0, 0, 0, -1}}) {
        // Both flags go back first, since the previous case has already decided the option.
        model().exportEQ = model().exportEQDecided = false;
        GetEqClipboard() = EqClipboard{c.low, c.high, {250, c.gain1, 1}, {3000, c.gain2, 1}, false, true};
        PasteEqFromClipboard(TestProject(), {0});
        EXPECT_TRUE(model().exportEQ);
        EXPECT_TRUE(model().exportEQDecided);
    }
    model().exportEQ = false;
    model().exportEQDecided = true;
    // The clipboard still holds the last case, with a bell gain of -1. That would switch the
    // option on if it were undecided.
    PasteEqFromClipboard(TestProject(), {0});
    EXPECT_FALSE(model().exportEQ) << "a decided option stays as the user left it";
}

}  // namespace
