/*
 * Draws the parts of the main window that the program paints itself: the title bar's menu button,
 * the three caption buttons and the save question. They report through shared state: the menu
 * button requests the main menu, close raises a flag in the shell state, and the caption buttons
 * leave their rectangles there. PromptSaveChanges sets the question's text, which doubles as the
 * sign that a question is open; DrawSaveChangesQuestion shows it until a button is pressed and
 * then puts the answer in an atomic for the asker.
 */
#include "app/MainWindowHooks.h"

#include <imgui.h>

#include <cmath>
#include <vector>

#include "app/MainMenu.h"
#include "app/ShellState.h"
#include "app/UiScale.h"
#include "platform/window/MainWindow.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/ChoiceQuestion.h"
#include "ui/widgets/SmallWidgets.h"

namespace {

constexpr float kMenuButtonWidthRatio = 0.9f;
constexpr float kMenuButtonGap = 4.0f;
constexpr float kMenuHoverInsetX = 3.0f, kMenuHoverInsetY = 4.0f, kMenuHoverRounding = 4.0f;
constexpr int kMenuHoverAlpha = 0x0C;
constexpr float kMenuLineHalf = 7.0f, kMenuLineSpacing = 4.0f;
constexpr int kCaptionHoverAlpha = 0x16;
constexpr float kGlyphHalf = 5.0f, kRestoreOffset = 3.0f;
// Red in every theme, as desktop close buttons are.
constexpr uint32_t kCloseHoverFill = 0xFF1C2BC4u;
constexpr uint32_t kCloseHoverGlyph = 0xFFFFFFFFu;

void DrawCaptionGlyph(ImDrawList* dl, int button, const ImVec2& c, bool hovered, bool zoomed) {
    const ThemePalette& p = GetThemePalette();
    const float h = kGlyphHalf;
    // Only the close button changes its glyph colour under the pointer, because its hover fill is
    // red rather than a faint tint.
    const uint32_t colour = button == 2 && hovered ? kCloseHoverGlyph : p.textSecondary;
    switch (button) {
        case 0:
            dl->AddLine(ImVec2(c.x - h, c.y), ImVec2(c.x + h, c.y), colour);
            break;
        case 1:
            if (!zoomed) {
                dl->AddRect(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), colour);
            } else {
                // Two overlapping windows: the front one hides the back one's corner.
                const float o = kRestoreOffset;
                // With a half size of 5 and an offset of 3, the back window spans -3 to 5 across
                // and -5 to 3 down from the centre, and the front one -5 to 3 across and -3 to 5
                // down: two squares of 8, shifted by 2.
                dl->AddRect(ImVec2(c.x - o, c.y - h), ImVec2(c.x + h, c.y + o), colour);
                ImVec2 min(c.x - h, c.y - o), max(c.x + o, c.y + h);
                // The order matters: the filled front square has to come after the back outline to
                // cover its corner, and before its own outline.
                dl->AddRectFilled(min, max, hovered ? p.buttonHovered : p.panelBg);
                dl->AddRect(min, max, colour);
            }
            break;
        default:
            dl->AddLine(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), colour);
            dl->AddLine(ImVec2(c.x - h, c.y + h), ImVec2(c.x + h, c.y - h), colour);
            break;
    }
}

// The asked save question's text; empty while none is asked.
std::string gSaveQuestionText;

}  // namespace

std::atomic<int>& GetSaveChangesAnswer() {
    static std::atomic<int> answer{kSaveChangesNoAnswer};
    return answer;
}

void PromptSaveChanges(PlatformWindow::MainWindow* window, const std::string& projectName) {
    // A null window just skips the call for attention; the question is asked all the same.
    if (window) PlatformWindow::DrawAttention(*window);
    const std::string name = projectName.empty() ? "Untitled" : projectName;
    // A prompt made while another is open replaces its text. The answer is not reset here, so the
    // asker does that first.
    gSaveQuestionText = "Do you want to save changes to \u201C" + name + "\u201D?";
}

