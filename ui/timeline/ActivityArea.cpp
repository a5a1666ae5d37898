/*
 * Shows running work and past messages as a progress strip, a round button and a popup list above
 * it. The button's draw call drives the rest: it brings the notes up to date, paints its icon and
 * unseen dot, opens the popup when clicked or when the strip asked for it, and draws the list. The
 * list measures its notes first, then draws rows that merely record what was clicked; those
 * actions run once the popup has ended. Notes live in a shared feed, and open state and pending
 * scrolls live in the UI state.
 */
#include "ui/timeline/ActivityArea.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <utility>

#include <imgui_internal.h>

#include "conform/update/UpdateNotes.h"
#include "core/FrameRequests.h"
#include "core/InterfaceClock.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "edits/KeywordEdits.h"
#include "ui/ActivityLine.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {

constexpr const char* kPopupId = "##activitylist";
constexpr const char* kKeywordNoteKey = "kw";
constexpr const char* kConformNoteKey = "conform";
constexpr const char* kGlyphCheck = "\xEF\x80\x8C";     // U+F00C
constexpr const char* kGlyphActivity = "\xEF\xA0\xA8";  // U+F828
// Between a note's title and its detail, as the message had it.
constexpr const char* kDetailSeparator = " - ";
constexpr const char* kKeywordHint = "Built from Weight alone - the keywords match nothing in the enabled libraries";

constexpr float kMinStripWidth = 24.0f;
constexpr float kMinListWidth = 360.0f;
constexpr float kMaxListWidth = 640.0f;
constexpr float kMargin = 12.0f;
constexpr float kTextLeft = 38.0f;
constexpr float kIconColumn = 22.0f;
constexpr float kGap = 10.0f;
constexpr float kAnchorLift = 6.0f;
constexpr float kUnseenDot = 3.0f;
constexpr int kRingSegments = 32;

// The actions chosen while the list draws run after it, one of each kind.
struct ScheduledActions {
    // A later click in the same frame replaces an earlier one of its kind. The closing and key
    // actions shut the popup before they run; keepOpen and dismissKey leave it up.
    std::function<void()> keepOpen, key, closing;
    std::string dismissKey;
};

// What the list last drew: its width, the note keys by group, the titles as cut and the button
// centres. It is reset when the list is drawn, so after closing it still describes the last frame
// shown.
ActivityListShown gShown;
std::string gRowKey;  // the key of the row being drawn, for gShown.buttons

// Falls back to 1 when the scale is not positive, since Snap divides by it.
float PixelScale() {
    const float s = ImGui::GetIO().DisplayFramebufferScale.x;
    return s > 0.0f ? s : 1.0f;
}
// Rounds to whole physical pixels: at scale 2, 10.3 becomes 21 / 2 = 10.5.
float Snap(float v) { return std::round(v * PixelScale()) / PixelScale(); }

ImFont* EmphasisFont() {
    const FontSet& fonts = GetFontSet();
    // The preset is clamped to the table, and a missing bold font falls back to the current one,
    // so callers get a font they can draw with.
    ImFont* bold = fonts.bold[std::clamp(fonts.preset, 0, kFontPresetCount - 1)][1];
    return fonts.boldFonts && bold ? bold : ImGui::GetFont();
}

