/*
 * Finds the clip that each small piece cut off by a host belongs to, and measures the clip widened
 * over its pieces. AttachHostPieces splits a track into runs of touching clips, tests each piece's
 * audio against the nearest non-piece on either side, and records the winner in build.attached.
 * The widening and fade functions then read that map, so they give the bare clip until it is
 * filled. A neighbour is heard through its own media or through its delivered file; the second way
 * needs build.placements, so the clips must be placed first.
 */
#include "conform/reconform/HostPieces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "core/CLocale.h"
#include "core/Clamp.h"
#include "core/TextUtil.h"

namespace {

// A neighbour sample counts in the sign test from this magnitude (-42 dBFS).
constexpr int64_t kLoudNeighbourSample = 16384;
// Fewer usable sample pairs than this give no verdict.
constexpr int64_t kMinSignPairs = 16;
// Of 100 pairs two may disagree. Of the minimum of 16 none may, since 15 of 16 is under 94
// percent.
constexpr int64_t kSameSignPercent = 98;

constexpr size_t kMixBlock = 128;
// The summed squares of one block: 1e-9 per sample over 128 samples, a level of -90 dBFS.
constexpr double kSilentBlockEnergy = 1.28e-7;
constexpr double kSingularFit = 1e-18;
// Rounding may push a gain of zero slightly negative; anything lower would mean a neighbour mixed
// in with inverted polarity.
constexpr double kLowestMixGain = -0.001;
// The share of a block's energy that the two neighbours must explain.
constexpr double kMixFit = 0.95;
constexpr size_t kMinMixBlocks = 2;

// Fade ratios are taken where both samples reach this magnitude (-90 dBFS).
constexpr int64_t kLoudFadeSample = 65536;
// With fewer loud positions than this, the level next to the clip is not trusted and the fade is
// reported as unknown.
constexpr size_t kMinFadeRecords = 32;
constexpr size_t kMaxNearRecords = 128;
// About 0.18 dB under full level still counts as full.
constexpr double kFadeRatioMargin = 0.98;

// A placement this sure maps timeline positions onto the delivered file.
constexpr double kMappableScore = 0.9;

constexpr size_t kKeptLineBytes = 480;
// Brings 32-bit samples into the range from -1 to 1, in which the energy limits above are given.
constexpr double kSampleScale = 1.0 / 2147483648.0;

const Reconform::ComparisonAudio* ClipAudio(ReconformBuild& build, int32_t index) {
    return Reconform::CompareAudioWithinBudget(build.audio, SessionClipAt(build, index).mediaPath);
}

bool IsPiece(const ReconformBuild& build, int32_t index) {
    return build.clipClass[static_cast<size_t>(index)] == ClipClassHostPiece;
}

// Widened first, because the magnitude of the lowest 32-bit value does not fit in 32 bits.
int64_t Magnitude(int32_t v) { return std::llabs(int64_t{v}); }

// Positions from the session may be saturated; within the limit every sum below fits.
int64_t OriginAtRate(const AafImportClip& clip, int32_t rate) {
    return ClampPosition(Reconform::MediaOriginOnTimeline(clip, rate));
}

// The delivered-file index of timeline position P, as the placement maps it.
int64_t DeliveredIndexOf(const ClipPlacement& placement, int64_t P) {
    // The default case is the reversed one; PlacementMaps keeps edge placements from getting here.
    // With origin 1500, regionEnd 100 and lag 0, position 1500 gives index 99 and position 1599
    // gives 0.
    switch (placement.kind) {
    case PlacementExact: return P - placement.originSamples;
    case PlacementCorrelated: return P - placement.mediaOriginSamples + placement.lag;
    default: return placement.mediaOriginSamples + placement.regionEnd - 1 - P + placement.lag;
    }
}

// A neighbour's samples under the positions first, first + 1, ...: sample i
// of the run is source[base + step * i], 0 outside it. Read position by
// position, so nothing as long as the piece is ever held.
struct NeighbourSamples {
    const std::vector<int32_t>* source = nullptr;
    int64_t base = 0;
    int64_t step = 1;
    int64_t count = 0;

