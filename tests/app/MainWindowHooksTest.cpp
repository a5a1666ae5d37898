/*
 * Draws the save question and the title bar's buttons in headless toolkit frames, then checks the
 * answers, shell state, vertex colours and positions they leave behind. Pointer tests place the
 * mouse, run a frame so that the hover settles, and only then press or read colours. Glyphs are
 * recognised by colour: the frame helper collects the bar's vertices, and a second helper turns
 * those of one colour into a bounding box. Answers and shell state live outside the toolkit
 * context, so they are reset separately from it.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/MainWindowHooks.h"
#include "app/ShellState.h"
#include "app/UiScale.h"
#include "platform/MessageBox.h"
#include "platform/window/MainWindow.h"
#include "tests/app/DrawnText.h"
#include "tests/app/PopupButtons.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/ThemePalette.h"

namespace {

// Swaps the top byte, where the toolkit's packed colours keep alpha, and leaves the other three
// alone: 0xFF112233 with alpha 0x16 becomes 0x16112233.
uint32_t ColorWithAlphaForTest(uint32_t colour, uint32_t alpha) { return (colour & 0x00FFFFFFu) | (alpha << 24); }

// The save question is one of the interface's own questions, drawn in the
// window in their look, not a native box in another font.
TEST(PromptSaveChangesTest, AsksInTheWindowByNameAndKeepsTheAnswer) {
    struct Case {
        std::string name;
        const char* button;
        int answer;
        const char* text;
    } cases[] = {{"", "Yes", kSaveChangesYes, "Do you want to save changes to \u201CUntitled\u201D?"},
                 {"Reel 2", "No", kSaveChangesNo, "Do you want to save changes to \u201CReel 2\u201D?"},
                 {"Reel 2", "Cancel", kSaveChangesCancel, "Do you want to save changes to \u201CReel 2\u201D?"}};
    // Each case gets a context of its own, so no popup or mouse state carries over from the case
    // before. The empty name covers the fallback title in the question.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        headless::CreateContext();
        ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
        const auto frame = [] {
            ImGui::NewFrame();
            DrawSaveChangesQuestion();
            ImGui::Render();
        };
        // The answer outlasts the context, so without this reset the second case would start with
        // the first one's answer.
        GetSaveChangesAnswer() = kSaveChangesNoAnswer;
        PromptSaveChanges(nullptr, c.name);
        EXPECT_EQ(GetSaveChangesAnswer().load(), kSaveChangesNoAnswer) << "asked, not yet answered";
        ImVec2 at;
        ASSERT_TRUE(FindPopupButton(kSaveChangesQuestionId, c.button, frame, &at));
        EXPECT_TRUE(DrewText(c.text));
        headless::Click(at, frame);
        EXPECT_EQ(GetSaveChangesAnswer().load(), c.answer);
        // Active tells whether a window was drawn in the latest frame, so one more frame is needed
        // after the click. The window record itself stays in the context after closing, hence the
        // test of Active and not just of null.
        frame();
        const ImGuiWindow* shown = ImGui::FindWindowByName(kSaveChangesQuestionId);
        EXPECT_TRUE(shown && !shown->Active) << "gone once answered";
        ImGui::DestroyContext();
    }
}

// Curly quotes, dashes and the ellipsis turn into ASCII, while other characters outside ASCII stay
// as they are. The last case is a cut-off sequence: the two bytes that begin each of the replaced
// characters, without the third, must pass through unchanged.
TEST(PromptSaveChangesTest, NativeBoxTextsUsePlainPunctuation) {
    const struct {
        const char* text;
        const char* plain;
    } cases[] = {{"\u201CReel\u201D", "\"Reel\""},
                 {"It\u2019s \u2018x\u2019", "It's 'x'"},
                 {"a \u2013 b \u2014 c\u2026", "a - b - c..."},
                 {"Caf\u00E9 \u00BB", "Caf\u00E9 \u00BB"},
                 {"\xE2\x80", "\xE2\x80"}};
    for (const auto& c : cases) EXPECT_EQ(PlainTextForNativeBox(c.text), c.plain) << c.text;
}

// Headless frames of a title bar 400 wide at the top left of the display.
class TitleBarHooksTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        GetShellState() = ShellState{};
        GetUiScaleState().uiScale = 1.0f;
    }
    void TearDown() override {
        ImGui::DestroyContext();
        GetShellState() = ShellState{};
        GetUiScaleState() = UiScaleState{};
    }
    // One frame; body draws inside the bar. Returns the bar's draw list's vertex colours.
    template <typename Body>
    std::vector<ImU32> Frame(Body body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 40));
        // Without padding the content starts at the window's corner, which is at 0,0, so positions
        // in the bar equal display positions.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##titlebar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        body();
        std::vector<ImU32> colours;
        for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) colours.push_back(v.col);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
        return colours;
    }
    // The box around every vertex of one colour drawn in the bar's window.
    template <typename Body>
    ImVec4 BoxOf(ImU32 colour, Body body) {
        // The box starts inside out, so the first matching vertex sets all four sides. If the
        // colour is never drawn it stays that way and the comparison fails.
        ImVec4 box(1e9f, 1e9f, -1e9f, -1e9f);
        // The vertices are read inside the frame callback because GetWindowDrawList needs the bar
        // to be the current window.
        Frame([&] {
            body();
            for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
                if (v.col != colour) continue;
                box = ImVec4(std::min(box.x, v.pos.x), std::min(box.y, v.pos.y), std::max(box.z, v.pos.x),
                             std::max(box.w, v.pos.y));
            }
        });
        return box;
    }
    // Both boxes hold left, top, right and bottom, not a position and a size.
    static void ExpectBox(const ImVec4& have, const ImVec4& want, const char* what) {
        const float slack = 2.5f;  // the lines' own width and smoothing
        EXPECT_NEAR(have.x, want.x, slack) << what;
        EXPECT_NEAR(have.y, want.y, slack) << what;
        EXPECT_NEAR(have.z, want.z, slack) << what;
        EXPECT_NEAR(have.w, want.w, slack) << what;
    }
    static bool Has(const std::vector<ImU32>& colours, ImU32 c) {
        return std::find(colours.begin(), colours.end(), c) != colours.end();
    }
};

TEST_F(TitleBarHooksTest, MenuButtonIsNinetyPercentOfTheBarAndOpensTheMenuBelowIt) {
    float x = 10.0f, width = 0.0f;
    Frame([&] {
        DrawTitleMenuButton(x, 36.0f);
        width = ImGui::GetItemRectSize().x;
    });
    // 90 percent of 36 is 32.4, and the button comes out 32 wide. The call also moves x on for
    // whatever follows: from 10 past the right edge at 42 to 46, a gap of 4.
    EXPECT_FLOAT_EQ(width, 32.0f);
    EXPECT_FLOAT_EQ(x, 46.0f);
    EXPECT_FALSE(GetShellState().menuRequest);

    headless::MouseAt(ImVec2(20, 20), false);
    Frame([] {
        float bx = 10.0f;
        DrawTitleMenuButton(bx, 36.0f);
    });
    // The press alone must raise the request, as no release follows. The menu is asked for at the
    // button's left edge and the bar's lower edge.
    headless::MouseAt(ImVec2(20, 20), true);
    std::vector<ImU32> colours = Frame([] {
        float bx = 10.0f;
        DrawTitleMenuButton(bx, 36.0f);
    });
    EXPECT_TRUE(Has(colours, GetThemePalette().text));  // hovered lines
    const ShellState& shell = GetShellState();
    EXPECT_TRUE(shell.menuRequest);
    EXPECT_FLOAT_EQ(shell.menuX, 10.0f);
    EXPECT_FLOAT_EQ(shell.menuY, 36.0f);
}

TEST_F(TitleBarHooksTest, CaptionButtonsPublishTheirPixelsAndAct) {
    GetUiScaleState().uiScale = 1.5f;
    // The hooks below capture nothing, so what they count and read has to be static.
    static int minimised, toggled;
    static bool zoomed;
    minimised = toggled = 0;  // each run of the test counts from none
    zoomed = false;
    ShellState& shell = GetShellState();
    shell.minimizeWindow = [] { ++minimised; };
    shell.toggleMaximizeWindow = [] { ++toggled; };
    shell.windowMaximized = [] { return zoomed; };
    headless::MouseAway();
    std::vector<ImU32> plain = Frame([] { DrawCaptionButtons(32.0f); });
    // The rectangles are in pixels, the layout in units: at scale 1.5 the button from 308 to 354
    // becomes 462 to 531, and the height of 32 becomes 48.
    const float want[3][4] = {{393, 0, 462, 48}, {462, 0, 531, 48}, {531, 0, 600, 48}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(shell.captionButtonRects[i][k], want[i][k]) << i << k;
    zoomed = true;
    std::vector<ImU32> restore = Frame([] { DrawCaptionButtons(32.0f); });
    EXPECT_FALSE(Has(plain, GetThemePalette().panelBg));
    EXPECT_TRUE(Has(restore, GetThemePalette().panelBg));  // the restore glyph's front window

    // The counts are running totals, so the second row still expects the one minimise from the
    // first. The click positions are in units, not in the scaled pixels checked above.
    struct Click {
        float x;
        int minimised, toggled;
        bool close;
    } clicks[] = {{280, 1, 0, false}, {330, 1, 1, false}, {380, 1, 1, true}};
    for (const Click& c : clicks) {
        headless::MouseAt(ImVec2(c.x, 10), false);
        Frame([] { DrawCaptionButtons(32.0f); });
        headless::MouseAt(ImVec2(c.x, 10), true);
        Frame([] { DrawCaptionButtons(32.0f); });
        headless::MouseAt(ImVec2(c.x, 10), false);
        Frame([] { DrawCaptionButtons(32.0f); });
        EXPECT_EQ(minimised, c.minimised) << c.x;
        EXPECT_EQ(toggled, c.toggled) << c.x;
        EXPECT_EQ(shell.closeRequested, c.close) << c.x;
    }
}

TEST_F(TitleBarHooksTest, CloseTurnsRedInEveryTheme) {
    for (int theme : {1, 4}) {
        SetTheme(theme);
        headless::MouseAt(ImVec2(380, 10), false);
        // The first frame after the pointer moves lets the hover settle, and the colours are taken
        // from the second.
        Frame([] { DrawCaptionButtons(32.0f); });
        std::vector<ImU32> colours = Frame([] { DrawCaptionButtons(32.0f); });
        // Red is the lowest byte of a packed colour, so this is C4 red, 2B green and 1C blue at
        // full alpha. The white is expected along with it, and minimise must show a faint tint of
        // the text colour instead.
        EXPECT_TRUE(Has(colours, 0xFF1C2BC4u)) << theme;
        EXPECT_TRUE(Has(colours, 0xFFFFFFFFu)) << theme;
        headless::MouseAt(ImVec2(280, 10), false);
        Frame([] { DrawCaptionButtons(32.0f); });
        colours = Frame([] { DrawCaptionButtons(32.0f); });
        EXPECT_FALSE(Has(colours, 0xFF1C2BC4u)) << theme;
        EXPECT_TRUE(Has(colours, (GetThemePalette().text & 0x00FFFFFFu) | 0x16000000u)) << theme;
    }
}

TEST_F(TitleBarHooksTest, GlyphsSitAroundTheButtonCentres) {
    SetTheme(0);
    static bool zoomed = false;
    GetShellState().windowMaximized = [] { return zoomed; };
    const ThemePalette& p = GetThemePalette();
    headless::MouseAway();
    auto captions = [] { DrawCaptionButtons(32.0f); };
    // Buttons start at 262, 308 and 354; centres at 285, 331 and 377, height 16.
    ImVec4 all = BoxOf(p.textSecondary, captions);
    // The glyphs reach 5 units from their centres: 285 - 5 is the left end of minimise, 377 + 5
    // the right end of close, and 16 plus or minus 5 gives 11 and 21.
    ExpectBox(all, ImVec4(280, 11, 382, 21), "minimise to close, maximise square");
    zoomed = true;
    // The front window is 8 units square and sits in the lower left of the 10 unit glyph area
    // around 331,16.
    ExpectBox(BoxOf(p.panelBg, captions), ImVec4(326, 13, 334, 21), "restore: the front window");
    all = BoxOf(p.textSecondary, captions);
    EXPECT_NEAR(all.y, 11, 2.5f);
    zoomed = false;
    headless::MouseAt(ImVec2(330, 10), false);
    Frame(captions);
    ExpectBox(BoxOf(ColorWithAlphaForTest(p.text, 0x16), captions), ImVec4(308, 0, 354, 32), "hovered maximise");

    // The menu button at 10 of a 36 high bar: 32 wide, its lines 14 long.
    auto menu = [] {
        // The call advances x, so it starts from 10 again in every frame.
        float x = 10.0f;
        DrawTitleMenuButton(x, 36.0f);
    };
    headless::MouseAway();
    ExpectBox(BoxOf(p.textSecondary, menu), ImVec4(19, 14, 33, 22), "menu lines");
    headless::MouseAt(ImVec2(20, 20), false);
    Frame(menu);
    // The hover patch is smaller than the button: 3 units in from each side, and 4 from the bar's
    // top and bottom.
    ExpectBox(BoxOf(ColorWithAlphaForTest(kHighlightColor, 0x0C), menu), ImVec4(13, 4, 39, 32), "menu hover");
}

}  // namespace