// Measures at the current font size, not the font's own, to agree with DrawLine. Passing both ends
// means the text needs no terminator.
float TextWidth(ImFont* font, std::string_view text) {
    const float size = ImGui::GetFontSize();
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// The top of a line of text whose capital H centres on middle.
float TextTop(ImFont* font, float size, float middle) {
    const ImFontGlyph* h = font->FindGlyphNoFallback('H');
    // With the H reaching from 4 to 14 at scale 1 and a middle of 50, the top is 41 and the H
    // covers 45 to 55. Without a visible H the full line height is centred instead.
    const float scale = font->FontSize > 0.0f ? size / font->FontSize : 1.0f;
    if (h && h->Visible) return Snap(middle - (h->Y0 + h->Y1) * scale * 0.5f);
    return Snap(middle - size * 0.5f);
}

void DrawLine(ImDrawList* dl, ImFont* font, float x, float middle, std::string_view text, ImU32 colour) {
    const float size = ImGui::GetFontSize();
    dl->AddText(font, size, ImVec2(Snap(x), TextTop(font, size, middle)), colour, text.data(),
                text.data() + text.size());
}

ImU32 TextColour(int alpha = 0xFF) { return ColorWithAlpha(GetThemePalette().text, alpha); }

std::string LocalClock(int64_t when) {
    const time_t t = static_cast<time_t>(when);
    struct tm local {};
    // The dashes stay when the time cannot be converted, so a row still has something in its time
    // column.
    char text[16] = "--:--";
    if (localtime_r(&t, &local)) strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

std::string ActivityTooltip(const ActivityNow& now) {
    // A negative progress means the share done is unknown, so no percentage is added. 0.456 adds "
    // 46%".
    if (now.progress < 0.0f) return now.text;
    char percent[16];
    snprintf(percent, sizeof percent, "  %d%%", static_cast<int>(std::lround(now.progress * 100.0f)));
    return now.text + percent;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

void FeedToast() {
    UIState& ui = GetUIState();
    const StatusToast& toast = GetStatusToast();
    // The remembered text makes a toast count once. Without it, a note the user dismissed would
    // come back on the next frame while the same text was still set.
    if (toast.text.empty() || toast.text == ui.lastToastSeen) return;
    ui.lastToastSeen = toast.text;
    // Texts ending in an ellipsis and the last notice do not become notes. The text was remembered
    // just above, so a skipped toast is not looked at again each frame.
    if (EndsWith(toast.text, kEllipsis) || toast.text == toast.lastNotice) return;
    // A note whose key is this very text already stands for the message, so a second one is not
    // posted.
    for (const ActivityNote& note : GetActivityNotes())
        if (note.key == toast.text) return;
    PostActivityNote(toast.text, 0);
}

bool EventInRange(ProjectContext& ctx, int eventIdx) { return IsValidEventIndex(ctx.model, eventIdx); }

// The one target move of the keyword note, from the keys, the pager or a row.
void MoveToTarget(ProjectContext& ctx, ActivityNote& note, int index) {
    // The index must already be within the note's items; callers check or clamp it. Besides
    // selecting, this expands the note and asks the target table to scroll to the row.
    note.selected = index;
    note.flagB = true;
    GetUIState().scrollToTargetRow = true;
    SelectAndRevealEvent(ctx, note.items[static_cast<size_t>(index)].eventIdx);
}

// Stored notes are found again by key after the list: the feed may change
// between the draw and the action.
ActivityNote* FindNote(const std::string& key) {
    for (ActivityNote& note : GetActivityNotes())
        if (note.key == key) return &note;
    return nullptr;
}

void ClearAllKeywords(ProjectContext& ctx, const std::vector<NoteItem>& targets) {
    if (RefuseEditWhileBusy()) return;
    std::vector<int> events;
    for (const NoteItem& target : targets) events.push_back(target.eventIdx);
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    EditResult cleared = ClearEventKeywords(ctx, events);
    // One list build, however many events it names.
    BuildRequest request;
    request.kind = BuildRequestEvents;
    // The events to build are taken out before the result is applied, so ApplyEditResult sees an
    // empty list and the builds go out as the single request below.
    request.eventIndices = std::move(cleared.build);
    // A moved-from vector has no promised contents, so it is emptied explicitly.
    cleared.build.clear();
    ApplyEditResult(ui, model, cleared);
    // Set after the edit is applied, and just when something changed, so clearing events that had
    // no keywords starts no build.
    if (cleared.changed) ui.buildRequest = std::move(request);
}

// The list's column widths over all notes.
struct ListColumns {
    float pager = 0.0f, a = 0.0f, b = 0.0f, time = 0.0f;
};

float ArrowButtonWidth() { return ImGui::GetFontSize() + 10.0f; }

std::string PagerText(const ActivityNote& note) {
    char text[32];
    // selected counts from 0 with a negative value for none, so index 2 of 5 shows "3/5" and -1
    // shows "0/5".
    snprintf(text, sizeof text, "%d/%d", note.selected + 1, static_cast<int>(note.items.size()));
    return text;
}

ListColumns MeasureColumns(const std::deque<ActivityNote>& notes) {
    ListColumns c;
    ImFont* regular = ImGui::GetFont();
    ImFont* emphasis = EmphasisFont();
    for (const ActivityNote& note : notes) {
        const NoteControls controls = NoteRowControls(note);
        if (controls.mode == 1) {
            // Measured with the count on both sides, "12/12" for twelve items, so the column does
            // not change width as the user pages through.
            const std::string n = std::to_string(note.items.size());
            c.pager = std::max(c.pager, 2.0f * ArrowButtonWidth() + TextWidth(emphasis, n + "/" + n) + 4.0f);
        } else if (controls.mode == 2) {
            c.pager = std::max(c.pager, 2.0f * ArrowButtonWidth());
        }
        // The 12 is the 6 px of space RowButton leaves on either side of a label.
        if (!controls.labelA.empty()) c.a = std::max(c.a, TextWidth(regular, controls.labelA) + 12.0f);
        if (!controls.labelB.empty()) c.b = std::max(c.b, TextWidth(regular, controls.labelB) + 12.0f);
    }
    c.time = TextWidth(emphasis, "00:00");
    return c;
}

// Width of a note's controls left of the time column, each with its gap.
float ControlsWidth(const NoteControls& controls, const ListColumns& c) {
    // A row with a pager reserves the A and B columns too, because the pager sits to the left of
    // both whether or not this row fills them.
    if (controls.mode != 0) return c.pager + kGap + c.a + kGap + c.b + kGap;
    if (!controls.labelA.empty()) return c.a + kGap + c.b + kGap;
    if (!controls.labelB.empty()) return c.b + kGap;
    return 0.0f;
}

// Right-hand fixed columns: margin, close, 2, menu, gap, time, gap.
float FixedRightWidth(const ListColumns& c) {
    const float f = ImGui::GetFontSize();
    // Has to match the positions worked out in DrawActivityNoteRow, or the measured list width no
    // longer fits the rows. A 14 px font and a 35 px time give 12 + 26 + 2 + 26 + 10 + 35 + 10 =
    // 121.
    return kMargin + (f + 12.0f) + 2.0f + (f + 12.0f) + kGap + c.time + kGap;
}

// A button of the list, x from the window's left; glyph labels are one icon.
bool RowButton(const char* id, const char* label, float x, float width, float middle, bool glyph) {
    const float f = ImGui::GetFontSize();
    const float height = f + 8.0f;
    const ImVec2 min(ImGui::GetWindowPos().x + x, Snap(middle - height * 0.5f));
    // This moves the layout cursor, so callers put it back to the row's start and reserve the row
    // with a Dummy afterwards.
    ImGui::SetCursorScreenPos(min);
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, height));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + width, min.y + height);
    // The button's centre is recorded under the note's key plus the button id, so buttons of
    // different notes stay distinguishable.
    gShown.buttons.emplace_back(gRowKey + id, ImVec2(0.5f * (min.x + max.x), 0.5f * (min.y + max.y)));
    if (ImGui::IsItemActive())
        dl->AddRectFilled(min, max, TextColour(0x28), 4.0f);
    else if (ImGui::IsItemHovered())
        dl->AddRectFilled(min, max, TextColour(0x18), 4.0f);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (glyph)
        DrawIconGlyph(dl, min, ImVec2(width, height), label, TextColour(), 0.75f * f);
    else
        DrawLine(dl, ImGui::GetFont(), min.x + 6.0f, min.y + height * 0.5f, label, TextColour());
    return clicked;
}

}  // namespace

const ActivityListShown& LastActivityListShown() { return gShown; }

bool NoteNeedsAttention(const ActivityNote& note) {
    // Items or a warning kind are enough on their own; actions count unless the note is marked
    // informational. The result decides the note's group in the list and whether Clear removes it.
    return note.pinned || note.kind >= 1 || !note.items.empty() || (!note.actions.empty() && !note.informational);
}

