/*
 * Works out what the mouse points at on a layer, from plain coordinates, and applies a finished
 * marquee or a solo click to the UI state. The chunk functions share one measure: ChunkEnd turns
 * an index into a fraction of the summed chunk lengths, and the span, hit test and highlight build
 * on it, so they agree on each boundary. Layers are passed as indexes into the model's blocks,
 * which are checked before use.
 */
#include "ui/timeline/LayerEditing.h"

#include <algorithm>
#include <cmath>

#include "engine/AudioMixerState.h"
#include "ui/UIState.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/LayerWaveform.h"
#include "ui/timeline/TimelineFrame.h"

namespace {
constexpr float kMinFadeSeconds = 0.001f;
constexpr float kWideFadePixels = 14.0f;
constexpr float kFadeGrabPixels = 4.0f;
constexpr float kNarrowFadeZone = 10.0f;
constexpr float kEdgeGrabPixels = 5.0f;
constexpr float kUpperShare = 0.45f;
constexpr float kMarqueeClickPixels = 5.0f;
constexpr float kChunkHighlightMinWidth = 20.0f;

// Summed in double to keep rounding small over many chunks. Callers must test the result before
// dividing by it.
double ChunkTotal(const ResultBlock& layer) {
    double total = 0.0;
    for (const FillChunk& c : layer.fillChunks) total += static_cast<double>(c.l) - c.x;
    return total;
}

// Where chunk k ends, as a fraction of the whole.
float ChunkEnd(const ResultBlock& layer, int k, double total) {
    const int n = static_cast<int>(layer.fillChunks.size());
    // The last chunk ends at exactly 1, so rounding leaves no gap at the right edge; it also keeps
    // the k + 1 below in range.
    if (k >= n - 1) return 1.0f;
    double end = 0.0;
    for (int i = 0; i <= k; ++i) end += static_cast<double>(layer.fillChunks[i].l) - layer.fillChunks[i].x;
    // Moves the boundary back by half the next chunk's x. With l 4, x 0 followed by l 4, x 2, the
    // total is 6 and chunk 0 ends at (4 - 1) / 6 = 0.5.
    end -= 0.5 * layer.fillChunks[k + 1].x;
    return static_cast<float>(std::min(1.0, end / total));
}
}  // namespace

bool FillChunkSpan(const ResultBlock& layer, int k, float* start, float* end) {
    const double total = ChunkTotal(layer);
    // The negated test refuses a NaN total as well as zero, before ChunkEnd divides by it.
    if (k < 0 || k >= static_cast<int>(layer.fillChunks.size()) || !(total > 0.0)) return false;
    if (start) *start = k == 0 ? 0.0f : ChunkEnd(layer, k - 1, total);
    if (end) *end = ChunkEnd(layer, k, total);
    return true;
}

int FillChunkAt(const ResultBlock& layer, float u, float* start, float* end) {
    const double total = ChunkTotal(layer);
    if (layer.fillChunks.empty() || !(total > 0.0)) return -1;
    u = std::isnan(u) ? 0.0f : std::clamp(u, 0.0f, 1.0f);
    const int n = static_cast<int>(layer.fillChunks.size());
    // At u = 1 no end is greater than u, so the last chunk stays chosen. A u exactly on a boundary
    // goes to the later chunk.
    int k = n - 1;
    for (int i = 0; i < n; ++i)
        if (ChunkEnd(layer, i, total) > u) {
            k = i;
            break;
        }
    FillChunkSpan(layer, k, start, end);
    return k;
}

bool FillChunkHighlight(const ResultBlock& layer, const ChunkHighlightAsk& ask, float left, float right, float* x0,
                        float* x1) {
    const float width = right - left;
    // The width test also keeps the division by width below away from zero.
    if (layer.fillLoop || layer.fillChunks.size() < 2 || !(width > kChunkHighlightMinWidth)) return false;
    float a = 0.0f, b = 0.0f;
    if (ask.menuOpen) {
        if (ask.layer != ask.menuLayer || !FillChunkSpan(layer, ask.menuChunk, &a, &b)) return false;
    } else if (!ask.mouseInside || FillChunkAt(layer, (ask.mouseX - left) / width, &a, &b) < 0) {
        return false;
    }
    const float from = std::max(left, left + a * width), to = std::min(right, left + b * width);
    if (!(to - from > 1.0f)) return false;
    *x0 = from;
    *x1 = to;
    return true;
}

