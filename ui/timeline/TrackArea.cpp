// The track area: the built layers in group rows below the curve lanes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/BusyWork.h"
#include "core/FrameRequests.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "edits/ClipLayerTrims.h"
#include "edits/TimelineDrags.h"
#include "engine/AudioMixerState.h"
#include "library/WaveformOverview.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "engine/EngineCalls.h"
#include "build/EventMaterials.h"
#include "project/Prefs.h"
#include "ui/AppState.h"
#include "ui/timeline/HeatStrip.h"
#include "ui/timeline/LayerEnvelope.h"
#include "ui/timeline/LayerImage.h"
#include "ui/timeline/TrackArea.h"
#include "ui/timeline/LayerLook.h"
#include "ui/timeline/LayerMarks.h"
#include "ui/timeline/TimelineFrame.h"
#include "library/ClipEventSource.h"
#include "ui/timeline/EventContextMenu.h"
#include "ui/timeline/EventOrder.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/LayerEditing.h"
#include "ui/timeline/LayerWaveform.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineNavigation.h"
#include "ui/timeline/TrackPlan.h"
#include "ui/timeline/TrackRows.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kCardGapAbove = 4.0f;  // the card ends this far above the bottom bar
constexpr float kCardRounding = 4.0f;
constexpr float kCardBrightness = 0.8f;
constexpr float kHeaderInset = 8.0f;
constexpr float kBarOffset = 10.0f;
constexpr float kBarWidth = 3.0f;
constexpr float kNameOffset = 10.0f;
// Over the rightmost 20 pixels of the lanes the plain wheel scrolls the rows, as it does over the
// headers; elsewhere in the lanes WheelScroll wants Shift.
constexpr float kScrollbarZone = 20.0f;
constexpr float kWheelRows = 3.0f;
constexpr int kSeparatorAlpha = 200;
constexpr int kClosedBarAlpha = 70;
constexpr int kClosedNameAlpha = 160;
constexpr int kNameAlpha = 210;
// Bounds the work ClipLayerLevel does in one frame, as it computes one level per pixel column.
constexpr int kMaxClipColumns = 4000;
constexpr float kEmptyTextPad = 12.0f;

// A marquee stays undrawn until it is more than this wide or high, so an ordinary click shows no
// rectangle. The limit touches drawing alone; the release is handled whatever the size.
constexpr float kMarqueeShownPixels = 3.0f;
constexpr int kMarqueeFillAlpha = 20;
constexpr int kMarqueeLineAlpha = 80;
// The body alpha a dimmed layer ends up with at full placement alpha; LayerStyleOf divides by the
// usual body alpha to reach it.
constexpr int kBuildDimAlpha = 120;
constexpr int kChunkFillAlpha = 28;
constexpr int kChunkLineAlpha = 110;
// Heat below the first value is not drawn, and from the second on it has its full colour. A value
// of 1.5 gives a share of 0.5, so an even mix of blue and red at alpha 0.5 * 60 + 40 = 70.
constexpr float kHeatMinValue = 0.05f;
constexpr float kHeatFullValue = 3.0f;
constexpr int kHeatBaseAlpha = 40;
constexpr int kHeatAlphaRange = 60;
constexpr float kHandleSide = 9.0f;
constexpr int kHandleAlpha = 230;
constexpr int kUnfitFillAlpha = 70;
constexpr int kUnfitLineAlpha = 230;
constexpr float kUnfitLineThickness = 2.0f;
// The corner triangles reach this far past the clip's end, so they also cover the outline already
// drawn along that edge.
constexpr float kFoldCornerOverhang = 1.5f;
constexpr float kFoldCornerShown = 0.75f;
constexpr int kFoldSlopeAlpha = 50;

// What the track area keeps from frame to frame. DrawLayers fills the hits, segments and
// last-frame record while drawing, and the input step later in the same frame reads the hits, so
// they describe what is on screen.
struct AreaState {
    DeliveryViewAnimation anim;
    std::vector<int> layerVoice;  // per layer index, the voice playing it, -1 none
    // The voice generation and count layerVoice was made from. Both must still match the mixer's
    // for the table to be kept.
    int32_t voiceSerial = -1;
    int32_t voiceCount = -1;
    // The layers drawn, in layer order. Each holds an index into the model's blocks, so it is good
    // only for the list it was drawn from.
    std::vector<LayerBox> hits;
    HeatStripCache heat;
    std::vector<TrackSegment> segments;               // per delivery track of the shown plan
    std::vector<std::vector<float>> trackOverviews;   // merged level per delivery track
    int32_t overviewLayoutHash = -1;
    int32_t overviewEntries = -1;                     // -1: none built
    int32_t overviewVoices = -1;                      // the voice generation they were built from
    TrackAreaLastFrame last;
    // The bus layout and whether there were layers, as the last frame holding
    // the blocks mutex saw them: the render threads recount the lanes under it.
    TrackLayout layout;
    bool hasLayers = false;
};

// Handed out by reference so that RefreshPlanTracks can raise the count and
// CountTrackAreaRecomputes can read it.
long long& TrackOverviewRebuilds() {
    static long long count = 0;
    return count;
}

AreaState& State() {
    static AreaState state;
    return state;
}

// Voices are read while nothing but a partial (list) build runs: a full
// build replaces them.
bool VoicesReadable(const BusyWorkState& bw) {
    // Busy work that is not a build closes the voices as well: while busy is set, both buildJob
    // and listRebuild have to be set. A running export closes them in every case.
    return !IsExportRunning() && (!bw.busy.load() || (bw.buildJob && bw.listRebuild));
}

// Turns the mixer's voice list, which names a layer per voice, into a table asked by layer. Voices
// for layers 2, -1 and 0 give the table {2, -1, 0}: layer 0 is played by voice 2, layer 1 by none
// and layer 2 by voice 0. If two voices name the same layer, the later one wins.
void RefreshLayerVoices(AreaState& s, const AudioMixerState& mixer) {
    const int32_t serial = mixer.voiceSerial.load(), count = mixer.voiceCount.load();
    if (serial == s.voiceSerial && count == s.voiceCount) return;
    s.voiceSerial = serial;
    s.voiceCount = count;
    int largest = -1;
    for (const CachedAudio& v : mixer.voices) largest = std::max(largest, static_cast<int>(v.blockIndex));
    // The largest index starts at -1, so a mixer without layer voices gives size 0 here rather
    // than a wrapped-around size.
    s.layerVoice.assign(static_cast<size_t>(largest + 1), -1);
    if (s.layerVoice.empty()) s.layerVoice.push_back(-1);
    for (size_t i = 0; i < mixer.voices.size(); ++i)
        if (mixer.voices[i].blockIndex >= 0) s.layerVoice[mixer.voices[i].blockIndex] = static_cast<int>(i);
}

// Null when the layer lies past the table, has no voice, or its voice number lies past the present
// list. The pointer goes into mixer.voices, so it must not be kept once that list can change.
const CachedAudio* VoiceOf(const AreaState& s, const AudioMixerState& mixer, int layer) {
    if (layer < 0 || layer >= static_cast<int>(s.layerVoice.size())) return nullptr;
    const int v = s.layerVoice[layer];
    return v >= 0 && v < static_cast<int>(mixer.voices.size()) ? &mixer.voices[v] : nullptr;
}

