/*
 * Cuts events that run across an edit so that they follow the new picture. FitEventsToCut reads
 * the last update from the project's history, rebuilds its per-frame lookups and, under the layer
 * and engine locks, hands each flagged event to FitEventToCut. That takes the event back to
 * old-picture time, asks SpanPiecesInNewPicture where its frames went, joins pieces that still
 * touch into runs, and makes one event per run with its curves, clip and layers cut to match. Old
 * and new times differ by a shift that the sync point's region decides.
 */
#include "conform/update/FitToCut.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "conform/NewCutMapping.h"
#include "conform/PictureConform.h"
#include "conform/PictureUpdate.h"
#include "conform/update/ChangeHistory.h"
#include "conform/update/UpdateNotes.h"
#include "core/BusyWork.h"
#include "core/CLocale.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "video/VideoPlayer.h"

namespace {

constexpr float kFitToastSeconds = 5.0f;
constexpr size_t kFitToastBytes = 159;        // the toast's text fits 160 bytes
constexpr double kSyncFrameNudge = 1e-6;      // frames
constexpr double kTiny = 1e-9;                // seconds
constexpr double kLayerTiny = 1e-6;           // seconds
// Upper limit for the short fade at a cut edge: two frames at 24 fps would be 0.083 s and are held
// to 0.04 s, while at 60 fps they give 0.033 s.
constexpr double kMaxMinFade = 0.04;          // seconds
constexpr double kMinFadeFrames = 2.0;
constexpr float kMinClipRate = 0.25f;
constexpr float kMaxClipRate = 4.0f;
constexpr const char* kLastUpdateOnly = "Fit to Cut works on the picture of the last update";

bool gFitToCutEnabled = false;

// Sound of these kinds is made for the event's whole length, so FitEventToCut refuses such events
// instead of cutting them.
bool MadeToItsLength(const SyncEvent& e) {
    return e.shape == ShapeFill || e.shape == ShapeScatter || e.shape == ShapeBed || e.alloy;
}

bool CutsWithItsEvent(const ResultBlock& layer) { return layer.procMode == ProcPlain || layer.procMode == ProcSyncTransient; }

// A run of pieces that becomes one event.
struct FitRun {
    std::vector<SpanPiece> pieces;
    std::vector<CurveInterval> intervals;  // of the event's own old extent, relative to its old start
    double firstNew = 0.0;
    // Sum of the intervals, so it counts only the event's own extent and not the layers that reach
    // beyond it.
    double length = 0.0;
    bool hasSync = false;
    double syncNew = 0.0;
};

// Reads from the untouched copy and writes to the new event; resampling in place would read points
// that were already overwritten.
void ResampleEventCurves(const SyncEvent& saved, const std::vector<CurveInterval>& intervals, SyncEvent& e) {
    ResampleCurveOverIntervals(saved.weight.data(), saved.weight.size(), saved.duration, intervals, e.weight.data());
    ResampleCurveOverIntervals(saved.intensity.data(), saved.intensity.size(), saved.duration, intervals,
                               e.intensity.data());
    if (saved.hasTraceGain)
        ResampleCurveOverIntervals(saved.traceGain.data(), saved.traceGain.size(), saved.duration, intervals,
                                   e.traceGain.data());
}

void FitClip(const SyncEvent& saved, const FitRun& run, double minFade, SyncEvent& e) {
    float rate = saved.clipPitchRate;
    rate = std::isfinite(rate) ? std::clamp(rate, kMinClipRate, kMaxClipRate) : 1.0f;
    // Source seconds to skip. A reversed clip plays from the end of its source, so what is skipped
    // there is the part cut from the event's tail. With a duration of 5, a start of 1, a length of
    // 2 and a rate of 2, a forward clip skips 2 s and a reversed one (5 - 1 - 2) * 2 = 4 s.
    const CurveInterval& first = run.intervals.front();
    const double skipped = saved.clipReverse ? std::max((saved.duration - first.first - run.length) * rate, 0.0)
                                             : rate * first.first;
    e.clipSourceOffset = static_cast<float>(saved.clipSourceOffset + skipped);
    e.clipSourceDuration = static_cast<float>(rate * run.length);
    // Only an edge that was cut gets the short fade; an edge the clip had before keeps its own.
    if (first.first > kLayerTiny) e.clipFadeIn = static_cast<float>(minFade);
    if (run.intervals.back().second < saved.duration - kLayerTiny) e.clipFadeOut = static_cast<float>(minFade);
}

// The copies of one layer across the pieces of a run.
void CutLayer(const ResultBlock& r, double shift, const FitRun& run, int32_t eventIdx, double minFade, bool& uidTaken,
              std::vector<ResultBlock>& out) {
    const double a = r.startTime - shift;
    const double end = a + r.duration;
    // Source seconds per timeline second, or 1 when either length is missing; it turns each
    // timeline cut below into a source cut.
    const double u = r.sourceDuration > 0.0f && r.duration > 0.0f ? r.sourceDuration / r.duration : 1.0;
    for (const SpanPiece& p : run.pieces) {
        const double lo = std::max(p.oldStart, a);
        const double hi = std::min(p.oldEnd, end);
        if (!(hi > lo + kLayerTiny)) continue;
        ResultBlock w = r;
        // The first copy of a layer keeps its uid and later ones get new ones, also across runs,
        // as the caller hands the flag on from run to run.
        if (uidTaken) w.uid = NextBlockUid();
        uidTaken = true;
        w.eventIdx = eventIdx;
        w.startTime = static_cast<float>(lo - p.oldStart + p.newStart);
        w.duration = static_cast<float>(hi - lo);
        // A reversed layer reads its source backwards, so its offset grows by what is cut from the
        // end. With a layer from 10 to 14, a piece from 10 to 12 and u = 1, a forward layer moves
        // by 0 and a reversed one by 2.
        w.sourceOffset = static_cast<float>(r.sourceOffset + (r.reversed ? std::max((end - hi) * u, 0.0) : (lo - a) * u));
        w.sourceDuration = static_cast<float>((hi - lo) * u);
        // The sync point stays at the same place in the sound, so its distance from the copy's
        // start shrinks by what was cut in front and may turn negative.
        w.audioSyncOffset = static_cast<float>(r.audioSyncOffset - (lo - a) * u);
        // A cut edge fades over at most a quarter of the copy; an original edge keeps its fade up
        // to half the copy, so the two fades can't overlap. A copy of 0.1 s at 24 fps gets 0.025 s
        // at a cut edge.
        w.fadeIn = static_cast<float>(a + kLayerTiny < lo ? std::min((hi - lo) * 0.25, minFade)
                                                          : std::min((hi - lo) * 0.5, static_cast<double>(r.fadeIn)));
        if (end - kLayerTiny > hi) {
            w.fadeOut = static_cast<float>(std::min((hi - lo) * 0.25, minFade));
            // This copy no longer ends where the layer ended, so the crossfade there doesn't apply
            // to it.
            w.xfadeOut = false;
        } else {
            w.fadeOut = static_cast<float>(std::min((hi - lo) * 0.5, static_cast<double>(r.fadeOut)));
        }
        if (r.hasFillGain) {
            const std::vector<CurveInterval> one{{lo - a, hi - a}};
            ResampleCurveOverIntervals(r.fillGain.data(), r.fillGain.size(), r.duration, one, w.fillGain.data());
        }
        out.push_back(std::move(w));
    }
}

void FlushSpanPiece(std::vector<SpanPiece>& pieces, bool& open, int64_t f0, int64_t g0, int64_t f1, double fps,
                    double oldOff, double off, double s, double e) {
    if (!open) return;
    open = false;
    const double runStart = f0 / fps + oldOff;
    SpanPiece p;
    // Frames are whole but the span may start or end inside one, so the piece is trimmed to it and
    // its new start moves by the same amount. At 25 fps with both starts at 0, old frame 10
    // becoming new frame 20 and s = 0.42 give an old start of 0.42 and a new start of 0.82.
    p.oldStart = std::max(runStart, s);
    p.oldEnd = std::min(f1 / fps + oldOff, e);
    p.newStart = g0 / fps + off + (p.oldStart - runStart);
    if (p.oldEnd > p.oldStart + kTiny) pieces.push_back(p);
}

// The region whose new range holds the frame; -1 when none does.
int32_t RegionAtNewFrame(const PictureConform::MatchResult& match, double frame) {
    const auto& regions = match.regions;
    // The search needs the regions sorted by newStart; a frame in a gap between two of them gives
    // -1.
    auto it = std::upper_bound(regions.begin(), regions.end(), frame,
                               [](double f, const PictureConform::MatchRegion& r) { return f < r.newStart; });
    if (it == regions.begin()) return -1;
    --it;
    return frame < it->newEnd ? static_cast<int32_t>(it - regions.begin()) : -1;
}

}  // namespace

