/*
 * Draws two full-window overlays: the launcher card with its recent projects, and the about card.
 * Each dims the display with an ImGui window of its own and returns at once while its flag in
 * UIState is off. The launcher draws the list, clamps the selection to it, then draws the buttons
 * that act on that selection; a project request that is accepted closes the card. A row's hover
 * time is kept between frames for its tooltip. Opening a row can shorten the recent list in
 * mid-frame, so the rows stop there.
 */
#include "app/LauncherOverlay.h"

#include <imgui.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/FrameHelpers.h"
#include "app/MainMenu.h"
#include "app/ProjectCommands.h"
#include "app/ShellState.h"
#include "app/TitleBar.h"
#include "core/FileUtil.h"
#include "core/StatusToast.h"
#include "platform/FileDialogHooks.h"
#include "platform/Images.h"
#include "platform/PlatformHooks.h"
#include "platform/window/ImageTextures.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/Version.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/widgets/CenteredText.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {

constexpr uint32_t kLauncherBlack = 0xFF000000u;
constexpr float kCardWidth = 460.0f;
constexpr float kCardHeight = 470.0f;
constexpr float kLauncherCardRounding = 8.0f;
constexpr float kCardPadX = 36.0f;
constexpr float kCardPadY = 28.0f;
constexpr int kRowIdBase = 8000;
constexpr float kDescriptionTooltipDelay = 0.40f;  // the toolkit has no delayed hover of its own
constexpr float kTooltipWrapFonts = 26.0f;
constexpr float kMissingFileToastSeconds = 3.0f;
constexpr const char* kMissingFileText = "File not found - removed from recent";

constexpr float kAboutWidth = 420.0f;
constexpr float kAboutHeight = 326.0f;
constexpr float kAboutLogoInset = 40.0f;
constexpr float kAboutLogoSize = 78.0f;
constexpr float kAboutLogoRounding = 6.0f;
constexpr float kAboutTitleGap = 16.0f;
constexpr float kAboutTaglineGap = 4.0f;
constexpr float kAboutLinesTop = 142.0f;
constexpr int kAboutFrameArcSegments = 10;
constexpr const char* kAboutTagline = "Sound effects for picture";
constexpr const char* kAboutMotto = "Built around the picture, delivered to the stage.";
constexpr const char* kAboutCredit = "Made by the Tessaloom developers, 2026";

// The row whose description the pointer rests on, and for how long.
struct DescriptionHover {
    int row = -1;
    float seconds = 0.0f;
};
DescriptionHover gDescriptionHover;

void CloseLauncher() {
    // The card being drawn is still finished this frame; DrawLauncherCard looks at launcherShown
    // at its next call.
    UIState& ui = GetUIState();
    ui.launcherShown = false;
    ui.launcherDismissed = true;
}

// A recent entry whose file has gone leaves the list, with the toast.
void DropMissingRecent(int row) {
    std::vector<std::string>& recents = GetProjectSession().recentProjects;
    // A row outside the list is ignored, so the erase below has an entry to remove. References to
    // that entry or later ones are invalid afterwards.
    if (row < 0 || row >= static_cast<int>(recents.size())) return;
    recents.erase(recents.begin() + row);
    GetShellState().recentListChanged = true;
    RequestSavePrefs();
    ShowStatus(kMissingFileText);
    GetStatusToast().seconds = kMissingFileToastSeconds;
}

// Opens the recent row's project, or drops the row when its file is gone.
void OpenRecentRow(ProjectContext& ctx, int row) {
    // The row must be valid here; both callers see to that. A copy is taken because the list may
    // change while the path is in use.
    const std::string path = GetProjectSession().recentProjects[row];
    // The file is checked at opening, not while drawing, so an entry whose file has gone stays
    // listed until someone opens it.
    if (!FileIsReadable(path)) {
        DropMissingRecent(row);
        return;
    }
    if (RequestOpenProject(ctx, path)) CloseLauncher();
}

ImFont* SmallFontOr(ImFont* fallback) {
    ImFont* small = GetFontSet().fontSmall;
    return small ? small : fallback;
}