// The delivery tracks of the shown plan; their merged levels are made again
// only when the plan, its layout or the voices change.
void RefreshPlanTracks(AreaState& s, const DeliveryPlan* plan, int32_t layoutHash, bool voices,
                       const AudioMixerState& mixer) {
    // The segments are made again on each call, before any of the early returns, because
    // DrawLayers places the layers by them even when the merged levels are kept.
    BuildTrackSegments(plan, s.segments);
    // Without a plan the levels are dropped and the entry count goes back to -1, so the next plan
    // shown is merged afresh.
    if (!plan) {
        s.trackOverviews.clear();
        s.overviewEntries = -1;
        return;
    }
    // With the voices closed the earlier levels stay as they are. They may then be fewer than the
    // segments, which is why DrawLayers checks the index before it takes one.
    if (!voices) return;
    // All four must match. The voice serial is the one RefreshLayerVoices stored, so that call has
    // to come first in the frame.
    if (s.overviewEntries == plan->blockCount && s.overviewLayoutHash == layoutHash &&
        s.overviewVoices == s.voiceSerial && s.trackOverviews.size() == s.segments.size())
        return;
    // One buffer serves every layer: each decode overwrites the one before, so a returned pointer
    // holds its layer's levels only until the next layer is asked for.
    std::vector<float> levels;
    BuildTrackOverviews(
        plan, s.segments,
        [&](int layer) -> const std::vector<float>* {
            const CachedAudio* v = VoiceOf(s, mixer, layer);
            if (!v) return nullptr;
            v->overviewPeak.DecodeInto(levels);
            return &levels;
        },
        s.trackOverviews);
    // The keys are stored after the merge, together with the levels they describe; the next call
    // compares against them.
    s.overviewEntries = plan->blockCount;
    s.overviewLayoutHash = layoutHash;
    s.overviewVoices = s.voiceSerial;
    ++TrackOverviewRebuilds();
}

// An outline put aside during the layer loop. Drawn on the spot, it would be covered by the bodies
// of later layers that overlap it.
struct PlanOutline {
    ImVec2 min, max;
    uint32_t colour;
};

// The fade corners over the merged clips of folded tracks; returns how many
// were drawn.
int DrawFoldedCorners(const TimelineFrame& f, const DeliveryPlan& plan, const std::vector<TrackSegment>& segments,
                      uint32_t slopeColour) {
    // The corners are painted in the lane colour over the finished clip, so the clip looks cut
    // away along its fade.
    const uint32_t fill = TimelineColorsFromTheme().lanes;
    const uint32_t slope = ColorWithAlpha(slopeColour, kFoldSlopeAlpha);
    const float laneRight = f.laneX + f.laneWidth;
    int drawn = 0;
    for (const TrackSegment& seg : segments) {
        // DrawLayers sets drawn, y and height when it meets the first visible layer of a track, so
        // this has to run after the layer loop. A track with no layer on screen has no place to
        // draw corners at.
        if (!seg.drawn || LayerPlanFlag(&plan, seg.first) != PlanFlagFolded) continue;
        const float x0 = f.TimeToX(seg.start), x1 = f.TimeToX(seg.end);
        if (x1 < f.laneX || x0 > laneRight) continue;
        const FoldFadeCorners c = FoldedFadeWidths(seg, x1 - x0);
        const float y0 = seg.y, y1 = seg.y + seg.height;
        if (c.in > kFoldCornerShown) {
            const float out = x0 - kFoldCornerOverhang;
            // The triangle takes away the part above the fade-in slope. With x0 = 100 and a 20
            // pixel fade its corners are (98.5, y0), (120, y0) and (98.5, y1), and the line
            // follows the slope from the clip's top down to its outer bottom corner.
            f.drawList->AddTriangleFilled(ImVec2(out, y0), ImVec2(x0 + c.in, y0), ImVec2(out, y1), fill);
            f.drawList->AddLine(ImVec2(x0 + c.in, y0), ImVec2(out, y1), slope);
            ++drawn;
        }
        // The fade-out mirrors this: with x1 = 300 and a 30 pixel fade the slope runs from (270,
        // y0) to (301.5, y1).
        if (c.out > kFoldCornerShown) {
            const float out = x1 + kFoldCornerOverhang;
            f.drawList->AddTriangleFilled(ImVec2(out, y0), ImVec2(out, y1), ImVec2(x1 - c.out, y0), fill);
            f.drawList->AddLine(ImVec2(x1 - c.out, y0), ImVec2(out, y1), slope);
            ++drawn;
        }
    }
    return drawn;
}

// The rows the focused events' layers lie in, or false.
bool FocusRows(const ProjectModel& model, const UIState& ui, const DeliveryPlan* plan, const TrackLayout& layout,
               const bool (&open)[kMaxBusses], uint32_t layers, int& first, int& last) {
    // With focus off, or no event in the focus set, the caller lays out the ordinary scrolled rows
    // instead.
    if (!ui.audioFocus || ui.audioFocusSet.empty()) return false;
    // Start values that any real row replaces. If last is still -1 at the end no row was found,
    // and first must not be used. Layers in rows 7, 4 and 5 give first = 4 and last = 7.
    first = INT32_MAX;
    last = -1;
    for (uint32_t i = 0; i < layers; ++i) {
        const ResultBlock& b = model.blocks[i];
        const int track = LayerTrackInGroup(model, plan, static_cast<int>(i));
        if (track < 0 || !IsValidEventIndex(model, b.eventIdx) || !ui.audioFocusSet.count(b.eventIdx)) continue;
        const int row = TrackRowOffset(layout, open, PlanLayerGroup(model, plan, static_cast<int>(i)), track);
        // A layer whose group and track have no row in this layout does not widen the range.
        if (row < 0) continue;
        first = std::min(first, row);
        last = std::max(last, row);
    }
    return last >= 0;
}

