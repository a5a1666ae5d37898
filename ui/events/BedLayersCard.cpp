/*
 * Draws the card that lists an event's pinned files as rows and turns clicks, menu choices and
 * drags on them into project edits, plus a separate button that adds a file. A single static state
 * outlives the frames: the drag in progress and a cache of per-row results, which is dropped
 * whenever the event or its file lists change. Each draw first checks that cache, then lays out
 * the rows, then settles a drag, and last runs a pending removal or replacement. Edits pass the
 * busy gate first, and their results are handed to ApplyEditResult.
 */
#include "ui/events/BedLayersCard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "core/Hash.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "library/AudioFileInfo.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryCollection.h"
#include "library/SourceIndex.h"
#include "library/WeightPercentile.h"
#include "platform/FileDialogHooks.h"
#include "platform/PlatformHooks.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/DropHover.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
// Seconds before a row's missing state is looked up again, so that drawing does not query the disk
// for each row on every frame.
constexpr double kRecheckSeconds = 2.0;
constexpr float kDragThreshold = 4.0f;
constexpr float kListInset = 6.0f;
constexpr float kCardRounding = 4.0f;
constexpr float kPanelShade = 0.78f;
// Width of each of the three columns at the right edge, as a share of the frame height.
constexpr float kIndicatorShare = 0.85f;
constexpr float kSwatchShare = 0.34f;
constexpr float kNameGap = 6.0f;
constexpr float kRowTooltipWrapEm = 26.0f;
// Must stay above kCutStep: the cut subtracts that step from an unsigned size, which would wrap
// round on a shorter name.
constexpr size_t kMinCutBytes = 7;
constexpr size_t kCutStep = 4;
constexpr const char* kAddGlyph = "\uF65E";
// A control character that ordinary paths do not contain, so id and path cannot run together into
// another row's key.
constexpr char kKeyJoin = 31;

// Two independent caches for one row: the missing flag with the time it was checked, and the
// shortened name with the width, font and size it was fitted for. The negative defaults mark both
// as not yet computed.
struct RowStatus {
    double checked = -1.0;
    bool missing = false;
    std::string name;
    float nameWidth = 0.0f, nameHeight = 0.0f;
    float fitWidth = -1.0f;
    const ImFont* font = nullptr;
    float fontSize = 0.0f;
};

// Both drag fields are -1 when nothing is held. The event index is kept beside the row so that a
// drag begun on one event is not taken up by another event's list.
struct BedCardState {
    int dragRow = -1, dragEvent = -1;
    std::unordered_map<std::string, RowStatus> rows;
    uint64_t key = 0;
};
BedCardState& Card() {
    static BedCardState state;
    return state;
}

// Creates the entry on first use. Rows with the same id and path share one entry. The reference
// stays valid while other rows are added, but not after the cache is cleared.
RowStatus& Row(const std::string& path, const std::string& fileId) {
    return Card().rows[fileId + kKeyJoin + path];
}

// Each string's hash is folded into the running value and multiplied, so the order of files counts
// as well as their names. Weights and loop flags are left out because the draw reads them afresh
// each frame.
uint64_t CardKey(const SyncEvent& e, int idx) {
    uint64_t h = static_cast<uint64_t>(idx + 1) ^ kFnv1aOffsetBasis;
    const auto mix = [&h](const std::string& s) {
        h = (HashBytesFnv1a(kFnv1aOffsetBasis, s.data(), s.size()) ^ h) * kFnv1aPrime;
    };
    for (const std::string& s : e.pinnedFiles) mix(s);
    for (const std::string& s : e.pinnedFileIds) mix(s);
    return h;
}

const char* ChannelName(int channels) {
    switch (channels) {
        case 0: return "?";
        case 1: return "mono";
        case 2: return "stereo";
        case 4: return "quad";
        case 6: return "5.1";
        case 8: return "7.1";
        default: return "multi";
    }
}

// The left button's press has moved the mouse 4 px or more (also on the release frame).
bool MovedPastThreshold() {
    // Compares squares, as ImGui stores the distance: a 4 px move is 16. It holds the furthest
    // distance since the press, so moving back to the start does not undo a drag.
    return ImGui::GetIO().MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] >= kDragThreshold * kDragThreshold;
}

float MeasureText(const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; }