    // Zero outside the source reads as silence, which the sign test skips and the mix fit takes as
    // no contribution.
    int32_t operator()(int64_t i) const {
        const int64_t index = base + step * i;
        return index >= 0 && index < int64_t(source->size()) ? (*source)[size_t(index)] : 0;
    }
    // Whether any of the count positions falls inside the source.
    bool AnyInside() const {
        if (count <= 0) return false;
        // With a step of -1 the last index is the lowest, hence the max and min: base 99 and count
        // 100 cover 99 down to 0.
        const int64_t last = base + step * (count - 1);
        return std::max(base, last) >= 0 && std::min(base, last) < int64_t(source->size());
    }
};

// The neighbour's samples as MapThroughDeliveredClip gives them; no source
// when the mode does not apply or no position falls inside.
NeighbourSamples MapNeighbour(ReconformBuild& build, int32_t neighbour, int32_t rate, int64_t first, int64_t count,
                              int32_t mode);

// A correlated placement must be sample accurate and score at least 0.9, because one sample of
// error would already upset the sign and mix tests. Exact and reversed ones pass without a look at
// the score. The rates must be equal, as nothing is resampled here.
bool PlacementMaps(const ClipPlacement& placement, int32_t rate) {
    const bool sure = placement.kind == PlacementExact || placement.kind == PlacementReversed ||
                      (placement.kind == PlacementCorrelated && placement.sampleAccurate &&
                       placement.score >= kMappableScore);
    return sure && !placement.deliveredPath.empty() && placement.rate == rate;
}

const char* TestResultText(int32_t result) {
    switch (result) {
    case PieceSameAudio: return "same audio";
    case PieceDifferentAudio: return "different audio";
    case PieceCannotTell: return "cannot tell";
    default: return "no clip";
    }
}

// Gives nothing when no mix was tried, so the report line simply ends after the two neighbours.
const char* MixResultText(int32_t result) {
    switch (result) {
    case PieceDifferentAudio: return "; not a mix of the two";
    case PieceCannotTell: return "; a mix cannot be checked";
    default: return "";
    }
}

// The piece's audio beside its origin on the timeline at its own rate.
struct PieceOnTimeline {
    const Reconform::ComparisonAudio* audio = nullptr;
    int64_t origin = 0;
};

// The origin is where the file's first sample falls, which may be before the clip starts. It means
// nothing while audio is null, so callers check that first.
PieceOnTimeline LoadPiece(ReconformBuild& build, int32_t piece) {
    PieceOnTimeline on;
    on.audio = ClipAudio(build, piece);
    if (on.audio != nullptr) on.origin = OriginAtRate(SessionClipAt(build, piece), on.audio->rate);
    return on;
}

// The neighbour's samples under the piece: its own media first, else through its placement.
NeighbourSamples NeighbourUnderPiece(ReconformBuild& build, int32_t neighbour, const PieceOnTimeline& on) {
    // Covers the piece's whole file, not just the part its clip shows. The caller must have
    // checked that the piece has audio.
    const int64_t count = int64_t(on.audio->samples.size());
    const NeighbourSamples v = MapNeighbour(build, neighbour, on.audio->rate, on.origin, count, NeighbourOwnMedia);
    if (v.source != nullptr) return v;
    return MapNeighbour(build, neighbour, on.audio->rate, on.origin, count, NeighbourDeliveredFile);
}

// Compares signs rather than values, because a fade or a gain changes the size of a sample but not
// its sign.
int32_t SignTest(const std::vector<int32_t>& a, const NeighbourSamples& v) {
    // A fully silent piece fits any neighbour, so HomeOfPiece gives it to the first one it tries.
    if (std::all_of(a.begin(), a.end(), [](int32_t s) { return s == 0; })) return PieceSameAudio;
    int64_t pairs = 0, agree = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == 0) continue;
        const int32_t n = v(int64_t(i));
        // Near zero the sign is mostly rounding or noise. This also drops the positions outside
        // the neighbour's file, which read as 0.
        if (Magnitude(n) < kLoudNeighbourSample) continue;
        ++pairs;
        agree += (a[i] > 0) == (n > 0);
    }
    if (pairs < kMinSignPairs) return PieceCannotTell;
    // Whole-number arithmetic: 49 agreeing of 50 gives 4900 against 4900 and just passes.
    return 100 * agree >= kSameSignPercent * pairs ? PieceSameAudio : PieceDifferentAudio;
}

// Both sides of one lead clip: the pieces attached before it and after it.
int64_t ClipEnd(const AafImportClip& clip) { return AddSaturating(clip.timelineStart, clip.length); }

// Together with PieceIsAtTail this leaves a gap: a piece starting inside the lead clip is on
// neither side.
bool PieceIsAtHead(const AafImportClip& lead, const AafImportClip& piece) {
    return piece.timelineStart < lead.timelineStart;
}

