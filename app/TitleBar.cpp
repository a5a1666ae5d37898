/*
 * Draws the title bar in one pass and handles its clicks. The left side is placed left to right
 * and the tabs right to left, so DrawTitleBar first measures the prompt and the tabs, then gives
 * the project name what is left. The tab labels fold to glyphs through a blend kept in the UI
 * state. The free stretch between the two sides is written to the shell state as titleDragFrom and
 * titleDragTo. Widgets are placed in window coordinates, while draw-list calls add the window's
 * origin.
 */
#include "app/TitleBar.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/MainMenu.h"
#include "app/ProjectCommands.h"
#include "app/FrameUpkeep.h"
#include "app/ShellState.h"
#include "app/UiScale.h"
#include "app/UpdateCheck.h"
#include "core/FrameRequests.h"
#include "library/MissingSources.h"
#include "platform/PlatformHooks.h"
#include "project/ProjectSession.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

// Each label needs the two-space separator, because TabGlyph and TabName split there. DrawTitleBar
// sums these widths, while DrawTabs walks kPlacementOrder, so a tab has to be in both tables.
const MainTabLabel kMainTabs[kMainTabCount] = {
    {TabEvents, "\xEF\x97\xBD  Events"},    // U+F5FD
    {TabProject, "\xEF\x80\x8B  Project"},  // U+F00B
    {TabTrace, "\xEF\x85\x80  Trace"},      // U+F140
    {TabMixer, "\xEF\x80\xA8  Mixer"},      // U+F028
    {TabLibrary, "\xEE\x94\x9E  Library"},  // U+E51E
    {TabExport, "\xEE\x82\x9A  Export"},    // U+E09A
    {TabSettings, "\xEF\x87\x9E  Settings"},  // U+F1DE
};

