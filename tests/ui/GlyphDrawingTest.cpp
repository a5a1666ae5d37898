// Glyphs placed by their ink on the pixel grid, and the short event label.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "tests/ui/DrawRecording.h"
#include "ui/widgets/GlyphDrawing.h"

namespace {

using drawrec::InFrame;

// Private-use code points given hand-made ink boxes in the default font.
constexpr ImWchar kSquareGlyph = 0xE001;   // ink 0..6.5 on both axes at the baked size
constexpr const char* kSquareText = "\xEE\x80\x81";
constexpr ImWchar kOffsetGlyph = 0xE003;   // ink 1.5..4.75 on both axes at the baked size
constexpr const char* kOffsetText = "\xEE\x80\x83";
constexpr const char* kMissingText = "\xEE\x80\x82";   // U+E002: in no font

class GlyphDrawingTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        baked_ = font->FontSize;
        const float ink = 6.5f * baked_ / 13.0f;   // 6.5 at 13 px, scaled with the baked size
        font->AddGlyph(nullptr, kSquareGlyph, 0, 0, ink, ink, 0.1f, 0.2f, 0.3f, 0.4f, ink + 1);
        const float k = baked_ / 13.0f;
        font->AddGlyph(nullptr, kOffsetGlyph, 1.5f * k, 1.5f * k, 4.75f * k, 4.75f * k, 0.1f, 0.2f, 0.3f, 0.4f, 6 * k);
        font->BuildLookupTable();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    float baked_ = 13.0f;
};

// The glyph's ink is 6.5 px square at 13 px and scales with the size tried.
TEST_F(GlyphDrawingTest, SizeIsTheRequestedOneWhenItCentresElseTheLeastErrorEarliestOnATie) {
    struct Case {
        const char* name;
        const char* glyph;
        float size, scale, box;
        float min, max;   // of the quad on both axes
    } cases[] = {
        // 12 px: ink 6, 2 px each side of a 10 px box.
        {"centred at the size asked", kSquareText, 12, 1, 10, 2, 8},
        // 26 px doubles the ink box: 3 .. 9.5 off the pen, 2 px each side of 10.5.
        {"ink box off the pen", kOffsetText, 26, 1, 10.5f, 2, 8.5f},
        // 13 px in 10.1 px errs 0.4; 12.25 px errs least (0.025).
        {"least error", kSquareText, 13, 1, 10.1f, 2, 8.125f},
        // 10 px would sit at 2.5: each step errs alike up and down, down to
        // 0.5 at +1 and -1, and +1 comes first.
        {"earliest on a tie", kSquareText, 10, 1, 10, 2, 7.5f},
        // Half pixels are physical pixels at scale 2: 10 px centres exactly.
        {"physical pixels", kSquareText, 10, 2, 10, 2.5f, 7.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(c.scale, c.scale);
        InFrame([&](ImDrawList* dl) {
            const int from = dl->VtxBuffer.Size;
            DrawIconGlyph(dl, ImVec2(0, 0), ImVec2(c.box, c.box), c.glyph, 0xFFFFFFFFu, c.size * baked_ / 13.0f);
            ASSERT_EQ(dl->VtxBuffer.Size - from, 4);
            const ImDrawVert* quad = dl->VtxBuffer.Data + from;
            EXPECT_FLOAT_EQ(quad[0].pos.x, c.min);
            EXPECT_FLOAT_EQ(quad[0].pos.y, c.min);
            EXPECT_FLOAT_EQ(quad[2].pos.x, c.max);
            EXPECT_FLOAT_EQ(quad[2].pos.y, c.max);
            EXPECT_FLOAT_EQ(quad[0].uv.x, 0.1f);
            EXPECT_FLOAT_EQ(quad[2].uv.y, 0.4f);
        });
    }
}

TEST_F(GlyphDrawingTest, CodePointInNoFontFallsBackToText) {
    InFrame([](ImDrawList* dl) {
        ImFont* font = ImGui::GetFont();
        const float size = ImGui::GetFontSize();
        const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, kMissingText);
        int from = dl->VtxBuffer.Size;
        DrawIconGlyph(dl, ImVec2(40, 40), ImVec2(30, 20), kMissingText, 0xFF00FF00u, 0.0f);
        const int drawn = dl->VtxBuffer.Size - from;
        ASSERT_GT(drawn, 0);
        const ImVec2 first = dl->VtxBuffer[from].pos;
        from = dl->VtxBuffer.Size;
        dl->AddText(font, size, ImVec2((30 - text.x) / 2 + 40, (20 - text.y) / 2 + 40), 0xFF00FF00u, kMissingText);
        EXPECT_EQ(dl->VtxBuffer.Size - from, drawn);
        EXPECT_FLOAT_EQ(dl->VtxBuffer[from].pos.x, first.x);
        EXPECT_FLOAT_EQ(dl->VtxBuffer[from].pos.y, first.y);
        // Invisible fallback text draws nothing.
        from = dl->VtxBuffer.Size;
        DrawIconGlyph(dl, ImVec2(40, 40), ImVec2(30, 20), kMissingText, 0x0000FF00u, 0.0f);
        EXPECT_EQ(dl->VtxBuffer.Size, from);
    });
}

