/*
 * Draws the weight and intensity cards of one event and turns the mouse input on them into
 * changes. Buttons that lie over a card are submitted before it so that they get the mouse first,
 * and are painted over it afterwards. Curve painting, scale and offset drags work directly on the
 * event passed in, while bypass, sync drags, the Scatter reset and shape or mode changes go
 * through edit functions and ApplyEditResult. What must outlast a frame, the owner of a sync drag
 * and a pending Scatter rebuild, is kept in the one shared CardDragState.
 */
#include "ui/events/WeightIntensityCards.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "conform/trace/TraceFromSound.h"
#include "core/BusyWork.h"
#include "core/EventCurves.h"
#include "core/IconGlyphs.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "edits/EventFlagEdits.h"
#include "edits/EventShapeEdits.h"
#include "edits/WeightIntensityEdits.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/CurveCard.h"
#include "ui/events/EventInspector.h"
#include "ui/events/InspectorLookups.h"
#include "ui/events/ShapeCommands.h"
#include "ui/timeline/CoverageCache.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kWeightAnyOpacity = 0.45f;
constexpr float kMinSyncDuration = 0.001f;   // seconds: shorter events have no sync handle
constexpr float kSyncHoverPixels = 6.0f;
constexpr float kMenuButtonSize = 20.0f;
constexpr float kDragMarker = 1e-6f;          // a curve edit counts as a drag for the rebuild
constexpr int kFamilyAlphaOwn = 235, kFamilyAlpha = 190;

struct ButtonRow {
    bool hovered = false;   // the mouse is over one of the row's buttons
};

// Right-to-left text buttons at the top of a card, ids idFormat with the
// given id numbers; returns the value of a clicked button other than own.
struct CardButton {
    const char* label;
    int value;
    int idNumber;
};

// The list runs from right to left, so its first entry ends up at the card's right edge. The
// result is -1 when nothing was clicked or the click was on the button that is already current;
// callers treat only values from 0 up as a choice.
int DrawCardButtons(ImDrawList* dl, const char* idFormat, const CardButton* buttons, int count, int own,
                    float cardRight, float top, ButtonRow& row) {
    const ThemePalette& p = GetThemePalette();
    const float textHeight = ImGui::GetTextLineHeight();
    float right = cardRight - 6.0f;
    int clicked = -1;
    for (int k = 0; k < count; ++k) {
        const CardButton& b = buttons[k];
        char id[32];
        std::snprintf(id, sizeof id, idFormat, b.idNumber);
        const float w = ImGui::CalcTextSize(b.label).x + 6.0f;
        const ImVec2 min(right - w, top + 2.0f), max(right, top + 3.0f + textHeight);
        ImGui::SetCursorScreenPos(min);
        if (ImGui::InvisibleButton(id, ImVec2(w, max.y - min.y)) && b.value != own) clicked = b.value;
        const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
        // Collected over the whole row, because the intensity card must hold back its own drag
        // when any one of the buttons has the mouse.
        row.hovered |= hovered;
        const bool isOwn = b.value == own;
        dl->AddRectFilled(min, max, ColorWithAlpha(GetInspectorColors().familyButton,
                                                   isOwn || held ? kFamilyAlphaOwn : kFamilyAlpha), 3.0f);
        if (isOwn || hovered) dl->AddRectFilled(min, max, ColorWithAlpha(p.text, isOwn ? 30 : 16), 3.0f);
        dl->AddText(ImVec2(min.x + 3.0f, min.y + 0.5f), isOwn ? p.text : ColorWithAlpha(p.textDim, 200), b.label);
        right = min.x - 2.0f;
    }
    if (row.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    return clicked;
}

float DisplayScale() {
    // Callers divide by this scale, so a zero or negative one is replaced by 1.
    const float s = ImGui::GetIO().DisplayFramebufferScale.x;
    return s > 0.0f ? s : 1.0f;
}

// The false turns off clipping to the current clip rectangle, so the test is purely geometric and
// also holds where another item covers the card.
bool MouseInRect(const ImVec2& min, const ImVec2& max) { return ImGui::IsMouseHoveringRect(min, max, false); }

// Writes the level straight into each mixer voice that belongs to the event, without going through
// an edit.
void SetFillBedVoiceLevels(ProjectContext& ctx, int eventIdx, float level) {
    for (CachedAudio& voice : ctx.mixer.voices)
        if (voice.eventIndex == eventIdx) voice.intensityScale = level;
}
}  // namespace