bool FitToCutEnabled() { return gFitToCutEnabled; }
void SetFitToCutEnabled(bool on) { gFitToCutEnabled = on; }

// Needed after reading a match from the history, because SpanPiecesInNewPicture finds no pieces
// without the table. The first claim on a frame wins, so primary matches go first and replaced
// regions fill only what they left; a frame that nobody claims stays at -1.
void RebuildMatchLookups(PictureConform::MatchResult& match) {
    const int32_t frames = std::max(match.oldFrames, 0);
    match.oldFrameRegion.assign(static_cast<size_t>(frames), -1);
    match.oldFrameReused.assign(static_cast<size_t>(frames), 0);
    auto claim = [&](const PictureConform::MatchRegion& r, int32_t index) {
        for (int32_t i = std::max(r.oldStart, 0); i < std::min(r.oldEnd, frames); ++i)
            if (match.oldFrameRegion[i] < 0) match.oldFrameRegion[i] = index;
    };
    const auto count = static_cast<int32_t>(match.regions.size());
    for (int32_t k = 0; k < count; ++k) {
        const PictureConform::MatchRegion& r = match.regions[k];
        if (r.kind == PictureConform::RegionMatched && r.primary) claim(r, k);
    }
    for (int32_t k = 0; k < count; ++k) {
        const PictureConform::MatchRegion& r = match.regions[k];
        if (r.kind == PictureConform::RegionReplacedSameTiming || r.kind == PictureConform::RegionReplacedRetimed)
            claim(r, k);
    }
    // Second uses of old frames don't compete for the region table; they only mark the frame as
    // reused.
    for (const PictureConform::MatchRegion& r : match.regions) {
        if (r.kind != PictureConform::RegionMatched || r.primary) continue;
        for (int32_t i = std::max(r.oldStart, 0); i < std::min(r.oldEnd, frames); ++i) match.oldFrameReused[i] = 1;
    }
}