// Sizes derived from the current fonts once per frame and shared by the rows and buttons. With a
// 20-unit font and no small font, e is 28, small is 17, and a row is 20 + 17 + 9.8 = 46.8 high.
struct LauncherMeasures {
    float font = 0.0f;   // base font size
    float e = 0.0f;      // the card's spacing unit
    float small = 0.0f;  // small font size
    float button = 0.0f; // frame height in the small font
};

// One recent row: selection and hover faces, the separator, date, name and description.
// False when the rows must stop for this frame (the list changed or the launcher closed).
bool DrawRecentRow(ProjectContext& ctx, int row, float width, const LauncherMeasures& m, bool* hovered) {
    UIState& ui = GetUIState();
    const ThemePalette& theme = GetThemePalette();
    // A reference into the list, good until OpenRecentRow runs; that is why the double click is
    // handled last.
    const std::string& path = GetProjectSession().recentProjects[row];
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* body = ImGui::GetFont();
    ImFont* small = SmallFontOr(body);

    ImGui::PushID(row + kRowIdBase);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float height = m.font + m.small + m.e * 0.35f;
    const ImVec2 max(min.x + width, min.y + height);
    // The invisible button takes the input for the whole row, and the faces are painted over it
    // afterwards. A click sets the selection before it is read below, so the highlight shows in
    // the same frame.
    if (ImGui::InvisibleButton("##r", ImVec2(width, height))) ui.launcherSelection = row;
    *hovered = ImGui::IsItemHovered();
    const bool doubleClicked = *hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    ImGui::PopID();

    const bool selected = ui.launcherSelection == row;
    const float rounding = m.e * 0.15f;
    if (selected) {
        dl->AddRectFilled(min, max, ColorWithAlpha(theme.accent, 45), rounding);
        dl->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                    ColorWithAlpha(theme.accent, 220), rounding);
    } else if (*hovered) {
        dl->AddRectFilled(min, max, theme.buttonHovered, rounding);
    }
    // The line above a row is left out for the first row, the selected row and the one under it,
    // where it would touch the highlight: with row 2 selected, rows 2 and 3 have none.
    if (row > 0 && !selected && ui.launcherSelection != row - 1)
        dl->AddRectFilled(ImVec2(min.x + m.e * 0.5f, min.y), ImVec2(max.x - m.e * 0.5f, min.y + 1.0f),
                          ColorWithAlpha(theme.border, 60));

    const float inner = width - m.e;
    const std::string& date = RecentFileDateText(path);
    // Room taken from the name, not from the description, which may run the full inner width. With
    // inner 360 and a date 70 wide, the name is cut to fit 278.
    float dateRoom = 0.0f;
    if (!date.empty()) {
        const float dateWidth = small->CalcTextSizeA(m.small, FLT_MAX, 0.0f, date.c_str()).x;
        dl->AddText(small, m.small, ImVec2(min.x + width - dateWidth - m.e * 0.5f, min.y + (height - m.small) * 0.5f),
                    theme.textDim, date.c_str());
        dateRoom = dateWidth + 12.0f;
    }
    // Centres the two lines and the 0.1 e gap between them. With the sizes 20 and 17 and e 28, the
    // row is 46.8 high and the name starts 3.5 below its top.
    const float top = min.y + (height - m.font - m.small - m.e * 0.1f) * 0.5f;
    const std::string name = FitTextToWidth(body, m.font, RecentMenuLabel(path), inner - dateRoom);
    dl->AddText(body, m.font, ImVec2(min.x + m.e * 0.5f, top), theme.text, name.c_str());

    const std::string& description = ReadProjectDescription(path);
    if (!description.empty()) {
        const std::string shown = FitTextToWidth(small, m.small, description, inner);
        dl->AddText(small, m.small, ImVec2(min.x + m.e * 0.5f, top + m.font + m.e * 0.1f), theme.textDim,
                    shown.c_str());
        // The tooltip is for a description that was cut short. The hover record dates from the
        // last frame, as DrawRecentList updates it after the rows.
        if (*hovered && shown != description && gDescriptionHover.row == row &&
            gDescriptionHover.seconds >= kDescriptionTooltipDelay) {
            WrappedTooltipScope tip(kTooltipWrapFonts);
            ImGui::TextUnformatted(description.c_str());
        }
    }
    // Returns false even when the open request was refused: the list may have changed, so path and
    // description must not be read again.
    if (doubleClicked) {
        OpenRecentRow(ctx, row);
        return false;
    }
    return true;
}

