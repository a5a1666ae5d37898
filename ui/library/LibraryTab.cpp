/*
 * Draws the library panel for one frame: a coverage column, a scrolling list of cards and a
 * footer, or the save-palette screen in place of the first two. DrawLibraryTab serves the requests
 * that buttons left in LibraryTabState, refreshes the display order, band profiles and coverage,
 * and then draws from them. The list shows the running scan, the queued scans and the libraries,
 * each card laid out in screen coordinates between NextCard and EndCard. Library cards report back
 * through one ListPass, so a confirmed removal waits until the loop over the libraries has ended.
 */
#include "ui/library/LibraryTab.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include <imgui.h>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScanPump.h"
#include "library/MissingSources.h"
#include "platform/PlatformHooks.h"
#include "ui/DropHover.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/library/LibraryActions.h"
#include "ui/library/LibraryTabParts.h"
#include "ui/library/LibraryTabState.h"
#include "ui/library/SavePaletteMode.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {

// The panel itself must not scroll, since its parts are placed at fixed offsets; the list inside
// it is a child window with its own scrolling.
constexpr ImGuiWindowFlags kFixedChild = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
constexpr float kInset = 16.0f;
constexpr float kHeadingY = 10.0f;
constexpr float kBodyY = 30.0f;
constexpr float kFooterExtraEm = 0.6f;
constexpr float kCoverageMinWidth = 80.0f;
constexpr float kCoverageShare = 0.22f;
constexpr float kCoverageGapMin = 4.0f;
constexpr float kCoverageGapShare = 0.02f;
constexpr float kCardRounding = 5.0f;
constexpr float kScanCardRounding = 4.0f;
constexpr float kCheckboxOffsetEm = 0.6f;
constexpr float kMenuRoomEm = 1.45f;  // 0.45 e + e, plus kMenuRoomPx
constexpr float kMenuRoomPx = 6.0f;
constexpr float kNameMinWidth = 30.0f;
constexpr float kNameTrimEm = 0.4f;
constexpr float kSuffixRoomEm = 7.0f;
constexpr float kLineGapEm = 0.08f;
constexpr float kPaletteTagGapEm = 0.35f;
constexpr int kInactiveAlpha = 140;
constexpr int kTagActiveAlpha = 200;
constexpr int kTagInactiveAlpha = 105;
// Queued cards push 5000 plus their index as ImGui id, while library cards push their position,
// which keeps the two ranges apart for positions below 5000.
constexpr int kQueueIdBase = 5000;
constexpr float kProgressBarHeight = 3.0f;
constexpr float kEmptyLineGap = 4.0f;
// Offline libraries keep one card colour whatever the theme.
constexpr uint32_t kOfflineCardColor = IM_COL32(48, 36, 26, 255);

// ImGui does not draw the part after ##, but hashes the whole label into the button's id, so a
// change to the visible text changes the id too.
constexpr const char* kAddFolderLabel = "\xEF\x99\x9E Add Folder##libscan";  // U+F65E
constexpr const char* kSavePaletteLabel = "\xEF\x8E\xA5 Save Palette##libsave";  // U+F3A5
constexpr float kSavePaletteGapEm = 0.4f;

// Corners are in screen pixels, and e is the font size at the moment the card was begun. The em
// constants are multiplied by it, so a card scales with the font.
struct CardGeometry {
    ImVec2 min, max;
    float e = 0.0f;
    float middle() const { return (min.y + max.y) * 0.5f; }
};

// fontSmall may be null. The three small-text helpers then fall back to the current font in the
// same way, so a width measured by SmallTextSize still matches what SmallText draws.
float SmallFontSize() {
    ImFont* small = GetFontSet().fontSmall;
    return small ? small->FontSize : ImGui::GetFontSize();
}

ImVec2 SmallTextSize(const std::string& text) {
    ImFont* small = GetFontSet().fontSmall;
    if (!small) return ImGui::CalcTextSize(text.c_str());
    return small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, text.c_str());
}