// The width and height are taken as at least 1, so a collapsed or inverted plot still gives a
// usable mapping. Y is flipped: value 1 is at the top and 0 at the bottom.
float CurvePlot::X(float f) const { return min.x + std::max(max.x - min.x, 1.0f) * f; }
float CurvePlot::Y(float v) const { return min.y + std::max(max.y - min.y, 1.0f) * (1.0f - v); }

CurvePlot CurvePlotRect(const ImVec2& cardMin, const ImVec2& cardMax, float displayScale) {
    ImVec2 innerMin, innerMax;
    CardInnerRect(cardMin, cardMax, &innerMin, &innerMax);
    // u is one device pixel in UI units. At display scale 2, u is 0.5 and e 1.4, so the plot is
    // inset by 1.9 on the left, right and bottom and by 3.9 at the top.
    const float u = displayScale > 0.0f ? 1.0f / displayScale : 1.0f;
    const float e = u + 0.9f;
    return CurvePlot{ImVec2(innerMin.x + u + e, innerMin.y + u + 2.0f + e), ImVec2(innerMax.x - u - e, innerMax.y - u - e)};
}

float ScaledIntensityPeak(const SyncEvent& event) {
    // Starting from zero means an empty curve gives a peak of 0.
    float peak = 0.0f;
    for (float v : event.intensity) peak = std::max(peak, v * event.intensityScale);
    return peak;
}

void ApplyWeightOffsetDrag(SyncEvent& event, float d, float cardHeight) {
    // Written as a negated comparison so that a NaN height is refused along with zero and negative
    // ones. A zero drag must leave early too, or merely drawing the card would clear the lock
    // below.
    if (d == 0.0f || !(cardHeight > 0.0f)) return;
    // Dragging down lowers the offset, and a full card height is worth 1: 25 units on a card 100
    // high take 0.25 off.
    event.weightOffset = std::clamp(event.weightOffset - d / cardHeight, -1.0f, 1.0f);
    event.locked = false;
}

void ApplyIntensityScaleDrag(SyncEvent& event, float d, float cardHeight) {
    if (d == 0.0f || !(cardHeight > 0.0f)) return;
    // The scale moves twice as fast as the weight offset: 25 units on a card 100 high change it by
    // 0.5.
    event.intensityScale = std::clamp(event.intensityScale - d * 2.0f / cardHeight, 0.0f, kMaxIntensityScale);
    // Scatter, Fill and Bed keep their locked flag when only the scale changes; the other shapes
    // lose it.
    if (event.shape != ShapeScatter && event.shape != ShapeFill && event.shape != ShapeBed) event.locked = false;
}

bool SyncDragAllowed(const SyncEvent& event, bool altHeld) {
    return !altHeld && !event.muted && !IsBusyOrExporting();
}

CardDragState& GetCardDragState() {
    static CardDragState state;
    return state;
}