// Moves the stored scroll position by whole steps of three rows. With 24 pixel tracks one notch is
// 3 * 25 = 75 pixels; a positive wheel value scrolls back towards the top, and the result stays
// between 0 and the scroll range.
void WheelScroll(const TimelineFrame& f, UIState& ui, const ImVec4& area, const TrackRowLayout& rows) {
    if (!(rows.scrollRange > 0.0f) || !ImGui::IsWindowHovered()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 m = io.MousePos;
    if (m.x < f.x0 + kHeaderInset || m.x > area.z || m.y < area.y || m.y > area.w) return;
    float wheel = 0.0f;
    // With Shift held the movement may arrive on the horizontal axis, so that one is read when the
    // vertical one is zero. Over the lanes without Shift the wheel stays 0 and the rows do not
    // move.
    if (m.x < f.laneX || m.x > area.z - kScrollbarZone)
        wheel = io.MouseWheel;
    else if (io.KeyShift)
        wheel = io.MouseWheel != 0.0f ? io.MouseWheel : io.MouseWheelH;
    if (wheel == 0.0f) return;
    ui.trackScroll = std::clamp(ui.trackScroll - wheel * kWheelRows * (rows.trackHeight + 1.0f), 0.0f,
                                rows.scrollRange);
}

// A button over the visible part of the header row; none when less than a pixel shows.
bool GroupToggleButton(const char* id, float x, float y, float w, float h, float top, float bottom) {
    // Only the overlap of the row with the area takes clicks, so a header scrolled partly out
    // cannot be pressed beyond the area's edge. A row at y = 95, 16 high, under a top of 100 gives
    // a button from 100 to 111.
    const float y0 = std::max(y, top), y1 = std::min(y + h, bottom);
    // ImGui does not accept an invisible button of zero size, so a row scrolled out of view must
    // leave here.
    if (y1 - y0 < 1.0f || w < 1.0f) return false;
    ImGui::SetCursorScreenPos(ImVec2(x, y0));
    return ImGui::InvisibleButton(id, ImVec2(w, y1 - y0));
}

void GroupName(const TimelineFrame& f, const BusGroup& group, float barX, float rowTop, float rowHeight,
               float width, uint32_t colour) {
    // The text is cut to the header width less 12 pixels, but is given at least 8, so a very
    // narrow header still passes a positive width.
    const std::string name =
        FitTextToWidth(f.labelFont, f.labelFontSize, group.name, std::max(8.0f, width - 12.0f));
    // Whole pixel positions keep the glyphs sharp while the rows scroll by fractions.
    const float ty = std::round(rowTop + (rowHeight - f.labelFontSize) * 0.5f);
    f.drawList->AddText(f.labelFont, f.labelFontSize, ImVec2(std::round(barX + kNameOffset), ty), colour,
                        name.c_str());
}

// Draws a Clip's body and, over it, the level of its source file instead of an engine voice, so
// the level can show before the layer has been given sound. Each pixel column is turned into a
// stretch of layer time, looked up in the file's overview and scaled by the fades.
void ClipLayerLevel(ImDrawList* dl, const ResultBlock& b, const SyncEvent& e, float x0, float visL,
                    float visR, float top, float h, uint32_t colour, int bodyAlpha, bool muted,
                    const TimelineFrame& f) {
    const ThemePalette& p = GetThemePalette();
    dl->AddRectFilled(ImVec2(visL, top), ImVec2(visR, top + h), ColorWithAlpha(colour, bodyAlpha));
    // The clip rectangle is popped on both ways out of this function; a missing pop would cut off
    // whatever is drawn next.
    dl->PushClipRect(ImVec2(visL, top), ImVec2(visR, top + h), true);
    const WaveformOverview* overview = FindWaveformOverview(e.pinnedFile);
    const float mid = top + 0.5f * h;
    // Without usable levels the layer gets a flat line through its middle. The overview is asked
    // for only when none was found and a file is set, so a file whose overview came out empty is
    // not asked for again each frame.
    if (!overview || !(overview->seconds > 0.0f) || overview->peak.empty()) {
        if (!overview && !e.pinnedFile.empty()) GetWaveformOverview(e.pinnedFile);
        dl->AddLine(ImVec2(visL, mid), ImVec2(visR, mid), ColorWithAlpha(colour, muted ? 60 : 180), 2.0f);
        dl->PopClipRect();
        return;
    }
    ClipSourceSpan span{b.sourceOffset, b.sourceDuration, b.duration, b.reversed};
    // Whole pixel columns inside the visible part, so a layer much longer than the view costs no
    // more than the view's width.
    const int c0 = static_cast<int>(std::ceil(visL)), c1 = std::min(static_cast<int>(std::floor(visR)), c0 + kMaxClipColumns);
    std::vector<ImVec2> upper, lower;
    // The lane width is taken as at least 1 to avoid dividing by zero.
    const float secondsPerPixel = f.ViewSpan() / std::max(1.0f, f.laneWidth);
    for (int c = c0; c <= c1; ++c) {
        // Time counts from the layer's real left edge, not the visible one, so a layer scrolled
        // partly out shows the right part of its sound. With 10 seconds over 1000 pixels and x0 =
        // 300, column 350 covers 0.50 to 0.51 seconds.
        const float t0 = (static_cast<float>(c) - x0) * secondsPerPixel, t1 = t0 + secondsPerPixel;
        const float level = ClipColumnLevel(overview->peak, overview->seconds, span, t0, t1);
        // The fade is taken at the middle of the column's stretch of time.
        const float g = ClipFadeGain(0.5f * (t0 + t1), b.duration, b.fadeIn, b.fadeOut);
        // The lower limit keeps a thin line visible where the sound is silent or faded out.
        const float half = std::max(kMinHalfLevel, g * level) * kHalfHeightShare * h;
        upper.emplace_back(static_cast<float>(c), mid - half);
        lower.emplace_back(static_cast<float>(c), mid + half);
    }
    DrawWaveformEnvelope(dl, upper.data(), lower.data(), static_cast<int>(upper.size()), p.text, muted);
    dl->PopClipRect();
}
// The layer number is copied first because the field is cleared before the edit is settled; from
// then on no drag counts as running.
void EndFadeDrag(ProjectContext& ctx, UIState& ui) {
    const int layer = ui.fadeDragLayer;
    ui.fadeDragLayer = -1;
    SettleClipLayerFade(ctx, layer);
}

// Keeps the same order as EndFadeDrag: the drag is cleared first, then the trim is settled.
void EndTrimDrag(ProjectContext& ctx, UIState& ui) {
    const int layer = ui.trimDragLayer;
    ui.trimDragLayer = -1;
    SettleClipLayerTrim(ctx, layer);
}

// True while a fade or edge drag runs (this frame's step done).
bool StepLayerDrags(ProjectContext& ctx, const TimelineFrame& f, ProjectModel& model, UIState& ui) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool held = io.MouseDown[ImGuiMouseButton_Left];
    // A drag takes the whole frame, the one with the release included, so letting go is not also
    // read as a click or a hover. The fade is looked at first; a trim steps only when no fade drag
    // runs.
    if (ui.fadeDragLayer >= 0) {
        // A layer gone mid-drag changes nothing and ends the drag.
        const EditResult faded = held ? FadeClipLayer(ctx, ui.fadeDragLayer, ui.fadeDragWhich == 1,
                                                      f.ClampedTimeAt(io.MousePos.x), UndoStep::Continue)
                                      : EditResult{};
        // Any result without a change ends the drag, also while the button is still held. On
        // release the empty result leads here too. The steps continue the undo step that was taken
        // at the press.
        if (faded.changed) {
            ApplyEditResult(ui, model, faded);
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        } else {
            EndFadeDrag(ctx, ui);
        }
        return true;
    }
    if (ui.trimDragLayer >= 0) {
        // trimDragEdge is 1 for the left edge and 2 for the right, as set at the press;
        // fadeDragWhich likewise is 1 for the fade-in and 2 for the fade-out.
        const EditResult trimmed =
            held ? TrimClipLayer(ctx, ui.trimDragLayer, ui.trimDragEdge == 1, f.ClampedTimeAt(io.MousePos.x),
                                 f.ProjectLength(), UndoStep::Continue)
                 : EditResult{};
        if (trimmed.changed) {
            ApplyEditResult(ui, model, trimmed);
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        } else {
            EndTrimDrag(ctx, ui);
        }
        return true;
    }
    return false;
}

// The marquee started on empty track space follows the mouse until release.
bool StepLayerMarquee(ProjectModel& model, UIState& ui, const std::vector<LayerBox>& boxes) {
    // marqueeInLayers tells a marquee begun in the track area from one begun elsewhere, so both
    // flags are needed before it is moved or ended here.
    if (!ui.marqueeActive || !ui.marqueeInLayers) return false;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseDown[ImGuiMouseButton_Left]) {
        ui.marqueeX1 = io.MousePos.x;
        ui.marqueeY1 = io.MousePos.y;
        return true;
    }
    // The corners go in as pressed and released, so the second may lie above or left of the first.
    // The flags are cleared only afterwards, and returning true keeps the release from being
    // handled as anything else.
    EndLayerMarquee(ui, model, boxes, ui.marqueeX0, ui.marqueeY0, ui.marqueeX1, ui.marqueeY1, io.KeyAlt);
    ui.marqueeActive = false;
    ui.marqueeInLayers = false;
    return true;
}