bool PieceIsAtTail(const AafImportClip& lead, const AafImportClip& piece) {
    return piece.timelineStart >= ClipEnd(lead);
}

// Looks up without inserting, so a clip without pieces gets no entry in build.attached. The shared
// empty list gives the reference something lasting to point to.
const std::vector<int32_t>& AttachedTo(const ReconformBuild& build, int32_t leadClip) {
    static const std::vector<int32_t> kNone;
    const auto found = build.attached.find(leadClip);
    return found == build.attached.end() ? kNone : found->second;
}

// Tries the piece against its neighbours; the clip it belongs to, or -1 with
// the report line that says why it stays a clip.
int32_t HomeOfPiece(ReconformBuild& build, int32_t x, int32_t before, int32_t after, std::string& why) {
    int32_t tried[2] = {PieceNotTried, PieceNotTried};
    const int32_t neighbours[2] = {before, after};
    // The clip before is tried first and wins when both would fit.
    for (int side = 0; side < 2; ++side) {
        if (neighbours[side] < 0) continue;
        tried[side] = PieceContinuesNeighbour(build, x, neighbours[side]);
        if (tried[side] == PieceSameAudio) return neighbours[side];
    }
    int32_t mix = PieceNotTried;
    // A crossfade between two delivered clips follows neither alone, so only then is a mix of both
    // tried.
    if (before >= 0 && after >= 0 && build.clipClass[size_t(before)] == ClipClassDelivered &&
        build.clipClass[size_t(after)] == ClipClassDelivered) {
        mix = PieceIsMixOfNeighbours(build, x, before, after);
        // A mix belongs to both sides, but a piece can have one home, so the earlier clip takes
        // it.
        if (mix == PieceSameAudio) return before;
    }
    const AafImportClip& clip = SessionClipAt(build, x);
    const double seconds = clip.editRate > 0 ? double(clip.timelineStart) / clip.editRate : 0.0;
    why = CutUtf8(CLocale::FormatString("kept \"%s\" at %.4f s on \"%s\" as a clip - the clip before it: %s; after it: %s%s",
                                        clip.clipName.c_str(), seconds, clip.trackName.c_str(),
                                        TestResultText(tried[0]), TestResultText(tried[1]), MixResultText(mix)),
                  kKeptLineBytes - 1);
    return -1;
}

// IsMixOfTwo over n samples read through x(i), a(i) and b(i).
template <typename X, typename A, typename B>
int32_t MixOfTwo(size_t n, const X& x, const A& a, const B& b) {
    std::vector<double> scores;
    // Samples after the last whole block are left out.
    for (size_t start = 0; start + kMixBlock <= n; start += kMixBlock) {
        double XX = 0, AA = 0, BB = 0, AB = 0, AX = 0, BX = 0;
        for (size_t i = start; i < start + kMixBlock; ++i) {
            const double p = x(i) * kSampleScale, u = a(i) * kSampleScale, w = b(i) * kSampleScale;
            XX += p * p;
            AA += u * u;
            BB += w * w;
            AB += u * w;
            AX += u * p;
            BX += w * p;
        }
        // A silent block says nothing either way and gets no vote.
        if (XX < kSilentBlockEnergy) continue;
        double gA = 0, gB = 0;
        const double det = AA * BB - AB * AB;
        // The determinant vanishes when one neighbour is silent or both carry the same wave. The
        // two gains cannot be told apart then, so a single neighbour is fitted instead.
        if (std::abs(det) > kSingularFit) {
            gA = (AX * BB - BX * AB) / det;
            gB = (BX * AA - AX * AB) / det;
        } else if (AA > kSingularFit) {
            gA = AX / AA;
        } else if (BB > kSingularFit) {
            gB = BX / BB;
        } else {
            continue;
        }
        // Counted as a failed block rather than skipped, so that inverted audio weighs against a
        // mix.
        if (gA < kLowestMixGain || gB < kLowestMixGain) {
            scores.push_back(0.0);
            continue;
        }
        // The energy of x - gA * a - gB * b, expanded so that the sums already taken are enough.
        // Rounding can leave it just below zero, hence the max below.
        const double residual = XX - 2 * (gA * AX + gB * BX) + gA * gA * AA + 2 * gA * gB * AB + gB * gB * BB;
        scores.push_back(1.0 - std::max(0.0, residual) / XX);
    }
    if (scores.size() < kMinMixBlocks) return PieceCannotTell;
    std::sort(scores.begin(), scores.end(), NanLastLess);
    // Takes the middle score, so a few bad blocks do not decide: 0, 0.97 and 0.99 pass with 0.97.
    // For an even count it is the upper of the two middle ones.
    return scores[scores.size() / 2] >= kMixFit ? PieceSameAudio : PieceDifferentAudio;
}

