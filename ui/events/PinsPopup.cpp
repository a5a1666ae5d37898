/*
 * Shows an event's pinned files behind a button with a popup list, where a pin can be heard or
 * removed. Each frame the button refreshes the build cache, which feeds its tooltip and warning
 * dot; the file cache is refreshed only while the popup is open. The rows read both caches for
 * their labels and report a requested unpin back, which is applied once the whole list has been
 * drawn. The caches, the row being auditioned and the map of control positions are shared by the
 * whole process and hold one event at a time.
 */
#include "ui/events/PinsPopup.h"

#include <algorithm>
#include <cstdio>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "library/SourceAudio.h"
#include "project/Prefs.h"
#include "edits/PinEdits.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/InspectorLookups.h"
#include "ui/events/MixerHelpers.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kPinGlyph = "\xEF\x89\xB6";    // U+F276
constexpr float kPinAuditionSeconds = 6.0f;
constexpr float kPinPi = 3.14159265358979f;
// The button is drawn every frame, so the per-pin lookups are repeated only after these intervals
// or when the data they depend on changes.
constexpr double kBuildRecheckSeconds = 0.25;
constexpr double kFileRecheckSeconds = 2.0;
constexpr float kPinDotRadius = 2.5f;
constexpr float kPinDotInset = 4.5f;
constexpr int kPinDotSegments = 9;
constexpr float kPinsPopupGap = 4.0f;
constexpr float kMinWidthEm = 14.0f, kMaxWidthEm = 28.0f;
constexpr float kLabelGapEm = 0.75f;
constexpr float kCrossScale = 0.85f;
constexpr int kPinDotAlpha = 0xE6, kLabelledNameAlpha = 0xDC, kLabelAlpha = 0x8C, kCrossAlpha = 0x96;
constexpr size_t kShortestShortened = 5;
constexpr size_t kShortestCandidate = 4;

// Per-process caches of the pins' build and file states, one flag per pin.
struct PinsBuildCache {
    int eventIdx = -1;
    std::vector<std::string> paths;
    size_t layerCount = 0;
    int32_t buildCount = -1;
    // So far in the past that the first comparison with the clock finds the cache stale.
    double checkedAt = -1.0e30;
    std::vector<bool> notInBuild;
    int notInBuildCount = 0;
    bool hasLayers = false;
};
// Filled by probing the disk for each pin. The flags run parallel to paths, so a changed pin list
// makes the whole cache stale.
struct PinsFileCache {
    int eventIdx = -1;
    std::vector<std::string> paths;
    double checkedAt = -1.0e30;
    std::vector<bool> missing;
};
PinsBuildCache g_pinsBuild;
PinsFileCache g_pinsFiles;
// The row whose audition was loaded last, drawn in the accent colour; -1 for none. It is an index,
// so it must be dropped whenever rows are removed.
int g_pinsPreviewRow = -1;

// Any difference in event, pin list, layer count or build count forces a rebuild at once. A change
// that leaves all of these equal is picked up within a quarter of a second, by the age test.
void RefreshPinsBuildCache(ProjectContext& ctx, const SyncEvent& event, int idx, double now) {
    const ProjectModel& model = ctx.model;
    PinsBuildCache& c = g_pinsBuild;
    const bool same = c.eventIdx == idx && c.paths == event.pinnedFiles && c.layerCount == model.blocks.size() &&
                      c.buildCount == model.buildCount && now - c.checkedAt < kBuildRecheckSeconds &&
                      c.notInBuild.size() == event.pinnedFiles.size();
    if (same) return;
    c.eventIdx = idx;
    c.paths = event.pinnedFiles;
    c.layerCount = model.blocks.size();
    c.buildCount = model.buildCount;
    c.checkedAt = now;
    c.hasLayers = std::any_of(model.blocks.begin(), model.blocks.end(),
                              [idx](const ResultBlock& layer) { return layer.eventIdx == idx; });
    c.notInBuild.assign(event.pinnedFiles.size(), false);
    c.notInBuildCount = 0;
    // An event without layers has nothing to compare with. All flags stay false then, or every pin
    // would be reported as not in the build.
    if (!c.hasLayers) return;
    for (size_t i = 0; i < event.pinnedFiles.size(); ++i) {
        c.notInBuild[i] = !EventUsesFile(ctx, idx, event.pinnedFiles[i]);
        c.notInBuildCount += c.notInBuild[i] ? 1 : 0;
    }
}

