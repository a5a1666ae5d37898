#include "conform/reconform/DeliveredClipMoves.h"

#include <algorithm>
#include <cmath>

#include "conform/reconform/HostPieces.h"
#include "core/CLocale.h"
#include "core/Clamp.h"
#include "core/TextUtil.h"
#include "ledger/DeliveredManifests.h"
#include "ledger/PrintRefCut.h"

namespace {

// Correlation searches this far beyond the delivered clip on either side,
// besides the returned clip's own length.
constexpr int64_t kSearchMarginSeconds = 10;
constexpr size_t kPlacementNoteBytes = 220;

constexpr const char* kLinkedNote = "(linked to the delivered file) ";
constexpr const char* kNotDeliveredNote = "its delivered clip is not in the original delivery";
constexpr const char* kNoAudioNote = "no audio for it";
constexpr const char* kDeliveredGoneNote = "the delivered file is gone";
constexpr const char* kRatesDifferNote = "the sample rates differ";
constexpr const char* kSpeedChangedNote = "its speed was changed downstream, so it cannot be measured";

int64_t SessionStartSamples(const ReconformBuild& build, int32_t rate) {
    return ClampPosition(Reconform::SecondsToSamples(build.session->startSeconds, rate));
}


// The returned clip's start (relative to its session), offset and length at rate.
struct ReturnedSpan {
    int64_t start = 0;
    int64_t offset = 0;
    int64_t length = 0;
};

ReturnedSpan SpanAtRate(const AafImportClip& clip, int32_t rate, int64_t sessionStart) {
    ReturnedSpan span;
    span.start = ClampPosition(PositionAtRate(clip.timelineStart, clip.editRate, rate) - sessionStart);
    span.offset = PositionAtRate(clip.sourceOffset, clip.editRate, rate);
    span.length = PositionAtRate(clip.length, clip.editRate, rate);
    return span;
}

double DeliveredSessionStart(const OriginalDeliveryCache& cache, const std::string& printId) {
    const auto found = cache.sessionStarts.find(printId);
    return found == cache.sessionStarts.end() ? 0.0 : found->second;
}

}  // namespace

ClipPlacement PlaceDeliveredClip(ReconformBuild& build, int32_t clipIndex) {
    const AafImportClip& c = SessionClipAt(build, clipIndex);
    ClipPlacement placement;
    placement.rate = Reconform::ComparisonRate(build.audio, c);
    const std::string cut = CutAtPrintRef(c.clipName);
    const std::string part = ClipNameFromDeliveredName(c.clipName, cut);

    const ClipProvenance* p = FindIndexedClip(build, c);
    const AafImportClip* d = nullptr;
    double deliveredSessionStart = 0.0;
    if (p != nullptr) {
        const OriginalDeliveryIndex& index = LoadOriginalDelivery(build.deliveries, *p);
        deliveredSessionStart = DeliveredSessionStart(build.deliveries, p->printId);
        d = FindClipByNameAndPath(index, cut, part, &c, deliveredSessionStart - build.session->startSeconds);
    }

    const Reconform::ComparisonAudio* w = Reconform::CompareAudioWithinBudget(build.audio, c.mediaPath);
    const Reconform::ComparisonAudio* m = d != nullptr ? Reconform::CompareAudioWithinBudget(build.audio, d->mediaPath) : nullptr;
    if (w == nullptr && m != nullptr) {
        w = m;
        placement.note = kLinkedNote;
    }
    if (d == nullptr) {
        if (const double t = TimeFromPrintName(cut); t >= 0)
            placement.deliveredStart = ClampPosition(Reconform::SecondsToSamples(t, placement.rate));
        placement.note = kNotDeliveredNote;
        return placement;
    }
    placement.deliveredStart =
        ClampPosition(PositionAtRate(d->timelineStart, d->editRate, placement.rate) -
                      ClampPosition(Reconform::SecondsToSamples(deliveredSessionStart, placement.rate)));
    const char* unmatched = c.speedChanged         ? kSpeedChangedNote
                            : w == nullptr         ? kNoAudioNote
                            : m == nullptr         ? kDeliveredGoneNote
                            : w->rate != m->rate   ? kRatesDifferNote
                                                   : nullptr;
    if (unmatched != nullptr) {
        placement.note = unmatched;
        return placement;
    }

    const int32_t rate = placement.rate;
    const int64_t S = SessionStartSamples(build, rate);
    const ReturnedSpan ret = SpanAtRate(c, rate, S);
    const int64_t delOffset = PositionAtRate(d->sourceOffset, d->editRate, rate);
    const int64_t delLen = PositionAtRate(d->length, d->editRate, rate);
    const int64_t regionEnd = ret.offset + ret.length;

    int64_t shift = 0;
    if (Reconform::MatchSamplesExactly(w->samples, ret.offset, regionEnd, m->samples, delOffset - ret.offset, shift)) {
        placement.kind = PlacementExact;
        placement.sampleAccurate = true;
        placement.score = 1.0;
        placement.note.clear();
        placement.deliveredPath = d->mediaPath;
        placement.moveSamples = (ret.start - ret.offset - shift) - (placement.deliveredStart - delOffset);
        placement.originSamples = S + ret.start - ret.offset - shift;
        return placement;
    }

    const int64_t margin = ret.length + kSearchMarginSeconds * rate;
    const Reconform::WaveformMatch match = Reconform::LocateByWaveform(w->samples, ret.offset, regionEnd, m->samples,
                                                                       delOffset - margin, delOffset + delLen + margin);
    if (!match.found) {
        placement.note = CutUtf8(CLocale::FormatString("processed beyond a waveform match (forward %.2f, reversed %.2f) - "
                                                       "placed by its edges, exact unless its head was trimmed downstream",
                                                       match.forwardPeak, match.reversedPeak),
                                 kPlacementNoteBytes - 1);
        return placement;
    }
    placement.kind = match.reversed ? PlacementReversed : PlacementCorrelated;
    placement.deliveredPath = d->mediaPath;
    placement.mediaOriginSamples = S + ret.start - ret.offset;
    placement.lag = match.lag;
    placement.sampleAccurate = match.sampleAccurate;
    placement.score = match.score;
    placement.regionEnd = regionEnd;
    placement.deliveredOffset = delOffset;
    // A reversed clip's move depends on the host pieces attached to it.
    if (!match.reversed)
        placement.moveSamples = (ret.start - ret.offset - match.lag) - (placement.deliveredStart - delOffset);
    return placement;
}

