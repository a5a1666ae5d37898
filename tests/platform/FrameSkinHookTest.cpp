// Real toolkit frames without a window: a recording hook checks what the
// patched widgets hand to the frame-skin hook, and that a hook returning true
// keeps the toolkit's own frame out of the draw lists.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"

namespace {

// The arguments of one hook call, without the draw list. In the tests below kind 0 is a frame
// drawn directly, 1 a button or a combo's face, 2 a drag field or slider, 3 and 4 the text field
// and the checkbox, and 5 the scrollbar grab. For the interactive cases flagA means hovered and
// flagB held.
struct HookCall {
    int kind = 0;
    bool flagA = false;
    bool flagB = false;
    ImU32 fill = 0;
    float rounding = 0;
    ImVec2 min, max;
};

// Calls of the latest frame, in drawing order; Frame empties it before drawing.
std::vector<HookCall> gCalls;
// Indexed by kind: true makes the hook claim that frame, so the toolkit leaves its own out.
bool gSuppress[6] = {};

// Records the call first and answers after, so suppressed frames are logged as well. The range
// check keeps an unexpected kind from indexing outside gSuppress.
bool RecordingHook(ImDrawList*, const ImVec2& min, const ImVec2& max, ImU32 fill, float rounding, int kind,
                   bool flagA, bool flagB) {
    gCalls.push_back({kind, flagA, flagB, fill, rounding, min, max});
    return kind >= 0 && kind < 6 && gSuppress[kind];
}

class FrameSkinHookTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();

        // Distinct colours so a frame can be found in the vertex data by colour.
        ImGuiStyle& style = ImGui::GetStyle();
        const ImGuiCol unique[] = {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive,
                                   ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive,
                                   ImGuiCol_ScrollbarBg, ImGuiCol_ScrollbarGrab, ImGuiCol_ScrollbarGrabHovered,
                                   ImGuiCol_ScrollbarGrabActive, ImGuiCol_Border, ImGuiCol_WindowBg};
        // Red rises and green falls by 0.05 per entry: Button gets 0.05 and 0.9, ButtonHovered
        // 0.10 and 0.85. No two entries can then match the same vertex colour.
        for (int i = 0; i < IM_ARRAYSIZE(unique); ++i)
            style.Colors[unique[i]] = ImVec4(0.05f * (i + 1), 0.9f - 0.05f * i, 0.37f, 1.0f);
        // Three different roundings, so a reported value tells which style field it came from.
        style.FrameRounding = 4.0f;
        style.GrabRounding = 6.0f;
        style.ScrollbarRounding = 2.0f;
        // Frames get a border while windows get none, so that the border colour in the draw data
        // can be traced to the widgets' frames.
        style.FrameBorderSize = 1.0f;
        style.WindowBorderSize = 0.0f;

        frameHook = RecordingHook;
        for (bool& s : gSuppress) s = false;
        headless::MouseAway();
    }

    void TearDown() override {
        // The hook is a global that outlives the context, so it is taken out before the next test
        // can draw.
        frameHook = nullptr;
        ImGui::DestroyContext();
    }

    // One full frame with a fixed 300 x 200 panel holding the given widgets.
    void Frame(const std::function<void()>& body) {
        gCalls.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        // Render completes the draw data that DrawnWithColour reads; it stays valid until the next
        // NewFrame.
        ImGui::Render();
    }

    static std::vector<HookCall> CallsOfKind(int kind) {
        std::vector<HookCall> out;
        for (const HookCall& c : gCalls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }

    // Looks for an exact match among the vertices of every draw list. This works because ImGui
    // stores a shape's fill colour in its vertices, and the fixture gives the colours under test
    // distinct values.
    static bool DrawnWithColour(ImU32 colour) {
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == colour) return true;
        return false;
    }

    static ImVec2 Centre(const HookCall& c) { return ImVec2((c.min.x + c.max.x) / 2, (c.min.y + c.max.y) / 2); }
};

// At rest, hovered, then pressed and held: kind, both flags, fill and rounding.
TEST_F(FrameSkinHookTest, ButtonDragFieldAndScrollbarGrabReportTheirState) {
    float value = 1.0f;
    bool globalsReset = false;
    struct Case {
        const char* name;
        int kind;
        std::function<void()> body;
        ImGuiCol fills[3];   // rest, hovered, held
        // A pointer to the style member, so the expected rounding is read from the live style when
        // it is checked.
        float ImGuiStyle::*rounding;
    };
    const Case cases[] = {
        {"button", 1, [&] { ImGui::Button("Press"); },
         {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}, &ImGuiStyle::FrameRounding},
        {"drag field", 2, [&] { ImGui::DragFloat("##value", &value); },
         {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive}, &ImGuiStyle::FrameRounding},
        {"slider", 2, [&] { ImGui::SliderFloat("##slider", &value, 0.0f, 2.0f); },
         {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive}, &ImGuiStyle::FrameRounding},
        {"vertical slider", 2, [&] { ImGui::VSliderFloat("##vslider", ImVec2(20, 80), &value, 0.0f, 2.0f); },
         {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive}, &ImGuiStyle::FrameRounding},
        {"scrollbar grab", 5, [&] { ImGui::Dummy(ImVec2(10, 2000)); },
         {ImGuiCol_ScrollbarGrab, ImGuiCol_ScrollbarGrabHovered, ImGuiCol_ScrollbarGrabActive},
         &ImGuiStyle::GrabRounding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = [&] {
            c.body();
            // Read after the widget has drawn: the kind and flags it announced must be back to 0
            // and false, or the next plain frame would be reported with them.
            globalsReset = frameKind == 0 && !frameFlagA && !frameFlagB;
        };
        headless::MouseAway();
        Frame(body);   // the content height, and so the scrollbar, is known from the second frame on
        Frame(body);
        ASSERT_EQ(CallsOfKind(c.kind).size(), 1u);
        // Copied, because the next Frame call clears the recorded list; its centre is where the
        // mouse goes in the later steps.
        const HookCall rest = CallsOfKind(c.kind)[0];
        EXPECT_EQ(rest.rounding, ImGui::GetStyle().*c.rounding);
        EXPECT_TRUE(globalsReset);

        // Step 0 judges the frame drawn with the mouse away, step 1 hovers and step 2 also
        // presses. A held widget still counts as hovered, so both flags are expected in the last
        // step.
        const bool down[3] = {false, false, true};
        const bool hoveredFlag[3] = {false, true, true};
        const bool heldFlag[3] = {false, false, true};
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            if (step > 0) {
                headless::MouseAt(Centre(rest), down[step]);
                // Two frames let ImGui settle the hover or press; the first frame's calls are
                // cleared, so the second is the one judged.
                Frame(body);
                Frame(body);
            }
            ASSERT_EQ(CallsOfKind(c.kind).size(), 1u);
            const HookCall call = CallsOfKind(c.kind)[0];
            EXPECT_EQ(call.flagA, hoveredFlag[step]);
            EXPECT_EQ(call.flagB, heldFlag[step]);
            EXPECT_EQ(call.fill, ImGui::GetColorU32(c.fills[step]));
        }
    }
}