void DrawSaveChangesQuestion() {
    if (gSaveQuestionText.empty()) return;
    const int pressed = DrawChoiceQuestion(kSaveChangesQuestionId, gSaveQuestionText, "Yes", "No", "Cancel");
    // A negative result means no button was pressed this frame, and the question stays open.
    if (pressed < 0) return;
    gSaveQuestionText.clear();
    GetSaveChangesAnswer().exchange(pressed == 0 ? kSaveChangesYes : pressed == 1 ? kSaveChangesNo : kSaveChangesCancel);
}

void DrawTitleMenuButton(float& x, float h) {
    const ThemePalette& p = GetThemePalette();
    // Rounded to whole units: a bar 40 high gives a button 36 wide.
    const float w = std::round(h * kMenuButtonWidthRatio);
    const ImVec2 wp = ImGui::GetWindowPos();
    // The cursor position is relative to the window, but the draw list takes screen coordinates,
    // which is why wp is added to everything drawn below.
    ImGui::SetCursorPos(ImVec2(x, 0));
    ImGui::InvisibleButton("##hamburger", ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered)
        dl->AddRectFilled(ImVec2(wp.x + x + kMenuHoverInsetX, wp.y + kMenuHoverInsetY),
                          ImVec2(wp.x + x + w - kMenuHoverInsetX, wp.y + h - kMenuHoverInsetY),
                          ColorWithAlpha(kHighlightColor, kMenuHoverAlpha), kMenuHoverRounding);
    const float cx = wp.x + x + w / 2;
    const uint32_t line = hovered ? p.text : p.textSecondary;
    for (float dy : {-kMenuLineSpacing, 0.0f, kMenuLineSpacing})
        dl->AddLine(ImVec2(cx - kMenuLineHalf, wp.y + h / 2 + dy), ImVec2(cx + kMenuLineHalf, wp.y + h / 2 + dy), line);
    // Reacts to the press rather than the release, and just while the custom title bar is in use.
    // The menu's corner is the button's lower left.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && GetShellState().customTitleBar)
        RequestMainMenu(wp.x + x, wp.y + h);
    x += w + kMenuButtonGap;
}

void DrawCaptionButtons(float h) {
    ShellState& shell = GetShellState();
    const ThemePalette& p = GetThemePalette();
    const ImVec2 wp = ImGui::GetWindowPos();
    const float width = ImGui::GetWindowWidth();
    // The window hooks may be unset, so each is tested before its call; without this one the
    // window counts as not maximised.
    const bool zoomed = shell.windowMaximized && shell.windowMaximized();
    const float scale = UiScale();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    static const char* const kIds[3] = {"##minimise", "##maximise", "##close"};
    for (int i = 0; i < 3; ++i) {
        // Counted from the right edge: in a window 1000 wide the buttons start at 862, 908 and
        // 954.
        const float xi = width - static_cast<float>(3 - i) * kCaptionButtonWidth;
        ImGui::SetCursorPos(ImVec2(xi, 0));
        const bool clicked = ImGui::InvisibleButton(kIds[i], ImVec2(kCaptionButtonWidth, h));
        const bool hovered = ImGui::IsItemHovered();
        const ImVec2 min(wp.x + xi, wp.y), max(wp.x + xi + kCaptionButtonWidth, wp.y + h);
        if (hovered) dl->AddRectFilled(min, max, i == 2 ? kCloseHoverFill : ColorWithAlpha(p.text, kCaptionHoverAlpha));
        DrawCaptionGlyph(dl, i, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), hovered, zoomed);
        // Left, top, right and bottom, turned from logical units into scaled ones: at scale 1.5 a
        // button from 862 to 908 is stored as 1293 to 1362. This runs before the click test, so
        // the rectangles follow a resize or a scale change on each drawn frame.
        float* r = shell.captionButtonRects[i];
        r[0] = std::trunc(scale * xi);
        r[1] = 0.0f;
        r[2] = std::trunc(scale * (xi + kCaptionButtonWidth));
        r[3] = std::trunc(scale * h);
        if (!clicked) continue;
        if (i == 0 && shell.minimizeWindow) shell.minimizeWindow();
        if (i == 1 && shell.toggleMaximizeWindow) shell.toggleMaximizeWindow();
        // Close raises a flag instead of closing in the middle of drawing.
        if (i == 2) shell.closeRequested = true;
    }
}
