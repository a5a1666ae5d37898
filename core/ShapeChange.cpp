/*
 * Changes an event's shape within its family, switches its intensity mode, and applies curves
 * traced from a sound. On a shape change the leaving state, layers included, is stored in the
 * event's shapeMemory, and a memory of the new shape is restored if there is one. Layers only come
 * back while they still fit the event's length and, for the Spot family, its weight curve. The
 * event's start, time minus syncOffset, is held fixed across a shape change, so time is recomputed
 * whenever syncOffset changes.
 */
#include "core/ShapeChange.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/Clamp.h"
#include "core/EventCurves.h"
#include "core/EventOps.h"
#include "core/ModelHooks.h"

// ApplyTraceToEvent copies whole trace arrays into event curves, so a longer trace would write
// past their end.
static_assert(kTraceCurvePoints == kCurvePoints, "a trace's curves are event curves");

namespace {
using Memory = SyncEvent::ShapeMemory;

constexpr float kArcIntensityScale = 0.5f;
constexpr float kFlatIntensity = 0.5f;
constexpr float kTraceMinDuration = 0.05f;
constexpr float kTracedScatterIntensityScale = 0.65f;

bool IsSpotFamily(int32_t shape) { return shape == ShapeSpot || shape == ShapeBloom || shape == ShapeContour; }

// Compares with the first point, not the neighbour, so a slow ramp does not pass as flat.
bool CurveIsFlat(const EventCurve& c) {
    return std::all_of(c.begin(), c.end(), [&](float v) { return std::fabs(v - c[0]) <= kCurveMatchTolerance; });
}

bool CurvesMatch(const EventCurve& a, const EventCurve& b) {
    // Written as a negated comparison so that a NaN counts as a mismatch.
    for (int i = 0; i < kCurvePoints; ++i)
        if (!(std::fabs(a[i] - b[i]) <= kCurveMatchTolerance)) return false;
    return true;
}

// Snapshot of everything a later return to this shape needs. It must be taken before the event or
// its layers are changed.
std::shared_ptr<const Memory> TakeMemory(const ProjectModel& model, int idx, std::shared_ptr<ShapeAudio> audio) {
    const SyncEvent& e = model.events[idx];
    auto m = std::make_shared<Memory>();
    m->shape = e.shape;
    m->intensity = e.intensity;
    m->weight = e.weight;
    m->intensityMode = e.intensityMode;
    m->syncOffset = e.syncOffset;
    m->spread = e.spread;
    m->intensityScale = e.intensityScale;
    m->weightOffset = e.weightOffset;
    m->duration = e.duration;
    m->locked = e.locked;
    m->pinned = e.pinned;
    m->pinnedFiles = e.pinnedFiles;
    m->pinnedFileIds = e.pinnedFileIds;
    m->bedLayerLoop = e.bedLayerLoop;
    m->bedLayerWeight = e.bedLayerWeight;
    for (const ResultBlock& b : model.blocks)
        if (b.eventIdx == idx) m->layers.push_back(b);
    // The layers keep absolute start times; this start is what they are shifted against if the
    // event has moved by the time they return.
    m->anchorTime = e.time - e.syncOffset;
    m->shapeAudio = std::move(audio);
    return m;
}

void RemoveEventLayers(ProjectModel& model, int idx) {
    auto& blocks = model.blocks;
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [idx](const ResultBlock& b) { return b.eventIdx == idx; }),
                 blocks.end());
}

// Puts the memory's layers back; false when their uids had to be renewed.
bool RestoreLayers(ProjectModel& model, int idx, const Memory& m, float shift) {
    std::unordered_set<int32_t> used;
    for (const ResultBlock& b : model.blocks) used.insert(b.uid);
    // One uid already in use renews all of them. The caller then gives up the saved audio and
    // keeps only the layers.
    bool clash = std::any_of(m.layers.begin(), m.layers.end(), [&](const ResultBlock& b) { return used.count(b.uid) != 0; });
    for (const ResultBlock& saved : m.layers) {
        ResultBlock b = saved;
        b.eventIdx = idx;
        b.startTime += shift;
        if (clash) b.uid = NextBlockUid();
        model.blocks.push_back(std::move(b));
    }
    return !clash;
}