void DrawRecentList(ProjectContext& ctx, const LauncherMeasures& m) {
    const std::vector<std::string>& recents = GetProjectSession().recentProjects;
    const float width = ImGui::GetContentRegionAvail().x;
    if (recents.empty()) {
        gDescriptionHover.row = -1;
        ImGui::Dummy(ImVec2(0.0f, m.e * 0.5f));
        CenteredTextColored(width, "No recent projects", GetThemePalette().textDim);
        return;
    }
    int hoveredRow = -1;
    // The size is read on each pass, and a row that reports a change ends the loop, leaving the
    // remaining rows out of this frame.
    for (int row = 0; row < static_cast<int>(recents.size()); ++row) {
        bool hovered = false;
        const bool more = DrawRecentRow(ctx, row, width, m, &hovered);
        if (hovered) hoveredRow = row;
        if (!more) break;
    }
    // A new row, or none, restarts the time; staying adds the frame time. At 60 frames a second
    // the tooltip's 0.40 s is reached after about 24 more frames on one row.
    if (hoveredRow < 0 || hoveredRow != gDescriptionHover.row) {
        gDescriptionHover.row = hoveredRow;
        gDescriptionHover.seconds = 0.0f;
    } else {
        gDescriptionHover.seconds += ImGui::GetIO().DeltaTime;
    }
}

void DrawLauncherButtons(ProjectContext& ctx, const LauncherMeasures& m) {
    UIState& ui = GetUIState();
    const ThemePalette& theme = GetThemePalette();
    const float contentWidth = kCardWidth - 2.0f * kCardPadX;
    const float gap = m.e * 0.3f;
    // Three buttons and two gaps fill the content width. With e 28: 460 - 72 = 388, less 16.8,
    // leaves about 123.7 each.
    const ImVec2 size((contentWidth - 2.0f * gap) / 3.0f, m.button);
    ImGui::SetCursorPosX(kCardPadX);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, m.e * 0.15f);
    ImGui::PushStyleColor(ImGuiCol_Button, theme.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.buttonHovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme.frameBgActive);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text);

    // Accent colours lie on top of the plain four for the first button; popping four brings the
    // plain ones back for Open and Browse.
    ImGui::PushStyleColor(ImGuiCol_Button, theme.accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.accentBright);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme.accentActive);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textOnAccent);
    const bool create = ImGui::Button("New Project##lnch", size);
    ImGui::PopStyleColor(4);
    if (create && RequestNewProject(ctx)) CloseLauncher();

    const std::vector<std::string>& recents = GetProjectSession().recentProjects;
    const int selection = ui.launcherSelection;
    // The selection is -1 when the list is empty. OpenRecentRow indexes without a check, so the
    // click is tied to this flag as well as the disabled look.
    const bool valid = selection >= 0 && selection < static_cast<int>(recents.size());
    ImGui::SameLine(0.0f, gap);
    ImGui::BeginDisabled(!valid);
    const bool open = ImGui::Button("Open##lnchsel", size);
    ImGui::EndDisabled();
    if (open && valid) OpenRecentRow(ctx, selection);

    ImGui::SameLine(0.0f, gap);
    if (ImGui::Button("Browse\xE2\x80\xA6##lnch", size)) {
        const OpenFileDialogHook& dialog = GetOpenFileDialogHook();
        // With no dialog installed the button does nothing; an empty path, as from a cancelled
        // dialog, leaves the launcher open.
        if (dialog) {
            const std::string path = dialog(kOpenDialogTitle, kProjectDialogExtension);
            if (!path.empty() && RequestOpenProject(ctx, path)) CloseLauncher();
        }
    }
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
}

