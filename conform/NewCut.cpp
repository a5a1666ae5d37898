/*
 * Carries a project's scenes, events, layers and work area over from the old cut of the picture to
 * the new one. Scenes go first, and the SceneWork kept for each tells its linked events how to
 * follow; unlinked events are mapped through the match on their own. Backgrounds are then laid
 * again piece by piece, which rebuilds the layer list, so steps that move events index the layers
 * afresh. Removed material comes last, since it is parked beyond latestEnd, a maximum handed from
 * step to step. The model holds seconds, the match holds frames.
 */
#include "conform/NewCut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "conform/PictureUpdate.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "core/Timecode.h"

using PictureConform::MatchResult;

namespace {

constexpr double kEdgeSlack = 1e-6;         // seconds: a scene touching the picture's end is outside it
constexpr double kResizedFrames = 1.5;      // a main piece this much shorter or longer resizes its scene
constexpr double kParkGap = 10.0;           // seconds between the latest material and the first parked
constexpr double kParkSpacing = 5.0;        // seconds between parked groups
constexpr size_t kSplitNameBytes = 56;      // of the old name, before " (n)"

// What step 1 did with one original scene, at the same index as in model.scenes; scenes added for
// further pieces have no entry. A scene ends up moved whole, removed, or with pieces, and only in
// the last case are pieces and holders filled side by side.
struct SceneWork {
    double oldIn = 0.0;
    double oldOut = 0.0;
    // Seconds from the old start to the new one; for a scene with pieces, to the start of its main
    // piece.
    double shift = 0.0;
    bool movedWhole = false;
    bool resized = false;
    bool removed = false;
    std::vector<ScenePiece> pieces;
    std::vector<int32_t> holders;  // scene index holding each piece
    // Index of the longest piece, the earlier one on a tie. It stays in the original scene.
    size_t mainPiece = 0;
};

// An event's time is its sync point, which lies syncOffset after its start: time 10 with offset
// 0.5 and duration 2 runs from 9.5 to 11.5.
double EventStart(const SyncEvent& e) { return static_cast<double>(e.time) - e.syncOffset; }
double EventEnd(const SyncEvent& e) { return EventStart(e) + e.duration; }

// Lists each event's layers as indexes into the layer vector, leaving out layers whose event
// doesn't exist. The lists go stale as soon as RelayBackground rebuilds that vector.
std::vector<std::vector<size_t>> LayersByEvent(const std::vector<ResultBlock>& layers, size_t eventCount) {
    std::vector<std::vector<size_t>> byEvent(eventCount);
    for (size_t i = 0; i < layers.size(); ++i) {
        const int32_t e = layers[i].eventIdx;
        if (e >= 0 && static_cast<size_t>(e) < eventCount) byEvent[static_cast<size_t>(e)].push_back(i);
    }
    return byEvent;
}

// Moves the sync point and the event's layers by the same number of seconds, so they keep their
// places relative to each other. layersOf must match the current layer list.
void MoveEvent(ProjectModel& model, const std::vector<std::vector<size_t>>& layersOf, size_t event, double by) {
    model.events[event].time = static_cast<float>(model.events[event].time + by);
    for (size_t i : layersOf[event]) model.blocks[i].startTime = static_cast<float>(model.blocks[i].startTime + by);
}

// Shortens the old name before adding the number, so that a long name can't push the number out.
std::string SplitSceneName(const char* oldName, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " (%d)", number);
    return CutUtf8(oldName, kSplitNameBytes) + suffix;
}

// The caller's formatter is optional; without one the time is written as timecode at the match's
// rate.
std::string TimeText(const std::function<std::string(double)>& formatTime, double t, double fps) {
    if (formatTime) return formatTime(t);
    char text[32];
    FormatSecondsAsTimecode(t, fps, false, text, sizeof text);
    return text;
}