TEST_F(GlyphDrawingTest, TextInkCentredSpansTheWholeInk) {
    InFrame([](ImDrawList* dl) {
        ImFont* font = ImGui::GetFont();
        const ImFontGlyph* a = font->FindGlyphNoFallback('A');
        const ImFontGlyph* b = font->FindGlyphNoFallback('B');
        ASSERT_TRUE(a && b);
        int from = dl->VtxBuffer.Size;
        DrawTextInkCentred(dl, font, font->FontSize, ImVec2(0, 0), ImVec2(40, 30), "A B", 0xFFFFFFFFu);
        // A and B: two quads; the space has no ink.
        ASSERT_EQ(dl->VtxBuffer.Size - from, 8);
        const float left = dl->VtxBuffer[from].pos.x, right = dl->VtxBuffer[from + 6].pos.x;
        const float inkWidth = a->AdvanceX + font->FindGlyphNoFallback(' ')->AdvanceX + b->X1 - a->X0;
        EXPECT_FLOAT_EQ(right - left, inkWidth);
        EXPECT_FLOAT_EQ(left, std::round((40 - inkWidth) / 2));
        const float top = dl->VtxBuffer[from].pos.y, inkHeight = a->Y1 - a->Y0;
        ASSERT_TRUE(b->Y0 == a->Y0 && b->Y1 == a->Y1);   // capitals of one height: the box is A's
        EXPECT_FLOAT_EQ(top, std::round((30 - inkHeight) / 2));
        // Nothing without visible ink or font.
        from = dl->VtxBuffer.Size;
        DrawTextInkCentred(dl, font, font->FontSize, ImVec2(0, 0), ImVec2(40, 30), "  ", 0xFFFFFFFFu);
        DrawTextInkCentred(dl, nullptr, 13.0f, ImVec2(0, 0), ImVec2(40, 30), "A", 0xFFFFFFFFu);
        EXPECT_EQ(dl->VtxBuffer.Size, from);
    });
}

TEST(EventShortLabel, KeywordTermsThenUserShapeThenShape) {
    ProjectModel model;
    UserShape custom;
    SetFixedText(custom.name, "Rain Bed");
    model.userShapes.push_back(custom);

    SyncEvent event;
    event.shape = ShapeScatter;
    SetFixedText(event.keywords, "+rain, -wind thunder, distant rumble heavy");
    EXPECT_STREQ(EventShortLabel(model, event), "Thunder Distant Rumble");

    SetFixedText(event.keywords, "+rain -wind");
    EXPECT_STREQ(EventShortLabel(model, event), "Scatter");
    event.userShapeIdx = 0;
    EXPECT_STREQ(EventShortLabel(model, event), "Rain Bed");
    event.userShapeIdx = 1;   // past the list
    EXPECT_STREQ(EventShortLabel(model, event), "Scatter");
}

TEST(EventShortLabel, LongTermsStopAtSixtyTwoBytesOnACharacterBoundary) {
    ProjectModel model;
    SyncEvent event;
    // 60 letters, a space, then a two-byte character whose second byte would
    // be the 63rd: it is left out whole, and so is the space before it.
    SetFixedText(event.keywords, std::string(60, 'a') + " \xC3\xA9\xC3\xA9");
    EXPECT_EQ(std::string(EventShortLabel(model, event)), "A" + std::string(59, 'a'));
    SetFixedText(event.keywords, std::string(59, 'a') + " \xC3\xA9\xC3\xA9");
    EXPECT_EQ(std::string(EventShortLabel(model, event)), "A" + std::string(58, 'a') + " \xC3\xA9");
}

TEST(EventShortLabel, FifthCallReusesTheFirstBuffer) {
    ProjectModel model;
    SyncEvent event;
    SetFixedText(event.keywords, "door");
    const char* first = EventShortLabel(model, event);
    for (int i = 0; i < 3; ++i) EXPECT_NE(EventShortLabel(model, event), first);
    EXPECT_EQ(EventShortLabel(model, event), first);
}

}  // namespace
