/*
 * Checks the small drawing helpers: weight and group colours, the inset of a card, shortening text
 * to a width, the ids of list rows and the icon button. The colour tests call plain functions
 * without a toolkit context. The others run inside an open ImGui frame that the fixture starts and
 * ends, because measuring text needs the current font and widgets need a frame. Preferences and
 * the frame hook outlive a test, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <string>
#include <vector>

#include "project/Prefs.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/widgets/SmallWidgets.h"

namespace {

class SmallWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        ImGui::NewFrame();
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
};

float Width(const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x; }

// Walks the text as UTF-8: the lead byte gives the length of a character, and each following byte
// must have the form 10xxxxxx. A lone 0xC3 announces two bytes, runs past the end and fails. Empty
// text passes.
bool EndsOnCharacter(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(SmallColorsTest, WeightRampClampsAndKeepsAlpha) {
    GetPreferences() = Preferences{};
    struct Case {
        float weight;
        uint32_t color;
    } cases[] = {
        {0.3f, IM_COL32(50, 73, 112, 200)},  // midpoint of low (68,1,84) and mid (33,145,140)
        {0.05f, IM_COL32(68, 1, 84, 200)},    {-1.0f, IM_COL32(68, 1, 84, 200)},
        {0.1f, IM_COL32(68, 1, 84, 200)},     {0.5f, IM_COL32(33, 145, 140, 200)},
        {0.9f, IM_COL32(253, 231, 37, 200)},
        {1.5f, IM_COL32(253, 231, 37, 200)},
    };
    // The ramp runs from low at 0.1 through mid at 0.5 to high at 0.9 and is flat outside. Weight
    // 0.3 is halfway from low to mid: red (68 + 33) / 2 = 50.5 becomes 50, green is 73 and blue
    // 112.
    for (const Case& c : cases) EXPECT_EQ(WeightToColor(c.weight), c.color) << c.weight;
    GetPreferences().weightColorLow = PrefsColor{10, 20, 30, 255};
    // The preference has alpha 255, but the ramp keeps its own alpha of 200.
    EXPECT_EQ(WeightToColor(0.0f), IM_COL32(10, 20, 30, 200));
    GetPreferences() = Preferences{};
}

TEST(SmallColorsTest, GroupPaletteAndSpread) {
    const uint32_t entry100 = IM_COL32(244, 90, 86, 255), entry101 = IM_COL32(251, 142, 34, 255),
                   entry102 = IM_COL32(246, 215, 50, 255), entry112 = IM_COL32(17, 127, 124, 255),
                   entry115 = IM_COL32(183, 49, 137, 255);
    struct Case {
        int index;
        uint32_t color;
    } cases[] = {{0, entry102},   {16, entry102},  {-16, entry102}, {100, entry100}, {99, entry101},
                 {3, entry101},   {14, entry112},  {115, entry115}, {-1, entry115},  {116, GroupColor(4)}};
    // Indices from 100 to 115 name a palette entry directly. Others count modulo 16, negative ones
    // too, and are spread over the palette: 99 leaves 3 and shares entry 101 with index 3, and -1
    // leaves 15 and gets entry 115.
    for (const Case& c : cases) EXPECT_EQ(GroupColor(c.index), c.color) << c.index;
    // Alpha is the top byte and the other three must not change. Values outside 0 to 255 are
    // clamped instead of spilling over: 300 gives 0xFF.
    EXPECT_EQ(ColorWithAlpha(0x12345678u, 0x9A), 0x9A345678u);
    EXPECT_EQ(ColorWithAlpha(0x12345678u, 300), 0xFF345678u);
    EXPECT_EQ(ColorWithAlpha(0x12345678u, -5), 0x00345678u);
}

TEST_F(SmallWidgetsTest, CardInsetOnWholeDevicePixels) {
    struct Case {
        float scale;
        ImVec2 min, max, innerMin, innerMax;
    } cases[] = {
        {1.0f, {10.2f, 20.6f}, {100.0f, 50.0f}, {12.0f, 23.0f}, {99.0f, 49.0f}},
        {2.0f, {10.0f, 20.0f}, {100.0f, 50.0f}, {11.5f, 21.5f}, {98.5f, 49.0f}},
        {0.0f, {10.0f, 20.0f}, {100.0f, 50.0f}, {12.0f, 22.0f}, {99.0f, 49.0f}},
    };
    // Edges must fall on device pixels. At scale 2 half units are allowed, as 11.5 is pixel 23,
    // while at scale 1 the corner 10.2, 20.6 goes to 12, 23. A scale of 0 still has to give whole
    // units.
    for (const Case& c : cases) {
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(c.scale, c.scale);
        ImVec2 innerMin, innerMax;
        CardInnerRect(c.min, c.max, &innerMin, &innerMax);
        EXPECT_FLOAT_EQ(innerMin.x, c.innerMin.x) << c.scale;
        EXPECT_FLOAT_EQ(innerMin.y, c.innerMin.y) << c.scale;
        EXPECT_FLOAT_EQ(innerMax.x, c.innerMax.x) << c.scale;
        EXPECT_FLOAT_EQ(innerMax.y, c.innerMax.y) << c.scale;
    }
}

TEST_F(SmallWidgetsTest, EllipsisDropsTrailingSpacesAndWholeCharacters) {
    const std::string ellipsis = "\xE2\x80\xA6";
    float ell = Width(ellipsis);
    EXPECT_EQ(EllipsizeToWidth("ab  cd", Width("ab  cd")), "ab  cd");
    EXPECT_EQ(EllipsizeToWidth("ab  cd", Width("ab") + ell), "ab" + ellipsis);
    // One pixel too narrow for "ab  c" with the ellipsis. Once the c is dropped the two spaces
    // would stand before the ellipsis, so they go as well.
    EXPECT_EQ(EllipsizeToWidth("ab  cd", Width("ab  c") + ell - 1), "ab" + ellipsis);
    // The ellipsis is returned even where it does not fit itself.
    EXPECT_EQ(EllipsizeToWidth("ab  cd", ell - 1), ellipsis);
    EXPECT_EQ(EllipsizeToWidth("", 0), "");

    // Mixes characters of one, two, three and four bytes, so a cut made by bytes would split one
    // of them.
    const std::string accents = "\xC3\xA9t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z";  // étéЀ🎵z
    // Goes through the widths pixel by pixel, from nothing to just past the full text.
    for (float max = 0; max < Width(accents) + 2; max += 1.0f) {
        std::string fitted = EllipsizeToWidth(accents, max);
        EXPECT_TRUE(EndsOnCharacter(fitted)) << max;
        // A shortened text is an unchanged beginning of the original plus the ellipsis, whose
        // UTF-8 form is three bytes long.
        if (fitted != accents) {
            EXPECT_EQ(fitted.substr(fitted.size() - 3), ellipsis);
            EXPECT_EQ(accents.compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);
        }
    }
}

TEST_F(SmallWidgetsTest, FitTextMeasuresWithTheGivenFontSize) {
    ImFont* font = ImGui::GetFont();
    // Twice the font's own size, so measuring at the current size instead would let too much text
    // through.
    float size = font->FontSize * 2;
    float ab = font->CalcTextSizeA(size, FLT_MAX, 0, "ab").x;
    // GetCharAdvance answers for the font's own size, hence the factor of 2.
    float ell = font->GetCharAdvance(0x2026) * 2;
    EXPECT_EQ(FitTextToWidth(font, size, "ab  cd", ab + ell), "ab\xE2\x80\xA6");
    EXPECT_EQ(FitTextToWidth(font, size, "ab  cd", ab + ell - 0.5f), "a\xE2\x80\xA6");
    EXPECT_EQ(FitTextToWidth(font, size, "ab", ab), "ab");
}

TEST_F(SmallWidgetsTest, EqualRowTextsWithOtherIdsAreTwoItems) {
    ImGui::Begin("rows");
    IconSelectable("*", "Door", true, 1);
    ImGuiID first = ImGui::GetItemID();
    IconSelectableSimple("*", "Door", 2);
    EXPECT_NE(ImGui::GetItemID(), first);
    // The row number goes into the id behind "##", which ImGui hashes but does not show, so rows
    // with the same text stay separate items.
    EXPECT_EQ(ImGui::GetCurrentContext()->LastItemData.ID, ImGui::GetID("*  Door##r2"));
    ImGui::End();
}

struct FrameCall {
    ImVec2 min, max;
    int kind;
};
// RecordFrame is a free function without a user argument, so its calls are collected in a global
// that a test has to clear first.
std::vector<FrameCall> gFrames;

bool RecordFrame(ImDrawList*, const ImVec2& min, const ImVec2& max, ImU32, float, int kind, bool, bool) {
    gFrames.push_back({min, max, kind});
    return false;
}

// Must be called between Begin and End, since it searches the draw list of the current window.
bool HasVertexOfColour(ImU32 colour) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (const ImDrawVert& v : list->VtxBuffer)
        if (v.col == colour) return true;
    return false;
}

TEST_F(SmallWidgetsTest, IconLabelIsASkinnedButtonUnderItsGlyph) {
    gFrames.clear();
    frameHook = RecordFrame;
    ImGui::GetStyle().Colors[ImGuiCol_Text] = ImVec4(1.0f, 0.5f, 0.0f, 1.0f);
    // Half alpha on an opaque text colour should give 128 in the vertices, and the green value 0.5
    // becomes 128 too.
    ImGui::GetStyle().Alpha = 0.5f;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 200));
    ImGui::Begin("icons");
    ImGui::SetCursorScreenPos(ImVec2(40, 40));
    EXPECT_FALSE(ClickableIconLabel("##star", "S", ImVec2(30, 20), 0.0f));
    ImGui::End();
    // The hook is taken out before the ASSERT below, which would leave the test early and keep it
    // installed.
    frameHook = nullptr;
    ASSERT_EQ(gFrames.size(), 1u);
    EXPECT_EQ(gFrames[0].kind, 1);
    EXPECT_EQ(gFrames[0].min.x, 40.0f);
    EXPECT_EQ(gFrames[0].max.x - gFrames[0].min.x, 30.0f);
    EXPECT_EQ(gFrames[0].max.y - gFrames[0].min.y, 20.0f);
    // The glyph in the text colour at half alpha.
    ImGui::Begin("icons");
    // A second Begin in the same frame appends to the window, so the glyph's vertices from the
    // first block are still in its list.
    EXPECT_TRUE(HasVertexOfColour(IM_COL32(255, 128, 0, 128)));
    ImGui::End();
    ImGui::GetStyle().Alpha = 1.0f;
}

}  // namespace