// Fades are tested before edges and the fade in before the fade out, so where grab zones overlap
// the earlier test wins.
ClipHandle ClipHandleAt(float left, float right, float top, float h, float duration, float fadeIn, float fadeOut,
                        float mx, float my) {
    const float width = right - left;
    if (width <= kClipHandleMinWidth || my < top || my > top + h) return ClipHandle::None;
    const float d = std::max(duration, 1e-4f);
    // A 0.5 s fade on a 4 s clip drawn 200 px wide is 25 px, so it is grabbed within 4 px of its
    // end. A 0.1 s fade is 5 px, under the 14 px limit, so the clip's first 10 px in the upper 45
    // % serve instead.
    const float fi = fadeIn > kMinFadeSeconds ? fadeIn / d * width : 0.0f;
    const float fo = fadeOut > kMinFadeSeconds ? fadeOut / d * width : 0.0f;
    const bool upper = my < top + kUpperShare * h;
    if ((fi >= kWideFadePixels && std::fabs(mx - (left + fi)) <= kFadeGrabPixels) ||
        (fi < kWideFadePixels && upper && mx >= left && mx <= left + kNarrowFadeZone))
        return ClipHandle::FadeIn;
    if ((fo >= kWideFadePixels && std::fabs(mx - (right - fo)) <= kFadeGrabPixels) ||
        (fo < kWideFadePixels && upper && mx >= right - kNarrowFadeZone && mx <= right))
        return ClipHandle::FadeOut;
    if (std::fabs(mx - left) < kEdgeGrabPixels) return ClipHandle::LeftEdge;
    if (std::fabs(mx - right) < kEdgeGrabPixels) return ClipHandle::RightEdge;
    return ClipHandle::None;
}

void EndLayerMarquee(UIState& ui, const ProjectModel& model, const std::vector<LayerBox>& boxes, float x0,
                     float y0, float x1, float y1, bool keepAlone) {
    // Cleared before the size test, so a click-sized marquee ends with no selection and no current
    // event.
    ui.selectedEvents.clear();
    const float left = std::min(x0, x1), right = std::max(x0, x1);
    const float top = std::min(y0, y1), bottom = std::max(y0, y1);
    if (right - left > kMarqueeClickPixels || bottom - top > kMarqueeClickPixels) {
        for (const LayerBox& box : boxes) {
            if (box.layer < 0 || box.layer >= static_cast<int>(model.blocks.size())) continue;
            const int e = model.blocks[box.layer].eventIdx;
            if (!IsValidEventIndex(model, e)) continue;
            if (box.left <= right && box.right >= left && box.top <= bottom && box.top + box.height >= top)
                ui.selectedEvents.insert(e);
        }
        if (!keepAlone) ExpandSelectionToLinkedGroups(ui, model.events);
        if (!ui.selectedEvents.empty()) {
            ui.currentEvent = *ui.selectedEvents.begin();
            ui.scrollToCurrentEvent = true;
            ui.currentTab = TabEvents;
        }
    }
    if (ui.selectedEvents.empty()) ui.currentEvent = -1;
}

void ToggleLayerSolo(UIState& ui, AudioMixerState& mixer, const ProjectModel& model, int layer) {
    if (layer < 0 || layer >= static_cast<int>(model.blocks.size())) return;
    const ResultBlock& b = model.blocks[layer];
    // The event is selected on both paths, also when the click ends the audition.
    if (IsValidEventIndex(model, b.eventIdx)) SelectOnly(ui, b.eventIdx);
    if (ui.soloBlock == layer) {
        mixer.soloVoice.store(-1);
        ui.soloBlock = -1;
        return;
    }
    int voice = -1;
    // The mixer solos by voice index, not layer index, so the layer's first voice is looked up.
    for (size_t v = 0; v < mixer.voices.size(); ++v)
        if (mixer.voices[v].blockIndex == layer) {
            voice = static_cast<int>(v);
            break;
        }
    mixer.soloVoice.store(voice);
    ui.soloBlock = layer;
    // A layer can start before zero; the clamped time is used for the playhead, the mixer and the
    // picture alike, so they stay together.
    ui.playheadTime = std::max(0.0f, b.startTime);
    mixer.Seek(ui.playheadTime);
    SeekPicture(ui.playheadTime);
    if (!ui.playing) {
        ui.playing = true;
        mixer.playing.store(true);
    }
}
