/*
 * Works out how far each delivered clip was moved in the session that came back, and records it in
 * build.placements. A first pass groups the returned pieces of a layer, finds the move they share,
 * and places each clip by exact samples or by waveform, else leaves it to its edges. A second pass
 * finishes reversed and edge-placed clips, whose moves depend on the pieces in build.attached.
 * Attaching those pieces reads the placements, so it has to run between the two passes. Moves are
 * counted in samples at the placement's rate, from each session's own start.
 */
#include "conform/reconform/DeliveredClipMoves.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
// The note of a failed waveform match is cut to one byte less than this.
constexpr size_t kPlacementNoteBytes = 220;
// Pieces of one layer within this of a place or a source offset are at it.
constexpr double kPieceToleranceSec = 0.0005;

// Survives only on a clip placed by waveform: an exact match clears it and the failure notes
// overwrite it.
constexpr const char* kLinkedNote = "(linked to the delivered file) ";
constexpr const char* kNotDeliveredNote = "its delivered clip is not in the original delivery";
constexpr const char* kNoAudioNote = "no audio for it";
constexpr const char* kDeliveredGoneNote = "the delivered file is gone";
constexpr const char* kRatesDifferNote = "the sample rates differ";
constexpr const char* kSpeedChangedNote = "its speed was changed downstream, so it cannot be measured";

int64_t SessionStartSamples(const ReconformBuild& build, int32_t rate) {
    return ClampPosition(SecondsToSamples(build.session->startSeconds, rate));
}


// The returned clip's start (relative to its session), offset and length at rate.
struct ReturnedSpan {
    int64_t start = 0;
    int64_t offset = 0;
    int64_t length = 0;
};

// Start, offset and length are rescaled one by one, so their sums can be a sample off the rescaled
// end; SetTrims allows for that. At 48000, a clip at 480000 in a session starting at 48000 gets
// start 432000.
ReturnedSpan SpanAtRate(const AafImportClip& clip, int32_t rate, int64_t sessionStart) {
    ReturnedSpan span;
    span.start = ClampPosition(PositionAtRate(clip.timelineStart, clip.editRate, rate) - sessionStart);
    span.offset = PositionAtRate(clip.sourceOffset, clip.editRate, rate);
    span.length = PositionAtRate(clip.length, clip.editRate, rate);
    return span;
}

// The returned region sits at regionStart in the delivered file: what it
// leaves out of the delivered clip at either end. Within a sample of the
// delivered edge is the edge (positions are rescaled and rounded).
void SetTrims(ClipPlacement& placement, int64_t regionStart, int64_t regionLength, int64_t delOffset, int64_t delLen) {
    // Differences of -1, 0 and 1 become 0; 2 stays 2.
    const auto beyondRounding = [](int64_t samples) { return samples > 1 || samples < -1 ? samples : int64_t{0}; };
    placement.trimKnown = true;
    // Positive means cut away, negative means extended past the delivered edge. A delivered part
    // of 5000 samples from 1000, returned as 4500 from 1200, gives a head trim of 200 and a tail
    // trim of 6000 - 5700 = 300.
    placement.headTrimSamples = beyondRounding(regionStart - delOffset);
    placement.tailTrimSamples = beyondRounding((delOffset + delLen) - (regionStart + regionLength));
    // As much left out at one end as added at the other, the length kept: the
    // clip plays another part of its file where it was, a slip, not a move
    // with both ends trimmed.
    const int64_t head = placement.headTrimSamples;
    // The same part returned as 5000 samples from 1200 gives head 200 and tail -200; they cancel,
    // so it is a slip of 200 with no trims. The sum gets the one-sample allowance too.
    if (head != 0 && beyondRounding(head + placement.tailTrimSamples) == 0) {
        placement.slipSamples = head;
        placement.headTrimSamples = placement.tailTrimSamples = 0;
    }
}

// A clip without a positive edit rate counts as starting at 0, which avoids a division by zero.
double TimelineSeconds(const AafImportClip& clip) {
    return clip.editRate > 0.0 ? static_cast<double>(clip.timelineStart) / clip.editRate : 0.0;
}