void DrawStartupCheckbox() {
    const ThemePalette& theme = GetThemePalette();
    Preferences& prefs = GetPreferences();
    ImGui::SetCursorPosX(kCardPadX);
    // One unit of padding makes the box the small font's height plus 2, the figure
    // DrawLauncherCard sets aside for it.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1.0f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, theme.frameBg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, theme.frameBgHovered);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, theme.frameBgActive);
    ImGui::PushStyleColor(ImGuiCol_CheckMark, theme.checkMark);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textDim);
    bool hide = !prefs.showLauncherOnStartup;
    if (ImGui::Checkbox("Don't show on startup", &hide)) {
        prefs.showLauncherOnStartup = !hide;
        RequestSavePrefs();
    }
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
}

// The card's hairline: straight edges and quarter arcs one device pixel wide.
void DrawHairlineFrame(ImDrawList* dl, const ImVec2& min, const ImVec2& max) {
    // One device pixel in toolkit units: 0.5 at scale 2. The path is moved in by half of it, so
    // the stroke stays within the card's edge.
    const float pixel = 1.0f / PixelScaleX();
    const ImVec2 a(min.x + pixel * 0.5f, min.y + pixel * 0.5f);
    const ImVec2 b(max.x - pixel * 0.5f, max.y - pixel * 0.5f);
    const float r = kLauncherCardRounding;
    constexpr float kPi = 3.14159265f;
    // Angles grow clockwise on screen because y points down: top left, top right, bottom right,
    // bottom left. The straight edges arise from joining one arc's end to the next one's start,
    // and the closed flag adds the last.
    dl->PathArcTo(ImVec2(a.x + r, a.y + r), r, kPi, kPi * 1.5f, kAboutFrameArcSegments);
    dl->PathArcTo(ImVec2(b.x - r, a.y + r), r, kPi * 1.5f, kPi * 2.0f, kAboutFrameArcSegments);
    dl->PathArcTo(ImVec2(b.x - r, b.y - r), r, 0.0f, kPi * 0.5f, kAboutFrameArcSegments);
    dl->PathArcTo(ImVec2(a.x + r, b.y - r), r, kPi * 0.5f, kPi, kAboutFrameArcSegments);
    dl->PathStroke(ColorWithAlpha(kHighlightColor, 46), ImDrawFlags_Closed, pixel);
}

// The underlined "Legal information" link; opens the program's legal folder.
void DrawLegalLink(ImDrawList* dl, float width) {
    const uint32_t dim = GetThemePalette().textDim;
    if (!CenteredLink(width, dl, "Legal information", ColorWithAlpha(dim, 140), dim)) return;
    const std::string folder = LegalFolderFor(ProgramFolderUtf8());
    const auto& openPath = GetPlatformHooks().openPath;
    // A click has no effect when the folder is unknown or the platform offers no way to open it.
    if (!folder.empty() && openPath) openPath(folder);
}

void DrawAboutCard() {
    const ThemePalette& theme = GetThemePalette();
    const FontSet& fonts = GetFontSet();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();

    const PlatformWindow::LogoTextures& logos = PlatformWindow::GetLogoTextures();
    if (logos.logo) {
        const ImVec2 min(origin.x + kAboutLogoInset, origin.y + kAboutLogoInset);
        dl->AddImageRounded(logos.logo, min, ImVec2(min.x + kAboutLogoSize, min.y + kAboutLogoSize), ImVec2(0, 0),
                            ImVec2(1, 1), theme.text, kAboutLogoRounding);
    }
    ImFont* title = fonts.fontDisplay ? fonts.fontDisplay : (fonts.fontLarge ? fonts.fontLarge : ImGui::GetFont());
    ImFont* small = SmallFontOr(ImGui::GetFont());
    const float titleSize = fonts.fontDisplay ? kDisplayFontSize : title->FontSize;
    const float textX = origin.x + kAboutLogoInset + kAboutLogoSize + kAboutTitleGap;
    // Centres title, gap and tagline on the logo's height. A 30-unit title and a 14-unit small
    // font take 48 of the 78, so the title starts 15 below the logo's top.
    const float titleTop =
        origin.y + kAboutLogoInset + (kAboutLogoSize - (titleSize + kAboutTaglineGap + small->FontSize)) * 0.5f;
    dl->AddText(title, titleSize, ImVec2(textX, titleTop), theme.text, "Tessaloom");
    dl->AddText(small, small->FontSize, ImVec2(textX, titleTop + titleSize + kAboutTaglineGap), theme.textDim,
                kAboutTagline);

    ImGui::PushFont(small);
    // The logo ends at 40 + 78 = 118, so the centred lines begin 24 below it, whatever the fonts
    // above.
    ImGui::SetCursorPosY(kAboutLinesTop);
    char version[64];
    std::snprintf(version, sizeof version, "Version %s", kRunningVersion);
    CenteredTextColored(kAboutWidth, version, theme.text);
    ImGui::Spacing();
    CenteredTextColored(kAboutWidth, kAboutMotto, theme.textDim);
    for (int i = 0; i < 4; ++i) ImGui::Spacing();
    CenteredTextColored(kAboutWidth, kAboutCredit, theme.textDim);
    ImGui::Spacing();
    DrawLegalLink(dl, kAboutWidth);
    ImGui::PopFont();

    DrawHairlineFrame(dl, origin, ImVec2(origin.x + kAboutWidth, origin.y + kAboutHeight));
}

}  // namespace