// An absent envelope is left alone: dst belongs to a copy of the source layer and already holds
// the same state.
template <size_t N>
void ResampleEnvelope(LazyArray<float, N>& dst, const LazyArray<float, N>& src, bool present, double oldLength,
                      const std::vector<PieceMapEntry>& map, double newLength) {
    if (!present) return;
    ResampleCurveThroughMap(src.data(), dst.data(), static_cast<int>(N), oldLength, map, newLength);
}

// Step 1: scenes move, shrink, split or are marked removed.
void MoveScenes(ProjectModel& model, const MatchResult& match, double oldOffset, double newOffset,
                const PictureConform::Params& params, std::vector<SceneWork>& work, NewCutMove& result,
                double& latestEnd) {
    const double fps = MatchFps(match);
    const double delta = newOffset - oldOffset;
    const double oldPictureEnd = fps > 0.0 ? match.oldFrames / fps + oldOffset : oldOffset;
    // Runs over the original scenes only, since model.scenes grows inside the loop.
    for (size_t i = 0; i < work.size(); ++i) {
        SceneWork& w = work[i];
        // A copy, because scene i is overwritten below and adding scenes can move the vector,
        // while each extra piece still needs the original values.
        const SceneMarker before = model.scenes[i];
        w.oldIn = before.inTime;
        w.oldOut = before.outTime;
        // A scene wholly before or after the old picture shows none of its frames, so it can't be
        // cut into pieces and moves as a whole. One that starts exactly at the picture's end
        // counts as outside.
        if (fps > 0.0 && match.oldFrames > 0 &&
            (w.oldOut <= oldOffset + kEdgeSlack || w.oldIn >= oldPictureEnd - kEdgeSlack)) {
            const double from = (w.oldIn - oldOffset) * fps;
            const SpanMapping s = MapSpanThroughMatch(match, from, from, (w.oldOut - oldOffset) * fps, params);
            // The match gives frames, the offsets seconds: 48 frames at 24 fps and an offset grown
            // by 1 s make 3 s. If the span counts as removed, the scene still moves by the change
            // of offset.
            w.shift = s.removed ? delta : s.shift / fps + delta;
            model.scenes[i].inTime = static_cast<float>(w.oldIn + w.shift);
            model.scenes[i].outTime = static_cast<float>(w.oldOut + w.shift);
            w.movedWhole = true;
            w.holders = {static_cast<int32_t>(i)};
            latestEnd = std::max(latestEnd, static_cast<double>(model.scenes[i].outTime));
            continue;
        }
        w.pieces = ScenePiecesInNewPicture(match, oldOffset, newOffset, w.oldIn, w.oldOut);
        // None of the scene's picture is in the new cut. It keeps its old times until
        // ParkRemovedScenes, which needs them to work out the move.
        if (w.pieces.empty()) {
            w.removed = true;
            continue;
        }
        for (size_t k = 1; k < w.pieces.size(); ++k)
            if (w.pieces[k].frames > w.pieces[w.mainPiece].frames) w.mainPiece = k;
        const ScenePiece& main = w.pieces[w.mainPiece];
        // The main piece stays at the scene's own index, so the links of its events remain valid.
        model.scenes[i].inTime = static_cast<float>(main.start);
        model.scenes[i].outTime = static_cast<float>(main.end);
        w.shift = main.start - w.oldIn;
        // At 24 fps the limit is 0.0625 s, so a scene that is one frame off through rounding
        // doesn't count as resized.
        w.resized = std::fabs((main.end - main.start) - (w.oldOut - w.oldIn)) > kResizedFrames / fps;
        // The main piece keeps the plain name and the others count from 2 in order of pieces: with
        // the longest in the middle, "Harbour" becomes "Harbour (2)", "Harbour" and "Harbour (3)".
        int number = 2;
        for (size_t k = 0; k < w.pieces.size(); ++k) {
            latestEnd = std::max(latestEnd, w.pieces[k].end);
            if (k == w.mainPiece) {
                w.holders.push_back(static_cast<int32_t>(i));
                continue;
            }
            SceneMarker extra = before;
            SetFixedText(extra.name, SplitSceneName(before.name, number++));
            extra.inTime = static_cast<float>(w.pieces[k].start);
            extra.outTime = static_cast<float>(w.pieces[k].end);
            // Added at the end, never in between, because events refer to scenes by index.
            model.scenes.push_back(extra);
            w.holders.push_back(static_cast<int32_t>(model.scenes.size() - 1));
        }
        if (w.pieces.size() > 1) ++result.scenesSplit;
    }
}

