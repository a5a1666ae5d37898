/*
 * Checks what the theme hands to ImGui: the sizes and colours left in the style after a headless
 * frame, the shade computed for a pressed colour, and the hook that draws frames with the skin.
 * The tests work on process-wide state (the current theme, skinBaseColor and frameHook), so each
 * sets what it relies on first and puts back theme 0, a zero base or a null hook at the end. Only
 * the first test needs an ImGui context, which it creates and destroys itself.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "ui/widgets/FrameSkin.h"
#include "app/Theme.h"
#include "tests/platform/HeadlessImGui.h"

namespace {

// In ImGui's default packing the alpha is the top byte and red the lowest: 0xFF1C80E8 is red 0xE8,
// green 0x80, blue 0x1C, opaque.
ImVec4 Float(uint32_t packed) { return ImGui::ColorConvertU32ToFloat4(packed); }

// The wanted colour goes through ImGui's own conversion to floats before the comparison. The
// checks are non-fatal, so one wrong role still reports all its channels and lets the later roles
// run.
void ExpectColor(ImGuiCol role, uint32_t packed) {
    ImVec4 have = ImGui::GetStyle().Colors[role], want = Float(packed);
    EXPECT_FLOAT_EQ(have.x, want.x) << ImGui::GetStyleColorName(role);
    EXPECT_FLOAT_EQ(have.y, want.y) << ImGui::GetStyleColorName(role);
    EXPECT_FLOAT_EQ(have.z, want.z) << ImGui::GetStyleColorName(role);
    EXPECT_FLOAT_EQ(have.w, want.w) << ImGui::GetStyleColorName(role);
}

}  // namespace

TEST(ThemeStyleTest, StyleTakesTheThemeInAHeadlessFrame) {
    headless::CreateContext();
    // A copy, taken before the theme is applied, to tell later which values were left alone.
    ImGuiStyle defaults = ImGui::GetStyle();
    SetTheme(3);
    ImGui::NewFrame();
    // Applied after NewFrame and before Begin, so the window and button below are already laid out
    // with the new style.
    ApplyImGuiStyle();
    ImGui::Begin("w");
    ImGui::Button("b");
    ImGui::End();
    ImGui::Render();
    const ImGuiStyle& style = ImGui::GetStyle();
    struct Size {
        float have, want;
    } sizes[] = {{style.DisabledAlpha, 0.2f},   {style.WindowPadding.x, 0},  {style.WindowPadding.y, 0},
                 {style.WindowRounding, 0},     {style.WindowBorderSize, 0}, {style.ChildRounding, 0},
                 {style.ChildBorderSize, 0},    {style.FramePadding.x, 6},   {style.FramePadding.y, 3},
                 {style.FrameRounding, 3},      {style.FrameBorderSize, 0},  {style.ItemSpacing.x, 8},
                 {style.ItemSpacing.y, 4},      {style.ItemInnerSpacing.x, 6}, {style.ItemInnerSpacing.y, 4},
                 {style.ScrollbarSize, 10},     {style.ScrollbarRounding, 3}, {style.GrabMinSize, 8},
                 {style.GrabRounding, 3}};
    // The index in the message is the row in the table: 0 is DisabledAlpha, 7 is FramePadding.x.
    for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_FLOAT_EQ(sizes[i].have, sizes[i].want) << i;
    EXPECT_FLOAT_EQ(style.PopupRounding, defaults.PopupRounding);  // the toolkit's own values stay

    struct Role {
        ImGuiCol role;
        uint32_t packed;
    } roles[] = {
        {ImGuiCol_Text, 0xFFE4E1E1u},           {ImGuiCol_TextDisabled, 0xFF645F5Fu},
        {ImGuiCol_WindowBg, 0xFF1A1818u},       {ImGuiCol_ChildBg, 0x00000000u},
        {ImGuiCol_PopupBg, 0xFF222020u},        {ImGuiCol_Border, 0xFF3E3A3Au},
        {ImGuiCol_FrameBg, 0xFF2E2C2Cu},        {ImGuiCol_FrameBgHovered, 0xFF343232u},
        {ImGuiCol_FrameBgActive, 0xFF3A3838u},  {ImGuiCol_ScrollbarBg, 0x80161414u},
        {ImGuiCol_ScrollbarGrab, 0xFF3E3A3Au},  {ImGuiCol_ScrollbarGrabHovered, 0xFF3E3A3Au},
        {ImGuiCol_ScrollbarGrabActive, 0xFF3E3A3Au}, {ImGuiCol_CheckMark, 0xFFD0CDCDu},
        {ImGuiCol_SliderGrab, 0xFF1C80E8u},     {ImGuiCol_SliderGrabActive, 0xFF1264B9u},
        {ImGuiCol_Button, 0xFF282626u},         {ImGuiCol_ButtonHovered, 0xFF343232u},
        {ImGuiCol_ButtonActive, 0xFF1264B9u},   {ImGuiCol_Header, 0xFF282626u},
        {ImGuiCol_HeaderHovered, 0xFF343232u},  {ImGuiCol_HeaderActive, 0xFF1C80E8u},
        {ImGuiCol_Separator, 0xFF3E3A3Au},      {ImGuiCol_NavHighlight, 0xFF1C80E8u},
        {ImGuiCol_NavWindowingHighlight, 0xFF1C80E8u}, {ImGuiCol_NavWindowingDimBg, 0xFF1C80E8u},
    };
    for (const Role& r : roles) ExpectColor(r.role, r.packed);
    // The title bar colour has no row above because the theme must leave it at the toolkit's
    // default.
    ImVec4 title = style.Colors[ImGuiCol_TitleBg], defaultTitle = defaults.Colors[ImGuiCol_TitleBg];
    EXPECT_FLOAT_EQ(title.x, defaultTitle.x);
    // The style lives in the context, so the reference must not be read after this.
    ImGui::DestroyContext();
    SetTheme(0);
}

TEST(ThemeStyleTest, PressedShade) {
    SetTheme(0);  // panel 0x1C, first frame colour 0x25
    skinBaseColor = 0;
    // A base of 0 means the theme's panel is used: 0x1C is 28, and 28 x 0.78 cut to a whole number
    // is 21. The lift for the first grey would be (128 - 37) / 2 = 45 but stops at 6. In the last
    // row each channel of the base is darkened alone: 40 gives 31 + 6 = 37, and 80 gives 62 + 6 =
    // 68. Alpha comes from the colour, not the base.
    struct Case {
        uint32_t color, base, shaded;
    } cases[] = {
        {IM_COL32(255, 0, 0, 0x80), 0, IM_COL32(198, 0, 0, 0x80)},            // chromatic: times 0.78
        {IM_COL32(128, 128, 128, 255), 0, IM_COL32(27, 27, 27, 255)},         // dark panel 21 + lift 6
        {IM_COL32(0x2B, 0x2B, 0x2B, 255), 0, IM_COL32(24, 24, 24, 255)},      // lift (0x2B - 0x25) / 2
        {IM_COL32(0x20, 0x20, 0x20, 0x40), 0, IM_COL32(21, 21, 21, 0x40)},    // below the frame: no lift
        {IM_COL32(128, 120, 110, 255), IM_COL32(200, 200, 200, 255), IM_COL32(186, 186, 186, 255)},  // light base
        {IM_COL32(128, 128, 128, 255), IM_COL32(40, 60, 80, 255), IM_COL32(37, 52, 68, 255)},
    };
    for (const Case& c : cases) {
        skinBaseColor = c.base;
        EXPECT_EQ(PressedShade(c.color), c.shaded) << std::hex << c.color;
    }
    skinBaseColor = 0;
}

TEST(ThemeStyleTest, TheFrameSkinHookIsPutBackEveryFrame) {
    frameHook = nullptr;
    InstallFrameSkinHook();
    EXPECT_EQ(frameHook, &DrawSkinnedFrame);
    frameHook = nullptr;  // as a test or a failed frame might leave it
    // The second call must set the pointer again; an installer that only remembered having run
    // would leave it null.
    InstallFrameSkinHook();
    EXPECT_EQ(frameHook, &DrawSkinnedFrame);
    frameHook = nullptr;
}