void RowTooltip(const SyncEvent& e, int i, const std::string& name, bool missing) {
    const ThemePalette& p = GetThemePalette();
    WrappedTooltipScope tip(kRowTooltipWrapEm);
    ImGui::TextUnformatted(name.c_str());
    if (missing) {
        ImGui::PushStyleColor(ImGuiCol_Text, p.dangerText);
        ImGui::TextUnformatted("Missing");
        ImGui::PopStyleColor();
    } else {
        const std::string& path = e.pinnedFiles[static_cast<size_t>(i)];
        AudioFileInfo info;
        const bool known = GetAudioFileInfo(path, &info);
        // The rate test avoids a division by zero. For example, 132300 frames at 44100 Hz show as
        // 3.0s, and an unreadable file shows as 0.0s.
        const float seconds =
            known && info.sampleRate >= 1 ? static_cast<float>(static_cast<double>(info.frames) / info.sampleRate) : 0.0f;
        const LibraryFile* record = FindLibraryFile(GetLibraryCollection(), path);
        // The library's description wins; without one the channel layout is shown, where 0
        // channels gives "?".
        const std::string what = record && !record->description.empty() ? record->description
                                                                        : ChannelName(known ? info.channels : 0);
        // The loop list may be shorter than the file list; a row beyond its end counts as not
        // looping.
        const bool loops = static_cast<size_t>(i) < e.bedLayerLoop.size() && e.bedLayerLoop[static_cast<size_t>(i)];
        ImGui::PushStyleColor(ImGuiCol_Text, p.textDim);
        ImGui::Text("%s, %.1fs%s", what.c_str(), seconds, loops ? ", loop" : "");
        ImGui::PopStyleColor();
    }
}
}  // namespace

// Answers from the cache until two seconds have passed on the caller's clock. A row with an id is
// missing when the id resolves to no path, whatever its stored path says; a row without one is
// tested on disk.
bool BedRowMissing(const std::string& path, const std::string& fileId, double now) {
    RowStatus& row = Row(path, fileId);
    if (row.checked < 0.0 || now - row.checked >= kRecheckSeconds) {
        row.checked = now;
        if (!fileId.empty()) {
            row.missing = ResolveFilePath(fileId).empty();
        } else {
            // The error_code overload does not throw on a file system error; it returns false, so
            // an unreadable location counts as missing.
            std::error_code ec;
            row.missing = !std::filesystem::exists(path, ec);
        }
    }
    return row.missing;
}

// Resets the key along with the rows, but leaves a drag in progress alone.
void ClearBedRowCache() {
    Card().rows.clear();
    Card().key = 0;
}

// Cuts four bytes at a time and measures again with the ellipsis added. It stops once the name
// fits or fewer than seven bytes remain, so the result can still be wider than asked: a ten-byte
// name is cut once, to six at most. A null measure falls back to the current ImGui font.
std::string FitBedLayerName(const std::string& name, float width, float (*measure)(const std::string&)) {
    if (!measure) measure = MeasureText;
    std::string text = name;
    std::string base = name;
    while (measure(text) > width && base.size() >= kMinCutBytes) {
        base = CutUtf8(base, base.size() - kCutStep);
        text = base + kEllipsis;
    }
    return text;
}