// Step 3 for one background event: laid again across every piece of its
// scene; its layers are copied with new uids.
void RelayBackground(ProjectModel& model, size_t b, const SceneWork& w,
                     std::unordered_map<int32_t, int32_t>& placedCopy) {
    // A copy, since event b is overwritten for the main piece and adding events can move the
    // vector, yet every piece is resampled from the original curves.
    const SyncEvent original = model.events[b];
    std::vector<ResultBlock> originalLayers;
    {
        // Takes this event's layers out and keeps the rest in order. Indexes into model.blocks
        // gathered before this are no longer valid.
        std::vector<ResultBlock> kept;
        kept.reserve(model.blocks.size());
        for (ResultBlock& layer : model.blocks) {
            if (layer.eventIdx == static_cast<int32_t>(b)) originalLayers.push_back(std::move(layer));
            else kept.push_back(std::move(layer));
        }
        model.blocks = std::move(kept);
    }
    const double originalStart = EventStart(original);

    // A layer that is not a fill plays once, in the piece that shows its start.
    std::vector<size_t> pieceOfLayer(originalLayers.size(), w.mainPiece);
    std::vector<double> startOfLayer(originalLayers.size(), 0.0);
    for (size_t l = 0; l < originalLayers.size(); ++l) {
        const double start = originalLayers[l].startTime;
        // Used when no piece shows the layer's start: it then goes with the main piece, at its old
        // distance from the scene's start.
        startOfLayer[l] = w.pieces[w.mainPiece].start + (start - w.oldIn);
        bool found = false;
        for (size_t k = 0; k < w.pieces.size() && !found; ++k) {
            for (const PieceMapEntry& e : w.pieces[k].entries) {
                if (!e.sameTiming) continue;
                // The slack accepts a layer that starts on the entry's edge despite rounding. An
                // entry from old 12 to new 4 that lasts 3 s takes a layer starting at 13 and puts
                // it at 5.
                if (e.oldStart - kEdgeSlack <= start && start < e.oldStart + (e.newEnd - e.newStart)) {
                    pieceOfLayer[l] = k;
                    startOfLayer[l] = start - e.oldStart + e.newStart;
                    found = true;
                    break;
                }
            }
        }
    }

    for (size_t k = 0; k < w.pieces.size(); ++k) {
        const ScenePiece& piece = w.pieces[k];
        const int32_t s = w.holders[k];
        // The main piece reuses the original event; each other piece gets a copy at the end, so
        // the indexes of waiting backgrounds still hold.
        size_t target = b;
        if (k != w.mainPiece) {
            model.events.push_back(original);
            target = model.events.size() - 1;
        }
        const EventPieceMap map = BuildEventPieceMap(piece, w.oldIn, w.oldOut, originalStart, original.duration);
        // Taken only after the push_back above, which could leave an earlier reference dangling.
        SyncEvent& t = model.events[target];
        const SceneMarker& scene = model.scenes[static_cast<size_t>(s)];
        t.sceneLink = s;
        // A background spans its whole scene, so its sync point becomes the scene's start with no
        // offset.
        t.time = scene.inTime;
        t.syncOffset = 0.0f;
        t.duration = scene.outTime - scene.inTime;
        ResampleCurveThroughMap(original.weight.data(), t.weight.data(), kCurvePoints, original.duration, map.entries,
                                map.newLength);
        ResampleCurveThroughMap(original.intensity.data(), t.intensity.data(), kCurvePoints, original.duration,
                                map.entries, map.newLength);
        if (original.hasTraceGain)
            ResampleCurveThroughMap(original.traceGain.data(), t.traceGain.data(), kCurvePoints, original.duration,
                                    map.entries, map.newLength);
        // Only a real split is flagged for the user; otherwise an older mark is cleared. The
        // signature is taken once times and curves are set.
        if (w.pieces.size() > 1) {
            t.conformFlags = ConformSceneSplit;
            t.conformSig = ConformSignature(t);
        } else {
            t.conformFlags = 0;
            t.conformSig = 0;
        }

        for (size_t l = 0; l < originalLayers.size(); ++l) {
            const ResultBlock& L = originalLayers[l];
            const bool fill = L.procMode == ProcFill;
            // Fills sound in every piece, while any other layer would be heard several times if it
            // were copied into each.
            if (!fill && pieceOfLayer[l] != k) continue;
            ResultBlock W = L;
            // Even the main piece's copy gets a new uid, which is why fold targets have to be
            // translated through placedCopy afterwards.
            W.uid = NextBlockUid();
            W.eventIdx = static_cast<int32_t>(target);
            if (fill) {
                // Built from the layer's own start and length, which can differ from the event's.
                const EventPieceMap layerMap = BuildEventPieceMap(piece, w.oldIn, w.oldOut, L.startTime, L.duration);
                W.startTime = static_cast<float>(layerMap.newStart);
                W.duration = static_cast<float>(layerMap.newLength);
                if (!RemapFillChunks(L, layerMap.entries, layerMap.newLength, W.fillChunks)) W.fillChunks.clear();
                ResampleEnvelope(W.fillGain, L.fillGain, L.hasFillGain, L.duration, layerMap.entries, W.duration);
                ResampleEnvelope(W.intGain, L.intGain, L.hasIntGain, L.duration, layerMap.entries, W.duration);
                ResampleEnvelope(W.deconGain, L.deconGain, L.hasDeconGain, L.duration, layerMap.entries, W.duration);
                ResampleEnvelope(W.densityGain, L.densityGain, L.hasDensityGain, L.duration, layerMap.entries,
                                 W.duration);
                ResampleEnvelope(W.heroClearGain, L.heroClearGain, L.hasHeroClearGain, L.duration, layerMap.entries,
                                 W.duration);
            } else {
                W.startTime = static_cast<float>(startOfLayer[l]);
            }
            // Fold targets follow the copy that plays: the main piece's for a
            // fill, the only copy otherwise.
            if (k == w.mainPiece || !fill) placedCopy[L.uid] = W.uid;
            // L refers to originalLayers, so growing model.blocks here doesn't disturb it.
            model.blocks.push_back(std::move(W));
        }
    }
}

