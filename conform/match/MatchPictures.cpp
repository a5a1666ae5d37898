/*
 * Aligns the new picture with the current one in two passes and fills a MatchResult. Pictures
 * whose rates differ, or with too few decoded frames, are turned away before any matching. The
 * first pass runs on a mask built from both pictures; RefineMask then refits that mask to the
 * first pass's most reliable segments, and the second pass aligns everything again with it. The
 * shot checks, the placing of moved shots and the building of regions all work on the second pass,
 * in that order.
 */
#include <algorithm>
#include <cmath>

#include "conform/PictureMatch.h"
#include "conform/match/FrameFeatures.h"
#include "conform/match/MaskRefinement.h"
#include "conform/match/MatchPass.h"
#include "conform/match/MatchRegions.h"
#include "conform/match/MovedShots.h"
#include "conform/match/ShotChecks.h"
#include "core/CLocale.h"
#include "core/ParallelFor.h"

namespace PictureConform {

namespace {

// Takes the new picture's rate first, then the current one's: the reverse of MatchPictures'
// parameter order.
constexpr const char* kRatesDiffer = "The new picture is %.3f fps and the current one %.3f fps";
constexpr const char* kTooShort = "The picture is too short to match";
constexpr const char* kIrregularTiming = "irregular frame timing (variable frame rate?)";
// Fewer decoded frames than this cannot be matched at all.
constexpr int32_t kMinDecodedFrames = 48;
// More irregular frames than one in this many make the timing suspect.
constexpr int32_t kIrregularPerFrames = 1000;
// The passes report progress over 0 to 0.45 and 0.45 to 0.95; the steps after them share the rest,
// reported as one jump to 1.
constexpr float kFirstPassEnd = 0.45f;
constexpr float kSecondPassEnd = 0.95f;
// A first-pass segment is reliable enough to fit the mask to with these.
constexpr int32_t kReliableStrongFrames = 24;
constexpr double kReliableNcc = 0.8;
constexpr double kExcellentNcc = 0.9;        // taken however many frames were gathered already
constexpr int32_t kGatherFactor = 4;         // lesser segments are gathered up to this times refineFrames
// With an even number of cells this picks the upper of the two middle values.
constexpr size_t kMedianCell = kGridCells / 2;
constexpr int32_t kMinRefinedCells = kGridCells / 4;

double Rate(int64_t num, int64_t den) { return den != 0 ? static_cast<double>(num) / den : 0.0; }

int32_t DecodedFrames(const Fingerprint& print) {
    const int32_t frames = FingerprintFrameCount(print);
    int32_t decoded = 0;
    for (int32_t j = 0; j < frames; ++j) decoded += (print.filled[j] & 1) == 0;
    return decoded;
}

// Integer division rounds the allowance down: 2500 frames tolerate 2 irregular ones and the third
// trips the test, while a picture under 1000 frames tolerates none.
bool TimingIrregular(const Fingerprint& print) {
    return print.irregularFrames > FingerprintFrameCount(print) / kIrregularPerFrames;
}

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

}  // namespace

MatchResult MatchPictures(const Fingerprint& current, const Fingerprint& incoming, const Params& params,
                          const std::atomic<bool>* cancel, const MatchProgressFn& progress) {
    MatchResult result;
    // Filled in before the first early return, so a refused or cancelled match still names both
    // pictures. The current picture's rate serves for the whole result, as only rates within
    // fpsTolerance get past the check below.
    result.fpsNum = current.fpsNum;
    result.fpsDen = current.fpsDen;
    result.oldFrames = FingerprintFrameCount(current);
    result.newFrames = FingerprintFrameCount(incoming);
    result.oldContentId = current.contentId;
    result.newContentId = incoming.contentId;
    result.oldFile = current.fileName;
    result.newFile = incoming.fileName;
    result.oldStartTimecode = current.startTimecode;
    result.newStartTimecode = incoming.startTimecode;
    result.irregularFrames = current.irregularFrames + incoming.irregularFrames;

    const double c = Rate(current.fpsNum, current.fpsDen);
    const double n = Rate(incoming.fpsNum, incoming.fpsDen);
    // The first test also guards the division, as Rate gives 0 for a zero denominator. The
    // difference is relative to the current rate: 25 against a current 24 fps is 1/24, about
    // 0.042.
    if (!(c > 0.0) || !(std::fabs(c - n) / c < params.fpsTolerance)) {
        char text[160];
        CLocale::Format(text, sizeof text, kRatesDiffer, n, c);
        result.status = MatchRatesDiffer;
        result.message = text;
        return result;
    }
    if (DecodedFrames(current) < kMinDecodedFrames || DecodedFrames(incoming) < kMinDecodedFrames) {
        result.status = MatchTooShort;
        result.message = kTooShort;
        return result;
    }
    if (TimingIrregular(current) || TimingIrregular(incoming)) result.warnings.push_back(kIrregularTiming);

    std::vector<uint8_t> contentMask;
    std::vector<uint8_t> mask = BuildMask(current, incoming, params, contentMask);
    detail::PassResult first =
        detail::MatchPass(current, incoming, mask, params, cancel, progress, 0.0f, kFirstPassEnd);
    // A cancelled pass returns normally with partial data, so the flag has to be read again before
    // its segments are used.
    if (Cancelled(cancel)) {
        result.status = MatchCancelled;
        return result;
    }
    result.passes = 1;
    mask = detail::RefineMask(first, current, incoming, mask, contentMask, params);
    // The first pass lends its feature storage here, so nothing may read first's features after
    // this call; RefineMask has to come before it.
    detail::PassResult second =
        detail::MatchPass(current, incoming, mask, params, cancel, progress, kFirstPassEnd, kSecondPassEnd, &first);
    if (Cancelled(cancel)) {
        result.status = MatchCancelled;
        return result;
    }
    result.passes = 2;
    result.maskPixels = static_cast<int32_t>(std::count(mask.begin(), mask.end(), uint8_t{1}));
    const detail::ShotMarks marks = detail::CheckMatchedShots(second, current, incoming, mask, params);
    // After the checks: a moved shot placed by its tone and cuts has no motion to test.
    detail::PlaceMovedShots(second, params);
    // The marks are looked up by new frame, not by segment, so they still apply after
    // PlaceMovedShots has added or trimmed segments.
    detail::BuildMatchRegions(second, marks, params, result);
    if (progress) progress(1.0f);
    return result;
}

// Averages, for each grid cell, how far the matched frame pairs differ there, and drops cells that
// differ much more than the median cell. The mask comes back unchanged when there is too little
// reliable material or too few cells would survive.
std::vector<uint8_t> detail::RefineMask(const PassResult& firstPass, const Fingerprint& current,
                                        const Fingerprint& incoming, const std::vector<uint8_t>& mask,
                                        const std::vector<uint8_t>& contentMask, const Params& params) {
    std::vector<const MatchRegion*> reliable;
    for (const MatchRegion& segment : firstPass.segments)
        if (segment.strongFrames >= kReliableStrongFrames && segment.meanNcc >= kReliableNcc)
            reliable.push_back(&segment);
    std::stable_sort(reliable.begin(), reliable.end(),
                     [](const MatchRegion* a, const MatchRegion* b) { return a->meanNcc > b->meanNcc; });
    std::vector<const MatchRegion*> taken;
    int64_t total = 0;
    for (const MatchRegion* segment : reliable) {
        // The best segments come first, so once one falls below kExcellentNcc all later ones do
        // too and the loop can stop. With refineFrames at 500, lesser segments are taken until
        // 2000 frames are gathered.
        if (segment->meanNcc < kExcellentNcc && total >= kGatherFactor * static_cast<int64_t>(params.refineFrames))
            break;
        taken.push_back(segment);
        total += segment->newEnd - segment->newStart;
    }
    if (total < params.refineFrames) return mask;

    const Features& old = firstPass.oldFeatures;
    const Features& fresh = firstPass.newFeatures;
    // Limited by both the stored pictures and the features, since each pair indexes both.
    const int32_t oldCount = std::min<int32_t>(FingerprintFrameCount(current), old.unusable.size());
    const int32_t newCount = std::min<int32_t>(FingerprintFrameCount(incoming), fresh.unusable.size());
    std::vector<std::pair<int32_t, int32_t>> pairs;  // new frame, old frame
    for (const MatchRegion* segment : taken) {
        for (int32_t f = std::max(segment->newStart, 0); f < std::min(segment->newEnd, newCount); ++f) {
            // An offset is new frame minus old frame: new frame 100 at offset 20 pairs with old
            // frame 80.
            const int64_t o = static_cast<int64_t>(f) - segment->offset;
            if (o < 0 || o >= oldCount || old.unusable[o] || fresh.unusable[f]) continue;
            pairs.emplace_back(f, static_cast<int32_t>(o));
        }
    }
    if (pairs.empty()) return mask;
    // Each worker sums a run of cells over every pair in order: one thread or
    // several give the same totals.
    std::vector<double> totals(kGridCells, 0.0);
    // The work is split by cell, not by pair, so each worker adds only to its own entries of
    // totals and no lock is needed.
    ParallelFor(kGridCells, params.workers, [&](int first, int end) {
        for (const auto& [f, o] : pairs) {
            const uint8_t* a = current.frames.data() + static_cast<int64_t>(o) * kGridCells;
            const uint8_t* b = incoming.frames.data() + static_cast<int64_t>(f) * kGridCells;
            // Normalising by each frame's own mean and deviation hides a change of grade: 120 in a
            // frame of mean 100 and deviation 20 equals 70 in one of mean 60 and deviation 10,
            // both 1.0.
            const float am = old.mean[o], as = old.stddev[o], bm = fresh.mean[f], bs = fresh.stddev[f];
            for (int32_t cell = first; cell < end; ++cell)
                totals[cell] += std::fabs((a[cell] - am) / as - (b[cell] - bm) / bs);
        }
    });
    for (double& t : totals) t /= static_cast<double>(pairs.size());
    // nth_element reorders its input, while totals must stay in cell order for the loop below.
    std::vector<double> sorted = totals;
    std::nth_element(sorted.begin(), sorted.begin() + kMedianCell, sorted.end());
    const double median = sorted[kMedianCell];
    std::vector<uint8_t> refined(kGridCells, 0);
    // Cells in the mask must pass refineKeep to stay; cells outside it can return under
    // refineRestore, but only where contentMask allows. With a median of 0, only cells without any
    // difference pass.
    for (int32_t cell = 0; cell < kGridCells; ++cell) {
        if (mask[cell])
            refined[cell] = totals[cell] <= params.refineKeep * median;
        else if (contentMask[cell])
            refined[cell] = totals[cell] <= params.refineRestore * median;
    }
    if (std::count(refined.begin(), refined.end(), uint8_t{1}) < kMinRefinedCells) return mask;
    return refined;
}

}  // namespace PictureConform