void RefreshPinsFileCache(const SyncEvent& event, int idx, double now, bool appearing) {
    PinsFileCache& c = g_pinsFiles;
    // Opening the popup always probes again; while it stays open, a file that vanishes or returns
    // shows up after at most two seconds.
    const bool same = !appearing && c.eventIdx == idx && c.paths == event.pinnedFiles &&
                      now - c.checkedAt < kFileRecheckSeconds && c.missing.size() == event.pinnedFiles.size();
    if (same) return;
    c.eventIdx = idx;
    c.paths = event.pinnedFiles;
    c.checkedAt = now;
    c.missing.assign(event.pinnedFiles.size(), false);
    // Not found and an unreadable status both count as missing.
    for (size_t i = 0; i < event.pinnedFiles.size(); ++i) c.missing[i] = !SomethingExistsAt(event.pinnedFiles[i]);
}

void AuditionPin(ProjectContext& ctx, const std::string& path, int row) {
    const int rate = GetPreferences().projectSampleRate;
    std::vector<float> samples;
    // A failed or empty read leaves the running preview and the marked row as they are.
    if (!ReadSourceSection(path, 0.0f, kPinAuditionSeconds, rate, samples) || samples.empty()) return;
    ctx.mixer.LoadPreviewBufferMono(samples.data(), samples.size(), rate);
    g_pinsPreviewRow = row;
}

// Records the centre of the last submitted item, so it has to follow its widget before another one
// is submitted.
void NotePinsSpot(const std::string& name) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    PinsPopupSpots()[name] = ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
}

// Fills a hovered or held row (or cross) like a header.
bool HoverFill(ImDrawList* dl, const ImVec2& min, const ImVec2& max) {
    // Both flags belong to the last item, so the call must come after the row's invisible button
    // and before the next one. Held wins over hovered for the colour.
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (hovered || held)
        dl->AddRectFilled(min, max, ImGui::GetColorU32(held ? ImGuiCol_HeaderActive : ImGuiCol_HeaderHovered),
                          ImGui::GetStyle().FrameRounding);
    return hovered;
}

struct PinsPopupResult {
    int unpinRow = -1;
    bool unpinAll = false;
};