// Step 5, for events whose picture was taken out at a cut the new picture
// shows: each stays in the picture, its sync at that cut, flagged, so the
// project keeps the picture's length and the user finds it where the change
// is. Those of no known cut are left in `removed` for parking.
void KeepRemovedEventsAtTheirCut(ProjectModel& model, const MatchResult& match, double newOffset,
                                 std::vector<std::pair<size_t, int32_t>>& removed) {
    const double fps = MatchFps(match);
    // The start of the last frame, not the picture's end: 240 frames at 24 fps with no offset give
    // 239 / 24, about 9.96 s, so a sync point held to it still falls on a frame.
    const double lastFrame = std::max(match.newFrames - 1, 0) / fps + newOffset;
    const std::vector<std::vector<size_t>> layersOf = LayersByEvent(model.blocks, model.events.size());
    std::vector<std::pair<size_t, int32_t>> unplaced;
    for (const auto& [e, span] : removed) {
        if (span < 0 || static_cast<size_t>(span) >= match.removed.size() || match.newFrames <= 0) {
            unplaced.emplace_back(e, span);
            continue;
        }
        const double cut = std::clamp(RemovedSpanNewFrame(match, match.removed[static_cast<size_t>(span)]) / fps +
                                          newOffset, newOffset, lastFrame);
        // Brings the sync point onto the cut: with the cut at 2 s, an event at 7.5 moves by -5.5
        // together with its layers.
        MoveEvent(model, layersOf, e, cut - model.events[e].time);
        model.events[e].conformFlags = ConformRemoved;
        model.events[e].conformSig = ConformSignature(model.events[e]);
    }
    removed = std::move(unplaced);
}