void DrawWeightCard(ProjectContext& ctx, SyncEvent& event, int eventIdx, ImDrawList* dl, const CardPlacement& place) {
    const ThemePalette& p = GetThemePalette();
    const InspectorColors colors = GetInspectorColors();
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    const ImVec2 cardMin = place.firstPos;
    const ImVec2 cardMax(cardMin.x + place.firstSize.x, cardMin.y + place.firstSize.y);
    const CurvePlot plot = CurvePlotRect(cardMin, cardMax, DisplayScale());
    ImVec2 innerMin, innerMax;
    CardInnerRect(cardMin, cardMax, &innerMin, &innerMax);

    // The menu button takes the mouse inside its box, so it comes before the card.
    const float sixK = std::ceil(ImGui::CalcTextSize("6k").x);
    // Leaves room at the right for a label as wide as "6k" and centres the 16-unit icon on the
    // plot's 0.9 level. The floor calls put it on whole units.
    const ImVec2 more(std::floor(innerMax.x - 3.0f - sixK - 4.0f - 16.0f), std::floor(plot.Y(0.9f) - 8.0f));
    const ImVec2 menuMin(more.x - 2.0f, more.y - 2.0f);
    ImGui::SetCursorScreenPos(menuMin);
    if (ImGui::InvisibleButton("##weightmore", ImVec2(kMenuButtonSize, kMenuButtonSize)))
        ImGui::OpenPopup("##weightmenu");
    const bool menuHovered = ImGui::IsItemHovered(), menuHeld = ImGui::IsItemActive();
    {
        PopupStyleScope popupStyle;
        if (ImGui::BeginPopup("##weightmenu")) {
            const char* glyph = event.weightAny ? "\uF205" : "\uF204";
            const std::string label = std::string(glyph) + "  Bypass Weight curve";
            if (ImGui::MenuItem(label.c_str())) {
                // The event itself goes first and is skipped among the selected ones, so it is
                // listed once. All of them get the opposite of this event's flag, whatever their
                // own was, which brings a mixed selection into line.
                std::vector<int> events = {eventIdx};
                for (int idx : ui.selectedEvents)
                    if (idx != eventIdx) events.push_back(idx);
                ApplyEditResult(ui, model, SetWeightBypassed(ctx, events, !event.weightAny));
            }
            if (event.shape == ShapeContour) {
                ImGui::Separator();
                if (ImGui::MenuItem((std::string(kGlyphTrace) + "  Trace from Sound\u2026").c_str(), nullptr, false,
                                    !GetBusyWork().busy.load()))
                    TraceCurvesFromSound(ctx, eventIdx);
            }
            ImGui::EndPopup();
        }
    }

    // Stays 0 while the weight is bypassed, because the card then gets no pointer to it, and the
    // offset drag further down does nothing.
    float drag = 0.0f;
    const MaterialCoverage* coverage =
        EventCoverage(GetCoverageCache(), GetLibraryCollection(), model.trackLayout, event);
    const float opacity = place.opacity * (event.weightAny ? kWeightAnyOpacity : 1.0f);
    CurveCardArgs card;
    card.pos = cardMin;
    card.size = place.firstSize;
    card.colour = colors.weight;
    card.drawList = dl;
    card.offset = event.weightOffset;
    // A Spot's weight curve can't be painted, yet its offset can still be dragged, since dragOut
    // depends only on the bypass flag.
    card.readOnly = event.shape == ShapeSpot || event.weightAny;
    card.spectral = true;
    card.dragOut = event.weightAny ? nullptr : &drag;
    card.paintWithoutAlt = ui.drawMode;
    card.opacity = opacity;
    if (coverage) {
        card.strip = coverage->histogram.data();
        card.stripCount = static_cast<int>(coverage->histogram.size());
    }
    DrawCurveCard(ctx, "##cW", event.weight, card);
    const bool cardHovered = MouseInRect(cardMin, cardMax);

    // The highlight and icon are drawn after the card because the card would otherwise cover them;
    // only the hit test had to come earlier.
    if (menuHovered || menuHeld)
        dl->AddRectFilled(menuMin, ImVec2(menuMin.x + kMenuButtonSize, menuMin.y + kMenuButtonSize),
                          ColorWithAlpha(p.text, menuHeld ? 34 : 20), 3.0f);
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.85f, ImVec2(menuMin.x + 4.0f, menuMin.y + 3.0f),
                menuHovered || menuHeld ? p.text : ColorWithAlpha(p.textDim, 150), kGlyphMore);
    if (menuHovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);

    ApplyWeightOffsetDrag(event, drag, place.firstSize.y);
    // The menu button lies inside the card's rectangle, so it is excluded by hand; otherwise a
    // double click on it would also reset the offset.
    if (!event.weightAny && cardHovered && !menuHovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
        event.weightOffset = 0.0f;
}