// Works in two passes: the first gathers names and labels and measures the widest of each, the
// second draws every row at that common width. Clicks on a cross or on the lower button are only
// noted in the result, because the pin list is still being walked.
PinsPopupResult DrawPinsRows(ProjectContext& ctx, const SyncEvent& event) {
    PinsPopupResult out;
    const ThemePalette& p = GetThemePalette();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float e = ImGui::GetFontSize();
    const float h = e + style.ItemSpacing.y + 2.0f;
    const ProjectModel& model = ctx.model;
    const size_t n = event.pinnedFiles.size();
    std::vector<std::string> names(n);
    std::vector<const char*> labels(n);
    float widestName = 0.0f, widestLabel = 0.0f;
    bool anyLabel = false;
    for (size_t i = 0; i < n; ++i) {
        names[i] = FileNameFromPath(event.pinnedFiles[i]);
        // The bounds tests let a cache of another length count as no flag instead of being read
        // past its end.
        const bool notInBuild = i < g_pinsBuild.notInBuild.size() && g_pinsBuild.notInBuild[i];
        const bool missing = i < g_pinsFiles.missing.size() && g_pinsFiles.missing[i];
        labels[i] = PinRowLabel(IsFileBanned(model, event.pinnedFiles[i]), missing, notInBuild);
        widestName = std::max(widestName, ImGui::CalcTextSize(names[i].c_str()).x);
        if (*labels[i]) {
            anyLabel = true;
            widestLabel = std::max(widestLabel, ImGui::CalcTextSize(labels[i]).x);
        }
    }
    float width = widestName + style.FramePadding.x + (anyLabel ? e + widestLabel : 0.0f) + style.FramePadding.x + h;
    // With a 16-pixel font the width stays between 224 and 448 pixels. Names that no longer fit
    // are shortened below, and the cross keeps its square of side h in either case.
    width = std::clamp(width, kMinWidthEm * e, kMaxWidthEm * e);
    const float nameArea = width - h;
    const float textSpace = nameArea - 2.0f * style.FramePadding.x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (size_t i = 0; i < n; ++i) {
        // The rows reuse the ids "name" and "x", so the row number on the id stack keeps them
        // apart.
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 rowMin = ImGui::GetCursorScreenPos();
        const bool hasLabel = *labels[i] != '\0';
        const float labelWidth = hasLabel ? ImGui::CalcTextSize(labels[i]).x : 0.0f;
        // A labelled row gives up the label's width and a gap, so a long name cannot run into the
        // label at the right end.
        const float room = textSpace - (hasLabel ? labelWidth + kLabelGapEm * e : 0.0f);
        if (ImGui::InvisibleButton("name", ImVec2(nameArea, h))) AuditionPin(ctx, event.pinnedFiles[i], static_cast<int>(i));
        NotePinsSpot("name " + std::to_string(i));
        const bool nameHovered = HoverFill(dl, rowMin, ImVec2(rowMin.x + nameArea, rowMin.y + h));
        const std::string shown = ShortenNameInMiddle(names[i], room);
        // The full name appears as a tooltip only where the drawn one was cut.
        if (nameHovered && shown != names[i]) WrappedTooltip(names[i].c_str());
        const uint32_t nameColour = g_pinsPreviewRow == static_cast<int>(i) ? p.accent
                                    : hasLabel ? ColorWithAlpha(p.textDim, kLabelledNameAlpha)
                                               : p.text;
        dl->AddText(ImVec2(rowMin.x + style.FramePadding.x, rowMin.y + (h - e) * 0.5f), nameColour, shown.c_str());
        if (hasLabel)
            dl->AddText(ImVec2(rowMin.x + nameArea - style.FramePadding.x - labelWidth, rowMin.y + (h - e) * 0.5f),
                        ColorWithAlpha(p.textDim, kLabelAlpha), labels[i]);
        const ImVec2 crossMin(rowMin.x + nameArea, rowMin.y);
        ImGui::SetCursorScreenPos(crossMin);
        if (ImGui::InvisibleButton("x", ImVec2(h, h))) out.unpinRow = static_cast<int>(i);
        NotePinsSpot("x " + std::to_string(i));
        const bool crossHovered = HoverFill(dl, crossMin, ImVec2(crossMin.x + h, crossMin.y + h));
        if (crossHovered) WrappedTooltip("Unpin");
        const float glyphSize = kCrossScale * e;
        const ImVec2 glyph = ImGui::GetFont()->CalcTextSizeA(glyphSize, FLT_MAX, 0.0f, kGlyphCross);
        dl->AddText(ImGui::GetFont(), glyphSize,
                    ImVec2(crossMin.x + (h - glyph.x) * 0.5f, crossMin.y + (h - glyph.y) * 0.5f),
                    crossHovered ? p.text : ColorWithAlpha(p.textDim, kCrossAlpha), kGlyphCross);
        // Placing the cursor by hand sets the rows exactly h apart, without the item spacing ImGui
        // would add.
        ImGui::SetCursorScreenPos(ImVec2(rowMin.x, rowMin.y + h));
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(width, 0.0f));
    ImGui::Separator();
    if (ImGui::Button("Unpin all", ImVec2(width, 0.0f))) out.unpinAll = true;
    NotePinsSpot("Unpin all");
    return out;
}

// Unpin all reaches every selected event; a row's cross only the shown
// event, and only while it is among the selected ones (or none is).
void ApplyUnpin(ProjectContext& ctx, SyncEvent& event, int idx, const PinsPopupResult& r) {
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    const std::vector<int> targets = ui.selectedEvents.empty()
                                         ? std::vector<int>{idx}
                                         : std::vector<int>(ui.selectedEvents.begin(), ui.selectedEvents.end());
    if (r.unpinAll)
        ApplyEditResult(ui, model, UnpinAllFiles(ctx, targets));
    else if (std::find(targets.begin(), targets.end(), idx) != targets.end())
        ApplyEditResult(ui, model, UnpinEventFile(ctx, idx, r.unpinRow));
    // Removing a pin shifts the rows after it, so the old index could mark the wrong one.
    g_pinsPreviewRow = -1;
    // The event is read after the edit, so taking out its last pin closes the popup too. Otherwise
    // it stays open for further unpinning.
    if (r.unpinAll || event.pinnedFiles.empty()) ImGui::CloseCurrentPopup();
}
}  // namespace

std::map<std::string, ImVec2>& PinsPopupSpots() {
    static std::map<std::string, ImVec2> spots;
    return spots;
}