// Fade and edge drags, Clip handles, clicks (Ctrl auditions), the marquee
// and the right-click menu. Edits run only while this frame holds the
// layer list.
void HandleTrackInput(ProjectContext& ctx, const TimelineFrame& f, ProjectModel& model, UIState& ui, const std::vector<LayerBox>& hits,
                      ImVec2 inMin, ImVec2 inMax) {
    // The interface does not wait for another thread that holds the layers: the frame's input is
    // skipped and a running drag goes on at the next frame that gets the lock. The mutex is
    // recursive, so this also succeeds if the calling thread holds it already.
    std::unique_lock<std::recursive_mutex> blocksLock(model.blocksMutex, std::try_to_lock);
    if (!blocksLock.owns_lock()) return;
    // Running drags come before the hover and area tests, so they go on when the mouse leaves the
    // track area.
    if (StepLayerDrags(ctx, f, model, ui) || StepLayerMarquee(model, ui, hits)) return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 m = io.MousePos;
    if (!ImGui::IsWindowHovered() || m.x < inMin.x || m.x > inMax.x || m.y < inMin.y || m.y > inMax.y) return;
    const ThemePalette& p = GetThemePalette();
    // Handles are tried before layer bodies, so a press close to a Clip's edge starts a trim or
    // fade rather than a plain selection. Where Clips overlap, the first in layer order that
    // offers a handle gets it.
    for (const LayerBox& h : hits) {
        const ResultBlock& b = model.blocks[h.layer];
        if (!IsValidEventIndex(model, b.eventIdx) || model.events[b.eventIdx].shape != ShapeClip) continue;
        const ClipHandle handle = ClipHandleAt(h.left, h.right, h.top, h.height, b.duration, b.fadeIn, b.fadeOut, m.x, m.y);
        if (handle == ClipHandle::None) continue;
        const bool fade = handle == ClipHandle::FadeIn || handle == ClipHandle::FadeOut;
        if (fade) {
            const bool in = handle == ClipHandle::FadeIn;
            // The triangle shrinks with low tracks: a 14 pixel layer gets a side of 6.3, while one
            // of 20 pixels or more gets the full 9.
            const float side = std::min(kHandleSide, 0.45f * h.height);
            const float x = in ? h.left : h.right;
            const float dx = in ? side : -side;
            f.drawList->PushClipRect(ImVec2(f.laneX, inMin.y), ImVec2(f.laneX + f.laneWidth, inMax.y), true);
            f.drawList->AddTriangleFilled(ImVec2(x, h.top), ImVec2(x + dx, h.top), ImVec2(x, h.top + side),
                                          ColorWithAlpha(p.accent, kHandleAlpha));
            f.drawList->PopClipRect();
        }
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // The order of the two tests matters: the busy refusal is asked for only at an actual
        // press, not on every frame the mouse rests on a handle.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !RefuseEditWhileBusy()) {
            // The undo step is taken before the first change, so undoing returns to the state at
            // the press; the drag's own edits pass UndoStep::Continue.
            TakeDragUndoStep(ctx);
            SelectOnly(ui, b.eventIdx);
            if (fade) {
                ui.fadeDragLayer = h.layer;
                ui.fadeDragWhich = handle == ClipHandle::FadeIn ? 1 : 2;
            } else {
                ui.trimDragLayer = h.layer;
                ui.trimDragEdge = handle == ClipHandle::LeftEdge ? 1 : 2;
                ui.trimDragPressX = m.x;
            }
        }
        // A handle under the mouse uses up the frame even without a press, so neither layer
        // selection nor the right-click menu is reached from there.
        return;
    }
    // Finds the first layer in layer order under the mouse. The lower edge does not count as
    // inside, so a point on the border of two touching boxes belongs to the lower one.
    const LayerBox* under = nullptr;
    for (const LayerBox& h : hits)
        if (m.x >= h.left && m.x <= h.right && m.y >= h.top && m.y < h.top + h.height) {
            under = &h;
            break;
        }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (!under) {
            // Both corners start at the press, giving an empty rectangle; from the next frame on
            // StepLayerMarquee moves the second one.
            ui.marqueeActive = true;
            ui.marqueeInLayers = true;
            ui.marqueeX0 = ui.marqueeX1 = m.x;
            ui.marqueeY0 = ui.marqueeY1 = m.y;
            return;
        }
        const int e = model.blocks[under->layer].eventIdx;
        if (!IsValidEventIndex(model, e)) return;
        if (io.KeyCtrl) {
            // A Ctrl click is for listening alone: while the voices are not ready it does nothing,
            // and it leaves the selection as it was either way.
            if (ctx.mixer.voicesReady.load()) ToggleLayerSolo(ui, ctx.mixer, model, under->layer);
        } else if (io.KeyShift) {
            SelectRange(ui, e, EventsByTime(ctx));
        } else {
            SelectEvent(ui, e, model.events, io.KeyAlt);
        }
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        // Cleared at each right click, so a menu opened on another layer or on empty space cannot
        // act on the chunk of an earlier one.
        ui.layerMenuLayer = -1;
        ui.layerMenuChunk = -1;
        if (!under) return;
        const ResultBlock& b = model.blocks[under->layer];
        if (!IsValidEventIndex(model, b.eventIdx)) return;
        const float width = under->right - under->left;
        // Only a Fill that does not loop and has chunks offers one to the menu. The place is a
        // share of the whole layer, not of its visible part: a click at 250 on a layer from 100 to
        // 700 asks for 150 / 600 = 0.25.
        if (b.procMode == ProcFill && !b.fillLoop && !b.fillChunks.empty() && width > 1.0f) {
            ui.layerMenuLayer = under->layer;
            ui.layerMenuChunk = FillChunkAt(b, (m.x - under->left) / width, nullptr, nullptr);
        }
        // A right click on an event that is already selected keeps the selection, so the menu can
        // act on several events; only the current event moves.
        if (ui.selectedEvents.count(b.eventIdx))
            ui.currentEvent = b.eventIdx;
        else
            SelectEvent(ui, b.eventIdx, model.events, io.KeyAlt);
        ImGui::OpenPopup(kTrackAreaEventPopup);
    }
}

// The press may be at any corner, so the sides are sorted first and then cut to the lanes and the
// area. Only the drawing is cut; the stored corners keep the full mouse path.
void DrawLayerMarquee(const TimelineFrame& f, const UIState& ui, float top, float bottom) {
    if (!ui.marqueeActive || !ui.marqueeInLayers) return;
    const float x0 = std::min(ui.marqueeX0, ui.marqueeX1), x1 = std::max(ui.marqueeX0, ui.marqueeX1);
    const float y0 = std::min(ui.marqueeY0, ui.marqueeY1), y1 = std::max(ui.marqueeY0, ui.marqueeY1);
    if (!(x1 - x0 > kMarqueeShownPixels || y1 - y0 > kMarqueeShownPixels)) return;
    const ImVec2 lo(std::max(x0, f.laneX), std::max(y0, top));
    const ImVec2 hi(std::min(x1, f.laneX + f.laneWidth), std::min(y1, bottom));
    if (hi.x <= lo.x || hi.y <= lo.y) return;
    const uint32_t colour = TimelineColorsFromTheme().marquee;
    f.drawList->AddRectFilled(lo, hi, ColorWithAlpha(colour, kMarqueeFillAlpha));
    f.drawList->AddRect(lo, hi, ColorWithAlpha(colour, kMarqueeLineAlpha));
}