// The returned struct points at actions inside the note, so it is valid only while the note and
// its action list stay unchanged.
NoteControls NoteRowControls(const ActivityNote& note) {
    NoteControls c;
    // Targets win over actions: a note with items gets the pager, Select and Library, and its own
    // actions are not looked at.
    if (!note.items.empty()) {
        c.mode = 1;
        c.labelA = "Select";
        c.labelB = "Library";
        return c;
    }
    for (const NoteAction& action : note.actions) {
        // 0xEF is the first UTF-8 byte of U+F000 to U+FFFF, where the icon glyphs used here lie.
        // An action labelled that way becomes a pager arrow, the first one on the left and a
        // following one on the right.
        if (!action.label.empty() && static_cast<unsigned char>(action.label[0]) == 0xEF) {
            c.mode = 2;
            if (!c.left)
                c.left = &action;
            else
                c.right = &action;
        } else if (!c.actionA) {
            // The first two text labels fill the A and B buttons; a third finds both taken and
            // gets no button.
            c.actionA = &action;
            c.labelA = action.label;
        } else if (!c.actionB) {
            c.actionB = &action;
            c.labelB = action.label;
        }
    }
    return c;
}

void RefreshKeywordNote(ProjectContext& ctx) {
    const ProjectModel& model = ctx.model;
    auto& notes = GetActivityNotes();
    for (auto it = notes.begin(); it != notes.end();) {
        if (it->key != kKeywordNoteKey) {
            ++it;
            continue;
        }
        std::vector<NoteItem>& targets = it->items;
        // A target holds while its event exists and its trimmed keywords still equal the text
        // noted for it. Editing the keywords or removing the event therefore drops it from the
        // note without further notice.
        targets.erase(std::remove_if(targets.begin(), targets.end(),
                                     [&model](const NoteItem& t) {
                                         return !IsValidEventIndex(model, t.eventIdx) || t.text.empty() ||
                                                t.text != TrimWhitespace(model.events[static_cast<size_t>(t.eventIdx)].keywords);
                                     }),
                      targets.end());
        if (targets.empty()) {
            // A note with no targets left disappears. erase returns the next note, so the iterator
            // is not advanced again.
            it = notes.erase(it);
            continue;
        }
        const int count = static_cast<int>(targets.size());
        it->detail = std::to_string(count) + (count == 1 ? " event" : " events");
        // Keeps the selection inside the shortened list: with index 2 selected and two targets
        // left it becomes 1. A negative value, meaning none, is left as it is.
        if (it->selected >= count) it->selected = count - 1;
        ++it;
    }
}

void SelectAndRevealEvent(ProjectContext& ctx, int eventIdx) {
    const ProjectModel& model = ctx.model;
    // An index that no longer names an event leaves selection, tab and view untouched.
    if (!IsValidEventIndex(model, eventIdx)) return;
    UIState& ui = GetUIState();
    ui.selectedEvents = {eventIdx};
    ui.currentEvent = eventIdx;
    ui.currentTab = TabEvents;
    ui.scrollToCurrentEvent = true;
    const SyncEvent& event = model.events[static_cast<size_t>(eventIdx)];
    const float span = ui.viewEnd - ui.viewStart;
    // The visible start lies before the sync point by syncOffset, so that is the position to test
    // and scroll to.
    const float start = event.time - event.syncOffset;
    // An event that fits fully in the current view does not move it.
    if (start >= ui.viewStart && start + event.duration <= ui.viewStart + span) return;
    // Places the start a quarter of the way into the view, with the zoom unchanged. A span of 10
    // and a start at 50 give 47.5 to 57.5; if the project ends at 52, the view is 42 to 52.
    float newStart = start - 0.25f * span;
    newStart = std::min(newStart, std::max(model.totalDuration - span, 0.0f));
    // Written as a negation so that a value that is not a number also becomes 0.
    if (!(newStart >= 0.0f)) newStart = 0.0f;
    ui.viewStart = newStart;
    ui.viewEnd = newStart + span;
}

void DrawBackgroundProgress(const ImVec2& rawMin, const ImVec2& rawMax) {
    // A strip this narrow is skipped entirely, its click area included.
    if (rawMax.x - rawMin.x < kMinStripWidth) return;
    const ImVec2 min(Snap(rawMin.x), Snap(rawMin.y));
    const ImVec2 max(Snap(rawMax.x), Snap(rawMax.y));
    ImGui::SetCursorScreenPos(min);
    // The popup belongs to the activity button, so the strip leaves a request that
    // DrawActivityButton serves. The height is kept at 1 or more because ImGui does not accept a
    // button of zero size.
    if (ImGui::InvisibleButton("##bgprogress", ImVec2(max.x - min.x, std::max(max.y - min.y, 1.0f))))
        GetUIState().activityListOpenRequest = true;
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const uint32_t well = GetThemePalette().troughBg;
    if (!DrawSkinnedFrame(dl, min, max, well, 3.0f, kFrameDrag, hovered, false)) dl->AddRectFilled(min, max, well, 3.0f);

    const ActivityNow now = CurrentActivity();
    // The trough is drawn in any case, but busy work gets no bar, text or tooltip here.
    if (!now.active || now.busyWork) return;
    // The bar moves without any input, so the next frame has to be asked for.
    RequestRedraw();
    const ImVec2 inMin(min.x + 3.0f, min.y + 3.0f), inMax(max.x - 3.0f, max.y - 3.0f);
    const float w = inMax.x - inMin.x;
    const ImU32 fill = TextColour(hovered ? 0x3C : 0x2C);
    if (now.progress >= 0.0f) {
        // Progress above 1 is held at the right end, and a bar of one pixel or less is left out.
        const float right = std::round(std::min(now.progress, 1.0f) * w + inMin.x);
        if (right - inMin.x > 1.0f) dl->AddRectFilled(inMin, ImVec2(right, inMax.y), fill, 2.0f);
    } else {
        // Unknown progress is a block 0.3 of the width that slides back and forth, one round trip
        // in 2 / 0.7, about 2.9 seconds. u runs 0 to 1 and back, and s eases it at the ends. With
        // a width of 100, u = 0.5 gives s = 0.5 and a block from 35 to 65.
        float u = std::fmod(0.7f * static_cast<float>(InterfaceClockNow()), 2.0f);
        if (u >= 1.0f) u = 2.0f - u;
        const float s = (3.0f - 2.0f * u) * u * u;
        const float left = inMin.x + s * 0.7f * w;
        dl->AddRectFilled(ImVec2(left, inMin.y), ImVec2(left + 0.3f * w, inMax.y), fill, 2.0f);
    }
    if (ImFont* small = GetFontSet().fontSmall) {
        const float size = small->FontSize;
        const float middle = 0.5f * (min.y + max.y);
        float textRight = max.x - 7.0f;
        if (now.progress >= 0.0f) {
            char percent[16];
            snprintf(percent, sizeof percent, "%d%%", static_cast<int>(std::lround(now.progress * 100.0f)));
            const float pw = small->CalcTextSizeA(size, FLT_MAX, 0.0f, percent).x;
            dl->AddText(small, size, ImVec2(Snap(max.x - 7.0f - pw), TextTop(small, size, middle)), TextColour(), percent);
            // The label must end 6 px before the percentage.
            textRight = max.x - 7.0f - pw - 6.0f;
        }
        const std::string& label = now.label.empty() ? now.text : now.label;
        const float lw = small->CalcTextSizeA(size, FLT_MAX, 0.0f, label.c_str()).x;
        // A label that does not fit is left out rather than cut, since the tooltip shows the
        // activity text anyway.
        if (min.x + 7.0f + lw <= textRight)
            dl->AddText(small, size, ImVec2(Snap(min.x + 7.0f), TextTop(small, size, middle)), TextColour(), label.c_str());
    }
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        WrappedTooltip(ActivityTooltip(now).c_str());
    }
}

