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
constexpr int64_t kMinSignPairs = 16;
constexpr int64_t kSameSignPercent = 98;

constexpr size_t kMixBlock = 128;
constexpr double kSilentBlockEnergy = 1.28e-7;
constexpr double kSingularFit = 1e-18;
constexpr double kLowestMixGain = -0.001;
constexpr double kMixFit = 0.95;
constexpr size_t kMinMixBlocks = 2;

// Fade ratios are taken where both samples reach this magnitude (-90 dBFS).
constexpr int64_t kLoudFadeSample = 65536;
constexpr size_t kMinFadeRecords = 32;
constexpr size_t kMaxNearRecords = 128;
constexpr double kFadeRatioMargin = 0.98;

// A placement this sure maps timeline positions onto the delivered file.
constexpr double kMappableScore = 0.9;

constexpr size_t kKeptLineBytes = 480;
constexpr double kSampleScale = 1.0 / 2147483648.0;

const AafImportClip& PieceClipAt(const ReconformBuild& build, int32_t index) {
    return build.session->clips[static_cast<size_t>(index)];
}

const Reconform::ComparisonAudio* ClipAudio(ReconformBuild& build, int32_t index) {
    return Reconform::CompareAudioWithinBudget(build.audio, PieceClipAt(build, index).mediaPath);
}

bool IsPiece(const ReconformBuild& build, int32_t index) {
    return build.clipClass[static_cast<size_t>(index)] == ClipClassHostPiece;
}

int64_t Magnitude(int32_t v) { return std::llabs(int64_t{v}); }

// The delivered-file index of timeline position P, as the placement maps it.
int64_t DeliveredIndexOf(const ClipPlacement& placement, int64_t P) {
    switch (placement.kind) {
    case PlacementExact: return P - placement.originSamples;
    case PlacementCorrelated: return P - placement.mediaOriginSamples + placement.lag;
    default: return placement.mediaOriginSamples + placement.regionEnd - 1 - P + placement.lag;
    }
}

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

PieceOnTimeline LoadPiece(ReconformBuild& build, int32_t piece) {
    PieceOnTimeline on;
    on.audio = ClipAudio(build, piece);
    if (on.audio != nullptr) on.origin = Reconform::MediaOriginOnTimeline(PieceClipAt(build, piece), on.audio->rate);
    return on;
}

// The neighbour's samples under the piece: its own media first, else through its placement.
std::vector<int32_t> NeighbourUnderPiece(ReconformBuild& build, int32_t neighbour, const PieceOnTimeline& on) {
    const int64_t count = int64_t(on.audio->samples.size());
    std::vector<int32_t> v =
        MapThroughDeliveredClip(build, neighbour, on.audio->rate, on.origin, count, NeighbourOwnMedia);
    if (v.empty()) v = MapThroughDeliveredClip(build, neighbour, on.audio->rate, on.origin, count, NeighbourDeliveredFile);
    return v;
}

int32_t SignTest(const std::vector<int32_t>& a, const std::vector<int32_t>& v) {
    if (std::all_of(a.begin(), a.end(), [](int32_t s) { return s == 0; })) return PieceSameAudio;
    int64_t pairs = 0, agree = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == 0 || Magnitude(v[i]) < kLoudNeighbourSample) continue;
        ++pairs;
        agree += (a[i] > 0) == (v[i] > 0);
    }
    if (pairs < kMinSignPairs) return PieceCannotTell;
    return 100 * agree >= kSameSignPercent * pairs ? PieceSameAudio : PieceDifferentAudio;
}

// Both sides of one lead clip: the pieces attached before it and after it.
int64_t ClipEnd(const AafImportClip& clip) { return AddSaturating(clip.timelineStart, clip.length); }

bool PieceIsAtHead(const AafImportClip& lead, const AafImportClip& piece) {
    return piece.timelineStart < lead.timelineStart;
}