// Lays the intervals end to end and samples n even points along them. With a length of 4, five
// points and intervals 0-1 and 3-4, the total is 2; point 3 lies at 1.5, which is old time 3.5 and
// thus halfway between src[3] and src[4]. Fewer than two points or no intervals leave dst as it
// was.
void ResampleCurveOverIntervals(const float* src, size_t n, double oldLength,
                                const std::vector<CurveInterval>& intervals, float* dst) {
    if (n < 2 || intervals.empty()) return;
    double total = 0.0;
    for (const CurveInterval& iv : intervals) total += iv.second - iv.first;
    const auto last = static_cast<double>(n - 1);
    for (size_t i = 0; i < n; ++i) {
        double d = static_cast<double>(i) * total / last;
        double oldTime = intervals.back().second;
        for (const CurveInterval& iv : intervals) {
            const double length = iv.second - iv.first;
            if (d <= length + 1e-12) {
                oldTime = iv.first + d;
                break;
            }
            d -= length;
        }
        const double p = oldLength > 0.0 ? std::clamp(oldTime / oldLength, 0.0, 1.0) * last : 0.0;
        // Held at n - 2 so that src[k + 1] exists; at the very end the fraction becomes 1 and
        // picks the last point.
        const auto k = std::min(static_cast<size_t>(std::floor(p)), n - 2);
        const double frac = p - static_cast<double>(k);
        dst[i] = static_cast<float>(src[k] * (1.0 - frac) + src[k + 1] * frac);
    }
}