// State for a shape the event has no memory of. This may change syncOffset but not time, so the
// caller has to set time again from the start.
void SetDefaultsForShape(SyncEvent& e, int32_t shape) {
    e.pinnedFiles.clear();
    e.pinnedFileIds.clear();
    e.bedLayerLoop.clear();
    e.bedLayerWeight.clear();
    e.pinned = false;
    e.spread = ShapeDefaultSpread(shape);
    float peak;
    if (shape == ShapeFill || shape == ShapeBed) {
        e.intensityMode = 2;
        // The peak is a position from 0 to 1 along the event: offset 1 in a length of 4 gives
        // 0.25. A zero length gives 0 instead of a division by zero.
        float ratio = e.duration > 0.0f ? e.syncOffset / e.duration : 0.0f;
        peak = ClampOrLow(ratio, 0.0f, 1.0f);
    } else {
        if (shape == ShapeBloom) {
            e.intensityMode = 0;
            e.syncOffset = e.duration * 0.5f;
        } else if (shape == ShapeContour) {
            e.intensityMode = 2;
            e.syncOffset = 0.0f;
        } else {
            e.intensityMode = 0;
            e.syncOffset = ClampIntoLength(e.syncOffset, e.duration);
        }
        peak = EventPeakPosition(e.syncOffset, e.duration);
    }
    ResetShapeCurves(shape, e.weightCenter, e.spread, e.weight, e.intensity, peak);
    e.intensityScale = 1.0f;
}
}  // namespace

// 0 for Spot, Bloom and Contour, 1 for Fill and Bed, -1 for shapes that cannot be changed.
int ShapeFamily(int32_t shape) {
    if (IsSpotFamily(shape)) return 0;
    if (shape == ShapeFill || shape == ShapeBed) return 1;
    return -1;
}

bool CanChangeEventShape(const ProjectModel& model, int eventIdx, int32_t newShape) {
    if (!IsValidEventIndex(model, eventIdx)) return false;
    int32_t current = model.events[eventIdx].shape;
    if (newShape == current) return false;
    int family = ShapeFamily(current);
    // The check for a negative family matters: two shapes outside both families would otherwise
    // compare as equal.
    return family >= 0 && family == ShapeFamily(newShape);
}

ShapeChangeOutcome ChangeEventShapeInModel(ProjectModel& model, int idx, int32_t newShape, bool inPlace,
                                           std::shared_ptr<ShapeAudio> leavingAudio) {
    ShapeChangeOutcome out;
    if (!CanChangeEventShape(model, idx, newShape)) return out;
    out.changed = true;
    // Held until the return, so that nobody who takes this mutex sees the event between losing its
    // old layers and getting the restored ones.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    SyncEvent& e = model.events[idx];
    // An event at 10 with offset 2 starts at 8; if the new shape has offset 1, its time becomes 9.
    const float start = e.time - e.syncOffset;

    auto leaving = TakeMemory(model, idx, inPlace ? nullptr : std::move(leavingAudio));
    auto& memories = e.shapeMemory;
    // Keeps at most one memory per shape, the newest.
    memories.erase(std::remove_if(memories.begin(), memories.end(),
                                  [&](const auto& m) { return m->shape == e.shape; }),
                   memories.end());
    memories.push_back(leaving);

    // In place, the event keeps its curves and layers; only the shape, the mode and the sync point
    // change, the latter moving to the start. The memory is stored without audio.
    if (inPlace) {
        e.shape = newShape;
        e.userShapeIdx = -1;
        e.intensityMode = 2;
        e.time = start;
        e.syncOffset = 0.0f;
        return out;
    }

    std::shared_ptr<const Memory> found;
    for (const auto& m : memories)
        if (m->shape == newShape) found = m;
    // Copied now, because restoring a memory or setting defaults overwrites these fields before
    // they are carried over below.
    const EventCurve oldWeight = e.weight;
    const float oldWeightOffset = e.weightOffset;
    const float oldWeightCenter = e.weightCenter;
    const EventCurve oldIntensity = e.intensity;
    const float oldIntensityScale = e.intensityScale;

    RemoveEventLayers(model, idx);
    e.shape = newShape;
    e.userShapeIdx = -1;

    std::shared_ptr<ShapeAudio> audio;
    if (found) {
        const Memory& m = *found;
        e.intensity = m.intensity;
        e.weight = m.weight;
        e.intensityMode = m.intensityMode;
        e.spread = m.spread;
        e.intensityScale = m.intensityScale;
        e.weightOffset = m.weightOffset;
        e.pinnedFiles = m.pinnedFiles;
        e.pinnedFileIds = m.pinnedFileIds;
        e.bedLayerLoop = m.bedLayerLoop;
        e.bedLayerWeight = m.bedLayerWeight;
        e.pinned = m.pinned;
        e.syncOffset = ClampIntoLength(m.syncOffset, e.duration);
        e.time = start + e.syncOffset;
        // Layers are only reused if the length is practically the same. If the event has since
        // moved from start 8 to 11, the shift is 3 and is added to each layer's start.
        if (!m.layers.empty() && std::fabs(m.duration - e.duration) < kShapeMemoryDurationTolerance) {
            out.shift = start - m.anchorTime;
            out.layersBack = true;
            if (RestoreLayers(model, idx, m, out.shift)) audio = m.shapeAudio;
            e.locked = m.locked;
        }
    } else {
        SetDefaultsForShape(e, newShape);
        e.time = start + e.syncOffset;
    }

    // The weight carries over to Bloom and Contour, but to a Spot only if it is flat; otherwise
    // the Spot keeps its remembered or default weight.
    bool flatSpot = newShape == ShapeSpot && CurveIsFlat(oldWeight);
    if (newShape == ShapeBloom || newShape == ShapeContour || flatSpot) {
        e.weight = oldWeight;
        e.weightOffset = oldWeightOffset;
        e.weightCenter = oldWeightCenter;
    }
    // Fill and Bed take over the intensity of the shape just left, even when a memory was
    // restored.
    if (newShape == ShapeFill || newShape == ShapeBed) {
        e.intensity = oldIntensity;
        e.intensityScale = oldIntensityScale;
    }

    // The restored layers go with the remembered weight. If the weight carried over above differs
    // from it, they are taken out again and the audio is dropped with them.
    if (out.layersBack && IsSpotFamily(newShape)) {
        bool same = CurvesMatch(e.weight, found->weight) &&
                    std::fabs(e.weightOffset - found->weightOffset) <= kCurveMatchTolerance;
        if (!same) {
            RemoveEventLayers(model, idx);
            out.layersBack = false;
            audio.reset();
        }
    }
    // The entered shape's memory is used up. This has to come after the comparison above; the next
    // change away from the shape stores a new one.
    memories.erase(std::remove_if(memories.begin(), memories.end(),
                                  [&](const auto& m) { return m->shape == newShape; }),
                   memories.end());

    if (out.layersBack) {
        out.audioBack = std::move(audio);
    } else {
        // A shift is only reported together with restored layers.
        out.shift = 0.0f;
        e.locked = newShape == ShapeBed;  // a Bed keeps its pinned files; others wait for the build
    }
    return out;
}