bool PieceIsAtTail(const AafImportClip& lead, const AafImportClip& piece) {
    return piece.timelineStart >= ClipEnd(lead);
}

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
    for (int side = 0; side < 2; ++side) {
        if (neighbours[side] < 0) continue;
        tried[side] = PieceContinuesNeighbour(build, x, neighbours[side]);
        if (tried[side] == PieceSameAudio) return neighbours[side];
    }
    int32_t mix = PieceNotTried;
    if (before >= 0 && after >= 0 && build.clipClass[size_t(before)] == ClipClassDelivered &&
        build.clipClass[size_t(after)] == ClipClassDelivered) {
        mix = PieceIsMixOfNeighbours(build, x, before, after);
        if (mix == PieceSameAudio) return before;
    }
    const AafImportClip& clip = PieceClipAt(build, x);
    const double seconds = clip.editRate > 0 ? double(clip.timelineStart) / clip.editRate : 0.0;
    why = CutUtf8(CLocale::FormatString("kept \"%s\" at %.4f s on \"%s\" as a clip - the clip before it: %s; after it: %s%s",
                                        clip.clipName.c_str(), seconds, clip.trackName.c_str(),
                                        TestResultText(tried[0]), TestResultText(tried[1]), MixResultText(mix)),
                  kKeptLineBytes - 1);
    return -1;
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
    if (a == nullptr) return;
    const int32_t r = a->rate;
    const AafImportClip& clip = PieceClipAt(build, l);
    const int64_t origin = Reconform::MediaOriginOnTimeline(clip, r);
    const int64_t head = ExtendedClipHead(build, l, r);
    const int64_t tail = ExtendedClipTail(build, l, r);
    if (head - origin < 0 || tail - origin > int64_t(a->samples.size()) || tail <= head) {
        plan.clipReport.push_back("kept the host pieces of \"" + clip.clipName +
                                  "\" as clips - its essence does not cover them");
        return;
    }
    PieceMeasure measure;
    measure.startSec = double(head) / r - build.session->startSeconds;
    measure.sourceOffsetSec = double(head - origin) / r;
    measure.lengthSec = double(tail - head) / r;
    measure.fadeInSec = MeasurePieceFade(build, l, ClipSide::Head, r, origin, *a, head);
    measure.fadeOutSec = MeasurePieceFade(build, l, ClipSide::Tail, r, origin, *a, tail);
    measure.attachedPieces = int32_t(pieces.size());
    build.pieceMeasures[l] = measure;
    CountPiecesAttached(build, plan, pieces);
}

}  // namespace

std::vector<int32_t> MapThroughDeliveredClip(ReconformBuild& build, int32_t neighbour, int32_t rate, int64_t first,
                                             int64_t count, int32_t mode) {
    const Reconform::ComparisonAudio* source = nullptr;
    const ClipPlacement* placement = nullptr;
    int64_t origin = 0;
    if (mode == NeighbourOwnMedia) {
        source = ClipAudio(build, neighbour);
        if (source == nullptr || source->rate != rate) return {};
        origin = Reconform::MediaOriginOnTimeline(PieceClipAt(build, neighbour), rate);
    } else {
        const auto found = build.placements.find(neighbour);
        if (found == build.placements.end() || !PlacementMaps(found->second, rate)) return {};
        placement = &found->second;
        source = Reconform::CompareAudioWithinBudget(build.audio, placement->deliveredPath);
        if (source == nullptr) return {};
    }
    const int64_t size = int64_t(source->samples.size());
    std::vector<int32_t> v(static_cast<size_t>(std::max<int64_t>(count, 0)), 0);
    bool inside = false;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t P = first + i;
        const int64_t index = placement != nullptr ? DeliveredIndexOf(*placement, P) : P - origin;
        if (index < 0 || index >= size) continue;
        v[size_t(i)] = source->samples[size_t(index)];
        inside = true;
    }
    if (!inside) v.clear();
    return v;
}

int32_t PieceContinuesNeighbour(ReconformBuild& build, int32_t piece, int32_t neighbour) {
    const PieceOnTimeline on = LoadPiece(build, piece);
    if (on.audio == nullptr) return PieceCannotTell;
    const int64_t count = int64_t(on.audio->samples.size());
    int32_t result = PieceCannotTell;
    for (int32_t mode : {NeighbourOwnMedia, NeighbourDeliveredFile}) {
        if (result != PieceCannotTell) break;
        const std::vector<int32_t> v = MapThroughDeliveredClip(build, neighbour, on.audio->rate, on.origin, count, mode);
        if (!v.empty()) result = SignTest(on.audio->samples, v);
    }
    return result;
}