// One layer's body and level by kind: empty, a plain sliver, a Clip's
// source level or the level the engine plays. A track's merged clip shows
// the track's level; fades show as the plan's corners instead.
void DrawOneLayer(const TimelineFrame& f, const ResultBlock& b, const SyncEvent* e, const CachedAudio* voice,
                  const LayerWaveformStyle& style, float x0, float x1, float visL, float visR, float top, float h,
                  const std::vector<float>* trackLevels, bool planShown) {
    ImDrawList* dl = f.drawList;
    const ThemePalette& p = GetThemePalette();
    // style.alpha carries both the delivery view's easing and the dimming during a build, so both
    // reach the body through this one factor.
    const int bodyAlpha = static_cast<int>(std::lround(LayerBodyAlpha(style.muted, style.selected) * style.alpha));
    if (b.isSketch) {
        dl->AddRectFilled(ImVec2(visL, top), ImVec2(visR, top + h),
                          ColorWithAlpha(p.neutralMid, style.selected ? 150 : 95));
        const ImVec2 text = ImGui::CalcTextSize("Empty");
        if (x1 - x0 > text.x + kEmptyTextPad && h > text.y + 2.0f)
            dl->AddText(ImVec2(x0 + 6.0f, top + (h - text.y) * 0.5f), ColorWithAlpha(p.textDim, 220), "Empty");
        return;
    }
    const float w = visR - visL;
    // It is the visible width that counts, so a long layer with just a sliver left in view is
    // drawn plain as well.
    if (w <= kPlainClipWidth) {
        dl->AddRectFilled(ImVec2(visL, top), ImVec2(visR, top + h), ColorWithAlpha(style.colour, bodyAlpha));
        return;
    }
    if (e && e->shape == ShapeClip) {
        ClipLayerLevel(dl, b, *e, x0, visL, visR, top, h, style.colour, bodyAlpha, style.muted, f);
        return;
    }
    // The voice's own overview, unless the track's level or the shaped one of a Fill or Bed stands in.
    const OverviewLevels* coded = voice && !voice->overviewPeak.empty() ? &voice->overviewPeak : nullptr;
    const float* levels = nullptr;
    int count = 0;
    // One is added so that a voice with serial 0 does not share key 0, which goes with levels that
    // belong to no single voice.
    uint64_t contentKey = voice ? static_cast<uint64_t>(voice->overviewSerial) + 1 : 0;
    // The track's level wins over everything else, since a merged clip stands for several layers.
    // Exactly one source is passed on: either coded stays set, or it is null and levels and count
    // are used.
    if (trackLevels && !trackLevels->empty()) {
        coded = nullptr;
        levels = trackLevels->data();
        count = static_cast<int>(trackLevels->size());
        contentKey = 0;
    } else if (coded && e && (e->shape == ShapeFill || e->shape == ShapeBed)) {
        // Fill and Bed layers show the level their gain curves leave.
        if (const std::vector<float>* shaped =
                EnvelopeOverview(*voice, b.uid, true, static_cast<uint64_t>(ImGui::GetFrameCount()), &contentKey)) {
            // If no shaped level comes back, coded stays set and the voice's own overview is
            // drawn.
            coded = nullptr;
            levels = shaped->data();
            count = static_cast<int>(shaped->size());
        }
    }
    // Fades are passed as shares of the duration, so a length of zero has to be ruled out first. A
    // fade of 0.5 seconds on a 2 second layer is 0.25, before the upper limit is applied.
    const bool fades = !planShown && b.duration > 0.0f;
    const float fin = fades ? std::min(kMaxFadeShare, b.fadeIn / b.duration) : 0.0f;
    const float fout = fades ? std::min(kMaxFadeShare, b.fadeOut / b.duration) : 0.0f;
    const float span = x1 - x0;
    // The visible part as shares of the whole layer: with x0 = -200, x1 = 800 and a view starting
    // at 100, u0 is 0.3 and u1 is 1. The left edge is rounded down because visL was too, so a
    // layer starting in view gets exactly 0.
    const float u0 = span > 0.01f ? (visL - std::floor(x0)) / span : 0.0f;
    const float u1 = span > 0.01f ? (visR - std::floor(x0)) / span : 1.0f;
    if (coded)
        DrawLayerWaveform(dl, ImVec2(visL, top), ImVec2(w, h), style, *coded, fin, fout, u0, u1, contentKey);
    else
        DrawLayerWaveform(dl, ImVec2(visL, top), ImVec2(w, h), style, levels, count, fin, fout, u0, u1, contentKey);
}

// Chunk joins of Fill and Bed layers, piece starts of the others.
void DrawLayerMarks(ImDrawList* dl, const ResultBlock& b, const SyncEvent* e, const CachedAudio& voice,
                    const LayerWaveformStyle& style, float x0, float x1, float visL, float visR, float top, float h) {
    const float width = x1 - x0;
    // The smallest of the stated count and the two array lengths, so neither array is read past
    // its end when they disagree.
    const int n = std::min({voice.gainPointCount, static_cast<int32_t>(voice.gainPointTimes.size()),
                            static_cast<int32_t>(voice.gainPointValues.size())});
    if (b.isSketch || n <= 0 || !(visR - visL > kMarksMinVisibleWidth) || !(width > 1.0f)) return;
    const bool chunks = e && (e->shape == ShapeFill || e->shape == ShapeBed);
    const std::vector<LayerMark> marks =
        LayerMarksInView(voice.gainPointTimes.data(), voice.gainPointValues.data(), n, x0, width, visL, visR, chunks);
    const uint32_t marker = TimelineColorsFromTheme().marker;
    const float bottom = top + h;
    if (chunks) {
        // The marks weaken by ChunkMarkStrength, which takes the layer's width and point count. At
        // a strength of 0.5 a selected layer's marks have alpha 85, a plain one's 45.
        const int alpha = static_cast<int>(std::lround((style.muted ? 35 : (style.selected ? 170 : 90)) *
                                                       ChunkMarkStrength(width, n)));
        const uint32_t colour = ColorWithAlpha(marker, alpha);
        for (const LayerMark& m : marks) {
            // The two diagonals span the join from its left to its right end, one falling and one
            // rising, like the levels in a crossfade.
            dl->AddLine(ImVec2(m.left, top + 2.0f), ImVec2(m.right, bottom - 2.0f), colour);
            dl->AddLine(ImVec2(m.left, bottom - 2.0f), ImVec2(m.right, top + 2.0f), colour);
        }
        return;
    }
    const uint32_t colour = ColorWithAlpha(marker, style.muted ? 30 : 70);
    for (const LayerMark& m : marks) {
        dl->AddLine(ImVec2(m.left, top + 1.0f), ImVec2(m.left, bottom - 1.0f), colour);
        dl->AddTriangleFilled(ImVec2(m.left - 2.0f, top + 1.0f), ImVec2(m.left + 2.0f, top + 1.0f),
                              ImVec2(m.left, top + 4.0f), colour);
    }
}

// Behind the layers: where the layers' bands pile up, five rows low to high.
void DrawHeatStrip(const TimelineFrame& f, HeatStripCache& heat, const std::vector<ResultBlock>& layers, float top,
                   float bottom) {
    RefreshHeatStrip(heat, layers, f.ViewStart(), f.ViewSpan(), f.laneX, f.laneWidth);
    const ThemePalette& p = GetThemePalette();
    const float rowHeight = (bottom - top) / kHeatBands;
    // The values lie column after column, each with kHeatBands entries, the lowest band first.
    const size_t columns = heat.values.size() / kHeatBands;
    for (size_t c = 0; c < columns; ++c) {
        const float x = f.laneX + static_cast<float>(c) * kHeatColumnPixels;
        for (int band = 0; band < kHeatBands; ++band) {
            const float v = heat.values[c * kHeatBands + band];
            if (!(v >= kHeatMinValue)) continue;
            const float a = std::clamp(v / kHeatFullValue, 0.0f, 1.0f);
            // Counted from the bottom, so the low band lies lowest. With five bands, a top of 100
            // and rows 20 high, band 0 starts at 180 and band 4 at 100.
            const float y = top + static_cast<float>(kHeatBands - 1 - band) * rowHeight;
            f.drawList->AddRectFilled(ImVec2(x, y), ImVec2(x + kHeatColumnPixels, y + rowHeight),
                                      ColorWithAlpha(MixColors(p.timelineBlue, p.timelineRed, a),
                                                     static_cast<int>(a * kHeatAlphaRange + kHeatBaseAlpha)));
        }
    }
}

// How many tracks the open groups of the layout hold, and how many groups are closed.
void CountRows(const TrackLayout& layout, const bool* open, int* openTracks, int* closedGroups) {
    *openTracks = 0;
    *closedGroups = 0;
    // Walks the bus order under the same tests as DrawGroupRows, so the counted rows agree with
    // the drawn ones. Groups with lanes 3 (open), 2 (closed) and 0 give three open tracks and one
    // closed group; a group without lanes counts as neither.
    for (int i = 0; i < layout.busCount && i < kMaxBusses; ++i) {
        const int g = layout.busOrder[i];
        if (g < 0 || g >= kMaxBusses || layout.groups[g].lanes <= 0) continue;
        if (open[g])
            *openTracks += layout.groups[g].lanes;
        else
            ++*closedGroups;
    }
}