namespace {

constexpr const char* kBellGlyph = "\xEF\x83\xB3";              // U+F0F3
constexpr const char* kTabSeparator = "  ";
// Limits the glyph part when a label has no separator at all.
constexpr size_t kMaxGlyphBytes = 15;

// Keeps the division by the UI scale finite when the scale is zero or tiny.
constexpr float kMinLeftScale = 0.1f;
constexpr float kAboutButtonPad = 24.0f;
constexpr float kAboutLabelInset = 4.0f;
constexpr float kAboutHoverInsetY = 2.0f;
constexpr float kAboutHoverRounding = 4.0f;
constexpr int kAboutHoverAlpha = 8;
constexpr float kRightEdgeGap = 12.0f;
// Padding on each side of a label as a share of the base font size: at size 16 a tab gets 14.4 on
// either side.
constexpr float kTabPadShare = 0.9f;
constexpr float kTabFitSlack = 16.0f;
constexpr float kPromptRoom = 210.0f;
// Share of the remaining distance covered per second. With the step capped at 0.025 s, one frame
// covers at most 0.325 of it, so a long stall does not make the labels jump.
constexpr float kLabelEaseRate = 13.0f;
constexpr float kLabelEaseMaxStep = 0.025f;
constexpr float kLabelSnap = 0.004f;
constexpr float kNameMinRoom = 24.0f;
constexpr float kNameGap = 10.0f;
constexpr float kNameTabGap = 12.0f;
constexpr float kDividerInsetY = 6.0f;
constexpr int kNameDividerAlpha = 60;
constexpr int kNameAlpha = 160;
constexpr float kPromptRounding = 3.0f;
constexpr float kPromptInsetY = 4.0f;
constexpr int kUnsavedAlpha = 130;
constexpr float kUnsavedGap = 8.0f;
constexpr float kPromptButtonWidth = 56.0f;
constexpr float kDiscardOffset = 60.0f;
constexpr float kCancelOffset = 120.0f;
constexpr float kPromptEndGap = 2.0f;
constexpr int kPromptDividerAlpha = 120;
constexpr float kPromptDragGap = 8.0f;
constexpr float kActiveTabBar = 2.0f;
constexpr float kBadgeScale = 0.7f;
constexpr float kBellInset = 12.0f;
constexpr float kBadgeInset = 6.0f;
constexpr uint32_t kPromptSaveText = 0xFF000000u;

// Right to left, the order the bar places them in.
constexpr int kPlacementOrder[kMainTabCount] = {TabSettings, TabExport, TabLibrary, TabMixer,
                                                TabTrace,    TabProject, TabEvents};

// An unknown tab gives an empty string rather than null, so the result can be measured and split
// without a check.
const char* LabelOf(int tab) {
    for (const MainTabLabel& t : kMainTabs)
        if (t.tab == tab) return t.label;
    return "";
}

// Falls back to the current font while the small one is not loaded.
ImFont* SmallFont() {
    ImFont* f = GetFontSet().fontSmall;
    return f ? f : ImGui::GetFont();
}

void VerticalDivider(ImDrawList* dl, const ImVec2& origin, float x, float height, int alpha) {
    dl->AddLine(ImVec2(origin.x + x, origin.y + kDividerInsetY), ImVec2(origin.x + x, origin.y + height - kDividerInsetY),
                ColorWithAlpha(GetThemePalette().border, alpha));
}

// The logo and the about button at the left inset; returns the button's width.
float DrawLogoButton(ImDrawList* dl, const ImVec2& origin, float left, float height) {
    // Pushed before measuring, since the button's width comes from the label in this font.
    ImGui::PushFont(TitleFont());
    const float size = ImGui::GetFontSize();
    const float width = ImGui::CalcTextSize(kLogoLabel).x + kAboutButtonPad;
    ImGui::SetCursorPos(ImVec2(left, 0));
    ImGui::InvisibleButton("##about", ImVec2(width, height));
    const bool hovered = ImGui::IsItemHovered();
    // Toggles on the press, not on the release as the button's own result would. IsMouseClicked is
    // true for the press frame alone, so holding the mouse does not toggle again.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) GetUIState().aboutShown = !GetUIState().aboutShown;
    if (hovered)
        dl->AddRectFilled(ImVec2(origin.x + left, origin.y + kAboutHoverInsetY),
                          ImVec2(origin.x + left + width, origin.y + height - kAboutHoverInsetY),
                          ColorWithAlpha(kHighlightColor, kAboutHoverAlpha), kAboutHoverRounding);
    const ThemePalette& p = GetThemePalette();
    dl->AddText(ImVec2(origin.x + left + kAboutLabelInset, origin.y + height / 2 - size / 2),
                hovered ? p.text : GetDerivedColors().barText, kLogoLabel);
    ImGui::PopFont();
    return width;
}

// The words of the confirmation in the bar: the save-changes one, or the one
// for a project file another window changed.
struct PromptWords {
    const char* note;
    const char* first;   // the accented answer
    const char* second;
};

PromptWords WordsFor(int confirmState) {
    // What follows ## is part of the widget id and is not drawn. Any state other than the
    // changed-on-disk one gets the save-changes words.
    if (confirmState == kConfirmChangedOnDisk) return {"Changed on disk", "Overwrite##cnf", "Save As##cnf"};
    return {"Unsaved", "Save##cnf", "Discard##cnf"};
}

// A button at least the usual width, wider when its label needs it.
float PromptButtonWidth(const char* label) {
    // The last argument hides the ## part from the measurement. A text 70 wide with a frame
    // padding of 6 gives 82, while a short one stays at 56.
    const float text = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
    return std::max(kPromptButtonWidth, text);
}

// Where the second button and the close button start, from the first button.
void PromptOffsets(const PromptWords& words, float* second, float* cancel) {
    // The usual offsets imply a gap of 60 - 56 = 4. With two buttons of usual width the second
    // starts at 60 and the close button at max(120, 60 + 56 + 4) = 120; a wider first button
    // pushes both along.
    const float gap = kDiscardOffset - kPromptButtonWidth;
    *second = PromptButtonWidth(words.first) + gap;
    *cancel = std::max(kCancelOffset, *second + PromptButtonWidth(words.second) + gap);
}

// The confirmation prompt from x; returns where the drag area starts after it.
float DrawSavePrompt(ProjectContext& ctx, ImDrawList* dl, const ImVec2& origin, float x, float height, int confirmState) {
    const ThemePalette& p = GetThemePalette();
    const PromptWords words = WordsFor(confirmState);
    // SavePromptRoom measures in this same font; a different one here would make the reserved room
    // wrong.
    ImGui::PushFont(SmallFont());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kPromptRounding);
    const float size = ImGui::GetFontSize();
    const float buttonHeight = height - 2 * kPromptInsetY;
    dl->AddText(ImVec2(origin.x + x, origin.y + kPromptInsetY + (buttonHeight - size) / 2),
                ColorWithAlpha(GetDerivedColors().barTextDim, kUnsavedAlpha), words.note);
    // From here x is the left edge of the first button, the base for both offsets.
    x += ImGui::CalcTextSize(words.note).x + kUnsavedGap;
    float secondOffset = 0.0f, cancelOffset = 0.0f;
    PromptOffsets(words, &secondOffset, &cancelOffset);