int32_t PieceIsMixOfNeighbours(ReconformBuild& build, int32_t piece, int32_t before, int32_t after) {
    const PieceOnTimeline on = LoadPiece(build, piece);
    if (on.audio == nullptr || before < 0 || after < 0) return PieceCannotTell;
    const std::vector<int32_t> vb = NeighbourUnderPiece(build, before, on);
    const std::vector<int32_t> vf = NeighbourUnderPiece(build, after, on);
    if (vb.empty() || vf.empty()) return PieceCannotTell;
    return IsMixOfTwo(on.audio->samples, vb, vf);
}

int32_t IsMixOfTwo(const std::vector<int32_t>& piece, const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    const size_t n = std::min({piece.size(), a.size(), b.size()});
    std::vector<double> scores;
    for (size_t start = 0; start + kMixBlock <= n; start += kMixBlock) {
        double XX = 0, AA = 0, BB = 0, AB = 0, AX = 0, BX = 0;
        for (size_t i = start; i < start + kMixBlock; ++i) {
            const double x = piece[i] * kSampleScale, u = a[i] * kSampleScale, w = b[i] * kSampleScale;
            XX += x * x;
            AA += u * u;
            BB += w * w;
            AB += u * w;
            AX += u * x;
            BX += w * x;
        }
        if (XX < kSilentBlockEnergy) continue;
        double gA = 0, gB = 0;
        const double det = AA * BB - AB * AB;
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
        if (gA < kLowestMixGain || gB < kLowestMixGain) {
            scores.push_back(0.0);
            continue;
        }
        const double residual = XX - 2 * (gA * AX + gB * BX) + gA * gA * AA + 2 * gA * gB * AB + gB * gB * BB;
        scores.push_back(1.0 - std::max(0.0, residual) / XX);
    }
    if (scores.size() < kMinMixBlocks) return PieceCannotTell;
    std::sort(scores.begin(), scores.end(), NanLastLess);
    return scores[scores.size() / 2] >= kMixFit ? PieceSameAudio : PieceDifferentAudio;
}

int64_t ExtendedClipHead(ReconformBuild& build, int32_t leadClip, int32_t rate) {
    const AafImportClip& lead = PieceClipAt(build, leadClip);
    int64_t head = Reconform::RescaleSamples(lead.timelineStart, lead.editRate, rate);
    for (int32_t piece : AttachedTo(build, leadClip)) {
        const AafImportClip& clip = PieceClipAt(build, piece);
        if (!PieceIsAtHead(lead, clip)) continue;
        const Reconform::ComparisonAudio* audio = ClipAudio(build, piece);
        if (audio == nullptr) continue;
        const auto sound = std::find_if(audio->samples.begin(), audio->samples.end(), [](int32_t s) { return s != 0; });
        if (sound == audio->samples.end()) continue;
        head = std::min(head, int64_t(sound - audio->samples.begin()) + Reconform::MediaOriginOnTimeline(clip, rate));
    }
    return head;
}

int64_t ExtendedClipTail(ReconformBuild& build, int32_t leadClip, int32_t rate) {
    const AafImportClip& lead = PieceClipAt(build, leadClip);
    int64_t tail = Reconform::RescaleSamples(ClipEnd(lead), lead.editRate, rate);
    for (int32_t piece : AttachedTo(build, leadClip)) {
        const AafImportClip& clip = PieceClipAt(build, piece);
        if (!PieceIsAtTail(lead, clip)) continue;
        const Reconform::ComparisonAudio* audio = ClipAudio(build, piece);
        if (audio == nullptr) continue;
        const auto sound = std::find_if(audio->samples.rbegin(), audio->samples.rend(), [](int32_t s) { return s != 0; });
        if (sound == audio->samples.rend()) continue;
        const int64_t last = int64_t(audio->samples.rend() - sound) - 1;
        tail = std::max(tail, last + 1 + Reconform::MediaOriginOnTimeline(clip, rate));
    }
    return tail;
}