void DrawIntensityCard(ProjectContext& ctx, SyncEvent& event, int eventIdx, ImDrawList* dl, const CardPlacement& place) {
    const ThemePalette& p = GetThemePalette();
    const InspectorColors colors = GetInspectorColors();
    UIState& ui = GetUIState();
    CardDragState& drag = GetCardDragState();
    const ImVec2 cardMin = place.secondPos;
    const ImVec2 cardMax(cardMin.x + place.secondSize.x, cardMin.y + place.secondSize.y);
    const float height = place.secondSize.y;
    const CurvePlot plot = CurvePlotRect(cardMin, cardMax, DisplayScale());
    ImVec2 innerMin, innerMax;
    CardInnerRect(cardMin, cardMax, &innerMin, &innerMax);
    const bool scatter = event.shape == ShapeScatter;
    const ImGuiIO& io = ImGui::GetIO();

    // Family and mode buttons lie over the card but are laid out first so the
    // card's drag can leave them alone; they are drawn after it.
    ButtonRow row;
    const ImVec2 mouse = io.MousePos;
    // The sync handle exists only in Arc mode and for events longer than a millisecond. The
    // position on the next line is computed in any case, hence its lower limit on the divisor.
    const bool arcHandle = event.duration > kMinSyncDuration && event.intensityMode == IntensityArc;
    const float handleX = plot.X(event.syncOffset / std::max(event.duration, kMinSyncDuration));

    if (event.shape == ShapeFill || event.shape == ShapeBed) event.intensityMode = IntensityDrawn;

    // The button row is hit-tested before the card; a click is acted on after it.
    ImDrawListSplitter splitter;
    // Channel 1 takes the buttons and channel 0 the card. Merge joins them in channel order, so
    // the buttons are submitted first but end up on top. Each path between here and Merge has to
    // reach it, or the draw list stays split.
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);
    int clickedShape = -1, clickedMode = -1;
    // A muted event gets no buttons, so both clicked values stay at -1 and nothing is picked at
    // the end.
    if (!event.muted) {
        static const CardButton kSpotFamily[] = {
            {"Contour", ShapeContour, 0}, {"Bloom", ShapeBloom, 1}, {"Spot", ShapeSpot, 2}};
        static const CardButton kFillFamily[] = {{"Bed", ShapeBed, 0}, {"Fill", ShapeFill, 1}};
        static const CardButton kModes[] = {
            {"Drawn", IntensityDrawn, IntensityDrawn}, {"Flat", IntensityFlat, IntensityFlat}, {"Arc", IntensityArc, IntensityArc}};
        if (event.shape == ShapeSpot || event.shape == ShapeBloom || event.shape == ShapeContour)
            clickedShape = DrawCardButtons(dl, "##famshape%d", kSpotFamily, 3, event.shape, cardMax.x, cardMin.y, row);
        else if (event.shape == ShapeFill || event.shape == ShapeBed)
            clickedShape = DrawCardButtons(dl, "##famshape%d", kFillFamily, 2, event.shape, cardMax.x, cardMin.y, row);
        else if (scatter)
            clickedMode = DrawCardButtons(dl, "##scmode%d", kModes, 3, event.intensityMode, cardMax.x, cardMin.y, row);
    }
    splitter.SetCurrentChannel(dl, 0);

    const bool inCard = mouse.y >= cardMin.y && mouse.y <= cardMax.y;
    const bool overHandle = arcHandle && std::fabs(mouse.x - handleX) < kSyncHoverPixels && inCard && !row.hovered;
    // Taken before this frame's press is handled, so it tells whether a sync drag was already
    // running when the frame began.
    const bool owner = drag.syncOwner == eventIdx;

    float d = 0.0f;
    // A press on the handle or a button, or a running sync drag, must not also move the intensity
    // scale, so the card gets no drag output then.
    const bool withholdDrag = overHandle || owner || row.hovered;
    CurveCardArgs card;
    card.pos = cardMin;
    card.size = place.secondSize;
    card.colour = colors.intensity;
    card.drawList = dl;
    card.scale = event.intensityScale;
    card.readOnly = event.shape == ShapeSpot || event.shape == ShapeBloom || event.shape == ShapeContour;
    card.dragOut = withholdDrag ? nullptr : &d;
    card.paintWithoutAlt = ui.drawMode;
    card.opacity = place.opacity;
    const bool changed = DrawCurveCard(ctx, "##cI", event.intensity, card);
    const bool cardHovered = MouseInRect(cardMin, cardMax);
    splitter.Merge(dl);

    if (scatter && changed) {
        // Painting turns an Arc into a Drawn curve, which has no sync point. Moving time back by
        // the offset keeps time minus syncOffset the same: time 10 with offset 0.4 becomes 9.6
        // with offset 0.
        if (event.intensityMode == IntensityArc) {
            event.time -= event.syncOffset;
            event.syncOffset = 0.0f;
        }
        event.intensityMode = IntensityDrawn;
        // Painting yields no drag distance of its own. This tiny value makes the rebuild test
        // below see a change, and the scale drag is skipped for exactly this value.
        d = kDragMarker;
    }

    if (scatter && cardHovered && !row.hovered && !overHandle) {
        WrappedTooltipF("Peak %.0f/s", ScatterRatePerSecond(ScaledIntensityPeak(event)));
    }
    if (scatter) {
        static const float kRateValues[] = {1.0f, 0.5f, 0.134f};
        static const char* const kRateLabels[] = {"1000/s", "100/s", "10/s"};
        const float fs = ImGui::GetFontSize();
        for (int k = 0; k < 3; ++k) {
            // Each label is centred on its level and then kept two units inside the card, as the
            // one at level 1 would otherwise stick out at the top.
            const float y = std::clamp(plot.Y(kRateValues[k]) - 0.5f * fs, cardMin.y + 2.0f,
                                       cardMin.y + height - fs - 2.0f);
            dl->AddText(ImVec2(cardMin.x + 5.0f, y), ColorWithAlpha(p.text, static_cast<int>(place.opacity * 80.0f)),
                        kRateLabels[k]);
        }
    }

    if (d != kDragMarker) ApplyIntensityScaleDrag(event, d, height);
    // Scatter goes through an edit function for its reset, while the other shapes only have their
    // scale put back to 1.
    if (cardHovered && !owner && !row.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        if (!scatter) {
            event.intensityScale = 1.0f;
        } else {
            ApplyEditResult(ui, ctx.model, ResetScatterIntensity(ctx, eventIdx));
        }
    }
    // Runs on every draw and not just after a change, so the voices also follow a scale that was
    // altered elsewhere.
    if (event.shape == ShapeFill || event.shape == ShapeBed) SetFillBedVoiceLevels(ctx, eventIdx, event.intensityScale);

    if (scatter) {
        const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
        // The rebuild is only noted while the button is down and done once on release, so a long
        // drag or paint stroke does not regenerate the hits in every frame.
        if (held && (d != 0.0f || owner)) drag.scatterRebuildPending = true;
        if (!held && drag.scatterRebuildPending) {
            drag.scatterRebuildPending = false;
            RebuildEventScatter(ctx.model, eventIdx);
        }
    }

    if (arcHandle) {
        bool syncPress = false;
        // These conditions apply only to starting a drag. Once the event owns it, the drag goes on
        // until release even if the mouse leaves the handle or Alt is pressed.
        if (overHandle && SyncDragAllowed(event, io.KeyAlt)) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                drag.syncOwner = eventIdx;
                syncPress = true;
            }
        }
        // Ownership is read again from the shared state, so a press handled just above already
        // moves the sync point in the same frame. The mouse is passed on as a fraction of the
        // plot: 150 in a plot from 100 to 300 is 0.25. It is not clamped here, so it can lie
        // outside 0..1.
        if (drag.syncOwner == eventIdx) {
            if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
                // The press takes the drag's one undo step.
                const ProjectModel& model = ctx.model;
                ApplyEditResult(ui, model,
                                DragSyncPoint(ctx, eventIdx,
                                              (mouse.x - plot.min.x) / std::max(plot.max.x - plot.min.x, 1.0f),
                                              syncPress ? UndoStep::Take : UndoStep::Continue));
                // While stopped, the playhead and a loaded video follow the event's time, which
                // shows the picture at the point being dragged. During playback they are left
                // alone.
                if (!ui.playing) {
                    ui.playheadTime = event.time;
                    VideoPlayer& video = GetVideoPlayer();
                    if (video.loaded) video.Seek(ui.playheadTime);
                }
                ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
            } else {
                drag.syncOwner = -1;
            }
        }
        const bool active = overHandle || drag.syncOwner == eventIdx;
        const uint32_t color = event.muted ? ColorWithAlpha(p.textDim, 40) : active ? colors.syncActive : colors.sync;
        const float s = DisplayScale();
        // Rounds to whole device pixels so the line stays sharp: at scale 2, 10.3 becomes 10.5.
        // The plain division is fine because the handle needs a duration above the minimum.
        const float x = std::round(plot.X(event.syncOffset / event.duration) * s) / s;
        const float u = 1.0f / s;
        dl->AddRectFilled(ImVec2(x - 1.0f, innerMin.y + u), ImVec2(x + 1.0f, innerMax.y - u), color);
        // The fringe scale belongs to the draw list, which others go on using, so it is put back
        // after the triangle.
        const float fringe = dl->_FringeScale;
        dl->_FringeScale = u;
        dl->AddTriangleFilled(ImVec2(x, innerMin.y + 5.0f), ImVec2(x + 4.0f, innerMin.y), ImVec2(x - 4.0f, innerMin.y),
                              color);
        dl->_FringeScale = fringe;
    }

    // Picks are applied last, so everything above has worked with one shape and mode for the whole
    // frame. A clicked shape takes its own undo step.
    if (clickedShape >= 0) PickEventShape(ctx, eventIdx, clickedShape, true, false);
    if (clickedMode >= 0) PickIntensityMode(ctx, eventIdx, clickedMode);
}