    ImGui::SetCursorPos(ImVec2(x, kPromptInsetY));
    ImGui::PushStyleColor(ImGuiCol_Button, p.accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.accentBright);
    ImGui::PushStyleColor(ImGuiCol_Text, kPromptSaveText);
    const bool first = ImGui::Button(words.first, ImVec2(PromptButtonWidth(words.first), buttonHeight));
    ImGui::PopStyleColor(3);

    ImGui::SetCursorPos(ImVec2(x + secondOffset, kPromptInsetY));
    ImGui::PushStyleColor(ImGuiCol_Button, p.frameBg);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.frameBgHovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.frameBgActive);
    const bool second = ImGui::Button(words.second, ImVec2(PromptButtonWidth(words.second), buttonHeight));
    ImGui::PopStyleColor(3);

    ImGui::SetCursorPos(ImVec2(x + cancelOffset, kPromptInsetY));
    ImGui::PushStyleColor(ImGuiCol_Button, kTransparentColor);
    char cancelLabel[32];
    // The cross is what shows; the suffix gives the button an id apart from the two answers.
    std::snprintf(cancelLabel, sizeof cancelLabel, "%s##cnfx", kGlyphCross);
    const bool cancel = ImGui::Button(cancelLabel, ImVec2(buttonHeight, buttonHeight));
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopFont();

    // One answer per frame; the confirmation is gone after any of them.
    const bool changed = confirmState == kConfirmChangedOnDisk;
    // Acts on the state the buttons were labelled for, after the style and font stacks are back to
    // where they were.
    if (first && changed)
        OverwriteChangedProject(ctx);
    else if (first)
        SaveFromConfirmation(ctx);
    else if (second && changed)
        SaveChangedProjectElsewhere(ctx);
    else if (second)
        ContinuePendingProjectAction(ctx);
    else if (cancel)
        CloseConfirmation();

    // The close button is as wide as it is high. In a bar 32 high with usual widths this adds 120
    // + 24 + 2, the divider stands 2 further on and the drag area starts 8 after x.
    x += cancelOffset + buttonHeight + kPromptEndGap;
    VerticalDivider(dl, origin, x + 2, height, kPromptDividerAlpha);
    return x + kPromptDragGap;
}

// The room the prompt takes after the project name, its gaps included.
// Wider than the usual reservation when its note is long in the font, so
// the prompt never runs under the tabs.
float SavePromptRoom(float height, int confirmState) {
    // Must add up the same parts as DrawSavePrompt. With height 32 and a note 50 wide: 20 for the
    // name gaps, 50 + 8 for the note and 120 + 24 + 2 + 8 for the buttons make 232, which beats
    // the usual 210.
    const PromptWords words = WordsFor(confirmState);
    ImGui::PushFont(SmallFont());
    const float note = ImGui::CalcTextSize(words.note).x;
    float secondOffset = 0.0f, cancelOffset = 0.0f;
    PromptOffsets(words, &secondOffset, &cancelOffset);
    ImGui::PopFont();
    const float buttons = cancelOffset + (height - 2 * kPromptInsetY) + kPromptEndGap + kPromptDragGap;
    return std::max(kPromptRoom, 2 * kNameGap + note + kUnsavedGap + buttons);
}

// Marks two tabs: a bell on Settings while there is an update version to show, and the number of
// missing sources on Library. The other tabs return early, as does Library with a count of zero.
void DrawBadges(ImDrawList* dl, int tab, const ImVec2& tabMin, float tabRight) {
    const bool bell = tab == TabSettings && !ShownUpdateVersion().empty();
    const size_t missing = tab == TabLibrary ? GetMissingSources().missingSources.size() : 0;
    if (!bell && missing == 0) return;
    ImFont* font = SmallFont();
    // Drawing with an explicit font and size bypasses PushFont, so the font's own scale and the
    // global one are multiplied in by hand.
    const float size = font->FontSize * font->Scale * ImGui::GetIO().FontGlobalScale * kBadgeScale;
    const uint32_t colour = GetThemePalette().badge;
    if (bell) {
        const float h = font->CalcTextSizeA(size, FLT_MAX, 0.0f, kBellGlyph).y;
        dl->AddText(font, size, ImVec2(tabRight - kBellInset, tabMin.y + h - kBadgeInset), colour, kBellGlyph);
        return;
    }
    char count[16];
    std::snprintf(count, sizeof count, "%d", static_cast<int>(missing));
    const ImVec2 c = font->CalcTextSizeA(size, FLT_MAX, 0.0f, count);
    dl->AddText(font, size, ImVec2(tabRight - c.x - kBadgeInset, tabMin.y + c.y - kBadgeInset), colour, count);
}