float MeasurePieceFade(ReconformBuild& build, int32_t leadClip, ClipSide side, int32_t rate, int64_t origin,
                       const Reconform::ComparisonAudio& audio, int64_t edge) {
    const AafImportClip& lead = PieceClipAt(build, leadClip);
    const int64_t leadSize = int64_t(audio.samples.size());
    std::vector<std::pair<int64_t, double>> records;  // timeline position, piece sample / clip sample
    for (int32_t piece : AttachedTo(build, leadClip)) {
        const AafImportClip& clip = PieceClipAt(build, piece);
        if (side == ClipSide::Head ? !PieceIsAtHead(lead, clip) : PieceIsAtHead(lead, clip)) continue;
        const Reconform::ComparisonAudio* pa = ClipAudio(build, piece);
        if (pa == nullptr || pa->rate != rate) continue;
        const int64_t pieceOrigin = Reconform::MediaOriginOnTimeline(clip, rate);
        const int64_t start = Reconform::RescaleSamples(clip.timelineStart, clip.editRate, rate);
        const int64_t pieceSize = int64_t(pa->samples.size());
        // Only the positions under both files, however long the piece says it is.
        const int64_t from = std::max({start, origin, pieceOrigin});
        const int64_t to = std::min({AddSaturating(start, Reconform::RescaleSamples(clip.length, clip.editRate, rate)),
                                     AddSaturating(origin, leadSize), AddSaturating(pieceOrigin, pieceSize)});
        for (int64_t P = from; P < to; ++P) {
            const int64_t i = P - origin, j = P - pieceOrigin;
            const int32_t s = audio.samples[size_t(i)], ps = pa->samples[size_t(j)];
            if (Magnitude(s) < kLoudFadeSample || Magnitude(ps) < kLoudFadeSample) continue;
            records.emplace_back(P, double(ps) / double(s));
        }
    }
    if (records.size() < kMinFadeRecords) return records.empty() ? 0.0f : -1.0f;
    std::sort(records.begin(), records.end());
    const size_t near = std::min(records.size() / 4 + 1, kMaxNearRecords);
    std::vector<double> ratios;
    const size_t from = side == ClipSide::Head ? records.size() - near : 0;
    for (size_t k = from; k < from + near; ++k) ratios.push_back(records[k].second);
    std::sort(ratios.begin(), ratios.end(), NanLastLess);
    const double w = ratios[ratios.size() / 2];
    if (!(w > 0)) return -1.0f;
    const double below = kFadeRatioMargin * w;
    int64_t fade = 0;
    if (side == ClipSide::Head) {
        int64_t B = edge;
        for (const auto& [P, ratio] : records)
            if (ratio < below) B = P + 1;
        fade = std::max<int64_t>(0, B - edge);
    } else {
        int64_t B = edge;
        for (const auto& [P, ratio] : records) {
            if (ratio >= below) continue;
            B = P;
            break;
        }
        fade = std::max<int64_t>(0, edge - B);
    }
    return float(double(fade) / rate);
}

void AttachHostPieces(ReconformBuild& build, ReconformPlan& plan) {
    build.audio.reportSink = &plan.warnings;
    const std::vector<AafImportClip>& clips = build.session->clips;
    std::map<int32_t, std::vector<int32_t>> tracks;
    for (int32_t l : build.leadClips) tracks[clips[size_t(l)].trackIndex].push_back(l);
    for (auto& [track, list] : tracks) {
        std::stable_sort(list.begin(), list.end(),
                         [&](int32_t a, int32_t b) { return clips[size_t(a)].timelineStart < clips[size_t(b)].timelineStart; });
        for (size_t runStart = 0; runStart < list.size();) {
            size_t runEnd = runStart + 1;
            while (runEnd < list.size() &&
                   clips[size_t(list[runEnd])].timelineStart == ClipEnd(clips[size_t(list[runEnd - 1])]))
                ++runEnd;
            for (size_t k = runStart; k < runEnd; ++k) {
                const int32_t x = list[k];
                if (!IsPiece(build, x)) continue;
                int32_t before = -1, after = -1;
                for (size_t b = k; b-- > runStart;)
                    if (!IsPiece(build, list[b])) {
                        before = list[b];
                        break;
                    }
                for (size_t f = k + 1; f < runEnd; ++f)
                    if (!IsPiece(build, list[f])) {
                        after = list[f];
                        break;
                    }
                std::string why;
                const int32_t home = HomeOfPiece(build, x, before, after, why);
                if (home >= 0) build.attached[home].push_back(x);
                else plan.clipReport.push_back(std::move(why));
            }
            runStart = runEnd;
        }
    }
    for (const auto& [l, pieces] : build.attached) {
        const int32_t clipClass = build.clipClass[size_t(l)];
        if (clipClass == ClipClassDelivered || clipClass == ClipClassReverbStem) CountPiecesAttached(build, plan, pieces);
        else MeasureWidenedClip(build, plan, l, pieces);
    }
}