// Walks the old frames under s to e and keeps a piece open while they land on consecutive new
// frames. If frames 0-9 keep their place, 10-14 are removed and 15-19 have offset -5, the result
// is two pieces, old 0-10 to new 0-10 and old 15-20 to new 10-15.
std::vector<SpanPiece> SpanPiecesInNewPicture(const PictureConform::MatchResult& match, double oldOff, double s,
                                              double e, double off) {
    std::vector<SpanPiece> pieces;
    if (std::isnan(off)) off = oldOff;
    const double fps = MatchFps(match);
    if (!(fps > 0.0) || !(s < e)) return pieces;
    const auto first = std::max(static_cast<int64_t>(std::floor((s - oldOff) * fps)), int64_t{0});
    const auto endFrame = std::min(static_cast<int64_t>(std::ceil((e - oldOff) * fps)),
                                   static_cast<int64_t>(match.oldFrames));
    bool open = false;
    int64_t f0 = 0, g0 = 0, q = 0;
    for (int64_t i = first; i < endFrame; ++i) {
        const int32_t r = i < static_cast<int64_t>(match.oldFrameRegion.size()) ? match.oldFrameRegion[i] : -1;
        // A retimed region has no single offset that would place its frames, so it breaks the
        // piece just as removed picture does.
        if (r < 0 || r >= static_cast<int32_t>(match.regions.size()) ||
            match.regions[r].kind == PictureConform::RegionReplacedRetimed) {
            FlushSpanPiece(pieces, open, f0, g0, i, fps, oldOff, off, s, e);
            continue;
        }
        const int64_t n = std::llround(static_cast<double>(i) + match.regions[r].offset);
        if (open && n != q + 1) FlushSpanPiece(pieces, open, f0, g0, i, fps, oldOff, off, s, e);
        if (!open) {
            open = true;
            f0 = i;
            g0 = n;
        }
        q = n;
    }
    FlushSpanPiece(pieces, open, f0, g0, std::max(endFrame, first), fps, oldOff, off, s, e);
    if (pieces.empty()) return pieces;
    SpanPiece& head = pieces.front();
    // Time before the first old frame has no picture to follow, so it travels with the first piece
    // if that reaches the picture's start; the tail below does the same past the picture's end.
    if (s < oldOff && head.oldStart <= oldOff + kTiny) {
        head.newStart -= head.oldStart - s;
        head.oldStart = s;
    }
    const double pictureEnd = match.oldFrames / fps + oldOff;
    SpanPiece& tail = pieces.back();
    if (e > pictureEnd && tail.oldEnd >= pictureEnd - kTiny) tail.oldEnd = e;
    return pieces;
}

