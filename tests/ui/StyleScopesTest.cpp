// Style scopes push and pop exactly what they say, on every way out.
#include <gtest/gtest.h>

#include <stdexcept>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/StyleScopes.h"

namespace {

// Each test body runs between NewFrame and EndFrame of its own headless context, so GImGui is live
// and scopes can push onto its stacks.
class StyleScopesTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        // The skin values are globals that DestroyContext does not touch, so they are reset here
        // to keep one test's skin out of the next.
        skinEnabled = skinToggled = false;
        skinBaseColor = 0;
        ImGui::NewFrame();
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext();
        // Skin scopes leave the hook installed when they end, so it has to be cleared by hand.
        frameHook = nullptr;
    }
    static int Colours() { return GImGui->ColorStack.Size; }
    static int Vars() { return GImGui->StyleVarStack.Size; }
    static int Fonts() { return GImGui->FontStack.Size; }
};

// Depths are compared with those on entry, so entries already on the stacks do not matter. The
// inner block destroys the scope before the last two checks, which catch a pop count that differs
// from the push count.
template <typename Scope> void ExpectPushes(int colours, int vars) {
    const int c = GImGui->ColorStack.Size, v = GImGui->StyleVarStack.Size;
    {
        Scope scope;
        EXPECT_EQ(GImGui->ColorStack.Size - c, colours);
        EXPECT_EQ(GImGui->StyleVarStack.Size - v, vars);
    }
    EXPECT_EQ(GImGui->ColorStack.Size, c);
    EXPECT_EQ(GImGui->StyleVarStack.Size, v);
}

TEST_F(StyleScopesTest, EachScopePushesItsCountsAndPopsThem) {
    ExpectPushes<ComboStyleScope>(3, 3);
    ExpectPushes<ListRowStyleScope>(2, 0);
    ExpectPushes<DimTextButtonStyleScope>(2, 0);
    ExpectPushes<NoDropHighlightScope>(1, 0);
    ExpectPushes<RaisedButtonStyleScope>(4, 2);
    ExpectPushes<FlatButtonStyleScope>(4, 0);
    ExpectPushes<PopupStyleScope>(1, 5);
    ExpectPushes<ButtonStyleScope>(3, 0);
    ExpectPushes<PrimaryButtonStyleScope>(4, 1);
    ExpectPushes<TooltipStyleScope>(2, 2);
    ExpectPushes<AccentButtonStyleScope>(3, 1);
}

TEST_F(StyleScopesTest, AnExceptionThroughAComboScopeLeavesTheStacksAsTheyWere) {
    const int colours = Colours(), vars = Vars();
    try {
        // The scope lives inside the try block, so unwinding runs its destructor before the
        // handler is entered and the depths below are already the restored ones.
        ComboStyleScope combo;
        EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 10.0f);
        // Both sides go through GetColorU32 and so get the same style alpha. The OR sets the top
        // byte, which means the combo's popup is opaque even where the palette colour is not.
        EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_PopupBg), ImGui::GetColorU32(GetThemePalette().popupBg | 0xFF000000u));
        throw std::runtime_error("panel failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Colours(), colours);
    EXPECT_EQ(Vars(), vars);
    // Shows that 10 is the scope's own padding and not the default, so the check inside the try
    // block cannot pass by accident.
    EXPECT_NE(ImGui::GetStyle().FramePadding.x, 10.0f);
}

TEST_F(StyleScopesTest, RaisedButtonTakesTheVerticalPaddingInForceForBothAxes) {
    // The two axes differ on purpose: with 7 and 5, a result of 5 and 5 can only come from y.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7, 5));
    {
        RaisedButtonStyleScope raised;
        EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 5.0f);
        EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 5.0f);
        EXPECT_EQ(ImGui::GetStyle().FrameRounding, 3.0f);
    }
    EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 7.0f);
    ImGui::PopStyleVar();
}

TEST_F(StyleScopesTest, NestedSkinScopesRestoreTheOuterState) {
    {
        WidgetSkinScope outer(0xFF112233u);
        EXPECT_EQ(frameHook, &DrawSkinnedFrame);
        {
            WidgetSkinScope inner(0xFF445566u);
            EXPECT_EQ(skinBaseColor, 0xFF445566u);
            {
                // Colour and flag have scopes of their own, and both go back to the inner skin's
                // values, 0xFF445566 and false, when this block ends.
                SkinColorScope colour(0xFF778899u);
                SkinFlagScope toggled(true);
                EXPECT_EQ(skinBaseColor, 0xFF778899u);
                EXPECT_TRUE(skinToggled);
            }
            EXPECT_EQ(skinBaseColor, 0xFF445566u);
            EXPECT_FALSE(skinToggled);
        }
        EXPECT_EQ(skinBaseColor, 0xFF112233u);
        EXPECT_TRUE(skinEnabled);
    }
    EXPECT_EQ(skinBaseColor, 0u);
    EXPECT_FALSE(skinEnabled);
    EXPECT_EQ(frameHook, &DrawSkinnedFrame);   // the hook stays installed
}

TEST_F(StyleScopesTest, FontScopesUseTheRightFontAndPushNoneThatIsMissing) {
    FontSet& fonts = GetFontSet();
    // The font set is shared, so it is copied here and put back at the end.
    const FontSet saved = fonts;
    // Two distinct fonts objects stand for the regular and bold small fonts.
    ImFont regular, bold;
    regular.FontSize = bold.FontSize = 13.0f;
    // ImGui takes a font as loaded when it has an atlas, and it reads the size when the font
    // becomes current, so these bare objects need both.
    regular.ContainerAtlas = bold.ContainerAtlas = ImGui::GetIO().Fonts;
    fonts.preset = kMediumFontPreset;
    fonts.boldFonts = true;
    fonts.regular[kMediumFontPreset][0] = &regular;
    fonts.bold[kMediumFontPreset][0] = &bold;
    // The tooltip must pick the regular font although bold fonts are on and the small font is the
    // bold one.
    fonts.fontSmall = &bold;
    const int fontDepth = Fonts();
    {
        TooltipStyleScope tooltip;
        EXPECT_EQ(ImGui::GetFont(), &regular);
        EXPECT_EQ(Fonts(), fontDepth + 1);
    }
    {
        PopupStyleScope popup;
        EXPECT_EQ(ImGui::GetFont(), &bold);
    }
    EXPECT_EQ(Fonts(), fontDepth);

    fonts.regular[kMediumFontPreset][0] = nullptr;
    fonts.fontSmall = nullptr;
    {
        TooltipStyleScope tooltip;
        PopupStyleScope popup;
        EXPECT_EQ(Fonts(), fontDepth);
    }
    EXPECT_EQ(Fonts(), fontDepth);
    // The set still points at the local bold font, so it must be restored before this function
    // returns.
    fonts = saved;
}

}  // namespace