std::string ActivityNoteHoverText(const ActivityNote& note) {
    // The extra text replaces title and detail; without it the hover shows both uncut.
    if (!note.extra.empty()) return note.extra;
    return note.detail.empty() ? note.title : note.title + kDetailSeparator + note.detail;
}

std::string ActivityButtonTooltip(const ActivityNow& now) {
    const StatusToast& toast = GetStatusToast();
    // Running work comes first, then a toast still on show, then the first note in the feed.
    if (now.active) return ActivityTooltip(now);
    if (!toast.text.empty() && toast.seconds > 0.0f) return toast.text;
    if (GetActivityNotes().empty()) return "Activity";
    return GetActivityNotes().front().title;
}

void DrawActivityButton(ProjectContext& ctx, const ImVec2& topLeft, float side, float iconSize, float timelineTop) {
    UIState& ui = GetUIState();
    // The feed is brought up to date before anything reads it, so stale keyword targets are gone
    // and a new toast is listed before the dot and the list are drawn.
    SyncConformActivity(ctx);
    RefreshKeywordNote(ctx);
    FeedToast();
    const ActivityNow now = CurrentActivity();

    const ImVec2 min(Snap(topLeft.x), Snap(topLeft.y));
    const ImVec2 max(min.x + side, min.y + side);
    ImGui::SetCursorScreenPos(min);
    const bool clicked = ImGui::InvisibleButton("##activity", ImVec2(side, side));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 centre(std::round(0.5f * (min.x + max.x)), std::round(0.5f * (min.y + max.y)));
    const ThemePalette& p = GetThemePalette();
    const StatusToast& toast = GetStatusToast();
    const double clock = InterfaceClockNow();

    if (now.active) {
        const float r = std::round(0.3f * side);
        dl->AddCircle(centre, r, ColorWithAlpha(p.textDim, 0x6E), kRingSegments, 1.5f);
        constexpr float kTop = -0.5f * IM_PI;
        // The arc starts at twelve o'clock and runs clockwise, so 0.25 ends at three o'clock.
        // Progress that is unknown or practically zero gets a turning arc instead, since an empty
        // ring would look idle.
        if (now.progress > 0.001f) {
            dl->PathArcTo(centre, r, kTop, kTop + std::min(now.progress, 1.0f) * 2.0f * IM_PI, kRingSegments);
        } else {
            const float t = static_cast<float>(clock);
            // Keeping the fraction of 1.6 t gives 1.6 turns a second, with an arc of 0.6 pi, or
            // 108 degrees.
            const float start = (1.6f * t - std::floor(1.6f * t)) * 2.0f * IM_PI + kTop;
            dl->PathArcTo(centre, r, start, start + 0.6f * IM_PI, 16);
        }
        dl->PathStroke(TextColour(), 0, 2.0f);
        RequestRedraw();
    } else {
        const bool flash = clock < toast.flashUntil;
        // Redraws continue during the flash so that the check mark goes back to the normal icon on
        // time.
        if (flash) RequestRedraw();
        const ImU32 colour = flash || hovered || ui.activityListWasOpen ? TextColour() : ColorWithAlpha(p.textDim, 0xE6);
        DrawIconGlyph(dl, min, ImVec2(side, side), flash ? kGlyphCheck : kGlyphActivity, colour, iconSize);
    }
    bool warn = false, unseen = false;
    for (const ActivityNote& note : GetActivityNotes()) {
        // flagA marks a note as seen. A pinned note keeps the warning colour even after that,
        // while a warning that is not pinned loses it once the list has been shown.
        warn |= note.pinned || (note.kind >= 1 && !note.flagA);
        unseen |= !note.flagA;
    }
    if (warn || unseen) dl->AddCircleFilled(ImVec2(max.x - 4.0f, min.y + 4.0f), kUnseenDot, warn ? p.warning : p.blue);

    if (hovered && !ui.activityListWasOpen) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        WrappedTooltip(ActivityButtonTooltip(now).c_str());
    }
    // Tested against the state at the end of the last frame, so a click while the list is up does
    // not open it afresh. The request is cleared either way and does not linger until the list
    // closes.
    if ((clicked || ui.activityListOpenRequest) && !ui.activityListWasOpen) ImGui::OpenPopup(kPopupId);
    ui.activityListOpenRequest = false;
    DrawActivityList(ctx, now, ImVec2(min.x, min.y - kAnchorLift), timelineTop);
    // Read after the list has run its actions, so a list closed by one of them already counts as
    // closed.
    ui.activityListWasOpen = ui.activityListOpen = ImGui::IsPopupOpen(kPopupId);
}