// Arc needs a sync point strictly inside the event and moves it to the middle if it is not; a NaN
// offset counts as outside. Other modes put the sync point at the start.
void ApplyIntensityMode(SyncEvent& e, int32_t mode) {
    e.intensityMode = mode;
    if (mode == IntensityArc) {
        if (!(e.syncOffset > 0.0f) || !(e.syncOffset < e.duration)) e.syncOffset = e.duration * 0.5f;
        ResetIntensityCurve(e);
        e.intensityScale = kArcIntensityScale;
        return;
    }
    if (mode == IntensityFlat) {
        FillIntensityCurve(e.intensity, kFlatIntensity);
        e.intensityScale = 1.0f;
    }
    // Time moves back first, so the start stays put: time 10 with offset 2 becomes time 8 with
    // offset 0.
    e.time -= e.syncOffset;
    e.syncOffset = 0.0f;
}

void ApplyTraceCurves(SyncEvent& e, float duration, float syncOffset, const EventCurve& weight,
                      const EventCurve& intensity, float start) {
    // Events tied to a scene keep their placement and length and take only the curves. For the
    // others, a negative start means that time is left alone.
    if (!e.sceneFill && e.sceneLink < 0) {
        e.duration = std::max(kTraceMinDuration, duration);
        e.syncOffset = ClampIntoLength(syncOffset, e.duration);
        if (start >= 0.0f) e.time = start + e.syncOffset;
    }
    bool weightCopied = false, intensityCopied = false;
    // Bloom takes the traced weight but a reset intensity curve, Contour and Fill take both traced
    // curves, and the remaining shapes take only the intensity.
    if (e.shape == ShapeBloom) {
        ResetIntensityCurve(e);
        e.weight = weight;
        weightCopied = true;
    } else if (e.shape == ShapeContour || e.shape == ShapeFill) {
        e.weight = weight;
        e.intensity = intensity;
        weightCopied = intensityCopied = true;
    } else {
        e.intensity = intensity;
        intensityCopied = true;
    }
    // The old offset belonged to the curve just replaced.
    if (weightCopied) e.weightOffset = 0.0f;
    if (intensityCopied) {
        e.intensityMode = IntensityDrawn;
        e.intensityScale = e.shape == ShapeScatter ? kTracedScatterIntensityScale : 1.0f;
    }
    e.locked = false;
}

void ApplyTraceToEvent(ProjectModel& model, int eventIdx, const TraceFromSoundResult& trace, float start) {
    if (!IsValidEventIndex(model, eventIdx) || !trace.valid) return;
    const ModelHooks& hooks = GetModelHooks();
    SyncEvent& e = model.events[eventIdx];
    EventCurve weight, intensity;
    std::copy(std::begin(trace.weight), std::end(trace.weight), weight.begin());
    std::copy(std::begin(trace.intensity), std::end(trace.intensity), intensity.begin());
    ApplyTraceCurves(e, trace.duration, trace.syncOffset, weight, intensity, start);
    // The curves are in place before anyone is notified or a build is asked for. The hooks are
    // optional, but Scatter is rebuilt directly and needs none. The event reference is used again
    // after this call, so the hook must not add or remove events.
    if (hooks.noteProjectChanged) hooks.noteProjectChanged();
    if (e.shape == ShapeScatter) RebuildEventScatter(model, eventIdx);
    else if (hooks.requestEventBuild) hooks.requestEventBuild(eventIdx);
}