void DrawBedLayersCard(ProjectContext& ctx, SyncEvent& e, int idx, ImDrawList* dl, const ImVec2& pos, const ImVec2& size) {
    const ProjectModel& model = ctx.model;
    const ThemePalette& p = GetThemePalette();
    BedCardState& card = Card();
    const uint64_t key = CardKey(e, idx);
    // Runs before any row is looked up, since clearing later would leave the loop holding a
    // dangling row reference.
    if (key != card.key) {
        card.rows.clear();
        card.key = key;
    }
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    ImVec2 faceMin, faceMax;
    DrawRaisedFace(dl, pos, end, kCardRounding, ScaleColorRGB(p.panelBg, kPanelShade), false, &faceMin, &faceMax);
    DrawInsetWell(dl, faceMin, faceMax, false);

    const float fh = ImGui::GetFrameHeight();
    // Row pitch, with a 3 px gap below each row. At a frame height of 20, row 2 starts 46 px down.
    const float rh = fh + 3.0f;
    const ImVec2 listPos(faceMin.x + kListInset, faceMin.y + kListInset);
    const ImVec2 listSize(std::max(faceMax.x - faceMin.x - 2.0f * kListInset, 1.0f),
                          std::max(faceMax.y - faceMin.y - 2.0f * kListInset, 1.0f));
    ImGui::SetCursorScreenPos(listPos);
    ImGui::BeginChild("##bedfiles", listSize, false, ImGuiWindowFlags_NoBackground);
    ImDrawList* ldl = ImGui::GetWindowDrawList();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float c = kIndicatorShare * fh;
    // Columns are counted back from the right edge. With 200 px available and a frame height of
    // 20, c is 17 and the columns start at 183, 166 and 149.
    const float menuX = avail - c, loopX = avail - 2.0f * c, missingX = avail - 3.0f * c;
    const float sw = std::round(kSwatchShare * fh);
    const float o = std::floor((fh - sw) * 0.5f);
    const float nameX = o + sw + kNameGap;
    // Lets the hover test keep working while a pressed row is the active item.
    const bool listHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const double now = ImGui::GetTime();
    const int count = static_cast<int>(e.pinnedFiles.size());
    // Held back until after the list is closed: removing a row inside the loop would leave count
    // and the indices pointing past the shortened lists.
    int removeRow = -1, replaceRow = -1;
    // The cursor position already includes scrolling, while the window position does not. Rows are
    // therefore placed from origin, and the drag code has to subtract the scroll itself.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 listTop = ImGui::GetWindowPos();
    const float scroll = ImGui::GetScrollY();

    for (int i = 0; i < count; ++i) {
        ImGui::PushID(i);
        const std::string& path = e.pinnedFiles[static_cast<size_t>(i)];
        const std::string id = static_cast<size_t>(i) < e.pinnedFileIds.size() ? e.pinnedFileIds[static_cast<size_t>(i)] : "";
        const bool missing = BedRowMissing(path, id, now);
        RowStatus& row = Row(path, id);
        const bool dragged = card.dragEvent == idx && card.dragRow == i;
        const ImVec2 rowMin(origin.x, origin.y + static_cast<float>(i) * rh);
        if (!dragged && listHovered &&
            ImGui::IsMouseHoveringRect(rowMin, ImVec2(rowMin.x + avail, rowMin.y + fh), false))
            ldl->AddRectFilled(rowMin, ImVec2(rowMin.x + avail, rowMin.y + fh), ColorWithAlpha(p.text, 14), 3.0f);

        // A row without a stored weight gets -1, which selects the neutral swatch instead of a
        // percentile colour.
        const float weight =
            static_cast<size_t>(i) < e.bedLayerWeight.size() ? e.bedLayerWeight[static_cast<size_t>(i)] : -1.0f;
        uint32_t swatch = weight >= 0.0f ? ColorWithAlpha(WeightToColor(WeightPercentile(GetLibraryCollection(), weight)), 255)
                                         : ColorWithAlpha(p.neutralMid, 200);
        if (dragged) swatch = ColorWithAlpha(swatch, 80);
        const float sx = PixelScaleX();
        const ImVec2 s0(SnapToPixel(rowMin.x + o, sx), SnapToPixel(rowMin.y + o, sx));
        ldl->AddRectFilled(s0, ImVec2(s0.x + sw, s0.y + sw), swatch, 2.0f);

        // A missing row gives up one more column for its mark. In the 200 px example nameX is 19,
        // leaving 126 px when missing and 143 px otherwise; the changed width also triggers a new
        // fit below.
        const float nameRoom = (missing ? missingX : loopX) - nameX - 4.0f;
        const std::string fileName = FileNameFromPath(path);
        // Fitting may measure the text several times, so it is repeated only when the width or
        // font differs from the last fit.
        if (row.fitWidth != nameRoom || row.font != ImGui::GetFont() || row.fontSize != ImGui::GetFontSize()) {
            row.name = FitBedLayerName(fileName, nameRoom);
            const ImVec2 ts = ImGui::CalcTextSize(row.name.c_str());
            row.nameWidth = ts.x;
            row.nameHeight = ts.y;
            row.fitWidth = nameRoom;
            row.font = ImGui::GetFont();
            row.fontSize = ImGui::GetFontSize();
        }
        const uint32_t nameColour = missing ? ColorWithAlpha(p.textDim, 200) : dragged ? ColorWithAlpha(p.text, 90) : p.text;
        ldl->AddText(ImVec2(rowMin.x + nameX, rowMin.y + (fh - row.nameHeight) * 0.5f), nameColour, row.name.c_str());

        ImGui::SetCursorScreenPos(rowMin);
        // The minimum width leaves something to grab when the card is too narrow for a name.
        ImGui::InvisibleButton("##bedcard", ImVec2(std::max(20.0f, nameX + nameRoom), fh));
        if (ImGui::IsItemHovered() && card.dragRow < 0) RowTooltip(e, i, fileName, missing);
        // A press only marks the row as a candidate; it becomes a drag once the mouse passes the
        // threshold.
        if (ImGui::IsItemActivated()) {
            card.dragRow = i;
            card.dragEvent = idx;
        }
        // A plain click ends here. After a real move the row is kept, because the reordering step
        // below still needs it on this same release frame.
        if (ImGui::IsItemDeactivated() && card.dragRow == i && !MovedPastThreshold()) {
            card.dragRow = -1;
            card.dragEvent = -1;
        }

        const bool loops = static_cast<size_t>(i) < e.bedLayerLoop.size() && e.bedLayerLoop[static_cast<size_t>(i)];
        const float glyphY = rowMin.y + (fh - ImGui::GetFontSize()) * 0.5f;
        if (loops) {
            const float w = ImGui::CalcTextSize("\uF021").x;
            ldl->AddText(ImVec2(rowMin.x + loopX + (c - w) * 0.5f, glyphY), ColorWithAlpha(p.textDim, 170), "\uF021");
        }
        if (missing) {
            const float w = ImGui::CalcTextSize("\uF127").x;
            ldl->AddText(ImVec2(rowMin.x + missingX + (c - w) * 0.5f, glyphY), p.dangerText, "\uF127");
        }

        ImGui::SetCursorScreenPos(ImVec2(rowMin.x + menuX, rowMin.y));
        ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(p.textDim, 150));
        ImGui::PushStyleColor(ImGuiCol_Button, p.button);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.button);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.buttonHovered);
        if (ImGui::Button((std::string(kGlyphMenu) + "##lmenu").c_str(), ImVec2(c, fh)))
            ImGui::OpenPopup("##bedlayermenu");
        // Popped before the popup opens, so that its items do not inherit the button's colours.
        ImGui::PopStyleColor(4);
        {
            PopupStyleScope popupStyle;
            if (ImGui::BeginPopup("##bedlayermenu")) {
                if (ImGui::MenuItem("Loop", nullptr, loops) && !RefuseEditWhileBusy())
                    ApplyEditResult(GetUIState(), model, ToggleBedLayerRowLoop(ctx, idx, i));
                if (ImGui::IsItemHovered()) WrappedTooltip("Loop");
                ImGui::Separator();
                if (ImGui::MenuItem("Replace\u2026")) replaceRow = i;
                if (ImGui::MenuItem("Remove")) removeRow = i;
                // The hook may be unset on a platform, in which case the menu item is left out.
                const auto& reveal = GetPlatformHooks().revealInExplorer;
                if (!missing && reveal) {
                    ImGui::Separator();
                    if (ImGui::MenuItem("Show in Files")) reveal(path);
                }
                ImGui::EndPopup();
            }
        }
        ImGui::PopID();
    }

    // Reordering.
    const ImGuiIO& io = ImGui::GetIO();
    // On the release frame the button no longer counts as down, so without the second test the
    // drop would not be reached.
    const bool leftHeldOrLetGo = io.MouseDown[ImGuiMouseButton_Left] || io.MouseReleased[ImGuiMouseButton_Left];
    if (card.dragEvent == idx && card.dragRow >= 0 && card.dragRow < count && leftHeldOrLetGo && MovedPastThreshold()) {
        const float my = ImGui::GetIO().MousePos.y;
        // Picks the gap nearest the mouse, from 0 (before the first row) to count (after the
        // last). With a pitch of 23, no scroll and the mouse 40 px down, 51.5 / 23 truncates to
        // gap 2.
        const int t = std::clamp(static_cast<int>((my - listTop.y + scroll + rh * 0.5f) / rh), 0, count);
        // The offset of 1.5 centres the line in the 3 px gap above row t.
        const float ly = listTop.y - scroll + static_cast<float>(t) * rh - 1.5f;
        ldl->AddLine(ImVec2(listTop.x, ly), ImVec2(listTop.x + avail, ly), p.accentBright, 2.0f);
        if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
            const int from = card.dragRow;
            card.dragRow = -1;
            card.dragEvent = -1;
            // The index the row ends at once it has been taken out. Dragging row 1 to gap 2 gives
            // 1, so nothing changes; gap 3 gives 2. The edit itself receives the gap t, not this
            // index.
            const int d = from < t ? t - 1 : t;
            if (d != from && !RefuseEditWhileBusy())
                ApplyEditResult(GetUIState(), model, MoveBedLayerRow(ctx, idx, from, t));
        }
    } else if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && !ImGui::IsAnyItemActive()) {
        card.dragRow = -1;
        card.dragEvent = -1;
    }

    if (count == 0) {
        const std::string hint = std::string("Drop audio files here, or use ") + kAddGlyph;
        const ImVec2 ts = ImGui::CalcTextSize(hint.c_str());
        const ImVec2 at(listTop.x + std::max((listSize.x - ts.x) * 0.5f, 4.0f),
                        listTop.y + std::max((listSize.y - ts.y) * 0.5f, 4.0f));
        ldl->AddText(at, p.textDim, hint.c_str());
    }
    // Rows are placed by absolute position, so the cursor is moved to the end and an empty item
    // submitted to give the list its full scroll height.
    ImGui::SetCursorPos(ImVec2(0.0f, static_cast<float>(count) * rh));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::EndChild();

    const DropHoverState& drop = GetDropHover();
    // Only outlines the card as a target, brighter and thicker when the pointer is inside; no
    // files are taken here.
    if (drop.hasAudio) {
        const ImVec2 a(faceMin.x + 0.5f, faceMin.y + 0.5f), b(faceMax.x - 0.5f, faceMax.y - 0.5f);
        const bool inside = drop.x >= faceMin.x && drop.x <= faceMax.x && drop.y >= faceMin.y && drop.y <= faceMax.y;
        dl->AddRect(a, b, inside ? ColorWithAlpha(p.text, 230) : ColorWithAlpha(p.textDim, 150), kCardRounding, 0,
                    inside ? 1.5f : 1.0f);
    }

    // The gate is asked before the dialog opens, so the user does not pick a file for an edit that
    // is then refused. Cancelling returns an empty path and changes nothing.
    if ((removeRow >= 0 || replaceRow >= 0) && !RefuseEditWhileBusy()) {
        if (removeRow >= 0) {
            ApplyEditResult(GetUIState(), model, RemoveBedLayerRow(ctx, idx, removeRow));
        } else if (const OpenFileDialogHook& dialog = GetOpenFileDialogHook(); dialog) {
            const std::string path = dialog("Replace Bed Layer", "wav");
            if (!path.empty()) {
                const std::string id = GetFileIdentityCache().IdForPath(path).id;
                const float weight = LibraryFileWeight(path, id, &GetLibraryCollection(), false);
                ApplyEditResult(GetUIState(), model, ReplaceBedLayerRow(ctx, idx, replaceRow, path, id, weight));
            }
        }
    }
}

// Works in the same order as replacing: click, gate, dialog, edit. Without a dialog hook or a
// chosen path it returns with the project untouched.
void DrawBedAddButton(ProjectContext& ctx, SyncEvent&, int idx, const ImVec2& pos, float fh) {
    ImGui::SetCursorScreenPos(pos);
    bool clicked = false;
    {
        // The inner scope ends the raised style before the tooltip is drawn.
        RaisedButtonStyleScope raised;
        clicked = ImGui::Button((std::string(kAddGlyph) + "##bedaddcol").c_str(), ImVec2(fh, fh));
    }
    if (ImGui::IsItemHovered()) WrappedTooltip("Add file");
    if (!clicked || RefuseEditWhileBusy()) return;
    const OpenFileDialogHook& dialog = GetOpenFileDialogHook();
    if (!dialog) return;
    const std::string path = dialog("Add Bed Layer", "wav");
    if (path.empty()) return;
    const ProjectModel& model = ctx.model;
    ApplyEditResult(GetUIState(), model,
                    AddBedLayerFiles(ctx, idx, {path}, &GetLibraryCollection().libraries));
}