namespace {

// Measurements shared by the rows of one frame, together with the actions they schedule. It lives
// on the stack of DrawActivityList, which also runs the actions, so they may hold the context by
// reference.
struct ListFrame {
    const ActivityNow* now;
    ListColumns columns;
    float width = 0.0f, rowHeight = 0.0f, targetHeight = 0.0f, tableHeight = 0.0f;
    ScheduledActions actions;
};

void DrawTargetTable(ProjectContext& ctx, ListFrame& lf, ActivityNote& note, int noteIndex) {
    UIState& ui = GetUIState();
    const float f = ImGui::GetFontSize();
    const float ht = lf.targetHeight;
    const int n = static_cast<int>(note.items.size());
    // The half pixel of tolerance keeps rounding from bringing up a scrollbar when the rows just
    // fit.
    const bool scrolls = n * ht > lf.tableHeight + 0.5f;
    ImGui::PushID(noteIndex);
    ImGui::BeginChild("##table", ImVec2(lf.width, lf.tableHeight), false,
                      scrolls ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ProjectModel& model = ctx.model;
    // Read inside the child, so it already excludes the scrollbar when there is one.
    const float regionWidth = std::max(ImGui::GetContentRegionAvail().x, 10.0f);
    for (int i = 0; i < n; ++i) {
        const NoteItem& target = note.items[static_cast<size_t>(i)];
        ImGui::PushID(i);
        const ImVec2 min = ImGui::GetCursorScreenPos();
        if (ImGui::InvisibleButton("##go", ImVec2(regionWidth, ht))) {
            const std::string key = note.key;
            const int eventIdx = target.eventIdx;
            // The note is looked up again and the event index checked when this runs. No scroll is
            // requested, as the clicked row is on screen already.
            lf.actions.keepOpen = [key, i, eventIdx, &ctx] {
                ActivityNote* stored = FindNote(key);
                if (!stored) return;
                stored->selected = i;
                if (EventInRange(ctx, eventIdx)) {
                    SelectAndRevealEvent(ctx, eventIdx);
                    GetUIState().focusKeywords = true;
                }
            };
        }
        const ImVec2 max(min.x + regionWidth, min.y + ht);
        if (i == note.selected) dl->AddRectFilled(min, max, TextColour(0x12));
        if (ImGui::IsItemHovered()) {
            dl->AddRectFilled(min, max, TextColour(0x0C));
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        // A target whose event is gone or has a negative shape is drawn as a spot; other values
        // are held within 0 to 6.
        int shape = ShapeSpot;
        if (IsValidEventIndex(model, target.eventIdx) && model.events[static_cast<size_t>(target.eventIdx)].shape >= 0)
            shape = std::clamp(model.events[static_cast<size_t>(target.eventIdx)].shape, 0, 6);
        const float left = ImGui::GetWindowPos().x;
        DrawIconGlyph(dl, ImVec2(left + kTextLeft, min.y), ImVec2(1.2f * f, ht), ShapeGlyph(shape), TextColour(), 0.8f * f);
        const float textX = left + kTextLeft + 1.2f * f + 8.0f;
        const float room = std::max(left + regionWidth - kMargin - textX, 10.0f);
        ImFont* emphasis = EmphasisFont();
        DrawLine(dl, emphasis, textX, min.y + 0.5f * ht, FitTextToWidth(emphasis, f, target.text, room), TextColour());
        if (ui.scrollToTargetRow && i == note.selected) {
            // Converts the screen position to one inside the scrolled content, then moves just far
            // enough to show the row. With rows of 20 in a 60 px table at scroll 0, row index 4
            // ends at 100 and the scroll becomes 40.
            const float top = min.y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
            if (top < ImGui::GetScrollY())
                ImGui::SetScrollY(top);
            else if (top + ht > ImGui::GetScrollY() + lf.tableHeight)
                ImGui::SetScrollY(top + ht - lf.tableHeight);
            // Cleared once served, so the user can scroll away from the selected row afterwards.
            ui.scrollToTargetRow = false;
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::PopID();
    // These 4 px are counted in the height DrawActivityList works out for an expanded note; the
    // two must agree.
    ImGui::Dummy(ImVec2(1.0f, 4.0f));
}

void DrawActivityNoteRow(ProjectContext& ctx, ListFrame& lf, ActivityNote& note, int index, bool plainGroup) {
    const float f = ImGui::GetFontSize();
    const float h = lf.rowHeight;
    const float w = lf.width;
    const ListColumns& c = lf.columns;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImGui::PushID(index);
    const ImVec2 rowMin = ImGui::GetCursorScreenPos();
    const float left = ImGui::GetWindowPos().x;
    const float middle = rowMin.y + 0.5f * h;
    const NoteControls controls = NoteRowControls(note);
    const bool hasTargets = !note.items.empty();
    gRowKey = note.key;

    // Columns from the right.
    const float closeX = left + w - kMargin - (f + 12.0f);
    const float menuX = closeX - 2.0f - (f + 12.0f);
    const float timeRight = menuX - kGap;
    const float timeX = timeRight - c.time;
    float cursor = timeX - kGap;
    const float bX = cursor - c.b;
    // An unused column takes no gap either, so the columns left of it move up.
    if (c.b > 0.0f) cursor = bX - kGap;
    const float aX = cursor - c.a;
    if (c.a > 0.0f) cursor = aX - kGap;
    const float pagerX = cursor - c.pager;
    // Text may run through columns this row leaves empty: it stops at the leftmost control the row
    // really has, or at the time.
    float textRight = timeX - kGap;
    if (controls.mode != 0)
        textRight = pagerX - kGap;
    else if (!controls.labelA.empty())
        textRight = aX - kGap;
    else if (!controls.labelB.empty())
        textRight = bX - kGap;
    // Leaves at least 30 px for text even when the controls take up the row.
    textRight = std::max(textRight, left + kTextLeft + 30.0f);
    const std::string key = note.key;

    // Controls.
    if (controls.mode == 1 || controls.mode == 2) {
        const float arrow = ArrowButtonWidth();
        const bool prev = RowButton("##prev", kGlyphChevronLeft, pagerX - left, arrow, middle, true);
        const bool next = RowButton("##next", kGlyphChevronRight, pagerX + c.pager - arrow - left, arrow, middle, true);
        if (controls.mode == 1) {
            const std::string count = PagerText(note);
            ImFont* emphasis = EmphasisFont();
            DrawLine(dl, emphasis, pagerX + 0.5f * (c.pager - TextWidth(emphasis, count)), middle, count, TextColour());
            if (prev || next) {
                const int n = static_cast<int>(note.items.size());
                // The pager wraps round. With five items, next from index 4 gives 5 % 5 = 0 and
                // previous from 0 gives 4; with none selected, next starts at the first and
                // previous at the last.
                int target = note.selected < 0 ? (next ? 0 : n - 1) : (note.selected + (next ? 1 : n - 1)) % n;
                lf.actions.keepOpen = [key, target, &ctx] {
                    // The size is checked again because the note may have lost items since the
                    // click was drawn.
                    if (ActivityNote* stored = FindNote(key); stored && target < static_cast<int>(stored->items.size()))
                        MoveToTarget(ctx, *stored, target);
                };
            }
        } else {
            // The arrows run the note's own icon actions here. The function is copied, so it does
            // not depend on the note still being there.
            if (prev && controls.left) lf.actions.keepOpen = controls.left->run;
            if (next && controls.right) lf.actions.keepOpen = controls.right->run;
        }
    }
    if (!controls.labelA.empty() && RowButton("##a", controls.labelA.c_str(), aX - left, c.a, middle, false)) {
        if (hasTargets) {
            // Indices are copied out of the note, so the action does not need it later; ones that
            // no longer name an event are left out of the selection.
            std::vector<int> events;
            for (const NoteItem& t : note.items) events.push_back(t.eventIdx);
            lf.actions.closing = [events, &ctx] {
                UIState& ui = GetUIState();
                ui.selectedEvents.clear();
                for (int e : events)
                    if (EventInRange(ctx, e)) ui.selectedEvents.insert(e);
                ui.currentEvent = events.front();
                ui.currentTab = TabEvents;
            };
        } else if (controls.actionA) {
            lf.actions.closing = controls.actionA->run;
        }
    }
    if (!controls.labelB.empty() && RowButton("##b", controls.labelB.c_str(), bX - left, c.b, middle, false)) {
        if (hasTargets)
            lf.actions.closing = [] { GetUIState().currentTab = TabLibrary; };
        else if (controls.actionB)
            lf.actions.closing = controls.actionB->run;
    }

    // Time.
    ImFont* emphasis = EmphasisFont();
    const std::string when = LocalClock(note.when);
    DrawLine(dl, emphasis, timeRight - TextWidth(emphasis, when), middle, when, TextColour());

    if (hasTargets) {
        if (RowButton("##menu", kGlyphMenu, menuX - left, f + 12.0f, middle, true)) ImGui::OpenPopup("##rowmenu");
        PopupStyleScope popupStyle;
        if (ImGui::BeginPopup("##rowmenu")) {
            if (ImGui::MenuItem("Clear all keywords")) {
                // A copy, since the note may change or go while its keywords are being cleared.
                std::vector<NoteItem> targets = note.items;
                lf.actions.closing = [targets, &ctx] { ClearAllKeywords(ctx, targets); };
            }
            ImGui::EndPopup();
        }
    }
    // A pinned note gets no close button, so the user cannot dismiss it from its row.
    if (!note.pinned) {
        if (RowButton("##close", kGlyphCross, closeX - left, f + 12.0f, middle, true)) lf.actions.dismissKey = key;
        // Refers to the close button, the last item submitted by RowButton.
        if (ImGui::IsItemHovered()) WrappedTooltip("Dismiss");
        gShown.closable.push_back(key);
    }

    // Icon column.
    const float iconX = left + kMargin;
    if (hasTargets) {
        ImGui::SetCursorScreenPos(ImVec2(left + kMargin, rowMin.y));
        // The expanding area ends where the text ends, so it does not cover the pager and buttons
        // to its right.
        const float expandWidth = std::max(textRight - (left + kMargin), 10.0f);
        if (ImGui::InvisibleButton("##exp", ImVec2(expandWidth, h)))
            lf.actions.keepOpen = [key] {
                if (ActivityNote* stored = FindNote(key)) stored->flagB = !stored->flagB;
            };
        const bool hot = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
        if (hot) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            WrappedTooltip(kKeywordHint);
        }
        const float box = std::round(std::min(ImGui::GetFrameHeight(), h - 4.0f));
        const ImVec2 boxMin(std::round(iconX + 0.5f * (kIconColumn - box)), std::round(middle - 0.5f * box));
        if (hot || held) dl->AddRectFilled(boxMin, ImVec2(boxMin.x + box, boxMin.y + box), TextColour(held ? 0x28 : 0x18), 3.0f);
        // At scale 0.6 the arrow is 0.6 of the font size, so starting 0.3 of it before the box
        // centre puts it in the middle.
        ImGui::RenderArrow(dl, ImVec2(boxMin.x + 0.5f * box - 0.3f * f, boxMin.y + 0.5f * box - 0.3f * f),
                           hot || held ? TextColour() : GetThemePalette().textSecondary,
                           note.flagB ? ImGuiDir_Down : ImGuiDir_Right, 0.6f);
    } else if (plainGroup) {
        DrawIconGlyph(dl, ImVec2(iconX, rowMin.y), ImVec2(kIconColumn, h), kGlyphCheck, TextColour(), 0.7f * f);
    } else if (note.pinned || note.kind >= 1) {
        dl->AddCircleFilled(ImVec2(iconX + 0.5f * kIconColumn, middle), 3.0f, GetThemePalette().warning);
    }

    // Text.
    const float textX = left + kTextLeft;
    const float room = textRight - textX;
    ImFont* regular = ImGui::GetFont();
    const std::string title = FitTextToWidth(regular, f, note.title, room);
    bool cut = title != note.title;
    DrawLine(dl, regular, textX, middle, title, TextColour());
    gShown.titles.push_back(title);
    float textEnd = textX + TextWidth(regular, title);
    if (!note.detail.empty()) {
        const float dash = TextWidth(regular, kDetailSeparator);
        // The detail gets what the title and separator leave: with room for 200, a title of 120
        // and a dash of 15 leave 65. With nothing left it is dropped, and the row counts as cut.
        const float detailRoom = room - TextWidth(regular, title) - dash;
        if (detailRoom > 0.0f) {
            const std::string detail = FitTextToWidth(emphasis, f, note.detail, detailRoom);
            cut |= detail != note.detail;
            DrawLine(dl, regular, textEnd, middle, kDetailSeparator, TextColour());
            DrawLine(dl, emphasis, textEnd + dash, middle, detail, TextColour());
            textEnd += dash + TextWidth(emphasis, detail);
        } else {
            cut = true;
        }
    }
    // Rows with targets have their own tooltip on the expanding area. Others show one over the
    // text when something was cut or there is extra text to read.
    if (!hasTargets && ImGui::IsWindowHovered()) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        if (mouse.x >= left && mouse.x < textEnd && mouse.y >= rowMin.y && mouse.y < rowMin.y + h &&
            (cut || !note.extra.empty()))
            WrappedTooltip(ActivityNoteHoverText(note).c_str());
    }
    // The controls moved the cursor about, so it returns to the row's start and one Dummy reserves
    // exactly the row height used in the list's measurements.
    ImGui::SetCursorScreenPos(rowMin);
    ImGui::Dummy(ImVec2(w, h));
    if (hasTargets && note.flagB) DrawTargetTable(ctx, lf, note, index);
    gRowKey.clear();
    ImGui::PopID();
}

void DrawListSeparator(float y) {
    const float left = ImGui::GetWindowPos().x;
    // One physical pixel thick: at a framebuffer scale of 2 this is 0.5 units.
    const float px = 1.0f / PixelScale();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(left, y), ImVec2(left + ImGui::GetWindowWidth(), y + px),
                                              ColorWithAlpha(GetThemePalette().lineSoft, 0xDC));
}

void HandleListKeys(ProjectContext& ctx, ListFrame& lf) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ImGui::CloseCurrentPopup();
        return;
    }
    // The keys belong to the first note that has targets; the break at the end of the loop leaves
    // any later one alone.
    for (ActivityNote& note : GetActivityNotes()) {
        if (note.items.empty()) continue;
        const int n = static_cast<int>(note.items.size());
        const bool down = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true);
        const bool up = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true);
        if (down || up) {
            // Unlike the pager, the arrow keys stop at both ends. With none selected, down takes
            // the first target and up the last; if both are pressed, down wins.
            const int target = note.selected < 0 ? (down ? 0 : n - 1)
                                                 : std::clamp(note.selected + (down ? 1 : -1), 0, n - 1);
            MoveToTarget(ctx, note, target);
        }
        const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
        if (enter && note.selected >= 0 && note.selected < n) {
            const int eventIdx = note.items[static_cast<size_t>(note.selected)].eventIdx;
            // Enter is scheduled rather than run here because it closes the popup, which is still
            // being drawn.
            lf.actions.key = [eventIdx, &ctx] {
                SelectAndRevealEvent(ctx, eventIdx);
                GetUIState().focusKeywords = true;
            };
        }
        break;
    }
}