// Where the rows go this frame.
struct RowsFrame {
    // The three pointers lead to data owned elsewhere: the layout and plan of the frame, and an
    // array local to DrawRowsAndLayers. The struct must not outlive that call.
    const TrackLayout* layout = nullptr;
    const DeliveryPlan* plan = nullptr;
    const bool* open = nullptr;  // per group, its tracks shown
    TrackRowLayout rows;
    float top = 0.0f, bottom = 0.0f;
    ImVec2 inMin, inMax;          // inside the card
    float groupTop[kMaxBusses] = {};  // each open group's top, from the area's top
};

// The group headers in bus order: an open group's colour bar and name over its
// tracks, a closed group's single dimmed row; outside the delivery view a click
// on a name opens or closes the group.
void DrawGroupRows(TimelineFrame& f, RowsFrame& r, const ImVec4& area) {
    ProjectModel& model = *f.model;
    ImDrawList* dl = f.drawList;
    const ThemePalette& p = GetThemePalette();
    const TrackLayout& layout = *r.layout;
    const float top = r.top, bottom = r.bottom;
    const float labelHeight = f.labelFontSize + 2.0f;
    dl->PushClipRect(ImVec2(area.x, area.y), ImVec2(area.z, area.w), true);
    const float headerWidth = f.labelWidth - kHeaderInset;
    const float barX = f.x0 + kBarOffset;
    // A running position down the area. Each header that takes up room moves it on, whether or not
    // it is in view.
    float y = top + 2.0f - r.rows.scrollOffset;
    bool firstOpen = true;
    for (int i = 0; i < layout.busCount && i < kMaxBusses; ++i) {
        const int g = layout.busOrder[i];
        if (g < 0 || g >= kMaxBusses || layout.groups[g].lanes <= 0) continue;
        const BusGroup& group = layout.groups[g];
        const uint32_t colour = GroupColor(group.colorIdx);
        char id[16];
        // The id comes from the group's index, not its place in the bus order, so it stays with
        // the group when the order changes.
        std::snprintf(id, sizeof id, "##gtog%d", g);
        if (r.open[g]) {
            // Tracks have one pixel between them and none after the last: three tracks of 24 make
            // 3 * 25 - 1 = 74, and the pixel is added again when y moves on.
            const float h = (r.rows.trackHeight + 1.0f) * static_cast<float>(group.lanes) - 1.0f;
            // Stored before the test for groups below the area, because DrawLayers reads it for
            // the layers of every open group, drawn header or not.
            r.groupTop[g] = y - top;
            if (y > bottom) {
                y += h + 1.0f;
                continue;
            }
            if (!firstOpen) {
                const uint32_t line = ColorWithAlpha(p.border, kSeparatorAlpha);
                dl->AddLine(ImVec2(f.x0 + kHeaderInset, y - 1.0f), ImVec2(f.laneX - 2.0f, y - 1.0f), line);
                dl->AddLine(ImVec2(r.inMin.x, y - 1.0f), ImVec2(r.inMax.x, y - 1.0f), line);
            }
            firstOpen = false;
            dl->AddRectFilled(ImVec2(barX, y + 2.0f), ImVec2(barX + kBarWidth, y + h - 2.0f), colour, 1.5f);
            // The name stays at the top of the area while its group scrolls past, until the
            // group's end pushes it out. With top = 100, y = 40, h = 74 and a label of 16, the
            // name sits at min(102, 98) = 98.
            const float nameTop = std::max(y, std::min(top + 2.0f, y + h - labelHeight));
            const bool hover = ImGui::IsMouseHoveringRect(ImVec2(f.x0 + kHeaderInset, nameTop),
                                                          ImVec2(f.x0 + kHeaderInset + headerWidth, nameTop + labelHeight));
            GroupName(f, group, barX, nameTop, labelHeight, headerWidth,
                      hover ? p.text : ColorWithAlpha(p.text, kNameAlpha));
            if (!r.plan &&
                GroupToggleButton(id, f.x0 + kHeaderInset, nameTop, headerWidth, labelHeight, top, bottom)) {
                // The click goes to the model's layout, while this frame goes on with the open
                // flags it worked out before; the rows change in a later frame.
                model.trackLayout.groups[g].rowOpen = false;
            }
            if (!r.plan && ImGui::IsItemHovered()) WrappedTooltip(group.name);
            y += h + 1.0f;
        } else if (!r.rows.focus) {
            // In the focus layout a closed group draws nothing and leaves y alone, so the focused
            // tracks get that room.
            dl->AddRectFilled(ImVec2(barX, y + 2.0f), ImVec2(barX + kBarWidth, y + labelHeight - 2.0f),
                              ColorWithAlpha(colour, kClosedBarAlpha), 1.5f);
            GroupName(f, group, barX, y, labelHeight, headerWidth, ColorWithAlpha(p.textDim, kClosedNameAlpha));
            if (!r.plan && GroupToggleButton(id, f.x0 + kHeaderInset, y, headerWidth, labelHeight, top, bottom))
                model.trackLayout.groups[g].rowOpen = true;
            if (!r.plan && ImGui::IsItemHovered()) WrappedTooltip(group.name);
            y += labelHeight + 2.0f;
        }
    }
    dl->PopClipRect();
}

// What every layer of one frame's pass shares.
struct LayerPass {
    bool voices = false;        // the engine's voices may be read
    bool byWeight = false;      // layers coloured by their sounds' weight
    // partialBuild is set only together with building. It decides what dimming looks at:
    // engineReady during a partial build, the layer's own voice during a full one.
    bool building = false, partialBuild = false, engineReady = false;
    bool menuOpen = false, windowHovered = false;
    ImVec2 mouse;
};

// A layer's body colour and look: by weight or by group, dimmed while a build
// has not given it sound yet.
LayerWaveformStyle LayerStyleOf(const TimelineFrame& f, const LayerPass& pass, const ResultBlock& b, const SyncEvent* e,
                                const CachedAudio* voice, uint32_t groupColour, bool muted, float alpha) {
    const ThemePalette& p = GetThemePalette();
    LayerColourFacts facts;
    facts.colorByWeight = pass.byWeight;
    // The weight lookup runs only when the colours need it; -1 stands in otherwise.
    facts.weight = pass.byWeight ? BlockEffectiveWeight(b, f.model->events, GetLibraryCollection()) : -1.0f;
    facts.clip = e && e->shape == ShapeClip;
    facts.muted = muted;
    facts.groupColour = groupColour;
    LayerWaveformStyle style;
    style.colour = LayerColour(facts, p);
    style.waveform = p.text;
    style.fadeShade = ColorWithAlpha(p.timelineVeil, 120);
    style.muted = facts.muted;
    // Selected implies a valid event, since e is null for an invalid one. DrawLayers relies on
    // this when it reads e after testing the style alone.
    style.selected = e && f.ui->selectedEvents.count(b.eventIdx) > 0;
    style.alpha = alpha;
    // Layers a build has not given sound yet show dimmed.
    if (pass.building && (pass.partialBuild ? !pass.engineReady : !voice)) {
        style.colour = p.textDim;
        // DrawOneLayer multiplies by the body alpha again, which cancels this division. If the
        // body alpha were 160, the factor 120 / 160 = 0.75 would bring it back to 120, times the
        // placement alpha.
        style.alpha *= static_cast<float>(kBuildDimAlpha) / static_cast<float>(LayerBodyAlpha(style.muted, style.selected));
    }
    return style;
}