double SourceSeconds(const AafImportClip& clip) {
    return clip.editRate > 0.0 ? static_cast<double>(clip.sourceOffset) / clip.editRate : 0.0;
}

// Fades, gains and curves closer than these are the same.
constexpr double kSameGainDb = 0.05;
constexpr double kSameFadeSec = 0.0005;
constexpr double kSameCurveGain = 1e-4;
constexpr double kSameCurveTimeSec = 0.001;

double EditSeconds(double units, const AafImportClip& clip) { return clip.editRate > 0.0 ? units / clip.editRate : 0.0; }

// The clip's level automation on its file's clock: (seconds into the file, gain).
std::vector<std::pair<double, double>> CurveOnFile(const AafImportClip& clip) {
    // Points are stored from the clip's start, so the source offset is added. Trimming the head
    // then leaves the curve unchanged: at 48000, a point at 24000 with offset 48000 and one at 0
    // with offset 72000 both lie 1.5 s into the file.
    std::vector<std::pair<double, double>> points;
    for (const AafGainPoint& point : clip.gainPoints)
        points.emplace_back(EditSeconds(point.offset + double(clip.sourceOffset), clip), point.gain);
    return points;
}

// Points are compared pairwise in stored order, so an added or removed point makes the curves
// differ even when they would sound alike. Two empty curves are the same.
bool SameCurve(const AafImportClip& a, const AafImportClip& b) {
    const auto pa = CurveOnFile(a), pb = CurveOnFile(b);
    if (pa.size() != pb.size()) return false;
    // The tests are written as "not within tolerance" so that a NaN time or gain counts as a
    // difference.
    for (size_t i = 0; i < pa.size(); ++i)
        if (!(std::fabs(pa[i].first - pb[i].first) <= kSameCurveTimeSec) ||
            !(std::fabs(pa[i].second - pb[i].second) <= kSameCurveGain))
            return false;
    return true;
}

// The tolerance is tested first, so a fade of 0.3 ms against none is not reported. Beyond it, a
// length of zero or less means there is no fade on that side.
void NameFadeChange(std::vector<std::string>& changes, const char* which, double returned, double delivered) {
    if (std::fabs(returned - delivered) <= kSameFadeSec) return;
    if (returned <= 0.0)
        changes.push_back(CLocale::FormatString("no %s in the return (%.3f s delivered)", which, delivered));
    else if (delivered <= 0.0)
        changes.push_back(CLocale::FormatString("%s %.3f s in the return (none delivered)", which, returned));
    else
        changes.push_back(CLocale::FormatString("%s %.3f s in the return (%.3f s delivered)", which, returned, delivered));
}

// A print with no recorded start counts as starting at 0. Both callers run LoadOriginalDelivery on
// the same cache before asking.
double DeliveredSessionStart(const OriginalDeliveryCache& cache, const std::string& printId) {
    const auto found = cache.sessionStarts.find(printId);
    return found == cache.sessionStarts.end() ? 0.0 : found->second;
}

}  // namespace

std::vector<std::string> ChangesAgainstDelivery(const AafImportClip& returned, const AafImportClip& delivered) {
    std::vector<std::string> changes;
    // A ratio in dB needs both gains above zero. A return at 0.5 against 1.0 delivered gives 20 *
    // log10(0.5), about -6.0 dB.
    if (delivered.gain > 0.0 && returned.gain > 0.0) {
        const double db = 20.0 * std::log10(returned.gain / delivered.gain);
        if (std::isfinite(db) && std::fabs(db) >= kSameGainDb)
            changes.push_back(CLocale::FormatString("gain %+.1f dB in the return", db));
    } else if ((delivered.gain > 0.0) != (returned.gain > 0.0)) {
        // Exactly one of the two is silent here; when both are, nothing is said about gain.
        changes.push_back(returned.gain > 0.0 ? "gain raised from silence in the return" : "silenced in the return");
    }
    // Each fade is converted with its own clip's edit rate, so sessions with different edit rates
    // still compare in seconds.
    NameFadeChange(changes, "fade-in", EditSeconds(double(returned.fadeIn), returned),
                   EditSeconds(double(delivered.fadeIn), delivered));
    NameFadeChange(changes, "fade-out", EditSeconds(double(returned.fadeOut), returned),
                   EditSeconds(double(delivered.fadeOut), delivered));
    // When the curves differ and the return has no points, the delivery must have had some, hence
    // the first wording.
    if (!SameCurve(returned, delivered))
        changes.push_back(returned.gainPoints.empty() ? "no level automation in the return"
                                                      : "level automation in the return");
    return changes;
}