void SmallText(ImDrawList* dl, const ImVec2& at, uint32_t colour, const std::string& text) {
    ImFont* small = GetFontSet().fontSmall;
    dl->AddText(small ? small : ImGui::GetFont(), SmallFontSize(), at, colour, text.c_str());
}

// A card-sized slot at the cursor; the cursor moves below it and its gap.
CardGeometry NextCard(float width) {
    CardGeometry g;
    g.e = ImGui::GetFontSize();
    g.min = ImGui::GetCursorScreenPos();
    g.max = ImVec2(g.min.x + width, g.min.y + kCardHeightEm * g.e);
    return g;
}

// NextCard only reads the cursor, and the card's controls move it about, so the cursor first
// returns to the card's corner. The Dummy then reserves the card and its gap; ItemSpacing.y is
// taken off because ImGui adds it after every item, and the gap would otherwise grow by that much.
void EndCard(const CardGeometry& g) {
    ImGui::SetCursorScreenPos(g.min);
    ImGui::Dummy(ImVec2(g.max.x - g.min.x, g.max.y - g.min.y + kCardGapEm * g.e - ImGui::GetStyle().ItemSpacing.y));
}

// A disabled, unchecked checkbox at the checkbox place of a card.
void PlaceholderCheckbox(const char* id, const CardGeometry& g) {
    // The padding has to be pushed before GetFrameHeight is read, because the frame height
    // includes it. CheckboxRight pushes the same values, and the two must change together or the
    // content after the box no longer lines up.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
    ImGui::SetCursorScreenPos(ImVec2(g.min.x + kCheckboxOffsetEm * g.e, g.middle() - ImGui::GetFrameHeight() * 0.5f));
    ImGui::BeginDisabled();
    bool off = false;
    ImGui::Checkbox(id, &off);
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
}

// The x at which a card's content starts after the checkbox place. It draws nothing, so an offline
// card, which has "!" instead of a box, gets the same left edge as the others.
float CheckboxRight(const CardGeometry& g) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
    const float box = ImGui::GetFrameHeight();
    ImGui::PopStyleVar();
    return g.min.x + kCheckboxOffsetEm * g.e + box + ImGui::GetStyle().ItemInnerSpacing.x;
}

// The icon button at a card's right end.
bool CardIconButton(const char* id, const CardGeometry& g) {
    // Size and margin equal those of the menu button in DrawLibraryCardMenu, so the buttons of all
    // card kinds stand in one column.
    const float size = g.e + 4.0f;
    ImGui::SetCursorScreenPos(ImVec2(g.max.x - 0.45f * g.e - size, g.middle() - size * 0.5f));
    DimTextButtonStyleScope dim;
    return ClickableIconLabel(id, kGlyphCross, ImVec2(size, size), 0.0f);
}