void MeasureDeliveredClipMoves(ReconformBuild& build, ReconformPlan& plan) {
    build.audio.reportSink = &plan.warnings;
    for (int32_t l : build.leadClips)
        if (build.clipClass[static_cast<size_t>(l)] == ClipClassDelivered) build.placements[l] = PlaceDeliveredClip(build, l);
}

double EarliestLayerStartForName(const ClipProvenance& provenance, const std::string& cut) {
    // Layers may start before zero once their decon offset is added, so -1
    // cannot double as "none found".
    bool found = false;
    double earliest = -1.0;
    for (const ResultBlock& layer : provenance.layers) {
        std::string name = FileNameFromPath(layer.filepath);
        name.resize(std::min(name.size(), name.find(':')));
        const std::string stem = FileStemFromPath(name);
        if (stem.empty() || !NameCarriesLayerStem(cut, stem)) continue;
        const double time = double(layer.startTime) + double(layer.deconOffset);
        if (!std::isfinite(time)) continue;
        if (!found || time < earliest) earliest = time;
        found = true;
    }
    return earliest;
}

void MeasureReversedAndEdgeMoves(ReconformBuild& build, ReconformPlan& plan) {
    build.audio.reportSink = &plan.warnings;
    for (auto& [index, placement] : build.placements) {
        if (placement.kind != PlacementReversed) continue;
        const int64_t head = ExtendedClipHead(build, index, placement.rate);
        const int64_t tail = ExtendedClipTail(build, index, placement.rate);
        // The widened region that the clip plays backwards now begins at head.
        placement.moveSamples = (head - 1) + placement.deliveredOffset - placement.deliveredStart -
                                SessionStartSamples(build, placement.rate) -
                                (placement.mediaOriginSamples + placement.regionEnd - 1 + placement.lag) + tail;
    }
    for (auto& [index, placement] : build.placements) {
        if (placement.kind != PlacementFromEdges) continue;
        const AafImportClip& c = SessionClipAt(build, index);
        const std::string cut = CutAtPrintRef(c.clipName);
        if (placement.deliveredStart < 0) {
            const ClipProvenance* p = FindIndexedClip(build, c);
            const double t = p != nullptr ? EarliestLayerStartForName(*p, cut) : -1.0;
            if (t >= 0) placement.deliveredStart = ClampPosition(Reconform::SecondsToSamples(t, placement.rate));
        }
        if (placement.deliveredStart < 0) {
            placement.moveSamples = 0;
            Reconform::ReportReconformLine(build.audio,
                                "where \"" + cut + "\" started cannot be read - its events stay where the print had them");
            continue;
        }
        placement.moveSamples = ExtendedClipHead(build, index, placement.rate) -
                                SessionStartSamples(build, placement.rate) - placement.deliveredStart;
    }
}