// Selecting the open tab again goes back to Events; for Events itself that changes nothing.
void SelectTab(int tab) {
    UIState& ui = GetUIState();
    if (ui.currentTab == tab) {
        ui.currentTab = TabEvents;
        return;
    }
    // The Trace tab works on its own selection: the event list's set goes,
    // the primary event stays.
    if (tab == TabTrace) ui.selectedEvents.clear();
    ui.currentTab = tab;
}

// The tabs right to left from right; returns the left edge of the last.
float DrawTabs(ImDrawList* dl, const ImVec2& origin, float right, float height, float fontSize, float blend) {
    const UIState& ui = GetUIState();
    const ThemePalette& p = GetThemePalette();
    // The width of a folded tab, rounded just as DrawTitleBar rounds it for its compact total.
    const float square = std::round(height);
    const bool labels = blend > kTabLabelsShownAbove;
    ImGui::PushFont(SmallFont());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, kTransparentColor);
    for (int tab : kPlacementOrder) {
        // The Mixer tab gives up its place while the picture is out; DrawTitleBar leaves it out of
        // its count and sum by the same test.
        if (tab == TabMixer && ui.pictureOut) continue;
        const char* label = LabelOf(tab);
        const float full = std::ceil(ImGui::CalcTextSize(label).x);
        // Runs from a square at blend 0 to the padded label at 1. With font size 16, a bar 32 high
        // and a text 70 wide the ends are 32 and 98.8, so blend 0.5 gives 65.4.
        const float w = (2 * kTabPadShare * fontSize + full - square) * blend + square;
        right -= w;
        const bool active = ui.currentTab == tab;
        const std::string shown = labels ? std::string(label) : TabGlyph(label);
        char id[64];
        // The tab number keeps the ids apart whatever text is shown.
        std::snprintf(id, sizeof id, "%s##tab%d", shown.c_str(), tab);
        ImGui::SetCursorPos(ImVec2(right, 0));
        ImGui::PushStyleColor(ImGuiCol_Text, active ? p.text : GetDerivedColors().barText);
        const bool pressed = ImGui::Button(id, ImVec2(w, height));
        ImGui::PopStyleColor();
        // With the name folded away, the tooltip is where it can still be read.
        if (!labels && ImGui::IsItemHovered()) WrappedTooltip(TabName(label).c_str());
        const ImVec2 min(origin.x + right, origin.y);
        if (active)
            dl->AddRectFilled(ImVec2(min.x, min.y + height - kActiveTabBar), ImVec2(min.x + w, min.y + height),
                              p.accent);
        // Drawn after the button so that the badge lies on top of it.
        DrawBadges(dl, tab, min, min.x + w);
        // ui refers to the live state, so tabs placed later in this loop already see the new
        // choice, while those already drawn follow next frame.
        if (pressed) SelectTab(tab);
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopFont();
    return right;
}

}  // namespace

// For the Events label the separator is at byte 3, so the three glyph bytes come back. When find
// returns npos, the minimum picks the 15-byte limit instead.
std::string TabGlyph(const char* label) {
    const std::string_view text(label);
    return std::string(text.substr(0, std::min(text.find(kTabSeparator), kMaxGlyphBytes)));
}

// The 2 is the separator's length. A label without the separator is taken to be all name.
std::string TabName(const char* label) {
    const std::string_view text(label);
    const size_t at = text.find(kTabSeparator);
    return at == std::string_view::npos ? std::string(text) : std::string(text.substr(at + 2));
}

// Covers a share of the remaining distance, so it would approach the target without landing on it;
// the snap makes the two equal, which callers test to stop asking for redraws. At 1/60 s the share
// is about 0.217, taking 0 toward 1 as 0.217, then 0.387.
float StepTabLabelBlend(float blend, float target, float frameSeconds) {
    const float step = std::min(std::min(frameSeconds, kLabelEaseMaxStep) * kLabelEaseRate, 1.0f);
    blend += step * (target - blend);
    if (std::fabs(target - blend) < kLabelSnap) blend = target;
    return blend;
}

// The room goes negative when tabs and prompt fill the bar; the floor turns that into a usable
// width as well.
std::string FitProjectName(ImFont* font, float fontSize, const std::string& name, float room) {
    return FitTextToWidth(font, fontSize, name, std::max(kNameMinRoom, room));
}

ImFont* TitleFont() {
    ImFont* f = GetFontSet().fontLarge;
    return f ? f : ImGui::GetFont();
}