// On a selected Fill or Bed layer: the fill chunk under the pointer, or the one its menu is for.
void DrawChunkHighlight(const TimelineFrame& f, const LayerPass& pass, const ResultBlock& b, int layer, float x0,
                        float x1, float clipTop, float h) {
    const ThemePalette& p = GetThemePalette();
    const UIState& ui = *f.ui;
    ChunkHighlightAsk ask;
    ask.layer = layer;
    ask.menuOpen = pass.menuOpen;
    ask.menuLayer = ui.layerMenuLayer;
    ask.menuChunk = ui.layerMenuChunk;
    // Tests the whole layer with the lower edge left out, like the click test in HandleTrackInput,
    // so the highlighted layer and the clicked one agree at a row's border.
    ask.mouseInside = pass.windowHovered && pass.mouse.x >= x0 && pass.mouse.x <= x1 && pass.mouse.y >= clipTop &&
                      pass.mouse.y < clipTop + h;
    ask.mouseX = pass.mouse.x;
    float c0 = 0.0f, c1 = 0.0f;
    if (FillChunkHighlight(b, ask, x0, x1, &c0, &c1)) {
        f.drawList->AddRectFilled(ImVec2(c0, clipTop + 1.0f), ImVec2(c1, clipTop + h - 1.0f),
                                  ColorWithAlpha(p.accent, kChunkFillAlpha));
        f.drawList->AddRect(ImVec2(c0, clipTop + 1.0f), ImVec2(c1, clipTop + h - 1.0f),
                            ColorWithAlpha(p.accent, kChunkLineAlpha));
    }
}

// A layer's rim: the solo pulse, the delivery view's outline (kept to draw
// over every layer), or the plain outline; then the unfit mark.
void DrawLayerRim(const TimelineFrame& f, AreaState& s, const DeliveryPlan* plan, int index,
                  const LayerWaveformStyle& style, float placedAlpha, const ImVec2& min, const ImVec2& max,
                  std::vector<PlanOutline>& outlines) {
    ImDrawList* dl = f.drawList;
    const ThemePalette& p = GetThemePalette();
    if (index == f.ui->soloBlock) {
        dl->AddRect(min, max, ColorWithAlpha(p.solo, SoloPulseAlpha(ImGui::GetTime())), 0.0f, 0, kSoloOutlineThickness);
        // The pulse depends on the time, so it asks for another frame to keep moving while nothing
        // else changes.
        RequestRedraw();
    } else if (plan) {
        // An alpha of 0 means no outline, so nothing is put aside for a layer that has faded out.
        if (const int alpha = PlanOutlineAlpha(placedAlpha))
            outlines.push_back(PlanOutline{min, max, ColorWithAlpha(LayerOutlineColour(style.colour), alpha)});
    } else {
        dl->AddRect(min, max, ColorWithAlpha(LayerOutlineColour(style.colour), kLayerOutlineAlpha), 0.0f, 0,
                    kLayerOutlineThickness);
    }
    // Comes after the three kinds of rim, so an unfit layer is marked even while it is soloed.
    if (LayerPlanFlag(plan, index) == PlanFlagUnfit) {
        dl->AddRectFilled(min, max, ColorWithAlpha(p.warning, kUnfitFillAlpha));
        dl->AddRect(min, max, ColorWithAlpha(p.warning, kUnfitLineAlpha), 0.0f, 0, kUnfitLineThickness);
        ++s.last.unfitMarks;
    }
}

// The layers, in layer order, clipped to the card: each on its group's track
// (or its delivery track, eased while the delivery view comes and goes).
void DrawLayers(ProjectContext& ctx, TimelineFrame& f, const RowsFrame& r, uint32_t layers) {
    ProjectModel& model = *f.model;
    ImDrawList* dl = f.drawList;
    AreaState& s = State();
    const DeliveryPlanState& planState = GetDeliveryPlanState();
    const DeliveryPlan* plan = r.plan;
    const bool animating = s.anim.progress < 1.0f;
    const float eased = s.anim.Eased();
    const AudioMixerState& mixer = ctx.mixer;
    const BusyWorkState& bw = GetBusyWork();
    LayerPass pass;
    pass.byWeight = GetPreferences().colorByWeight;
    pass.voices = VoicesReadable(bw);
    // Must come before RefreshPlanTracks, which compares the stored serial, and before the loop,
    // which asks for voices by layer.
    if (pass.voices) RefreshLayerVoices(s, mixer);
    pass.building = bw.busy.load() && bw.buildJob;
    pass.partialBuild = pass.building && bw.listRebuild;
    pass.engineReady = mixer.voicesReady.load();
    pass.menuOpen = ImGui::IsPopupOpen(kTrackAreaEventPopup);
    pass.windowHovered = ImGui::IsWindowHovered();
    pass.mouse = ImGui::GetMousePos();
    const float top = r.top, bottom = r.bottom;
    s.hits.clear();
    dl->PushClipRect(r.inMin, r.inMax, true);
    // Drawn ahead of the loop so that the layers cover it. The layer test also keeps the block
    // list from being read in a frame that does not hold it, as layers is 0 then.
    if (GetPreferences().showSpectralHeatmap && layers > 0) DrawHeatStrip(f, s.heat, model.blocks, top, bottom);
    TrimEnvelopeOverviews(static_cast<uint64_t>(ImGui::GetFrameCount()));
    RefreshPlanTracks(s, plan, planState.deliveryLayoutHash, pass.voices, mixer);
    std::vector<PlanOutline> outlines;
    const float laneRight = f.laneX + f.laneWidth;
    for (uint32_t li = 0; li < layers; ++li) {
        const ResultBlock& b = model.blocks[li];
        const int index = static_cast<int>(li);
        const int g = PlanLayerGroup(model, plan, index);
        const int track = LayerTrackInGroup(model, plan, index);
        // Leaves out layers without a valid group or track and those of closed groups, for which
        // no top was stored this frame.
        if (g < 0 || g >= kMaxBusses || !r.open[g] || track < 0) continue;
        const bool eventValid = IsValidEventIndex(model, b.eventIdx);
        const SyncEvent* e = eventValid ? &model.events[b.eventIdx] : nullptr;
        const bool muted = b.muted || (e && e->muted);
        // A layer without a plan entry keeps its own start and length; with one, PlaceLayerInPlan
        // decides where it goes and whether it is drawn.
        const ResultBlock* entry = PlanEntry(plan, index);
        PlanClip placed;
        placed.start = b.startTime;
        placed.end = b.startTime + b.duration;
        if (entry) {
            if (muted) continue;  // a muted layer ships nowhere
            placed = PlaceLayerInPlan(*plan, s.segments, index, eased, animating);
            if (!placed.draw) continue;
        }
        const float x0 = f.TimeToX(placed.start), x1 = f.TimeToX(placed.end);
        if (x1 < f.laneX || x0 > laneRight) continue;
        // The visible edges are widened to whole pixels, while x0 and x1 stay exact for time and
        // hit tests. A layer from 100.4 to 150.2 is drawn from 100 to 151.
        const float visL = std::floor(std::max(x0, f.laneX)), visR = std::ceil(std::min(laneRight, x1));
        // The animation is asked by uid, not index, so a row's movement stays with its layer when
        // the list is reordered. The 2 added here is taken off again in clipTop: with tracks of 24
        // the target of track 2 lies 50 pixels below the group's top.
        const RowPlace place = s.anim.Place(
            b.uid, RowPlace{r.groupTop[g] + 2.0f + (r.rows.trackHeight + 1.0f) * static_cast<float>(track),
                            r.rows.trackHeight});
        const float clipTop = std::floor(top + place.y - 2.0f);
        // Tested on the animated place, not the target, so a layer moving into or out of view is
        // still drawn on its way.
        if (clipTop > bottom || clipTop + place.height < top) continue;
        // Layers merged into one clip share a segment. The first one drawn records the row, which
        // DrawFoldedCorners uses after the loop.
        TrackSegment* segment = placed.merged ? SegmentOfEntry(s.segments, plan, index) : nullptr;
        if (segment && !segment->drawn) {
            segment->drawn = true;
            segment->y = clipTop;
            segment->height = place.height;
        }
        const CachedAudio* voice = pass.voices ? VoiceOf(s, mixer, index) : nullptr;
        // Left out before the hit box is stored, so a layer not shown cannot be clicked either.
        if (pass.partialBuild && !voice) continue;
        const LayerWaveformStyle style =
            LayerStyleOf(f, pass, b, e, voice, GroupColor(r.layout->groups[g].colorIdx), muted, placed.alpha);
        const float h = place.height;
        // The box keeps the unclipped edges: handles belong at the layer's real ends, and the
        // chunk under a click is found as a share of its full width.
        s.hits.push_back(LayerBox{index, x0, x1, clipTop, h});
        const std::vector<float>* trackLevels = nullptr;
        if (segment) {
            // The segment's number, taken from its position in the vector, selects the merged
            // level of the same track.
            const size_t t = static_cast<size_t>(segment - s.segments.data());
            if (t < s.trackOverviews.size()) trackLevels = &s.trackOverviews[t];
        }
        DrawOneLayer(f, b, e, voice, style, x0, x1, visL, visR, clipTop, h, trackLevels, plan != nullptr);
        s.last.clips.push_back(DrawnLayerClip{index, visL, visR, clipTop, h, placed.alpha, placed.merged,
                                              LayerPlanFlag(plan, index)});
        // A merged clip's span is its track's, not this layer's: its own marks would mislead.
        if (voice && !placed.merged) DrawLayerMarks(dl, b, e, *voice, style, x0, x1, visL, visR, clipTop, h);
        if (!placed.merged && style.selected && (e->shape == ShapeFill || e->shape == ShapeBed))
            DrawChunkHighlight(f, pass, b, index, x0, x1, clipTop, h);
        DrawLayerRim(f, s, plan, index, style, placed.alpha, ImVec2(visL, clipTop), ImVec2(visR, clipTop + h),
                     outlines);
    }
    for (const PlanOutline& o : outlines) dl->AddRect(o.min, o.max, o.colour, 0.0f, 0, kLayerOutlineThickness);
    // Comes after the outlines, so the cut corners cover them as well as the clip bodies.
    if (plan) s.last.foldCorners = DrawFoldedCorners(f, *plan, s.segments, GetThemePalette().text);
    dl->PopClipRect();
}