void CountPiecesAttached(ReconformBuild& build, ReconformPlan& plan, const std::vector<int32_t>& pieces) {
    for (int32_t piece : pieces) {
        MarkLinkGroupConsumed(build, piece);
        ++plan.hostPiecesAttached;
    }
}

// Widens a clip of another host over its pieces, with the fades they carry.
void MeasureWidenedClip(ReconformBuild& build, ReconformPlan& plan, int32_t l, const std::vector<int32_t>& pieces) {
    const Reconform::ComparisonAudio* a = ClipAudio(build, l);
    // Without audio nothing can be measured: no measure is stored and the pieces are not consumed.
    if (a == nullptr) return;
    const int32_t r = a->rate;
    const AafImportClip& clip = SessionClipAt(build, l);
    const int64_t origin = OriginAtRate(clip, r);
    const int64_t head = ExtendedClipHead(build, l, r);
    const int64_t tail = ExtendedClipTail(build, l, r);
    // The pieces can be replaced only if the clip's own file holds sound for the whole widened
    // range. With the file's origin at 48000 and 144000 samples, a tail up to 192000 is covered
    // and a head before 48000 is not.
    if (head - origin < 0 || tail - origin > int64_t(a->samples.size()) || tail <= head) {
        plan.clipReport.push_back("kept the host pieces of \"" + clip.clipName +
                                  "\" as clips - its essence does not cover them");
        return;
    }
    PieceMeasure measure;
    // Head is a timeline position, so the session start is taken off; the source offset below is
    // counted from the file's first sample instead. At 48000, with origin 48000, head 72000 and
    // tail 168000, the offset is 0.5 s and the length 2 s.
    measure.startSec = double(head) / r - build.session->startSeconds;
    measure.sourceOffsetSec = double(head - origin) / r;
    measure.lengthSec = double(tail - head) / r;
    measure.fadeInSec = MeasurePieceFade(build, l, ClipSide::Head, r, origin, *a, head);
    measure.fadeOutSec = MeasurePieceFade(build, l, ClipSide::Tail, r, origin, *a, tail);
    measure.attachedPieces = int32_t(pieces.size());
    build.pieceMeasures[l] = measure;
    // Comes after the range check, so that pieces of a refused clip are not marked as consumed and
    // stay as clips.
    CountPiecesAttached(build, plan, pieces);
}

}  // namespace

// Clamping here lets callers add and subtract several positions without overflow.
int64_t PositionAtRate(int64_t position, double editRate, int32_t rate) {
    return ClampPosition(Reconform::RescaleSamples(position, editRate, rate));
}

namespace {

NeighbourSamples MapNeighbour(ReconformBuild& build, int32_t neighbour, int32_t rate, int64_t first, int64_t count,
                              int32_t mode) {
    NeighbourSamples v;
    v.count = count;
    first = ClampPosition(first);
    const Reconform::ComparisonAudio* source = nullptr;
    if (mode == NeighbourOwnMedia) {
        source = ClipAudio(build, neighbour);
        // Sample numbers of different rates cannot be paired, so this counts as having no source.
        if (source == nullptr || source->rate != rate) return {};
        v.base = first - OriginAtRate(SessionClipAt(build, neighbour), rate);
    } else {
        const auto found = build.placements.find(neighbour);
        if (found == build.placements.end() || !PlacementMaps(found->second, rate)) return {};
        source = Reconform::CompareAudioWithinBudget(build.audio, found->second.deliveredPath);
        if (source == nullptr) return {};
        v.base = DeliveredIndexOf(found->second, first);
        // The delivered index falls by one for each step forward on the timeline.
        if (found->second.kind == PlacementReversed) v.step = -1;
    }
    // Points at the loaded samples and copies nothing, so the result is good only as long as that
    // audio stays loaded.
    v.source = &source->samples;
    return v.AnyInside() ? v : NeighbourSamples();
}

}  // namespace