// Steps 5 and 6: removed material of no known cut is parked after everything else.
void ParkRemovedEvents(ProjectModel& model, const MatchResult& match, double oldOffset,
                       std::vector<std::pair<size_t, int32_t>> removed,
                       const std::function<std::string(double)>& formatTime, double& latestEnd, bool& parked) {
    const double fps = MatchFps(match);
    // Brings events of the same removed span together, which the grouping below relies on; the
    // stable sort keeps their order within a group.
    std::stable_sort(removed.begin(), removed.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::vector<std::vector<size_t>> layersOf = LayersByEvent(model.blocks, model.events.size());
    double q = latestEnd + kParkGap;
    for (size_t first = 0; first < removed.size();) {
        size_t last = first;
        while (last < removed.size() && removed[last].second == removed[first].second) ++last;
        double m = EventStart(model.events[removed[first].first]);
        double o = EventEnd(model.events[removed[first].first]);
        for (size_t g = first; g < last; ++g) {
            m = std::min(m, EventStart(model.events[removed[g].first]));
            o = std::max(o, EventEnd(model.events[removed[g].first]));
        }
        const int32_t span = removed[first].second;
        // Without a known span, the reach of the group's events stands in for the stretch taken
        // out.
        double u = m, t = o;
        if (span >= 0 && static_cast<size_t>(span) < match.removed.size() && fps > 0.0) {
            u = match.removed[static_cast<size_t>(span)].start / fps + oldOffset;
            t = match.removed[static_cast<size_t>(span)].end / fps + oldOffset;
        }
        // The group moves as one from its leftmost point. With events from 58 to 66, a span from
        // 60 to 64 and q at 130, everything shifts by 72: the scene runs from 132 to 138 and the
        // next group starts at 143.
        const double a = std::min(m, u);
        for (size_t g = first; g < last; ++g) {
            const size_t e = removed[g].first;
            MoveEvent(model, layersOf, e, q - a);
            model.events[e].conformFlags = ConformRemoved;
            model.events[e].conformSig = ConformSignature(model.events[e]);
        }
        SceneMarker scene;
        // The name gives the times in the old cut, so the user can tell where the material came
        // from.
        const std::string name = "Removed " + TimeText(formatTime, u, fps) + " - " + TimeText(formatTime, t, fps);
        SetFixedText(scene.name, CutUtf8(name, kSceneNameSize - 1));
        scene.inTime = static_cast<float>(u - a + q);
        scene.outTime = static_cast<float>(std::max(o, t) - a + q);
        model.scenes.push_back(scene);
        q = static_cast<double>(scene.outTime) + kParkSpacing;
        parked = true;
        first = last;
    }
    // q already includes the spacing after the last group, so ParkRemovedScenes adds no further
    // gap.
    if (parked) latestEnd = std::max(latestEnd, q);
}

// Moves each removed scene, in index order, together with the events linked to it, which step 2
// left at their old times for this.
void ParkRemovedScenes(ProjectModel& model, const std::vector<SceneWork>& work, bool parkedEvents,
                       double& latestEnd) {
    const std::vector<std::vector<size_t>> layersOf = LayersByEvent(model.blocks, model.events.size());
    double q = latestEnd + (parkedEvents ? 0.0 : kParkGap);
    bool any = false;
    for (size_t i = 0; i < work.size(); ++i) {
        if (!work[i].removed) continue;
        SceneMarker& scene = model.scenes[i];
        // Worked out before inTime changes, as the scene still stands at its old time here.
        const double shift = q - scene.inTime;
        for (size_t e = 0; e < model.events.size(); ++e) {
            if (model.events[e].sceneLink != static_cast<int32_t>(i)) continue;
            MoveEvent(model, layersOf, e, shift);
            model.events[e].conformFlags = ConformRemoved;
            model.events[e].conformSig = 0;
        }
        const double length = work[i].oldOut - work[i].oldIn;
        scene.inTime = static_cast<float>(scene.inTime + shift);
        scene.outTime = static_cast<float>(scene.inTime + length);
        q = static_cast<double>(scene.outTime) + kParkSpacing;
        any = true;
    }
    if (any) latestEnd = std::max(latestEnd, q);
}

}  // namespace

