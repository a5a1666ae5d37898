/*
 * Turns the Scatter layers of one event into owners of a shared set of hits. Slices stored in a
 * layer are renewed when they are missing or were chosen for another slice length, then pooled
 * under member numbers that run on from layer to layer, so one generator call works on all sounds
 * together. The hits that come back are dealt out by the same number ranges. The order set by the
 * sort at the start therefore has to hold until the last hit is dealt.
 */
#include "build/ScatterHitAssignment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "build/BuildMeasures.h"
#include "core/EventCurves.h"
#include "core/ScatterHits.h"
#include "core/ScatterSources.h"
#include "core/SoundFileReader.h"
#include "library/SourceEnvelope.h"

namespace {

constexpr float kWeightFloor = 0.1f;
constexpr float kWeightSpan = 0.8f;
constexpr float kMovingDepthThreshold = 0.001f;

// Seconds of sound in the file; 0 when it cannot be opened.
float MeasureMemberDuration(const std::string& path) {
    SoundReader file;
    if (!OpenSoundReader(path, file)) return 0.0f;
    return static_cast<float>(static_cast<double>(file.info.frames) / file.info.samplerate);
}

void RefreshSlices(const SyncEvent& event, ResultBlock& layer) {
    // A negative srcW is passed over in favour of weight. The range 0.1 to 0.9 is then spread over
    // 0 to 1, so 0.3 becomes (0.3 - 0.1) / 0.8 = 0.25.
    const float w = layer.srcW >= 0.0f ? layer.srcW : layer.weight;
    const float fallback = Clamp01((w - kWeightFloor) / kWeightSpan);
    std::vector<ScatterMemberFile> members(layer.scatterSources.size());
    // The fallback goes in first, so a member with an old slice takes that slice's weight over it.
    // With several slices for one member the last one counts.
    for (ScatterMemberFile& m : members) m.weight = fallback;
    for (const ScatterSlice& s : layer.scatterSlices)
        if (s.member >= 0 && static_cast<size_t>(s.member) < members.size()) members[s.member].weight = s.weight;
    for (size_t i = 0; i < members.size(); ++i) {
        members[i].path = layer.scatterSources[i].filepath;
        members[i].duration = MeasureMemberDuration(members[i].path);
    }
    layer.scatterSlices = ChooseScatterSources(members, event.scatterLength, [](const ScatterMemberFile& m) {
        return LoadSourceEnvelope(m.path, m.duration, kScatterMinRegionSeconds);
    });
    // Stored even if no slice was chosen; the caller compares it with the event's length to decide
    // on the next refresh.
    layer.scatterSliceLen = event.scatterLength;
}

// A pitch ratio above 1 shortens the hit, a lower one counts as 1. A moving hit with a 0.2 s slice
// at ratio 2 ends 0.2 / 2 * 1.3 = 0.13 s after its time.
float HitEnd(const ScatterHit& hit) {
    bool moves = hit.depth > 0.0f && std::fabs(hit.lateralEnd - hit.lateralStart) > kMovingDepthThreshold;
    return hit.time + hit.sliceLength / std::max(hit.pitchRatio, 1.0f) * (moves ? kScatterMovingHitStretch : 1.0f);
}

}  // namespace

bool AssignScatterHits(const SyncEvent& event, std::vector<ResultBlock*>& layers) {
    if (layers.empty()) return false;
    std::stable_sort(layers.begin(), layers.end(),
                     [](const ResultBlock* a, const ResultBlock* b) { return a->scatterLane < b->scatterLane; });

    for (ResultBlock* layer : layers) {
        if (layer->scatterSources.empty()) continue;
        if (layer->scatterSlices.empty() ||
            std::fabs(layer->scatterSliceLen - event.scatterLength) > kScatterSliceLenTolerance)
            RefreshSlices(event, *layer);
    }

    std::vector<ScatterSlice> pooled;
    // First pooled member number of each layer: layers with 2, 3 and 1 sources get 0, 2 and 5.
    std::vector<int32_t> bases(layers.size(), 0);
    int32_t base = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const ResultBlock& layer = *layers[i];
        bases[i] = base;
        const int32_t sources = static_cast<int32_t>(layer.scatterSources.size());
        for (ScatterSlice s : layer.scatterSlices) {
            // A stored slice naming a source the layer no longer has would
            // otherwise land among the next layer's members.
            if (s.member < 0 || s.member >= sources) continue;
            s.member += base;
            pooled.push_back(s);
        }
        // Grows by sources, not by slices, since a source without a slice still takes up a number.
        base += sources;
    }
    // Slices may already have been renewed at this point, even though the call reports false.
    if (pooled.empty()) return false;

    ScatterParams params;
    InitScatterParams(params, event, EventMeanWeight(event));
    std::vector<ScatterHit> hits;
    GenerateScatterHits(hits, params, pooled);

    // The span covers the event and its last hit. A 2 s event whose last hit ends at 2.4 s gets
    // min(7, 2.42) = 2.42 s, the same for each layer.
    float latest = event.duration;
    for (const ScatterHit& h : hits) latest = std::max(latest, HitEnd(h));
    const float span = std::min(event.duration + kScatterSpanRunOut, latest + kScatterSpanTail);

    for (size_t i = 0; i < layers.size(); ++i) {
        ResultBlock& layer = *layers[i];
        const int32_t from = bases[i];
        const int32_t to = from + static_cast<int32_t>(layer.scatterSources.size());
        layer.startTime = event.time - event.syncOffset;
        layer.scatterAttack = std::clamp(event.scatterAttack, 0, 2);
        layer.scatterHits.clear();
        for (const ScatterHit& h : hits) {
            if (h.member < from || h.member >= to) continue;
            ScatterHit own = h;
            // Back to the layer's own numbering: with from at 2, pooled member 4 becomes source 2.
            own.member = static_cast<uint16_t>(h.member - from);
            layer.scatterHits.push_back(own);
        }
        layer.duration = span;
        layer.sourceDuration = span;
        if (layer.scatterSources.size() == 1) {
            layer.name = layer.scatterSources[0].name;
        } else {
            int count = static_cast<int>(layer.scatterHits.size());
            char name[64];
            std::snprintf(name, sizeof(name), "Scatter, %d hit%s", count, count == 1 ? "" : "s");
            layer.name = name;
        }
    }
    return true;
}