// Laid out from both ends: checkbox and moving bars from the left, then cancel button, counts and
// progress bar from the right. The folder name gets what is left between them.
void DrawScanCard(ImDrawList* dl, LibraryCollection& c, float width) {
    const ThemePalette& p = GetThemePalette();
    const CardGeometry g = NextCard(width);
    ImGui::PushID("##scancard");
    const float t = static_cast<float>(ImGui::GetTime());
    dl->AddRectFilled(g.min, g.max, p.insetBg, kScanCardRounding);
    // The sine is mapped to 0..1 first, so the border's alpha swings between 40 and 75.
    const int pulse = static_cast<int>(40.0f + 35.0f * (0.5f + 0.5f * std::sin(2.5f * t)));
    dl->AddRect(g.min, g.max, ColorWithAlpha(p.accent, pulse), kScanCardRounding, 0, 1.0f);
    PlaceholderCheckbox("##scen", g);
    const float barsLeft = CheckboxRight(g);
    for (int m = 0; m < 5; ++m) {
        // Two sine waves with weights 0.35 and 0.65 add up to a value in 0..1, so a bar is between
        // 2 and 12 px tall. The m terms shift the phase, which keeps the bars from moving in step.
        const float h = ((0.5f + 0.5f * std::sin(2.21f * m + 6.8f * t)) * 0.35f +
                         (0.5f + 0.5f * std::sin(4.5f * t + 1.3f * m)) * 0.65f) * 10.0f + 2.0f;
        // The tone can pass 1, so only its fraction is kept: for m = 4 and a wave at 0.5 it is
        // 0.25 + 1.0 = 1.25, which wraps to 0.25.
        float tone = 0.5f * (0.5f + 0.5f * std::sin(0.8f * m + 0.9f * t)) + 0.25f * m;
        tone -= std::floor(tone);
        const float x = barsLeft + 6.0f * m;
        dl->AddRectFilled(ImVec2(x, g.middle() + h * 0.5f - h), ImVec2(x + 4.0f, g.middle() + h * 0.5f),
                          ColorWithAlpha(WeightToColor(tone), 180));
    }
    // Cancelling only clears the shared flag. The card is still drawn to its end on this frame,
    // which keeps the id stack and the cursor in order.
    if (CardIconButton("##scancancel", g)) c.scanning.store(false);
    // Reads the rectangle of the last submitted item, so it has to follow the button before any
    // other item is submitted.
    const float cancelLeft = ImGui::GetItemRectMin().x;
    const std::string counts = std::to_string(c.scanDone.load()) + " / " + std::to_string(c.scanTotal.load());
    const ImVec2 countSize = ImGui::CalcTextSize(counts.c_str());
    const float countX = cancelLeft - 6.0f - countSize.x;
    dl->AddText(ImVec2(countX, g.middle() - countSize.y * 0.5f), ColorWithAlpha(p.textSecondary, 100),
                counts.c_str());
    const float barRight = countX - 8.0f, barLeft = barRight - kScanProgressBarWidth;
    const float barTop = g.middle() - kProgressBarHeight * 0.5f;
    dl->AddRectFilled(ImVec2(barLeft, barTop), ImVec2(barRight, barTop + kProgressBarHeight),
                      ColorWithAlpha(p.cardBg, 120), 2.0f);
    float progress = c.scanProgress.load();
    // std::clamp hands a NaN back unchanged, because every comparison with NaN is false; it is
    // therefore turned into 0 before it can reach the bar's width.
    progress = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
    if (progress > 0.0f)
        dl->AddRectFilled(ImVec2(barLeft, barTop), ImVec2(barLeft + kScanProgressBarWidth * progress,
                                                          barTop + kProgressBarHeight),
                          ColorWithAlpha(p.accent, 200), 2.0f);
    const float nameLeft = barsLeft + 6.0f * 5 + 0.4f * g.e;
    const std::string name = CopyScanTexts(c).folderLabel;
    // The max keeps the right edge from falling left of the left one. On a card too narrow for a
    // name the clip area has no width, and the name is hidden instead of running over the progress
    // bar.
    dl->PushClipRect(ImVec2(nameLeft, g.min.y), ImVec2(std::max(nameLeft, barLeft - 6.0f), g.max.y), true);
    dl->AddText(ImVec2(nameLeft, g.middle() - g.e * 0.5f), p.accent, name.c_str());
    dl->PopClipRect();
    ImGui::PopID();
    EndCard(g);
}