// Each early return leaves kind as it was initialised and gives the reason in the note. What is
// known by then, such as deliveredStart and the changes, is kept for the edge measurement.
ClipPlacement PlaceDeliveredClip(ReconformBuild& build, int32_t clipIndex, double piecesMovedSec) {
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
        // The last argument is what must be added to a returned place to get its place in the
        // delivery before the layer moved. With a returned session starting at 3600 s, a delivery
        // starting at 0 and a layer moved by 2 s, a clip at 3612 s was at 3612 - 3602 = 10 s.
        d = FindClipByNameAndPath(index, cut, part, &c,
                                  deliveredSessionStart - build.session->startSeconds - piecesMovedSec);
    }

    const Reconform::ComparisonAudio* w = Reconform::CompareAudioWithinBudget(build.audio, c.mediaPath);
    const Reconform::ComparisonAudio* m = d != nullptr ? Reconform::CompareAudioWithinBudget(build.audio, d->mediaPath) : nullptr;
    // With the returned media unreadable, the delivered file stands in for it. The comparison then
    // runs a file against itself, and the offsets of the two clips alone decide the result.
    if (w == nullptr && m != nullptr) {
        w = m;
        placement.note = kLinkedNote;
    }
    if (d == nullptr) {
        // Without a delivered clip, a time in the print name is the next best start. If there is
        // none, MeasureReversedAndEdgeMoves looks for one among the print's layers.
        if (const double t = TimeFromPrintName(cut); t >= 0)
            placement.deliveredStart = ClampPosition(SecondsToSamples(t, placement.rate));
        placement.note = kNotDeliveredNote;
        return placement;
    }
    // Taken from the delivery's own session start, as ret.start below is from the returned one, so
    // two sessions starting at different times do not look like a move.
    placement.deliveredStart =
        ClampPosition(PositionAtRate(d->timelineStart, d->editRate, placement.rate) -
                      ClampPosition(SecondsToSamples(deliveredSessionStart, placement.rate)));
    placement.changes = ChangesAgainstDelivery(c, *d);
    // p cannot be null here: d is looked up only when p was found.
    const std::vector<const AafImportClip*> pieces =
        DeliveredPiecesOf(LoadOriginalDelivery(build.deliveries, *p), cut, part);
    // A piece number, counted from 1, is given only where the layer was delivered in several
    // pieces. The clip is found by address, so d has to point into the same list of clips.
    if (pieces.size() > 1) {
        const auto at = std::find(pieces.begin(), pieces.end(), d);
        if (at != pieces.end()) {
            placement.piece = static_cast<int32_t>(at - pieces.begin()) + 1;
            placement.piecesMovedSec = piecesMovedSec;
        }
    }
    // The order matters: both audio pointers are tested for null before their rates are read, and
    // a speed change outranks them all, since its samples cannot line up even when both files are
    // at hand.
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
    // A match means that sample i of the returned file is sample i + shift of the delivered one.
    // The guess passed in assumes that both clips begin at the same sound.
    if (Reconform::MatchSamplesExactly(w->samples, ret.offset, regionEnd, m->samples, delOffset - ret.offset, shift)) {
        placement.kind = PlacementExact;
        placement.sampleAccurate = true;
        placement.score = 1.0;
        placement.note.clear();
        placement.deliveredPath = d->mediaPath;
        // Compares where the delivered file's first sample sits now with where it sat then, so a
        // trimmed head does not count as a move. Delivered at 1000 with offset 200, the file began
        // at 800; returned at 1600 with offset 300 and shift 0, it begins at 1300. The move is
        // 500, and the other 100 is head trim.
        placement.moveSamples = (ret.start - ret.offset - shift) - (placement.deliveredStart - delOffset);
        // Unlike the move, this includes the session start: it is a timeline position, which
        // HostPieces.cpp subtracts to get an index into the delivered file.
        placement.originSamples = S + ret.start - ret.offset - shift;
        SetTrims(placement, ret.offset + shift, ret.length, delOffset, delLen);
        return placement;
    }

    // At 48000, a returned clip of 2 s is searched for 96000 + 480000 = 576000 samples beyond
    // either end of the delivered part.
    const int64_t margin = ret.length + kSearchMarginSeconds * rate;
    const Reconform::WaveformMatch match = Reconform::LocateByWaveform(w->samples, ret.offset, regionEnd, m->samples,
                                                                       delOffset - margin, delOffset + delLen + margin);
    // Not an error: the clip stays with its edges, and the two peaks in the note show how close
    // each direction came.
    if (!match.found) {
        placement.note = CutUtf8(CLocale::FormatString("processed beyond a waveform match (forward %.2f, reversed %.2f) - "
                                                       "placed by its edges, exact unless its head was trimmed downstream",
                                                       match.forwardPeak, match.reversedPeak),
                                 kPlacementNoteBytes - 1);
        return placement;
    }
    placement.kind = match.reversed ? PlacementReversed : PlacementCorrelated;
    placement.deliveredPath = d->mediaPath;
    // This is where the returned file begins, not the delivered one. The lag is stored beside it,
    // and DeliveredIndexOf adds the two together.
    placement.mediaOriginSamples = S + ret.start - ret.offset;
    placement.lag = match.lag;
    placement.sampleAccurate = match.sampleAccurate;
    placement.score = match.score;
    placement.regionEnd = regionEnd;
    placement.deliveredOffset = delOffset;
    // A reversed clip's move depends on the host pieces attached to it.
    if (!match.reversed) {
        // The same sum as for an exact match, with the lag in place of the shift.
        placement.moveSamples = (ret.start - ret.offset - match.lag) - (placement.deliveredStart - delOffset);
        SetTrims(placement, ret.offset + match.lag, ret.length, delOffset, delLen);
    }
    return placement;
}