// Changes the model in place. Without a usable frame rate it returns an empty result and touches
// nothing; the work area changes only if it is valid and the match can map it.
NewCutMove MoveEventsToNewCut(ProjectModel& model, const MatchResult& match, double oldOffset, double newOffset,
                              float& workIn, float& workOut, bool workAreaValid,
                              const std::function<std::string(double)>& formatTime) {
    NewCutMove result;
    const PictureConform::Params params;
    const double fps = MatchFps(match);
    // Without a frame rate no frame maps anywhere; moving by a shift over 0
    // would make every time non-finite.
    if (!(fps > 0.0) || !std::isfinite(fps)) return result;
    const double delta = newOffset - oldOffset;
    // Starts at the end of the new picture, so nothing is parked inside it.
    double latestEnd = match.newFrames / fps + newOffset;

    // Sized before any scene is split, which is how later steps tell original scenes from added
    // ones.
    std::vector<SceneWork> work(model.scenes.size());
    MoveScenes(model, match, oldOffset, newOffset, params, work, result, latestEnd);

    // Step 2: events follow their scene or their own picture.
    std::vector<size_t> backgrounds;
    // Event index and the index of the removed span its picture was in.
    std::vector<std::pair<size_t, int32_t>> removed;
    {
        // Confined to this block, since the relaying that follows makes these lists stale.
        const std::vector<std::vector<size_t>> layersOf = LayersByEvent(model.blocks, model.events.size());
        for (size_t e = 0; e < model.events.size(); ++e) {
            SyncEvent& event = model.events[e];
            const int32_t link = event.sceneLink;
            // An event with no scene, or a link beyond the original scenes, follows the picture
            // under its own sync point and extent.
            if (link < 0 || static_cast<size_t>(link) >= work.size()) {
                const double syncFrame = (event.time - oldOffset) * fps;
                const double startFrame = (EventStart(event) - oldOffset) * fps;
                const SpanMapping s =
                    MapSpanThroughMatch(match, syncFrame, startFrame, startFrame + event.duration * fps, params);
                if (s.removed) {
                    removed.emplace_back(e, s.removedSpan);
                    continue;
                }
                MoveEvent(model, layersOf, e, s.shift / fps + delta);
                // A mapping without flags leaves an earlier mark standing; the signature is then
                // renewed for the event's new place.
                if (s.flags != 0) event.conformFlags = s.flags;
                event.conformSig = event.conformFlags != 0 ? ConformSignature(event) : 0;
                latestEnd = std::max(latestEnd, EventEnd(event));
                continue;
            }
            const SceneWork& w = work[static_cast<size_t>(link)];
            if (w.removed) continue;
            // A background must cover its scene, so a plain move isn't enough once the scene may
            // have been cut. It waits until this loop is over, because laying it again adds events
            // and rebuilds the layers. If the scene moved whole, its length is unchanged and the
            // ordinary move does.
            if ((event.shape == ShapeFill || event.shape == ShapeBed) && !w.movedWhole) {
                backgrounds.push_back(e);
                continue;
            }
            MoveEvent(model, layersOf, e, w.shift);
            // Takes the scene's stored start itself, so float rounding can't set the two apart.
            event.time = model.scenes[static_cast<size_t>(link)].inTime;
            if (w.resized) {
                event.conformFlags = ConformAcrossEdit;
                event.conformSig = 0;
            }
        }
    }

    // Steps 3 and 4: backgrounds are laid again piece by piece; fold targets
    // follow the copies.
    std::unordered_map<int32_t, int32_t> placedCopy;
    for (size_t b : backgrounds)
        RelayBackground(model, b, work[static_cast<size_t>(model.events[b].sceneLink)], placedCopy);
    // Done after all backgrounds, as a layer may fold to one belonging to a background laid later.
    // The copies still carry old targets too, so every layer is looked at.
    if (!placedCopy.empty()) {
        for (ResultBlock& layer : model.blocks) {
            const auto found = placedCopy.find(layer.foldTarget);
            if (found != placedCopy.end()) layer.foldTarget = found->second;
        }
    }

    bool parked = false;
    // Order matters: this leaves in removed only the events without a known cut, and the next step
    // parks those.
    KeepRemovedEventsAtTheirCut(model, match, newOffset, removed);
    ParkRemovedEvents(model, match, oldOffset, std::move(removed), formatTime, latestEnd, parked);
    ParkRemovedScenes(model, work, parked, latestEnd);

    if (workAreaValid) {
        double in = 0.0, out = 0.0;
        if (MapWorkAreaThroughMatch(match, fps, oldOffset, newOffset, workIn, workOut, in, out)) {
            workIn = static_cast<float>(in);
            workOut = static_cast<float>(out);
        }
    }

    ++model.layerGeneration;
    // Comes after the last change to the layers: with release order, a thread that reads the new
    // count with acquire also sees the layers written before it.
    model.publishedBlockCount.store(static_cast<uint32_t>(model.blocks.size()), std::memory_order_release);
    result.latestEnd = static_cast<float>(latestEnd);
    return result;
}