// Returns how many events the one became, or 0 with a reason and the model unchanged. It replaces
// events and blocks, so the caller must hold the locks, and match needs its lookups rebuilt.
int32_t FitEventToCut(ProjectModel& model, int32_t index, const PictureConform::MatchResult& match, double oldOff,
                      double shift, std::string& reason, double off) {
    if (index < 0 || index >= static_cast<int32_t>(model.events.size())) {
        reason = "no such event";
        return 0;
    }
    // A copy, because the first run overwrites this event and later runs may reallocate the
    // vector, yet each run starts from the original.
    const SyncEvent saved = model.events[index];
    if (saved.sceneLink >= 0) {
        reason = "a scene's background follows its scene";
        return 0;
    }
    std::vector<const ResultBlock*> layers;
    for (const ResultBlock& b : model.blocks)
        if (b.eventIdx == index) layers.push_back(&b);
    if (MadeToItsLength(saved) ||
        std::any_of(layers.begin(), layers.end(), [](const ResultBlock* b) { return !CutsWithItsEvent(*b); })) {
        reason = "its sound is made to its length - rebuild it to the new cut";
        return 0;
    }
    // The stored time is the sync point, already moved to the new cut; taking off the sync offset
    // and the shift gives the event's start in the old picture.
    const double t = static_cast<double>(saved.time) - saved.syncOffset - shift;
    const double o = t + saved.duration;
    double spanStart = t, spanEnd = o;
    for (const ResultBlock* b : layers) {
        // Layers may start before the event or ring on after it, so the span is widened for their
        // picture to be traced too.
        spanStart = std::min(spanStart, b->startTime - shift);
        spanEnd = std::max(spanEnd, b->startTime - shift + b->duration);
    }
    const std::vector<SpanPiece> pieces =
        SpanPiecesInNewPicture(match, oldOff, spanStart, spanEnd, std::isnan(off) ? oldOff : off);
    if (pieces.empty()) {
        reason = "its picture was removed";
        return 0;
    }
    const double fps = MatchFps(match);
    const double halfFrame = 0.5 / fps;
    const bool clip = saved.shape == ShapeClip;
    std::vector<FitRun> runs;
    for (const SpanPiece& p : pieces) {
        // Pieces that meet within half a frame in the new picture stay one event, as when only
        // frames between them were removed. Clips are not joined, because FitClip can describe
        // just one unbroken stretch of source.
        const bool joins = !clip && !runs.empty() &&
                           std::fabs(runs.back().pieces.back().newStart + runs.back().pieces.back().oldEnd -
                                     runs.back().pieces.back().oldStart - p.newStart) <= halfFrame;
        if (!joins) runs.emplace_back();
        runs.back().pieces.push_back(p);
    }
    const double oldSync = static_cast<double>(saved.time) - shift;
    std::vector<FitRun> kept;
    for (FitRun& run : runs) {
        for (const SpanPiece& p : run.pieces) {
            const double lo = std::max(t, p.oldStart), hi = std::min(o, p.oldEnd);
            // A piece that lies only under a layer's overhang adds no interval, so it doesn't
            // count towards the event's length.
            if (!(hi > lo + kTiny)) continue;
            if (run.intervals.empty()) run.firstNew = lo - p.oldStart + p.newStart;
            run.intervals.emplace_back(lo - t, hi - t);
            run.length += hi - lo;
            if (oldSync >= lo - kTiny && oldSync < hi) {
                run.hasSync = true;
                run.syncNew = oldSync - p.oldStart + p.newStart;
            }
        }
        // Drops runs that hold nothing of the event itself or no more than half a frame of it.
        if (!run.intervals.empty() && run.length > halfFrame) kept.push_back(std::move(run));
    }
    if (kept.empty()) {
        reason = "its picture was removed";
        return 0;
    }
    if (kept.size() == 1 && kept[0].pieces.size() == 1 && pieces.size() == 1 &&
        std::fabs(kept[0].length - saved.duration) < halfFrame) {
        reason = "it already fits";
        return 0;
    }

    const double minFade = std::min(kMinFadeFrames / fps, kMaxMinFade);
    std::vector<ResultBlock> others;
    for (const ResultBlock& b : model.blocks)
        if (b.eventIdx != index) others.push_back(b);
    std::vector<ResultBlock> copies;
    // Lives outside the loop over the runs, so that only one copy of each layer in the whole
    // result keeps the old uid.
    std::vector<bool> uidTaken(layers.size(), false);
    for (size_t k = 0; k < kept.size(); ++k) {
        const FitRun& run = kept[k];
        SyncEvent e = saved;
        e.duration = static_cast<float>(run.length);
        // If the sync point's picture is not in this run, the offset becomes 0 and the run's start
        // serves as its sync point.
        e.syncOffset = static_cast<float>(run.hasSync ? run.syncNew - run.firstNew : 0.0);
        e.time = static_cast<float>(run.firstNew + e.syncOffset);
        ResampleEventCurves(saved, run.intervals, e);
        if (clip) FitClip(saved, run, minFade, e);
        e.conformFlags &= ~ConformAcrossEdit;
        // Lets ClearFlagsOfEditedEvents record a new signature if other flags remain, instead of
        // taking this fit for a user's edit.
        e.conformSig = 0;
        int32_t eventIdx = index;
        // The first run keeps the index and the rest are appended, so no other event's index
        // changes and no other block has to be renumbered.
        if (k == 0) {
            model.events[index] = std::move(e);
        } else {
            eventIdx = static_cast<int32_t>(model.events.size());
            model.events.push_back(std::move(e));
        }
        for (size_t j = 0; j < layers.size(); ++j) {
            // A vector<bool> element can't be bound to bool&, so the flag passes through a local
            // and is stored back.
            bool taken = uidTaken[j];
            CutLayer(*layers[j], shift, run, eventIdx, minFade, taken, copies);
            uidTaken[j] = taken;
        }
    }
    others.insert(others.end(), std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));
    // Ends the life of the pointers in layers, which is why the copies are gathered separately and
    // swapped in only now.
    model.blocks = std::move(others);
    model.publishedBlockCount.store(static_cast<uint32_t>(model.blocks.size()), std::memory_order_release);
    return static_cast<int32_t>(kept.size());
}