TEST_F(FrameSkinHookTest, OtherWidgetsAnnounceTheirKind) {
    char text[16] = "abc";
    bool checked = false;
    Frame([&] {
        ImGui::InputText("##text", text, sizeof text);
        ImGui::Checkbox("Check", &checked);
        // EndCombo may be called only when BeginCombo returned true. Here the combo stays closed
        // and draws just its face.
        if (ImGui::BeginCombo("##combo", "One")) ImGui::EndCombo();
        frameFlagA = true;   // whatever the flags hold reaches the hook with a generic frame
        ImGui::RenderFrame(ImVec2(20, 150), ImVec2(60, 170), 0xff00ff00, true, 1.5f);
        // Set back by hand, since this flag was set here and not by a widget.
        frameFlagA = false;
    });
    ASSERT_EQ(CallsOfKind(3).size(), 1u);
    EXPECT_EQ(CallsOfKind(3)[0].fill, ImGui::GetColorU32(ImGuiCol_FrameBg));
    ASSERT_EQ(CallsOfKind(4).size(), 1u);
    EXPECT_EQ(CallsOfKind(4)[0].fill, ImGui::GetColorU32(ImGuiCol_FrameBg));
    // With the mouse away, neither of these two kinds may carry a hovered or held flag.
    for (int kind : {3, 4}) EXPECT_FALSE(CallsOfKind(kind)[0].flagA || CallsOfKind(kind)[0].flagB) << kind;
    ASSERT_EQ(CallsOfKind(1).size(), 1u);   // the combo's face
    EXPECT_FALSE(CallsOfKind(1)[0].flagB);
    EXPECT_EQ(CallsOfKind(1)[0].rounding, ImGui::GetStyle().FrameRounding);
    // RenderFrame called directly has no widget to announce a kind, so it arrives as 0, with its
    // own colour and rounding unchanged.
    ASSERT_EQ(CallsOfKind(0).size(), 1u);
    EXPECT_TRUE(CallsOfKind(0)[0].flagA);
    EXPECT_EQ(CallsOfKind(0)[0].rounding, 1.5f);
    EXPECT_EQ(CallsOfKind(0)[0].fill, 0xff00ff00u);
}

TEST_F(FrameSkinHookTest, ReturningTrueSuppressesTheToolkitFrame) {
    float value = 0.0f;
    auto body = [&] {
        ImGui::Button("Press");
        ImGui::DragFloat("##value", &value);
        // 2000 pixels of content in a 200 pixel panel force a vertical scrollbar, and with it a
        // grab to look for.
        ImGui::Dummy(ImVec2(10, 2000));
    };
    const ImU32 button = ImGui::GetColorU32(ImGuiCol_Button);
    const ImU32 field = ImGui::GetColorU32(ImGuiCol_FrameBg);
    const ImU32 grab = ImGui::GetColorU32(ImGuiCol_ScrollbarGrab);
    const ImU32 track = ImGui::GetColorU32(ImGuiCol_ScrollbarBg);
    const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);

    // The scrollbar appears from the second frame on, so the colours are checked after two.
    Frame(body);
    Frame(body);
    // These checks show that the colours can be found at all; without them the later absence would
    // prove nothing.
    EXPECT_TRUE(DrawnWithColour(button));
    EXPECT_TRUE(DrawnWithColour(field));
    EXPECT_TRUE(DrawnWithColour(grab));
    EXPECT_TRUE(DrawnWithColour(border));

    // Kinds 1, 2 and 5 are the button, the drag field and the scrollbar grab drawn by this body.
    gSuppress[1] = gSuppress[2] = gSuppress[5] = true;
    Frame(body);
    EXPECT_FALSE(DrawnWithColour(button));
    EXPECT_FALSE(DrawnWithColour(field));
    EXPECT_FALSE(DrawnWithColour(grab));
    EXPECT_FALSE(DrawnWithColour(border));   // no border either
    EXPECT_TRUE(DrawnWithColour(track));     // the track is always the toolkit's

    // Without a hook the toolkit draws its own frames again, although gSuppress is still set.
    // Nothing records either, so the list Frame cleared stays empty.
    frameHook = nullptr;
    Frame(body);
    EXPECT_TRUE(DrawnWithColour(button));
    EXPECT_TRUE(gCalls.empty());
}

}  // namespace