// False when an entry was removed: the rest waits for the next frame.
bool DrawQueuedCard(ImDrawList* dl, LibraryCollection& c, size_t index, float width) {
    const ThemePalette& p = GetThemePalette();
    const CardGeometry g = NextCard(width);
    ImGui::PushID(kQueueIdBase + static_cast<int>(index));
    dl->AddRectFilled(g.min, g.max, p.panelBg, kScanCardRounding);
    dl->AddRect(g.min, g.max, ColorWithAlpha(p.textSecondary, 30), kScanCardRounding, 0, 1.0f);
    PlaceholderCheckbox("##qchk", g);
    const float barsLeft = CheckboxRight(g);
    for (int m = 0; m < 5; ++m) {
        const float x = barsLeft + 6.0f * m;
        dl->AddRectFilled(ImVec2(x, g.middle() - 1.5f), ImVec2(x + 4.0f, g.middle() + 1.5f),
                          ColorWithAlpha(p.textSecondary, 50));
    }
    // The press is only noted here. The removal comes after PopID and EndCard, so the label is
    // read while the index is still valid and the ImGui stacks are balanced on every path.
    bool removed = false;
    {
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColorWithAlpha(p.textSecondary, 128));
        ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(p.accent, 179));
        removed = CardIconButton("##qrm", g);
        ImGui::PopStyleColor(2);
    }
    const float removeLeft = ImGui::GetItemRectMin().x;
    const char* queued = "queued";
    const ImVec2 queuedSize = ImGui::CalcTextSize(queued);
    const float queuedX = removeLeft - 6.0f - queuedSize.x;
    dl->AddText(ImVec2(queuedX, g.middle() - queuedSize.y * 0.5f), ColorWithAlpha(p.textSecondary, 70), queued);
    const float nameLeft = barsLeft + 6.0f * 5 + 0.4f * g.e;
    // The loop in DrawLibraryTab runs over scanQueue, while the names are in a second list. An
    // index past the end of that list gives an empty label.
    const std::string label = index < c.scanQueueLabels.size() ? c.scanQueueLabels[index] : std::string();
    dl->PushClipRect(ImVec2(nameLeft, g.min.y), ImVec2(std::max(nameLeft, queuedX - 6.0f), g.max.y), true);
    dl->AddText(ImVec2(nameLeft, g.middle() - g.e * 0.5f), ColorWithAlpha(p.textSecondary, 120), label.c_str());
    dl->PopClipRect();
    ImGui::PopID();
    EndCard(g);
    if (removed) RemoveQueuedLibraryScan(c, index);
    // After a removal the later entries no longer match the indices the caller counts with, so it
    // has to stop its loop on false.
    return !removed;
}

// One ListPass is shared by all library cards of a frame. Each card may set anyPopupOpen or
// removeScheduled, and DrawLibraryTab acts on them after the last card; -1 means that nothing is
// to be removed.
struct ListPass {
    ImVec2 clipMin, clipMax;  // the list's visible area
    bool anyPopupOpen = false;
    int removeScheduled = -1;
};