// Fill positions run through the chunks one after another, each chunk's
// crossfade overlapping the previous chunk's tail.
bool RemapFillChunks(const ResultBlock& layer, const std::vector<PieceMapEntry>& map, double newLength,
                     std::vector<FillChunk>& out) {
    // out must not be the layer's own chunk list, which would be emptied here before it is read.
    out.clear();
    const std::vector<FillChunk>& chunks = layer.fillChunks;
    if (chunks.empty() || !(layer.duration > 0.0f) || !(newLength > 0.0) || map.empty()) return false;
    std::vector<int64_t> chunkStart(chunks.size()), chunkEnd(chunks.size());
    int64_t p = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        // Lays the chunks out on one line of fill positions. Lengths 1000 and 800 with a crossfade
        // of 100 on the second give 0 to 1000 and 900 to 1700.
        chunkStart[i] = p - chunks[i].x;
        chunkEnd[i] = chunkStart[i] + chunks[i].l;
        p += chunks[i].l - chunks[i].x;
    }
    const int64_t total = chunkEnd.back();
    if (total < 1) return false;

    static constexpr double kSourceRates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    const double ratio = std::fabs(layer.pitchShift) > 0.01 ? std::exp2(layer.pitchShift / 12.0) : 1.0;
    // The layer stores no rate here, so it is estimated from fill frames and length: 478,000
    // frames over 10 s give 47,800, within 2 % of 48,000, which is then used. The listed rates lie
    // too far apart for two to match; if none does, the estimate stands.
    const double guess = static_cast<double>(total) / (layer.duration * ratio);
    double sourceRate = guess;
    for (double rate : kSourceRates) {
        if (std::fabs(guess - rate) < 0.02 * rate) {
            sourceRate = rate;
            break;
        }
    }
    const double h = sourceRate * ratio;  // fill frames per second of the layer

    std::vector<int64_t> fades;
    for (const FillChunk& c : chunks)
        if (c.x > 0) fades.push_back(c.x);
    std::sort(fades.begin(), fades.end());
    // New joins use the median of the existing crossfades, or 0.05 s if there are none.
    const int64_t fade = fades.empty() ? static_cast<int64_t>(h * 0.05) : fades[fades.size() / 2];
    const int64_t tailGuard = std::max(3 * fade, static_cast<int64_t>(h * 0.25));
    const int64_t newTotal = std::llround(newLength * h);

    struct Range {
        int64_t s, e, c;
    };
    std::vector<Range> ranges;
    // Adds a stretch of old fill. One that continues the last simply lengthens it, so no join is
    // made; otherwise it starts with a crossfade no longer than the material before it. The first
    // stretch has none.
    auto append = [&](int64_t s, int64_t e) {
        if (!ranges.empty() && ranges.back().e == s) ranges.back().e = e;
        else ranges.push_back({s, e, ranges.empty() ? 0 : std::min(s, fade)});
    };
    // Where filler would carry on reading the old fill; -1 until something has been placed.
    int64_t pos = -1;
    for (size_t k = 0; k < map.size(); ++k) {
        const PieceMapEntry& entry = map[k];
        // Both edges are rounded from absolute times, so errors don't add up over many entries,
        // and the last entry ends exactly on the new total.
        const int64_t a = std::llround(h * entry.newStart);
        const int64_t b = k + 1 == map.size() ? newTotal : std::llround(h * entry.newEnd);
        int64_t left = b - a;
        if (left < 1) continue;
        if (entry.sameTiming) {
            const int64_t d = std::max<int64_t>(std::min<int64_t>(std::llround(h * entry.oldStart), total - 1), 0);
            // The old fill may end before the entry does; what is left is covered by the filler
            // below.
            const int64_t n = std::min(total - d, left);
            if (n >= 1) {
                append(d, d + n);
                pos = d + n;
                left -= n;
            }
            if (left < 1) continue;
        }
        int64_t resume = -1;
        for (size_t j = k + 1; j < map.size(); ++j) {
            if (map[j].sameTiming) {
                resume = std::llround(h * map[j].oldStart);
                break;
            }
        }
        // With nothing placed yet, the filler is chosen to run straight into the next kept
        // stretch: 5000 frames before a resume at 20,000 start at 15,000 and need no join. If
        // there isn't enough material before it, reading starts at 0.
        if (pos < 0) pos = (resume < 0 || resume - left < 1) ? 0 : resume - left;
        // Filler doesn't start in the fill's tail; the guard is at most half the fill, so a short
        // one still has room.
        const int64_t latestFiller = total - std::min(total / 2, tailGuard);
        while (left >= 1) {
            // Jumps back near the beginning, which is always before latestFiller, so each turn
            // places at least one frame and the loop ends.
            if (pos >= latestFiller) pos = std::min(total / 4, fade);
            const int64_t n = std::min(total - pos, left);
            if (n < 1) break;
            append(pos, pos + n);
            left -= n;
            pos += n;
        }
    }

    for (const Range& r : ranges) {
        // Picks the last chunk that begins early enough to hold the crossfade ahead of the range
        // as well.
        size_t k = 0;
        for (size_t i = 0; i < chunks.size(); ++i)
            if (chunkStart[i] <= r.s - r.c) k = i;
        int64_t c = r.c;
        // The crossfade can reach back into a chunk that ends before the range begins. With chunks
        // 0 to 1000 and 900 to 1700, a range from 1000 with a fade of 150 first finds chunk 0,
        // then moves to the second and shortens the fade to 100.
        if (r.s >= chunkEnd[k] && k + 1 < chunks.size() && chunkStart[k + 1] < r.e) {
            ++k;
            c = std::max<int64_t>(r.s - chunkStart[k], 0);
        }
        const int64_t endHere = std::min(r.e, chunkEnd[k]);
        const int64_t fadeHere = endHere <= r.s ? 0 : c;
        // The source start backs up by the fade and the length grows by it, so the new chunk still
        // advances the fill by endHere - r.s frames.
        out.push_back({static_cast<int32_t>(chunks[k].s + (r.s - chunkStart[k]) - fadeHere),
                       static_cast<int32_t>(endHere + fadeHere - r.s), static_cast<int32_t>(fadeHere)});
        // Later chunks within the range keep their source start and crossfade; only the last is
        // cut short at the range's end.
        for (size_t j = k + 1; j < chunks.size() && chunkEnd[j - 1] < r.e; ++j)
            out.push_back({chunks[j].s, static_cast<int32_t>(std::min(r.e, chunkEnd[j]) - chunkStart[j]), chunks[j].x});
    }
    return !out.empty();
}