void DrawTitleBar(ProjectContext& ctx, float height, float fontSize) {
    ShellState& shell = GetShellState();
    UIState& ui = GetUIState();
    const ThemePalette& p = GetThemePalette();
    const PlatformHooks& hooks = GetPlatformHooks();
    const ProjectSession& session = GetProjectSession();
    const float width = ImGui::GetIO().DisplaySize.x;
    // The background goes into the surrounding window's list before the child begins, so it lies
    // beneath everything the child draws.
    ImDrawList* host = ImGui::GetWindowDrawList();
    const ImVec2 hostPos = ImGui::GetWindowPos();
    host->AddRectFilled(hostPos, ImVec2(hostPos.x + width, hostPos.y + height), p.panelBg);
    host->AddLine(ImVec2(hostPos.x, hostPos.y + height - 1), ImVec2(hostPos.x + width, hostPos.y + height - 1), p.border);
    ImGui::SetCursorPos(ImVec2(0, 0));
    ImGui::BeginChild("##title", ImVec2(width, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();

    // Brings the shell's inset into scaled interface units: 80 at a scale of 1.6 becomes 50.
    const float left = shell.titleLeftInset / std::max(kMinLeftScale, UiScale());
    float x = left + DrawLogoButton(dl, origin, left, height);
    // The hook is optional; without it the bar has no menu button.
    if (hooks.drawTitleMenuButton) hooks.drawTitleMenuButton(x, height);
    // The drag area begins here unless a prompt is drawn, which moves the start past its buttons
    // further down.
    shell.titleDragFrom = x;
    shell.titleBarHeight = height;

    const bool prompt = session.confirmState == kConfirmSaveChanges || session.confirmState == kConfirmChangedOnDisk;
    // Reserved before the tabs are sized, so an appearing prompt can fold the labels instead of
    // running under them.
    const float promptRoom = prompt ? SavePromptRoom(height, session.confirmState) : 0.0f;
    const float rightEdge = width - kRightEdgeGap - shell.titleRightInset;
    const int tabCount = ui.pictureOut ? kMainTabCount - 1 : kMainTabCount;
    float full = 0.0f;
    ImGui::PushFont(SmallFont());
    // The tabs' width with all labels open. DrawTabs rounds each text up, which adds less than 7
    // over seven tabs and is covered by the slack of 16 in the fit test.
    for (const MainTabLabel& t : kMainTabs)
        if (t.tab != TabMixer || !ui.pictureOut) full += ImGui::CalcTextSize(t.label).x + 2 * kTabPadShare * fontSize;
    ImGui::PopFont();
    const float compact = std::round(height) * static_cast<float>(tabCount);
    // Compares the fully open width, not the current eased one, so the decision does not change
    // with its own animation.
    const float target = full <= rightEdge - x - promptRoom - kTabFitSlack ? 1.0f : 0.0f;
    ui.tabLabelBlend = StepTabLabelBlend(ui.tabLabelBlend, target, ImGui::GetIO().DeltaTime);
    // Keeps frames coming until the easing has landed; StepTabLabelBlend's snap makes this
    // comparison come true.
    if (ui.tabLabelBlend != target) RequestRedraw();
    // Each tab's width is linear in the blend, so their sum can be blended the same way before any
    // tab is drawn.
    const float tabBarWidth = compact + (full - compact) * ui.tabLabelBlend;

    if (!session.projectPath.empty()) {
        VerticalDivider(dl, origin, x, height, kNameDividerAlpha);
        ImGui::PushFont(TitleFont());
        const float size = ImGui::GetFontSize();
        // With the right edge at 1188, tabs 700 wide, no prompt and x at 150, the name gets 1188 -
        // 700 - 12 - 160 = 316.
        const float room = rightEdge - tabBarWidth - kNameTabGap - promptRoom - (x + kNameGap);
        const std::string name = FitProjectName(ImGui::GetFont(), size, RecentMenuLabel(session.projectPath), room);
        dl->AddText(ImVec2(origin.x + x + kNameGap, origin.y + height / 2 - size / 2),
                    ColorWithAlpha(GetDerivedColors().barText, kNameAlpha), name.c_str());
        // Measured on the shortened name while the title font is still pushed.
        x += kNameGap + ImGui::CalcTextSize(name.c_str()).x + kNameGap;
        ImGui::PopFont();
    }
    // This gap and the one after the name are the two that SavePromptRoom counts.
    x += kNameGap;
    if (prompt) shell.titleDragFrom = DrawSavePrompt(ctx, dl, origin, x, height, session.confirmState);

    StepFrameUpkeep(ctx, ImGui::GetIO().DeltaTime);

    // The left edge of the leftmost tab ends the drag area.
    shell.titleDragTo = DrawTabs(dl, origin, rightEdge, height, fontSize, ui.tabLabelBlend);
    if (hooks.drawCaptionButtons) hooks.drawCaptionButtons(height);
    ImGui::EndChild();
}