void FitEventsToCut(ProjectContext& ctx, const std::set<int32_t>& selectedEvents) {
    if (IsBusyOrExporting()) return;
    ProjectModel& model = ctx.model;
    PictureConform::MatchResult match;
    double off = 0.0, oldOff = 0.0;
    if (!ReadLastUpdateOfOpenPicture(model, match, off, oldOff)) {
        ShowToastFor(kLastUpdateOnly, kFitToastSeconds);
        return;
    }
    RebuildMatchLookups(match);
    std::vector<int32_t> flagged;
    for (int32_t idx : selectedEvents)
        if (IsValidEventIndex(model, idx) && (model.events[idx].conformFlags & ConformAcrossEdit)) flagged.push_back(idx);
    // These checks come before BeginEdit, so a request with nothing to do takes no undo step.
    if (flagged.empty()) return;

    if (!BeginEdit(ctx, UndoStep::Take)) return;
    AudioMixerState& mixer = ctx.mixer;
    const double fps = MatchFps(match);
    int32_t fitted = 0, total = 0;
    std::string reason;
    {
        // The layer lock comes before the engine's, as in every other edit.
        std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
        std::unique_lock<std::mutex> lock(mixer.engineMutex);
        // The indexes collected above stay right during the loop, since a fit replaces in place or
        // appends. The reference e, though, must not be used after FitEventToCut, which may
        // reallocate the events.
        for (int32_t idx : flagged) {
            const SyncEvent& e = model.events[idx];
            const int32_t r = RegionAtNewFrame(match, std::floor((e.time - off) * fps + kSyncFrameNudge));
            const PictureConform::MatchRegion* region = r >= 0 ? &match.regions[r] : nullptr;
            // Without a region that has an offset, the event's old place can't be worked out from
            // its new one.
            if (!region || region->kind == PictureConform::RegionReplacedRetimed ||
                region->kind == PictureConform::RegionNew) {
                if (reason.empty()) reason = "its sync point is in new picture";
                continue;
            }
            std::string why;
            // How far the update moved this event: with equal starts and an offset of -48 frames
            // at 24 fps the shift is -2 s, so an event now at 10 s was at 12 s.
            const double shift = off - oldOff + region->offset / fps;
            const int32_t n = FitEventToCut(model, idx, match, oldOff, shift, why, off);
            if (n > 0) {
                ++fitted;
                total += n;
            } else if (reason.empty()) {
                // Keeps the first reason only; it is shown when no event could be fitted.
                reason = why;
            }
        }
        mixer.UnlockAfterEventEdit(lock, model.events);
    }
    if (model.hasBlocks) SyncVoicesToLayers(model, mixer);
    const std::string text =
        fitted > 0 ? CLocale::FormatString("Fit to the cut: %d event%s, now %d", fitted, fitted == 1 ? "" : "s", total)
                   : "Nothing to fit: " + (reason.empty() ? std::string("already fits") : reason);
    ShowToastFor(CutUtf8(text, kFitToastBytes), kFitToastSeconds);
    if (GetLastPictureUpdate().valid) SummarisePictureUpdate(model);
}