std::vector<int32_t> MapThroughDeliveredClip(ReconformBuild& build, int32_t neighbour, int32_t rate, int64_t first,
                                             int64_t count, int32_t mode) {
    const NeighbourSamples v = MapNeighbour(build, neighbour, rate, first, count, mode);
    if (v.source == nullptr) return {};
    // The count is positive here: MapNeighbour gives no source for a count of zero or less.
    std::vector<int32_t> out(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out[size_t(i)] = v(i);
    return out;
}

int32_t PieceContinuesNeighbour(ReconformBuild& build, int32_t piece, int32_t neighbour) {
    const PieceOnTimeline on = LoadPiece(build, piece);
    if (on.audio == nullptr) return PieceCannotTell;
    const int64_t count = int64_t(on.audio->samples.size());
    int32_t result = PieceCannotTell;
    // The delivered file is asked only when the neighbour's own media cannot tell; a verdict of
    // different audio is final.
    for (int32_t mode : {NeighbourOwnMedia, NeighbourDeliveredFile}) {
        if (result != PieceCannotTell) break;
        const NeighbourSamples v = MapNeighbour(build, neighbour, on.audio->rate, on.origin, count, mode);
        if (v.source != nullptr) result = SignTest(on.audio->samples, v);
    }
    return result;
}

int32_t PieceIsMixOfNeighbours(ReconformBuild& build, int32_t piece, int32_t before, int32_t after) {
    const PieceOnTimeline on = LoadPiece(build, piece);
    if (on.audio == nullptr || before < 0 || after < 0) return PieceCannotTell;
    const NeighbourSamples vb = NeighbourUnderPiece(build, before, on);
    const NeighbourSamples vf = NeighbourUnderPiece(build, after, on);
    // Both neighbours are needed, since a fit against one alone would not show a mix.
    if (vb.source == nullptr || vf.source == nullptr) return PieceCannotTell;
    const std::vector<int32_t>& x = on.audio->samples;
    return MixOfTwo(x.size(), [&](size_t i) { return x[i]; }, [&](size_t i) { return vb(int64_t(i)); },
                    [&](size_t i) { return vf(int64_t(i)); });
}

int32_t IsMixOfTwo(const std::vector<int32_t>& piece, const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    // Compares the length that all three share, so the vectors may differ in size.
    const size_t n = std::min({piece.size(), a.size(), b.size()});
    return MixOfTwo(n, [&](size_t i) { return piece[i]; }, [&](size_t i) { return a[i]; },
                    [&](size_t i) { return b[i]; });
}

// Starts from the clip's own start and moves earlier only for sound in its head pieces. The
// minimum makes the order of the pieces irrelevant.
int64_t ExtendedClipHead(ReconformBuild& build, int32_t leadClip, int32_t rate) {
    const AafImportClip& lead = SessionClipAt(build, leadClip);
    int64_t head = PositionAtRate(lead.timelineStart, lead.editRate, rate);
    for (int32_t piece : AttachedTo(build, leadClip)) {
        const AafImportClip& clip = SessionClipAt(build, piece);
        if (!PieceIsAtHead(lead, clip)) continue;
        const Reconform::ComparisonAudio* audio = ClipAudio(build, piece);
        if (audio == nullptr) continue;
        // Leading zeros do not widen the clip. A piece file with its origin at 47000 and its first
        // sound at sample 100 moves a head of 48000 to 47100.
        const auto sound = std::find_if(audio->samples.begin(), audio->samples.end(), [](int32_t s) { return s != 0; });
        if (sound == audio->samples.end()) continue;
        head = std::min(head, ClampPosition(int64_t(sound - audio->samples.begin()) + OriginAtRate(clip, rate)));
    }
    return head;
}

// Mirrors ExtendedClipHead and returns an exclusive end, one past the last sample that sounds.
int64_t ExtendedClipTail(ReconformBuild& build, int32_t leadClip, int32_t rate) {
    const AafImportClip& lead = SessionClipAt(build, leadClip);
    int64_t tail = PositionAtRate(ClipEnd(lead), lead.editRate, rate);
    for (int32_t piece : AttachedTo(build, leadClip)) {
        const AafImportClip& clip = SessionClipAt(build, piece);
        if (!PieceIsAtTail(lead, clip)) continue;
        const Reconform::ComparisonAudio* audio = ClipAudio(build, piece);
        if (audio == nullptr) continue;
        const auto sound = std::find_if(audio->samples.rbegin(), audio->samples.rend(), [](int32_t s) { return s != 0; });
        if (sound == audio->samples.rend()) continue;
        // Turns the reverse iterator into a forward index: in 1000 samples with 100 zeros at the
        // end, rend() - sound is 900 and the last sound is at 899.
        const int64_t last = int64_t(audio->samples.rend() - sound) - 1;
        tail = std::max(tail, ClampPosition(last + 1 + OriginAtRate(clip, rate)));
    }
    return tail;
}

namespace {

// A loud position under a fade piece: timeline position, piece sample / clip sample.
using FadeRecord = std::pair<int64_t, double>;

// Calls record(P, ratio) for every position under a piece on the side where
// both the piece's and the lead clip's samples are loud; the pieces of a run
// do not overlap, but nothing below relies on their order.
template <typename Record>
void ForEachFadeRecord(ReconformBuild& build, int32_t leadClip, ClipSide side, int32_t rate, int64_t origin,
                       const Reconform::ComparisonAudio& audio, const Record& record) {
    const AafImportClip& lead = SessionClipAt(build, leadClip);
    const int64_t leadSize = int64_t(audio.samples.size());
    for (int32_t piece : AttachedTo(build, leadClip)) {
        const AafImportClip& clip = SessionClipAt(build, piece);
        // The tail side takes every piece that does not start before the clip, so one starting
        // inside it is included here, though ExtendedClipTail passes it over.
        if (side == ClipSide::Head ? !PieceIsAtHead(lead, clip) : PieceIsAtHead(lead, clip)) continue;
        const Reconform::ComparisonAudio* pa = ClipAudio(build, piece);
        // A ratio needs both samples at the same position, so a piece at another rate is left out.
        if (pa == nullptr || pa->rate != rate) continue;
        const int64_t pieceOrigin = OriginAtRate(clip, rate);
        const int64_t start = PositionAtRate(clip.timelineStart, clip.editRate, rate);
        const int64_t pieceSize = int64_t(pa->samples.size());
        // Only the positions under both files, however long the piece says it is.
        const int64_t from = std::max({start, origin, pieceOrigin});
        const int64_t to = std::min({start + PositionAtRate(clip.length, clip.editRate, rate), origin + leadSize,
                                     pieceOrigin + pieceSize});
        // The limits above keep both indices inside their files, so they need no check of their
        // own.
        for (int64_t P = from; P < to; ++P) {
            const int32_t s = audio.samples[size_t(P - origin)], ps = pa->samples[size_t(P - pieceOrigin)];
            if (Magnitude(s) < kLoudFadeSample || Magnitude(ps) < kLoudFadeSample) continue;
            record(P, double(ps) / double(s));
        }
    }
}

}  // namespace

// Gives the fade's length in seconds, 0 when there is nothing to compare, and -1 when it cannot be
// told. The audio and origin must be those of the lead clip, and edge the outer end of the widened
// range on that side.
float MeasurePieceFade(ReconformBuild& build, int32_t leadClip, ClipSide side, int32_t rate, int64_t origin,
                       const Reconform::ComparisonAudio& audio, int64_t edge) {
    origin = ClampPosition(origin);
    edge = ClampPosition(edge);
    const bool head = side == ClipSide::Head;
    // The records nearest the clip: the last ones in position order at the
    // head, the first at the tail. Only as many are kept as can be asked
    // for, the farthest of them on top of the heap.
    const auto nearer = [head](const FadeRecord& a, const FadeRecord& b) { return head ? b < a : a < b; };
    std::vector<FadeRecord> nearest;
    size_t count = 0;
    ForEachFadeRecord(build, leadClip, side, rate, origin, audio, [&](int64_t P, double ratio) {
        // Counts all records, including those the heap drops, because the share taken below
        // depends on the total.
        ++count;
        const FadeRecord r{P, ratio};
        if (nearest.size() < kMaxNearRecords) {
            nearest.push_back(r);
            std::push_heap(nearest.begin(), nearest.end(), nearer);
        } else if (nearer(r, nearest.front())) {
            // Replaces the farthest record kept, so memory stays at 128 records however long the
            // piece is.
            std::pop_heap(nearest.begin(), nearest.end(), nearer);
            nearest.back() = r;
            std::push_heap(nearest.begin(), nearest.end(), nearer);
        }
    });
    if (count < kMinFadeRecords) return count == 0 ? 0.0f : -1.0f;
    std::sort_heap(nearest.begin(), nearest.end(), nearer);
    // The nearest quarter stands for full level: 32 records give 9, 400 give 101, and from 508 on
    // the limit of 128 holds. That never exceeds what the heap kept.
    const size_t near = std::min(count / 4 + 1, kMaxNearRecords);
    std::vector<double> ratios;
    for (size_t k = 0; k < near; ++k) ratios.push_back(nearest[k].second);
    std::sort(ratios.begin(), ratios.end(), NanLastLess);
    // The median keeps single odd ratios from setting the level.
    const double w = ratios[ratios.size() / 2];
    // A zero or negative level, as from inverted polarity, gives no base for a fade.
    if (!(w > 0)) return -1.0f;
    const double below = kFadeRatioMargin * w;
    // The head's fade ends after the last position below full level, the
    // tail's starts at the first.
    bool any = false;
    int64_t B = edge;
    // A second walk over the same positions, since the level is known only after the first and the
    // records were not all kept.
    ForEachFadeRecord(build, leadClip, side, rate, origin, audio, [&](int64_t P, double ratio) {
        if (ratio >= below) return;
        B = !any ? (head ? P + 1 : P) : (head ? std::max(B, P + 1) : std::min(B, P));
        any = true;
    });
    // At 48000, with a head edge at 1000 and the last low ratio at 1479, B is 1480 and the fade
    // 480 samples, or 0.01 s. With no low ratio B stays at the edge and the fade is 0.
    const int64_t fade = std::max<int64_t>(0, head ? B - edge : edge - B);
    return float(double(fade) / rate);
}

void AttachHostPieces(ReconformBuild& build, ReconformPlan& plan) {
    build.audio.reportSink = &plan.warnings;
    const std::vector<AafImportClip>& clips = build.session->clips;
    std::map<int32_t, std::vector<int32_t>> tracks;
    for (int32_t l : build.leadClips) tracks[clips[size_t(l)].trackIndex].push_back(l);
    for (auto& [track, list] : tracks) {
        // Touching clips become neighbours in the list only once it is ordered by start; clips
        // with the same start keep their order.
        std::stable_sort(list.begin(), list.end(),
                         [&](int32_t a, int32_t b) { return clips[size_t(a)].timelineStart < clips[size_t(b)].timelineStart; });
        for (size_t runStart = 0; runStart < list.size();) {
            size_t runEnd = runStart + 1;
            // A clip joins the run only if it starts exactly where the previous one ends. Clips
            // over 0-100, 100-150 and 151-200 make a run of two and a run of one.
            while (runEnd < list.size() &&
                   clips[size_t(list[runEnd])].timelineStart == ClipEnd(clips[size_t(list[runEnd - 1])]))
                ++runEnd;
            // The nearest clip that is not a piece before and after each position of the run.
            std::vector<int32_t> before(runEnd - runStart, -1), after(runEnd - runStart, -1);
            // Carries the last non-piece forward across pieces, so that several pieces in a row
            // all see the same clip.
            for (size_t k = runStart + 1; k < runEnd; ++k)
                before[k - runStart] = IsPiece(build, list[k - 1]) ? before[k - 1 - runStart] : list[k - 1];
            // Runs backwards from the last but one; the last has no clip after it and keeps -1.
            for (size_t k = runEnd - 1; k-- > runStart;)
                after[k - runStart] = IsPiece(build, list[k + 1]) ? after[k + 1 - runStart] : list[k + 1];
            for (size_t k = runStart; k < runEnd; ++k) {
                const int32_t x = list[k];
                if (!IsPiece(build, x)) continue;
                std::string why;
                const int32_t home = HomeOfPiece(build, x, before[k - runStart], after[k - runStart], why);
                // The home is never itself a piece, as before and after skip those, so attachments
                // do not chain.
                if (home >= 0) build.attached[home].push_back(x);
                else plan.clipReport.push_back(std::move(why));
            }
            runStart = runEnd;
        }
    }
    // Waits until all tracks are done, because a clip's widened range depends on every piece
    // attached to it.
    for (const auto& [l, pieces] : build.attached) {
        const int32_t clipClass = build.clipClass[size_t(l)];
        // These two classes have their pieces counted but get no entry in build.pieceMeasures.
        if (clipClass == ClipClassDelivered || clipClass == ClipClassReverbStem) CountPiecesAttached(build, plan, pieces);
        else MeasureWidenedClip(build, plan, l, pieces);
    }
}