// The first match wins, so a banned file that is also missing reads "Banned". The result is never
// null; an empty string means no label, and the rows test its first character for that.
const char* PinRowLabel(bool banned, bool missing, bool notInBuild) {
    if (banned) return "Banned";
    if (missing) return "File missing";
    if (notInBuild) return "Not in this build";
    return "";
}

// Drops bytes from the middle, one more at each try, until the text fits. If even the shortest try
// is too wide, that one is returned, so the result can exceed room. The length test also ensures
// the loop runs at least once and that size() - 1 cannot wrap for an empty name.
std::string ShortenNameInMiddle(const std::string& name, float room) {
    if (name.size() < kShortestShortened || ImGui::CalcTextSize(name.c_str()).x <= room) return name;
    std::string candidate;
    for (size_t k = name.size() - 1; k >= kShortestCandidate; --k) {
        // Cut at character starts so the halves stay whole UTF-8.
        size_t head = 3 * k / 5, tail = name.size() - (k - head);
        while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
        while (tail < name.size() && (static_cast<unsigned char>(name[tail]) & 0xC0) == 0x80) ++tail;
        candidate = name.substr(0, head) + kEllipsis + name.substr(tail);
        if (ImGui::CalcTextSize(candidate.c_str()).x <= room) break;
    }
    return candidate;
}

void DrawPinsButton(ProjectContext& ctx, SyncEvent& event, int eventIdx, const ImVec2& pos, float width, float height) {
    // Cleared before the early return, so no position from an earlier frame survives when the
    // button is not drawn.
    PinsPopupSpots().clear();
    if (event.shape == ShapeClip || event.shape == ShapeBed || event.pinnedFiles.empty()) return;
    const ThemePalette& p = GetThemePalette();
    const double now = ImGui::GetTime();
    AudioMixerState& mixer = ctx.mixer;
    // Once the preview has played to its end, the row loses its accent colour.
    if (g_pinsPreviewRow >= 0 && mixer.previewPosition.load() >= mixer.previewLength.load()) g_pinsPreviewRow = -1;
    // Needed even with the popup closed, since the dot and the tooltip use the count.
    RefreshPinsBuildCache(ctx, event, eventIdx, now);

    ImGui::SetCursorScreenPos(pos);
    bool clicked = false;
    {
        RaisedButtonStyleScope raised;
        ImGui::PushStyleColor(ImGuiCol_Text, p.textSecondary);
        clicked = ImGui::Button((std::string(kPinGlyph) + "##pinsbtn").c_str(), ImVec2(width, height));
        ImGui::PopStyleColor();
    }
    const ImVec2 bmin = ImGui::GetItemRectMin(), bmax = ImGui::GetItemRectMax();
    NotePinsSpot("button");
    const int count = static_cast<int>(event.pinnedFiles.size());
    const int notInBuild = g_pinsBuild.notInBuildCount;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (notInBuild > 0) {
        // Nine segments over 1.8 pi are steps of 36 degrees, which gives ten points. The fill
        // closes the last step itself, making a full ten-sided dot without a doubled point.
        dl->PathArcTo(ImVec2(bmax.x - kPinDotInset, bmin.y + kPinDotInset), kPinDotRadius, 0.0f, 1.8f * kPinPi, kPinDotSegments);
        dl->PathFillConvex(ColorWithAlpha(p.textSecondary, kPinDotAlpha));
    }
    if (ImGui::IsItemHovered()) {
        if (notInBuild > 0)
            WrappedTooltipF("%d pinned, %d not in this build", count, notInBuild);
        else
            WrappedTooltipF("%d pinned", count);
    }
    if (clicked) ImGui::OpenPopup("##pinsPop");
    // The pivot (1, 0) puts the popup's top right corner under the button's right edge, so it
    // grows to the left. The position is set only on appearing.
    ImGui::SetNextWindowPos(ImVec2(bmax.x, bmax.y + kPinsPopupGap), ImGuiCond_Appearing, ImVec2(1.0f, 0.0f));
    PopupStyleScope style;
    if (!ImGui::BeginPopup("##pinsPop")) return;
    RefreshPinsFileCache(event, eventIdx, now, ImGui::IsWindowAppearing());
    const PinsPopupResult r = DrawPinsRows(ctx, event);
    // Applied after the rows are finished. The changed pin list no longer matches the paths in the
    // caches, so both are rebuilt when next refreshed.
    if (r.unpinAll || r.unpinRow >= 0) ApplyUnpin(ctx, event, eventIdx, r);
    ImGui::EndPopup();
}