// Draws the area in a fixed order: card, frame state, row layout, headers, layers, input. Each
// step uses what the one before it left, so moving one changes what the next sees.
void DrawRowsAndLayers(ProjectContext& ctx, TimelineFrame& f, float top) {
    ProjectModel& model = *f.model;
    UIState& ui = *f.ui;
    ImDrawList* dl = f.drawList;
    const ThemePalette& p = GetThemePalette();
    AreaState& s = State();
    TrackAreaExtent& extent = GetTrackAreaExtent();
    const float bottom = f.y0 + f.height - f.bottomBarHeight;
    extent.top = top;
    extent.bottom = bottom;
    // Set to 0 ahead of the early returns, so a frame that lays out no rows reports nothing to
    // scroll.
    extent.scrollRange = 0.0f;

    RowsFrame r;
    r.top = top;
    r.bottom = bottom;
    // Also fills inMin and inMax, which later bound the layers and the mouse input. The lower edge
    // is held at top or below, so an area with no height does not turn the card upside down.
    DrawRaisedFace(dl, ImVec2(f.laneX, top), ImVec2(f.laneX + f.laneWidth, std::max(top, bottom - kCardGapAbove)),
                   kCardRounding, ScaleColorRGB(p.panelBg, kCardBrightness), false, &r.inMin, &r.inMax);
    // A frame that does not hold the layers draws its rows from the last copy, so the headers stay
    // put instead of vanishing while a build has the lock.
    if (f.layersHeld) {
        s.layout = model.trackLayout;
        s.hasLayers = !model.blocks.empty();
    }
    // The smaller of the two counts, so a list that has shrunk is not read past its end: 12
    // drawable layers over 10 blocks gives 10.
    const uint32_t layers =
        f.layersHeld ? std::min<uint32_t>(f.drawableLayers, static_cast<uint32_t>(model.blocks.size())) : 0;
    s.last.clips.clear();  // keeps its room from frame to frame
    s.last.unfitMarks = 0;
    s.last.foldCorners = 0;
    s.last.openTracks = 0;
    if (!s.hasLayers || f.traceView) {
        DrawInsetWell(dl, r.inMin, r.inMax, false);
        return;
    }

    const DeliveryPlan* plan = ShownDeliveryPlan(GetDeliveryPlanState());
    // The animation is stepped before any layer is placed, and another frame is asked for as long
    // as Step reports the need.
    if (s.anim.Step(plan != nullptr, ImGui::GetIO().DeltaTime)) RequestRedraw();
    r.plan = plan;
    r.layout = plan ? &plan->layout : &s.layout;
    bool open[kMaxBusses];
    // Worked out once per frame and indexed by group, so the headers, the row count and the layers
    // agree even if a click changes the model's flag in between.
    for (int g = 0; g < kMaxBusses; ++g) open[g] = IsGroupRowOpen(s.layout, plan, g);
    r.open = open;
    int openTracks = 0, closedGroups = 0;
    CountRows(*r.layout, open, &openTracks, &closedGroups);
    s.last.openTracks = openTracks;
    if (openTracks == 0 && closedGroups == 0) return;
    const float areaHeight = bottom - top;
    const float labelHeight = f.labelFontSize + 2.0f;
    int first = 0, last = 0;
    // Focus rows replace the scrolled layout and do not read ui.trackScroll, so the scroll
    // position is still there when focus ends.
    r.rows = FocusRows(model, ui, plan, *r.layout, open, layers, first, last)
                 ? LayOutFocusRows(areaHeight, first, last)
                 : LayOutTrackRows(areaHeight, labelHeight, openTracks, closedGroups, ui.trackScroll);
    extent.scrollRange = r.rows.scrollRange;
    const ImVec4 area(f.x0 + kHeaderInset, top, f.laneX + f.laneWidth, bottom);
    // The rows are laid out already, so a scroll made here shows from the next frame on.
    WheelScroll(f, ui, area, r.rows);

    // Has to run before the layers, as it stores the group tops they are placed from.
    DrawGroupRows(f, r, area);
    DrawLayersThroughImage(dl, r.inMin, r.inMax, [&] { DrawLayers(ctx, f, r, layers); });
    DrawInsetWell(dl, r.inMin, r.inMax, true);
    // Reads the block list, so it needs the frame to hold it.
    if (f.layersHeld) s.anim.Trim(model.blocks.size());
    // A drag or marquee under way is still handled when the lanes are no longer editable, as
    // otherwise its release would go unseen and it would not end.
    if (f.lanesEditable || ui.fadeDragLayer >= 0 || ui.trimDragLayer >= 0 || ui.marqueeInLayers)
        HandleTrackInput(ctx, f, model, ui, s.hits, r.inMin, r.inMax);
    // Follows the input step, so the rectangle reaches to this frame's mouse position and is gone
    // in the frame of the release.
    DrawLayerMarquee(f, ui, top, bottom);
}
}  // namespace

// The menu comes after the drawing because its actions can change the layer list. When it reports
// true, the frame's count of drawable layers is brought back in line before the caller goes on
// with the frame.
void DrawTrackArea(ProjectContext& ctx, TimelineFrame& f, float top) {
    DrawRowsAndLayers(ctx, f, top);
    if (DrawEventContextMenu(ctx, kTrackAreaEventPopup)) f.ClampDrawableLayers();
}

// Empties what can be computed again. The entry count of -1 makes RefreshPlanTracks merge the
// track levels anew; the segments need no clearing, as each draw of the layers makes them again.
void ClearTrackAreaCaches() {
    ClearLayerWaveformCache();
    ClearEnvelopeOverviews();
    State().heat = HeatStripCache{};
    State().trackOverviews.clear();
    State().overviewEntries = -1;
}

// The values are matched to the struct's fields by position, so their order must follow its
// declaration.
TrackAreaRecomputes CountTrackAreaRecomputes() {
    return {HeatStripRecomputes(), EnvelopeOverviewRecomputes(), WaveformRecomputes(), TrackOverviewRebuilds()};
}

// Refers to the live record, which the next draw overwrites; a caller that compares two frames has
// to copy it.
const TrackAreaLastFrame& LastTrackAreaFrame() { return State().last; }
