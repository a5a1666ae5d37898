/*
 * Changes which sounds feed the bands of an Alloy layer, either by drawing a new library sound for
 * one band or by moving the existing sounds round the bands. Both operations first check the layer
 * and its event, then read bands through AlloyBandSource and write them through WriteBand, which
 * hides that band 0 lives in the layer's own fields and the others in separate records. When the
 * envelope band changes, the event's shape fields and the layer's weight and tilt are brought into
 * line with it. A refused request returns false before any band is written; a successful one
 * raises the model's layer generation.
 */
#include "build/AlloyBandSwap.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "build/CurveMatching.h"
#include "core/Clamp.h"
#include "build/LayerSwap.h"
#include "build/LibraryFeatureTables.h"
#include "core/EventCurves.h"
#include "library/MultiMonoGroups.h"
#include "library/SourceIndex.h"

namespace {
constexpr uint32_t kSeedLayerMix = 0x9E3779B1u;
constexpr int kBandsWithoutEnvelope = 3;
constexpr int kBandsWithEnvelope = 4;

// Null for the base band, which has no record of its own; WriteBand takes that as the sign to
// write the layer's fields.
AlloyBandRef* BandRecord(ResultBlock& layer, int band) {
    switch (band) {
    case AlloyBandMid: return &layer.alloyMid;
    case AlloyBandHigh: return &layer.alloyHigh;
    case AlloyBandEnv: return &layer.alloyEnv;
    default: return nullptr;
    }
}

// Band 0 is the layer's own source and keeps the layer's name.
void WriteBand(ResultBlock& layer, int band, const AlloyBandRef& source) {
    if (AlloyBandRef* record = BandRecord(layer, band)) {
        *record = source;
        return;
    }
    layer.filepath = source.filepath;
    layer.fileId = source.fileId;
    layer.sourceOffset = source.offset;
    layer.sourceDuration = source.duration;
}

// The clamped weight is stored first because the tilt is worked out from it.
void ApplyEnvelopeWeight(ResultBlock& layer, const SyncEvent& event, const LibraryFile& file) {
    layer.srcW = Clamp01(file.weight);
    layer.alloyTilt = AlloyTilt(EventMeanWeight(event), layer.srcW);
}

// An Alloy layer on a valid event; null otherwise.
ResultBlock* AlloyLayerAt(ProjectModel& model, int layerIdx) {
    // The negative test must come before the cast, which would turn -1 into a huge index.
    if (layerIdx < 0 || static_cast<size_t>(layerIdx) >= model.blocks.size()) return nullptr;
    ResultBlock& layer = model.blocks[layerIdx];
    if (layer.procMode != ProcAlloy || !IsValidEventIndex(model, layer.eventIdx)) return nullptr;
    return &layer;
}
}  // namespace

float AlloyTilt(float meanWeight, float envelopeWeight) {
    const float tilt = 2.0f * (meanWeight - envelopeWeight);
    return std::isnan(tilt) ? -1.0f : std::clamp(tilt, -1.0f, 1.0f);
}

bool SwapAlloyBandSound(ProjectModel& model, int layerIdx, int band, LibraryCollection& collection) {
    ResultBlock* found = AlloyLayerAt(model, layerIdx);
    if (!found || band < AlloyBandBase || band > AlloyBandEnv) return false;
    ResultBlock& layer = *found;
    SyncEvent& event = model.events[layer.eventIdx];

    UpdateLibraryFeatureTables(collection);
    std::vector<KeywordTerm> terms;
    std::vector<const LibraryFile*> pool;
    if (!PrepareSwapPool(model, event, collection, terms, pool)) return false;

    // The other bands' sounds stay out; other layers' sounds may come in.
    std::vector<UsedRegion> sections;
    for (int b = AlloyBandBase; b <= AlloyBandEnv; ++b) {
        const AlloyBandRef other = AlloyBandSource(layer, b);
        // The band being replaced is not listed here; its present file goes to the candidate
        // search as a separate argument.
        if (b != band && !other.filepath.empty())
            sections.push_back({FirstMemberOf(other.filepath), 0.0f, 0.0f, layer.startTime, 0});
    }

    const float mean = EventMeanWeight(event);
    const WeightWindow window = WeightWindowAround(event, mean);
    // The base band aims at the low end of the event's weight window, the high band at the high
    // end, and the middle and envelope bands at the mean.
    const float target = band == AlloyBandBase ? window.low : band == AlloyBandHigh ? window.high : mean;
    // Layer and band are mixed in so that equal random seeds still differ between the bands of a
    // layer.
    uint32_t seed = MakeRandomSeed() ^ (static_cast<uint32_t>(layerIdx) * kSeedLayerMix) ^ static_cast<uint32_t>(band);
    const LibraryFile* chosen = CollectSwapCandidates(model, pool, event, terms, target, band, sections, {},
                                                      layer.startTime, seed, AlloyBandSource(layer, band).filepath);
    if (!chosen) return false;

    AlloyBandRef source;
    ChooseSectionByCurves(event, *chosen, mean, source.offset, source.duration);
    source.filepath = chosen->path;
    source.fileId = chosen->fileId;
    source.name = chosen->name;
    WriteBand(layer, band, source);
    if (band == AlloyBandEnv) {
        // The event's own shape reference gives way to the envelope just written to the layer.
        event.alloyShapeFile.clear();
        event.alloyShapeId.clear();
        ApplyEnvelopeWeight(layer, event, *chosen);
    }
    ++model.layerGeneration;
    return true;
}

bool RotateAlloyBands(ProjectModel& model, int layerIdx, bool includeEnvelope, LibraryCollection& collection) {
    ResultBlock* found = AlloyLayerAt(model, layerIdx);
    if (!found) return false;
    ResultBlock& layer = *found;
    SyncEvent& event = model.events[layer.eventIdx];

    const int n = includeEnvelope ? kBandsWithEnvelope : kBandsWithoutEnvelope;
    std::vector<AlloyBandRef> bands;
    // All sources are copied before the first write, since each write overwrites a band that a
    // later step still has to pass on.
    for (int b = 0; b < n; ++b) bands.push_back(AlloyBandSource(layer, b));
    const auto filled = std::count_if(bands.begin(), bands.end(),
                                      [](const AlloyBandRef& b) { return !b.filepath.empty(); });
    // With fewer than two filled bands there is nothing to exchange. Otherwise empty bands take
    // part and move along too.
    if (filled < 2) return false;
    // Each sound moves up one band and the last wraps to band 0: with three bands, 0 goes to 1, 1
    // to 2 and 2 to 0.
    for (int k = 0; k < n; ++k) WriteBand(layer, (k + 1) % n, bands[k]);

    if (includeEnvelope) {
        // Read after the rotation, so this is the sound that has just arrived. If it is empty or
        // not in the library, the layer keeps its earlier weight and tilt.
        const AlloyBandRef& envelope = layer.alloyEnv;
        event.alloyShapeFile = envelope.filepath;
        event.alloyShapeId = envelope.fileId;
        event.alloyShapeOffset = envelope.offset;
        if (!envelope.filepath.empty())
            if (const LibraryFile* file = FindLibraryFile(collection, envelope.filepath))
                ApplyEnvelopeWeight(layer, event, *file);
    }
    ++model.layerGeneration;
    return true;
}