void RunScheduled(ScheduledActions& actions) {
    // Marking the notes as seen comes before the actions, so a note that an action posts still
    // counts as unseen.
    for (ActivityNote& note : GetActivityNotes()) note.flagA = true;
    if (actions.keepOpen) actions.keepOpen();
    if (!actions.dismissKey.empty()) {
        RemoveActivityNote(actions.dismissKey);
        // The conform note takes a second call besides its removal from the feed.
        if (actions.dismissKey == kConformNoteKey) DismissConformNote();
    }
    for (std::function<void()>* action : {&actions.key, &actions.closing}) {
        if (!*action) continue;
        // Closes from the outermost popup inwards, so an open row menu goes together with the
        // list. It comes before the action, which then runs with the list already closed.
        ImGui::ClosePopupToLevel(0, true);
        (*action)();
    }
}

}  // namespace

void DrawActivityList(ProjectContext& ctx, const ActivityNow& now, const ImVec2& anchor, float timelineTop) {
    if (!ImGui::IsPopupOpen(kPopupId)) return;
    PopupStyleScope popupStyle;
    std::deque<ActivityNote>& notes = GetActivityNotes();
    const float f = ImGui::GetFontSize();
    ListFrame lf;
    lf.now = &now;
    // Row heights follow the font: at 14 px a note row is 28 and a target row 24.
    lf.rowHeight = std::round(2.0f * f);
    lf.targetHeight = std::round(1.7f * f);
    lf.columns = MeasureColumns(notes);
    const float h = lf.rowHeight;
    ImFont* regular = ImGui::GetFont();

    float content = kMinListWidth;
    bool anyPlain = false, anyAttention = false;
    int expandedTargets = 0;
    float rows = 0.0f;
    for (const ActivityNote& note : notes) {
        const NoteControls controls = NoteRowControls(note);
        // The width at which this note needs no cutting: its text, a gap, its controls and the
        // fixed columns on the right.
        float need = kTextLeft + TextWidth(regular, note.title) +
                     (note.detail.empty() ? 0.0f
                                          : TextWidth(EmphasisFont(), note.detail) + TextWidth(regular, kDetailSeparator)) +
                     kGap +
                     ControlsWidth(controls, lf.columns) + FixedRightWidth(lf.columns) - kGap + 1.0f;
        content = std::max(content, need);
        const bool attention = NoteNeedsAttention(note);
        anyAttention |= attention;
        anyPlain |= !attention;
        rows += h;
        if (!note.items.empty() && note.flagB) {
            rows += 4.0f;
            expandedTargets = static_cast<int>(note.items.size());
        }
    }
    if (anyPlain && anyAttention) rows += 1.0f;
    if (notes.empty()) rows = now.active ? 0.0f : h;

    // The list may reach to 12 px from the right edge of the display, within 360 to 640. With a
    // display of 800 and the anchor at 300, the limit is 488.
    const float upper = std::clamp(ImGui::GetIO().DisplaySize.x - anchor.x - kMargin, kMinListWidth, kMaxListWidth);
    float width = std::round(std::min(upper, content));
    if (now.active) {
        const float stop = now.stop ? TextWidth(regular, now.stopLabel) + 30.0f : 0.0f;
        width = std::round(std::max(width, std::min(upper, TextWidth(regular, now.text) + 24.0f + stop)));
    }
    lf.width = width;
    // The list stays 4 px below the timeline's top but is allowed at least 120: an anchor at 600
    // and a top at 300 give 296.
    const float heightBound = std::max(anchor.y - timelineTop - 4.0f, 120.0f);
    // What the rows may use after padding, the running activity and the Clear row. With 28 px
    // rows, both of these present and a bound of 296, this is 296 - 10 - 38 - 28 = 220.
    const float rowsArea =
        std::max(heightBound - 10.0f - (now.active ? h + 10.0f : 0.0f) - (anyPlain ? h : 0.0f), 2.0f * h);
    // The target table shrinks before the list itself scrolls, but not below three rows unless it
    // has fewer. With 20 targets of 24 px, an area of 220 and other rows taking 88, it gets 132
    // instead of 480.
    lf.tableHeight = expandedTargets > 0
                         ? std::floor(std::min(expandedTargets * lf.targetHeight,
                                               std::max(rowsArea - rows, 3.0f * lf.targetHeight)))
                         : 0.0f;
    const float rowsHeight = std::min(rowsArea, rows + lf.tableHeight);
    const bool rowsScroll = rows + lf.tableHeight > rowsHeight + 0.5f;
    // The scrollbar's width is added to the window, so the columns keep their measured positions
    // when it appears.
    const float scrollbar = rowsScroll ? ImGui::GetStyle().ScrollbarSize : 0.0f;

    // Sized here rather than fitted by the toolkit, which lags a frame and
    // would make the list jump as it grows upward.
    const float padding = 5.0f;
    float height = 2.0f * padding + (now.active ? h + 10.0f : 0.0f);
    if (notes.empty())
        height += now.active ? 0.0f : h;
    else
        height += rowsHeight + (anyPlain ? h : 0.0f);
    // The pivot puts the bottom left corner on the anchor, so a taller list grows upwards from the
    // button.
    ImGui::SetNextWindowPos(anchor, ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(width + scrollbar, std::min(height, heightBound)), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, padding));
    // Without spacing between items, the heights added up above are exactly what the rows take.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    const bool open = ImGui::BeginPopup(kPopupId, ImGuiWindowFlags_NoMove |
                                                      ImGuiWindowFlags_NoScrollbar |
                                                      ImGuiWindowFlags_NoScrollWithMouse);
    if (!open) {
        // Both style values are popped on this way out as well as at the end, inside the lifetime
        // of popupStyle.
        ImGui::PopStyleVar(2);
        return;
    }
    gShown = ActivityListShown{};
    gShown.width = width;
    HandleListKeys(ctx, lf);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float left = ImGui::GetWindowPos().x;

    if (now.active) {
        const ImVec2 rowMin = ImGui::GetCursorScreenPos();
        const float middle = rowMin.y + 0.5f * h;
        float textRight = left + width - kMargin;
        if (now.stop) {
            const float stopWidth = TextWidth(regular, now.stopLabel) + 12.0f;
            if (RowButton("##stop", now.stopLabel, width - kMargin - stopWidth, stopWidth, middle, false))
                lf.actions.keepOpen = now.stop;
            textRight = left + width - kMargin - stopWidth - 8.0f;
        }
        DrawLine(dl, regular, left + kMargin, middle, FitTextToWidth(regular, f, now.text, textRight - left - kMargin),
                 TextColour());
        const float trackY = rowMin.y + h;
        dl->AddRectFilled(ImVec2(left + kMargin, trackY), ImVec2(left + width - kMargin, trackY + 2.0f), TextColour(0x28), 1.0f);
        if (now.progress >= 0.0f)
            dl->AddRectFilled(ImVec2(left + kMargin, trackY),
                              ImVec2(left + kMargin + (width - 2.0f * kMargin) * std::min(now.progress, 1.0f), trackY + 2.0f),
                              TextColour(), 1.0f);
        ImGui::SetCursorScreenPos(rowMin);
        // The row plus 10 px for the progress track and the space around it, the same amount as
        // was reserved in the window height.
        ImGui::Dummy(ImVec2(width, h + 10.0f));
        DrawListSeparator(ImGui::GetCursorScreenPos().y);
    }

    if (notes.empty()) {
        if (!now.active) {
            const ImVec2 rowMin = ImGui::GetCursorScreenPos();
            DrawLine(dl, EmphasisFont(), left + kMargin, rowMin.y + 0.5f * h, "No activity", TextColour());
            ImGui::Dummy(ImVec2(width, h));
            gShown.noActivity = true;
        }
    } else {
        ImGui::BeginChild("##rows", ImVec2(width + scrollbar, rowsHeight), false,
                          rowsScroll ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        std::vector<int> attention, plain;
        // The first pass takes pinned notes and the second the others that need attention, both in
        // feed order.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < static_cast<int>(notes.size()); ++i) {
                const ActivityNote& note = notes[static_cast<size_t>(i)];
                if (!NoteNeedsAttention(note))
                    continue;
                if ((pass == 0) == note.pinned) attention.push_back(i);
            }
        for (int i = 0; i < static_cast<int>(notes.size()); ++i)
            if (!NoteNeedsAttention(notes[static_cast<size_t>(i)])) plain.push_back(i);
        for (int i : attention) {
            gShown.attention.push_back(notes[static_cast<size_t>(i)].key);
            // The note's position in the feed, not in the group, is its row id, so ids do not
            // clash between the two groups.
            DrawActivityNoteRow(ctx, lf, notes[static_cast<size_t>(i)], i, false);
        }
        if (!attention.empty() && !plain.empty()) {
            DrawListSeparator(ImGui::GetCursorScreenPos().y);
            ImGui::Dummy(ImVec2(width, 1.0f));
        }
        for (int i : plain) {
            gShown.plain.push_back(notes[static_cast<size_t>(i)].key);
            DrawActivityNoteRow(ctx, lf, notes[static_cast<size_t>(i)], i, true);
        }
        ImGui::EndChild();
        // The Clear row is outside the scrolling child, so it stays in view however long the list
        // is.
        if (!plain.empty()) {
            const float clearWidth = TextWidth(regular, "Clear") + 12.0f;
            const ImVec2 rowMin = ImGui::GetCursorScreenPos();
            if (RowButton("##clear", "Clear", width - kMargin - clearWidth, clearWidth, rowMin.y + 0.5f * h, false))
                lf.actions.keepOpen = [] {
                    auto& stored = GetActivityNotes();
                    // Decided again when the action runs, so a note that needs attention by then
                    // is kept.
                    stored.erase(std::remove_if(stored.begin(), stored.end(),
                                                [](const ActivityNote& n) { return !NoteNeedsAttention(n); }),
                                 stored.end());
                };
            ImGui::SetCursorScreenPos(rowMin);
            ImGui::Dummy(ImVec2(width, h));
            gShown.clear = true;
        }
    }
    ImGui::EndPopup();
    ImGui::PopStyleVar(2);
    // Runs after the popup has ended and its styles are popped, so actions can remove notes
    // without disturbing the loops above.
    RunScheduled(lf.actions);
}