double CommonPiecesMove(const std::vector<const AafImportClip*>& returned,
                        const std::vector<const AafImportClip*>& delivered, double returnedToDelivered) {
    struct Piece {
        double start;
        double offset;
    };
    std::vector<Piece> was;
    for (const AafImportClip* d : delivered) was.push_back({TimelineSeconds(*d), SourceSeconds(*d)});
    // The binary search in fits needs the pieces ordered by start.
    std::sort(was.begin(), was.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    std::vector<Piece> now;
    for (const AafImportClip* r : returned) now.push_back({TimelineSeconds(*r) + returnedToDelivered, SourceSeconds(*r)});
    if (now.empty() || was.size() < 2) return 0.0;

    // How many returned pieces find a delivered piece of their part of the file where the move puts them.
    const auto fits = [&](double move) {
        int32_t count = 0;
        for (const Piece& r : now) {
            const double at = r.start - move;
            auto it = std::lower_bound(was.begin(), was.end(), at - kPieceToleranceSec,
                                       [](const Piece& p, double t) { return p.start < t; });
            // Several delivered pieces may start at one place with different offsets, so all
            // within the tolerance are looked at. The break counts a returned piece once at most.
            for (; it != was.end() && it->start <= at + kPieceToleranceSec; ++it) {
                if (std::fabs(it->offset - r.offset) <= kPieceToleranceSec) {
                    ++count;
                    break;
                }
            }
        }
        return count;
    };
    // Not moving is the first candidate, so another move has to fit strictly more pieces to
    // replace it.
    double best = 0.0;
    int32_t bestFits = fits(0.0);
    // Candidates from the first, middle and last returned piece: a piece moved
    // on its own does not hide the move the others share.
    for (const size_t r : {size_t{0}, now.size() / 2, now.size() - 1}) {
        for (const Piece& d : was) {
            // Only a piece that plays the same part of the file can be where this one came from.
            if (std::fabs(d.offset - now[r].offset) > kPieceToleranceSec) continue;
            const double move = now[r].start - d.start;
            const int32_t n = fits(move);
            // Delivered at 0, 4 and 8 s from one offset and returned at 3, 7 and 11 s, a move of 3
            // fits three pieces while -1 fits two. The nearest place alone would have chosen -1.
            if (n > bestFits || (n == bestFits && std::fabs(move) < std::fabs(best))) {
                best = move;
                bestFits = n;
            }
        }
    }
    return best;
}

// Runs in two rounds, because the shared move of a layer has to be known before any of its clips
// can be matched to a delivered piece.
void MeasureDeliveredClipMoves(ReconformBuild& build, ReconformPlan& plan) {
    build.audio.reportSink = &plan.warnings;
    // The returned pieces of one delivered layer (a fill, a bloom), by print
    // and name, in the order first met.
    std::vector<std::string> layerOrder;
    std::map<std::string, std::vector<int32_t>> piecesOfLayer;
    for (int32_t l : build.leadClips) {
        if (build.clipClass[static_cast<size_t>(l)] != ClipClassDelivered) continue;
        const AafImportClip& c = SessionClipAt(build, l);
        const ClipProvenance* p = FindIndexedClip(build, c);
        const std::string cut = CutAtPrintRef(c.clipName);
        // Such a clip joins no layer, but is still placed below with a shared move of 0.
        if (p == nullptr || cut.empty()) continue;
        // The separators keep the parts apart, so that "ab" with "c" and "a" with "bc" do not
        // become one layer.
        const std::string key = p->printId + '\0' + cut + '\n' + ClipNameFromDeliveredName(c.clipName, cut);
        std::vector<int32_t>& pieces = piecesOfLayer[key];
        if (pieces.empty()) layerOrder.push_back(key);
        pieces.push_back(l);
    }
    // Pieces that play one part of their file are told apart by where they
    // sit: a layer moved by more than half their spacing moves as one.
    std::map<int32_t, double> movedWithLayer;
    for (const std::string& key : layerOrder) {
        const std::vector<int32_t>& clips = piecesOfLayer[key];
        const AafImportClip& first = SessionClipAt(build, clips.front());
        // Safe to dereference: a clip without a provenance was left out of the grouping above.
        const ClipProvenance& p = *FindIndexedClip(build, first);
        const std::string cut = CutAtPrintRef(first.clipName);
        const std::vector<const AafImportClip*> delivered = DeliveredPiecesOf(
            LoadOriginalDelivery(build.deliveries, p), cut, ClipNameFromDeliveredName(first.clipName, cut));
        // With fewer than two delivered pieces there is nothing to choose between, so no move is
        // stored and the clips get 0.
        if (delivered.size() < 2) continue;
        std::vector<const AafImportClip*> returned;
        for (int32_t l : clips) returned.push_back(&SessionClipAt(build, l));
        const double moved = CommonPiecesMove(
            returned, delivered, DeliveredSessionStart(build.deliveries, p.printId) - build.session->startSeconds);
        for (int32_t l : clips) movedWithLayer[l] = moved;
    }
    for (int32_t l : build.leadClips) {
        if (build.clipClass[static_cast<size_t>(l)] != ClipClassDelivered) continue;
        const auto moved = movedWithLayer.find(l);
        build.placements[l] = PlaceDeliveredClip(build, l, moved != movedWithLayer.end() ? moved->second : 0.0);
    }
}

LayerStemStarts EarliestLayerStarts(const ClipProvenance& provenance) {
    LayerStemStarts starts;
    for (const ResultBlock& layer : provenance.layers) {
        std::string name = FileNameFromPath(layer.filepath);
        // Drops everything from the first colon. Without a colon, find gives npos and the minimum
        // keeps the whole name.
        name.resize(std::min(name.size(), name.find(':')));
        std::string stem = FileStemFromPath(name);
        const double time = double(layer.startTime) + double(layer.deconOffset);
        // A NaN start would spoil the minimum for its stem.
        if (stem.empty() || !std::isfinite(time)) continue;
        // Bounds the stems that the lookup by name has to try.
        starts.longestStem = std::max(starts.longestStem, stem.size());
        // Layers may start before zero once their decon offset is added.
        const auto [at, added] = starts.earliest.try_emplace(std::move(stem), time);
        // A file used by several layers keeps its earliest start: 12.0 and 11.5 leave 11.5.
        if (!added) at->second = std::min(at->second, time);
    }
    return starts;
}

double EarliestLayerStartForName(const LayerStemStarts& starts, const std::string& cut) {
    // -1 cannot double as "none found": a layer may start before zero.
    bool found = false;
    double earliest = -1.0;
    for (const std::string_view stem : StemsNameMayCarry(cut, starts.longestStem)) {
        const auto at = starts.earliest.find(stem);
        if (at == starts.earliest.end()) continue;
        if (!found || at->second < earliest) earliest = at->second;
        found = true;
    }
    return earliest;
}

// Gathers the starts anew on each call; for many names of one print, take them once and use the
// overload above.
double EarliestLayerStartForName(const ClipProvenance& provenance, const std::string& cut) {
    return EarliestLayerStartForName(EarliestLayerStarts(provenance), cut);
}

// Needs build.attached to be filled: the head and tail read here include the attached pieces.
void MeasureReversedAndEdgeMoves(ReconformBuild& build, ReconformPlan& plan) {
    build.audio.reportSink = &plan.warnings;
    for (auto& [index, placement] : build.placements) {
        if (placement.kind != PlacementReversed) continue;
        // A reversed clip plays delivered index K - P at position P, with K = mediaOriginSamples +
        // regionEnd - 1 + lag. Its region thus starts at K - tail + 1 in the file, and the move is
        // that of the region laid forwards at head. With origin 1500, regionEnd 100 and lag 0, K
        // is 1599; head 1500, tail 1600 and a delivered start of 1000 at offset 0 give 500.
        const int64_t head = ExtendedClipHead(build, index, placement.rate);
        const int64_t tail = ExtendedClipTail(build, index, placement.rate);
        // The widened region that the clip plays backwards now begins at head.
        placement.moveSamples = (head - 1) + placement.deliveredOffset - placement.deliveredStart -
                                SessionStartSamples(build, placement.rate) -
                                (placement.mediaOriginSamples + placement.regionEnd - 1 + placement.lag) + tail;
    }
    // Each print's layer starts are gathered once for all its clips.
    std::map<const ClipProvenance*, LayerStemStarts> stemStarts;
    for (auto& [index, placement] : build.placements) {
        if (placement.kind != PlacementFromEdges) continue;
        const AafImportClip& c = SessionClipAt(build, index);
        const std::string cut = CutAtPrintRef(c.clipName);
        if (placement.deliveredStart < 0) {
            const ClipProvenance* p = FindIndexedClip(build, c);
            double t = -1.0;
            if (p != nullptr) {
                auto known = stemStarts.find(p);
                // The starts depend on the provenance alone, so its address serves as the key.
                if (known == stemStarts.end()) known = stemStarts.emplace(p, EarliestLayerStarts(*p)).first;
                t = EarliestLayerStartForName(known->second, cut);
            }
            if (t >= 0) placement.deliveredStart = ClampPosition(SecondsToSamples(t, placement.rate));
        }
        if (placement.deliveredStart < 0) {
            // A move of 0 keeps the events in place, and the reported line tells the user why.
            placement.moveSamples = 0;
            Reconform::ReportReconformLine(build.audio,
                                "where \"" + cut + "\" started cannot be read - its events stay where the print had them");
            continue;
        }
        // Using the widened head means that a fade the host split off in front is not mistaken for
        // a move. At 48000, a head at 144000 in a session starting at 48000, delivered at 48000,
        // moved by 48000 samples, or 1 s.
        placement.moveSamples = ExtendedClipHead(build, index, placement.rate) -
                                SessionStartSamples(build, placement.rate) - placement.deliveredStart;
    }
}