void DrawLibraryCard(ImDrawList* dl, LibraryTabState& st, LibraryCollection& c, ProjectModel* model, int position,
                     float width, ListPass& pass) {
    const ThemePalette& p = GetThemePalette();
    SFXLibrary& lib = c.libraries[position];
    const CardGeometry g = NextCard(width);
    const float e = g.e;
    // The id is the library's position, not its place on screen, so an open menu stays with its
    // library when the display order changes. It must be pushed before the popup test below,
    // because the popup's id is built from it.
    ImGui::PushID(position);
    // A card scrolled out of sight keeps its place; its menu and rename field
    // are still drawn while open, so they can end.
    if (!ImGui::IsRectVisible(g.min, g.max) && st.renameIndex != position && !ImGui::IsPopupOpen("##libctx")) {
        ImGui::PopID();
        EndCard(g);
        return;
    }
    const bool selected = st.selection.count(position) != 0;
    DrawCard(dl, g.min, g.max, lib.folderMissing ? kOfflineCardColor : p.cardBg, kCardRounding, selected);
    const bool active = lib.enabled && !lib.folderMissing;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The hover area is the card cut to the visible list, so the part scrolled under an edge does
    // not react. A card from y 90 to 130 in a list that starts at 100 answers from 100 up to, but
    // not including, 130.
    const ImVec2 hoverMin(std::max(g.min.x, pass.clipMin.x), std::max(g.min.y, pass.clipMin.y));
    const ImVec2 hoverMax(std::min(g.max.x, pass.clipMax.x), std::min(g.max.y, pass.clipMax.y));
    const bool cardHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                             mouse.x >= hoverMin.x && mouse.x < hoverMax.x && mouse.y >= hoverMin.y &&
                             mouse.y < hoverMax.y;

    // The checkbox place: "!" for an offline library.
    if (lib.folderMissing) {
        const ImVec2 bang = ImGui::CalcTextSize("!");
        dl->AddText(ImVec2(g.min.x + kCheckboxOffsetEm * e + 2.0f, g.middle() - bang.y * 0.5f), p.warning, "!");
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
        ImGui::SetCursorScreenPos(ImVec2(g.min.x + kCheckboxOffsetEm * e, g.middle() - ImGui::GetFrameHeight() * 0.5f));
        // The box edits a copy. On a change the library takes the new value first, and then the
        // selection is given the same one.
        bool on = lib.enabled;
        if (ImGui::Checkbox("##en", &on)) {
            lib.enabled = on;
            ApplyInProjectToSelection(st, c.libraries, position, on);
        }
        ImGui::PopStyleVar();
    }
    const float profileLeft = CheckboxRight(g);
    // A position without a profile entry just gets no bars; the space for them stays reserved, so
    // the names still line up.
    if (static_cast<size_t>(position) < st.profiles.size())
        DrawBandProfile(dl, st.profiles[position].shares, profileLeft, g.middle(), active);
    // From here the name's room is whatever lies between this edge and the file count, so the
    // count has to be fitted and placed before the name's width is known.
    const float nameLeft = profileLeft + kProfileWidthEm * e + kProfileWidthPx;

    // The file count, right-aligned before the menu button's room.
    const float countRight = g.max.x - (kMenuRoomEm * e + kMenuRoomPx);
    const int64_t files = static_cast<int64_t>(lib.files.size());
    const std::string count = FitCardFileCount(files, countRight - nameLeft, e);
    // With a 16 px font the count ends 29.2 px before the card's edge and the menu button starts
    // at 27.2, which leaves 2 px between them.
    const ImVec2 countSize = SmallTextSize(count);
    const float countLeft = countRight - countSize.x;
    SmallText(dl, ImVec2(countLeft, g.middle() - countSize.y * 0.5f),
              active ? p.text : ColorWithAlpha(p.textSecondary, kInactiveAlpha), count);
    // IsMouseHoveringRect looks only at the mouse and the clip area, not at what lies on top, so
    // an open popup has to be ruled out separately or the tooltip would show through it.
    if (!lib.summaryLayouts.empty() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
        ImGui::IsMouseHoveringRect(ImVec2(countLeft, g.min.y), ImVec2(countRight, g.max.y))) {
        WrappedTooltip(lib.summaryLayouts.c_str());
    }

    // Name and words lines, centred together.
    const float nameWidth = std::max(kNameMinWidth, countLeft - nameLeft - kNameTrimEm * e);
    const bool words = !lib.summaryWords.empty();
    // With a 16 px font and a 13 px small font the block is 16 + 1.28 + 13 = 30.28 px high, so the
    // name starts 15.14 px above the middle. Without words the name is centred alone.
    const float blockHeight = e + (words ? kLineGapEm * e + SmallFontSize() : 0.0f);
    const float nameTop = g.middle() - blockHeight * 0.5f;
    if (st.renameIndex == position) {
        // An input field draws its text below its top edge by the frame padding, so it is raised
        // by that amount and the text being edited stays at the height of the plain name.
        DrawLibraryRenameField(st, c, model, ImVec2(nameLeft, nameTop - ImGui::GetStyle().FramePadding.y),
                               nameWidth);
    } else {
        const uint32_t nameColour = lib.folderMissing ? p.warning
                                    : active          ? p.text
                                                      : ColorWithAlpha(p.textSecondary, kInactiveAlpha);
        const std::string name = EllipsizeToWidth(lib.name, nameWidth);
        dl->PushClipRect(g.min, g.max, true);
        dl->AddText(ImVec2(nameLeft, nameTop), nameColour, name.c_str());
        if (lib.savedPalette) {
            // The tag follows the name as drawn, after any shortening, and appears only if it fits
            // whole in the name's width. A long name therefore pushes it out instead of letting it
            // run into the count.
            const float tagLeft = nameLeft + ImGui::CalcTextSize(name.c_str()).x + kPaletteTagGapEm * e;
            const char* tag = "PALETTE";
            if (tagLeft + SmallTextSize(tag).x <= nameLeft + nameWidth)
                SmallText(dl, ImVec2(tagLeft, nameTop + (e - SmallFontSize()) * 0.5f),
                          ColorWithAlpha(p.violetLight, active ? kTagActiveAlpha : kTagInactiveAlpha), tag);
        }
        dl->PopClipRect();
    }
    if (words) {
        ImFont* small = GetFontSet().fontSmall;
        // The line is fitted with the small font it will be drawn in; measuring with the larger
        // current font would cut it too early.
        const std::string line = small ? FitTextToWidth(small, small->FontSize, lib.summaryWords, nameWidth)
                                       : EllipsizeToWidth(lib.summaryWords, nameWidth);
        SmallText(dl, ImVec2(nameLeft, nameTop + e + kLineGapEm * e),
                  ColorWithAlpha(p.textSecondary, active ? 255 : kInactiveAlpha), line);
    }

    // Drawn before the click test below, so that ImGui already knows the menu button when it is
    // asked whether an item is hovered or active.
    if (DrawLibraryCardMenu(st, c, model, position, g.min, g.max, cardHovered, &pass.removeScheduled))
        pass.anyPopupOpen = true;

    // A click on the card itself, not on one of its controls, selects.
    if (cardHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsAnyItemHovered() &&
        !ImGui::IsAnyItemActive()) {
        // Shift is tested first and wins over Super. The range runs over displayOrder, so it
        // follows the cards as they appear on screen and not their positions in the collection.
        const ImGuiIO& io = ImGui::GetIO();
        if (io.KeyShift)
            SelectLibraryRange(st, position, st.displayOrder);
        else if (io.KeySuper)
            ToggleLibrarySelection(st, position);
        else
            SelectOnlyLibrary(st, position);
    }
    ImGui::PopID();
    EndCard(g);
}