// Keeps the selection on an existing row: 4 in a list of 3 becomes 2, and -1 becomes 0 once there
// is a row. An empty list gives -1, which disables Open.
int ClampLauncherSelection(int selection, int count) {
    if (count <= 0) return -1;
    if (selection >= count) return count - 1;
    if (selection < 0) return 0;
    return selection;
}

std::string LegalFolderFor(const std::string& programFolder) {
    if (programFolder.empty()) return std::string();
    const std::string legal = programFolder + "/Legal";
    std::error_code ec;
    // The error-code form does not throw; a missing or unreadable Legal folder falls back to the
    // program folder.
    return std::filesystem::is_directory(legal, ec) ? legal : programFolder;
}

void DrawLauncherCard(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    if (!ui.launcherShown) return;
    const ThemePalette& theme = GetThemePalette();
    const ImVec2 display = ImGui::GetIO().DisplaySize;

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ColorWithAlpha(kLauncherBlack, 128));
    ImGui::Begin("##card_modal", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoMove);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    {
        WidgetSkinScope skin(0);
        const ImVec2 cardMin((display.x - kCardWidth) * 0.5f, (display.y - kCardHeight) * 0.5f);
        const ImVec2 cardMax(cardMin.x + kCardWidth, cardMin.y + kCardHeight);
        DrawCard(ImGui::GetWindowDrawList(), cardMin, cardMax, theme.panelBg, kLauncherCardRounding, false);

        ImGui::SetCursorScreenPos(cardMin);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, kTransparentColor);
        ImGui::PushStyleColor(ImGuiCol_Border, theme.panelBg);
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, kLauncherCardRounding);
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kCardPadX, kCardPadY));
        // ImGui applies WindowPadding to a child that has a border, so the border is asked for and
        // its size set to 0 to keep it from showing.
        ImGui::BeginChild("##card_inner", ImVec2(kCardWidth, kCardHeight), true, ImGuiWindowFlags_NoScrollbar);
        ImGui::PopStyleVar(3);
        ImGui::PopStyleColor(2);

        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) CloseLauncher();

        LauncherMeasures m;
        m.font = ImGui::GetFontSize();
        m.e = m.font * 1.4f;
        ImFont* small = GetFontSet().fontSmall;
        m.small = small ? small->FontSize : m.font * 0.85f;
        m.button = m.small + 2.0f * ImGui::GetStyle().FramePadding.y;
        const float contentWidth = kCardWidth - 2.0f * kCardPadX;

        ImGui::Dummy(ImVec2(0.0f, m.e * 0.5f));
        ImFont* large = GetFontSet().fontLarge;
        if (large) ImGui::PushFont(large);
        CenteredTextColored(kCardWidth, kLogoLabel, theme.text);
        if (large) ImGui::PopFont();
        ImGui::Dummy(ImVec2(0.0f, m.e * 0.7f));

        if (small) ImGui::PushFont(small);
        ImGui::SetCursorPosX(kCardPadX);
        ImGui::PushStyleColor(ImGuiCol_Text, theme.textDim);
        ImGui::TextUnformatted("RECENT");
        ImGui::PopStyleColor();
        if (small) ImGui::PopFont();
        ImGui::Dummy(ImVec2(0.0f, m.e * 0.15f));

        // The well takes what the card leaves above the buttons and the checkbox.
        ImGui::SetCursorPosX(kCardPadX);
        const ImVec2 wellMin = ImGui::GetCursorScreenPos();
        // Sum of what follows the well: gap, buttons, gap, a checkbox of small + 2, a margin and
        // the card's padding. With e 28, small 17 and a button of 23 it is 103.6. Change it along
        // with the items drawn below. The max keeps the height from going negative.
        const float below = m.e * 0.4f + m.button + m.e * 0.3f + m.small + 2.0f + m.e * 0.5f + kCardPadY;
        const float wellHeight = std::max(0.0f, cardMax.y - wellMin.y - below);
        const ImVec2 wellMax(wellMin.x + contentWidth, wellMin.y + wellHeight);
        ImDrawList* cardList = ImGui::GetWindowDrawList();
        // Both start as the well's bounds and are handed to DrawRaisedFace by address; the inset
        // and the list use what it leaves in them.
        ImVec2 innerMin = wellMin, innerMax = wellMax;
        DrawRaisedFace(cardList, wellMin, wellMax, m.e * 0.25f, theme.windowBg, false, &innerMin, &innerMax);
        DrawInsetWell(cardList, innerMin, innerMax, false);

        ImGui::SetCursorScreenPos(innerMin);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, kTransparentColor);
        ImGui::PushStyleColor(ImGuiCol_Border, kTransparentColor);
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, m.e * 0.15f));
        ImGui::BeginChild("##launcher_list", ImVec2(innerMax.x - innerMin.x, innerMax.y - innerMin.y), true,
                          ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar(3);
        ImGui::PopStyleColor(2);
        DrawRecentList(ctx, m);
        ImGui::EndChild();

        ImGui::SetCursorScreenPos(ImVec2(wellMin.x, wellMax.y));
        ImGui::Dummy(ImVec2(0.0f, m.e * 0.4f));
        // Done after the list, which may have lost an entry this frame, and before the buttons,
        // which open the selected row.
        ui.launcherSelection =
            ClampLauncherSelection(ui.launcherSelection, static_cast<int>(GetProjectSession().recentProjects.size()));

        if (small) ImGui::PushFont(small);
        DrawLauncherButtons(ctx, m);
        ImGui::Dummy(ImVec2(0.0f, m.e * 0.3f));
        DrawStartupCheckbox();
        if (small) ImGui::PopFont();

        ImGui::EndChild();
        // The false turns off clipping to the current window, so the test is against the whole
        // card rectangle.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
            !ImGui::IsMouseHoveringRect(cardMin, cardMax, false))
            CloseLauncher();
    }
    ImGui::End();
}

void DrawAboutOverlay() {
    UIState& ui = GetUIState();
    if (!ui.aboutShown) return;
    const ThemePalette& theme = GetThemePalette();
    const ImVec2 display = ImGui::GetIO().DisplaySize;

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ColorWithAlpha(kLauncherBlack, 76));
    ImGui::Begin("##about_overlay", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();

    // Snapped because the hairline is one device pixel wide and would blur if it fell between two.
    const ImVec2 at(SnapToPixels(PixelScaleX(), (display.x - kAboutWidth) * 0.5f),
                    SnapToPixels(PixelScaleY(), (display.y - kAboutHeight) * 0.5f));
    ImGui::SetCursorScreenPos(at);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme.cardBg);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, kLauncherCardRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::BeginChild("##about", ImVec2(kAboutWidth, kAboutHeight), false,
                      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    DrawAboutCard();
    ImGui::EndChild();

    // A click on the card itself closes it as well, as child windows are counted in. The second
    // flag keeps the hover true while a pressed item is active.
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        ui.aboutShown = false;
    ImGui::End();
    ImGui::PopStyleVar();
}