void DrawEmptyState(float listHeight) {
    const ThemePalette& p = GetThemePalette();
    const char* lines[] = {"No palettes yet.", "Drop a folder here, or use Scan Folder,", "to index your sounds."};
    ImFont* first = GetFontSet().fontEmphasis ? GetFontSet().fontEmphasis : ImGui::GetFont();
    // The sizes serve both to centre the block and to step down the lines. With 20, 16 and 16 px
    // the block is 60 px high with its two gaps, so in a list of 300 px it starts 120 px down; in
    // a list that is too short it starts at the top.
    const float heights[] = {first->FontSize, ImGui::GetFontSize(), ImGui::GetFontSize()};
    const float block = heights[0] + heights[1] + heights[2] + 2 * kEmptyLineGap;
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    float y = origin.y + std::max(0.0f, (listHeight - block) * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < 3; ++i) {
        ImFont* font = i == 0 ? first : ImGui::GetFont();
        const float size = heights[i];
        const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, lines[i]).x;
        dl->AddText(font, size, ImVec2(origin.x + (width - w) * 0.5f, y), i == 0 ? p.accent : p.textSecondary,
                    lines[i]);
        y += size + kEmptyLineGap;
    }
}

// Called in both modes with the same height, so the dividing line stays in place when the
// save-palette screen replaces the list.
void DrawFooter(ImDrawList* dl, LibraryTabState& st, const LibraryCollection& c, const ProjectModel* model,
                const ImVec2& panelMin, float panelWidth, float panelHeight, float footerHeight) {
    const ThemePalette& p = GetThemePalette();
    const float top = panelMin.y + panelHeight - footerHeight;
    dl->AddLine(ImVec2(panelMin.x + kInset, top), ImVec2(panelMin.x + panelWidth - kInset, top),
                ColorWithAlpha(p.textSecondary, 30), 1.0f);
    if (st.paletteMode) {
        DrawSavePaletteFooter(dl, st, ImVec2(panelMin.x + kInset, top), footerHeight);
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(panelMin.x + kInset, top + (footerHeight - ImGui::GetFrameHeight()) * 0.5f));
    ButtonStyleScope style;
    // Read once into a local, because the flag can change between the two uses; BeginDisabled and
    // EndDisabled would then no longer pair up.
    const bool scanning = c.scanning.load();
    if (scanning) ImGui::BeginDisabled();
    // The press only leaves a request. ServeAddFolder opens the picker on a later frame, outside
    // the footer's style scope and before the list is drawn.
    if (ImGui::Button(kAddFolderLabel)) st.addFolderRequested = true;
    if (scanning) ImGui::EndDisabled();
    ImGui::SameLine(0.0f, kSavePaletteGapEm * ImGui::GetFontSize());
    bool hasLayers = false;
    if (model) {
        // The lock covers just the look at the blocks and is released before the button is drawn.
        // Without a model the button stays disabled.
        std::lock_guard<std::recursive_mutex> lock(model->blocksMutex);
        hasLayers = !model->blocks.empty();
    }
    ImGui::BeginDisabled(!hasLayers);
    if (ImGui::Button(kSavePaletteLabel)) st.savePaletteRequested = true;
    ImGui::EndDisabled();
}

// The folder picker answers an Add Folder pressed on the last frame.
void ServeAddFolder(LibraryTabState& st, LibraryCollection& c) {
    if (!st.addFolderRequested) return;
    // Cleared before the picker runs, so one press asks once, and a press on a platform without a
    // picker is dropped instead of waiting.
    st.addFolderRequested = false;
    const PlatformHooks& hooks = GetPlatformHooks();
    if (!hooks.pickFolder) return;
    AddLibraryFolder(c, hooks.pickFolder());
}

}  // namespace

// Takes the first form only if it leaves the name at least 7 em. With a 16 px font that is 112 px:
// a 60 px text in 200 px leaves 140 and stays, but in 150 px it leaves 90 and the other form is
// used.
std::string FitCardFileCount(int64_t count, float room, float fontSize) {
    std::string text = CardFileCountText(count, true);
    if (room - SmallTextSize(text).x < kSuffixRoomEm * fontSize) text = CardFileCountText(count, false);
    return text;
}

void DrawLibraryTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout) {
    (void)drawList;
    const ThemePalette& p = GetThemePalette();
    LibraryTabState& st = GetLibraryTabState();
    // May be null. The panel's background is then drawn without list or footer, and the child
    // window and font are still closed at the end.
    LibraryCollection* collection = GetLibraryTabCollection();
    ProjectModel* model = (&ctx.model);
    WidgetSkinScope skin(0);
    ImFont* body = GetFontSet().fontBody;
    // The font is pushed before anything is measured, as the frame height, the em sizes and so the
    // whole layout depend on it. The matching pop tests the same local pointer.
    if (body) ImGui::PushFont(body);
    const float panelWidth = layout.panelWidth, panelHeight = layout.videoHeight;
    ImGui::BeginChild("##library_panel", ImVec2(panelWidth, panelHeight), false, kFixedChild);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 panelMin = ImGui::GetWindowPos();
    const ImVec2 panelMax(panelMin.x + panelWidth, panelMin.y + panelHeight);
    dl->AddRectFilled(panelMin, panelMax, p.panelBg);
    if (GetDropHover().hasFolder && !st.paletteMode) DrawFocusRing(dl, panelMin, panelMax, true);
    if (collection && st.paletteMode) {
        const float footer = ImGui::GetFrameHeight() + kFooterExtraEm * ImGui::GetFontSize();
        DrawSavePaletteMode(st, *collection, dl, panelMin, panelWidth - 2 * kInset, panelHeight - footer);
        DrawFooter(dl, st, *collection, model, panelMin, panelWidth, panelHeight, footer);
    } else if (collection) {
        LibraryCollection& c = *collection;
        // The list may have become shorter since the rename began; an index past its end would
        // match no card, so the rename is dropped.
        if (st.renameIndex >= static_cast<int>(c.libraries.size())) st.renameIndex = -1;
        const float e = ImGui::GetFontSize();
        const float w = panelWidth - 2 * kInset;
        dl->AddText(ImVec2(panelMin.x + kInset, panelMin.y + kHeadingY), p.accent, "LIBRARY");
        ImGui::SetCursorPos(ImVec2(kInset, kBodyY));
        // Requests are served before the three updates, so that order, profiles and coverage are
        // worked out from the libraries as they stand afterwards.
        ServeAddFolder(st, c);
        ServeSavePaletteRequest(st, model);

        UpdateDisplayOrder(st, c.libraries);
        UpdateBandProfiles(st, c.libraries);
        UpdateCoverage(st, c.libraries);
        const float footer = ImGui::GetFrameHeight() + kFooterExtraEm * e;
        // A panel of 400 px leaves w = 368 inside the insets: the column gets 80.96, the gap 7.36
        // and the list the remaining 279.68. In narrower panels the minimums of 80 and 4 take
        // over.
        const float q = std::max(kCoverageMinWidth, kCoverageShare * w);
        const float gap = std::max(kCoverageGapMin, kCoverageGapShare * w);
        DrawCoverageColumn(dl, st, !c.libraries.empty(), q, kBodyY, panelHeight, footer);

        // Kept in a local so that BeginDisabled and EndDisabled see the same answer even if the
        // export ends while the list is being drawn.
        const bool exporting = IsExportRunning();
        ImGui::SetCursorPos(ImVec2(kInset + q + gap, kHeadingY));
        const float listWidth = w - q - gap, listHeight = panelHeight - kHeadingY - footer;
        if (exporting) ImGui::BeginDisabled();
        // The height is kept at 1 or more because ImGui reads a child size of zero or less as
        // measured from the space that remains, which would let the list cover the footer.
        ImGui::BeginChild("##libscroll", ImVec2(listWidth, std::max(1.0f, listHeight)), false);
        ListPass pass;
        pass.clipMin = ImGui::GetWindowPos();
        pass.clipMax = ImVec2(pass.clipMin.x + ImGui::GetWindowWidth(), pass.clipMin.y + ImGui::GetWindowHeight());
        ImDrawList* listDl = ImGui::GetWindowDrawList();
        DrawMissingSourcesSection(st);
        const bool anyMissing = !GetMissingSources().missingSources.empty();
        // Read inside the child window and after the missing-sources section, so a vertical
        // scrollbar is already taken off the width.
        const float cardWidth = ImGui::GetContentRegionAvail().x;
        if (!c.libraries.empty() || c.scanning.load() || anyMissing) {
            if (c.scanning.load()) DrawScanCard(listDl, c, cardWidth);
            for (size_t i = 0; i < c.scanQueue.size(); ++i)
                if (!DrawQueuedCard(listDl, c, i, cardWidth)) break;
            for (int32_t position : st.displayOrder)
                if (static_cast<size_t>(position) < c.libraries.size())
                    DrawLibraryCard(listDl, st, c, model, position, cardWidth, pass);
            // With no card menu drawn on this frame, a removal that was begun but not confirmed is
            // forgotten, and the next menu starts again at Remove.
            if (!pass.anyPopupOpen) st.pendingRemoveConfirm = -1;
            // Removing a library shifts the positions after it, so it waits until the loop over
            // displayOrder and the references into c.libraries are done with.
            if (pass.removeScheduled >= 0) RemoveLibraryFromTab(st, c, pass.removeScheduled);
        } else {
            DrawEmptyState(listHeight);
        }
        ImGui::EndChild();
        if (exporting) ImGui::EndDisabled();
        // Drawn after the list's EndChild, so its buttons belong to the panel and do not scroll
        // with the cards.
        DrawFooter(dl, st, c, model, panelMin, panelWidth, panelHeight, footer);
    }
    ImGui::EndChild();
    if (body) ImGui::PopFont();
}
