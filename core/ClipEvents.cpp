/*
 * Converts between a clip's place on the timeline and the stretch of source file it plays, and
 * writes the result back into the event. An event's time marks its sync moment, so the clip starts
 * syncOffset earlier. Edits begin from a ClipRegion, note which source moment lies under the sync
 * point, change the region, then work out the sync offset again from that moment. Source seconds
 * divided by the rate give timeline seconds. Fades are limited last, because their limit depends
 * on the new duration.
 */
#include "core/ClipEvents.h"

#include <algorithm>
#include <cmath>

#include "core/Clamp.h"
#include "core/FileIdentityHook.h"

namespace {
constexpr float kClipAutoFadeInShare = 0.02f;
constexpr float kClipAutoFadeInMax = 0.01f;
constexpr float kClipAutoFadeOutShare = 0.05f;
constexpr float kClipAutoFadeOutMax = 0.05f;
constexpr float kUnitySemitones = 0.01f;

// Reversed playback starts at the region's upper end and runs down. With offset 2, length 4, rate
// 2 and a sync position of 0.5, the result is 3 forward and 5 reversed.
float SyncSourcePosition(const ClipRegion& r, float syncPosition) {
    return r.reverse ? r.offset + r.length - syncPosition * r.rate : r.offset + syncPosition * r.rate;
}

// Timeline seconds from the play start to the source moment.
float SyncDistance(float offset, float length, bool reverse, float sourcePosition) {
    // The rate is not applied here; callers divide the result by it to get timeline seconds.
    return reverse ? offset + length - sourcePosition : sourcePosition - offset;
}
}  // namespace

// The cap takes over at 0.5 s of duration for the fade-in and at 1 s for the fade-out.
float ClipAutoFadeIn(float duration) { return std::min(kClipAutoFadeInShare * duration, kClipAutoFadeInMax); }
float ClipAutoFadeOut(float duration) { return std::min(kClipAutoFadeOutShare * duration, kClipAutoFadeOutMax); }

float ClipPitchRate(const SyncEvent& event) {
    // Tested before clamping because std::clamp would hand a NaN back unchanged.
    if (!std::isfinite(event.clipPitchRate)) return 1.0f;
    return std::clamp(event.clipPitchRate, kClipMinRate, kClipMaxRate);
}

ClipRegion ClipSourceRegion(const SyncEvent& event, float fileSeconds) {
    ClipRegion r;
    r.rate = ClipPitchRate(event);
    r.reverse = event.clipReverse;
    r.start = event.time - event.syncOffset;
    float offset = event.clipSourceOffset;
    if (fileSeconds > 0.0f && fileSeconds < offset) offset = fileSeconds;
    // With 0 as its first argument std::max also turns a NaN offset into 0; swapping the arguments
    // would let the NaN through.
    r.offset = std::max(0.0f, offset);
    float available = fileSeconds > 0.0f ? std::max(0.0f, fileSeconds - r.offset) : kClipUnknownFileSeconds;
    r.length = available;
    // A stored duration of 0 or less means everything up to the end of the file.
    if (event.clipSourceDuration > 0.0f && event.clipSourceDuration < r.length) r.length = event.clipSourceDuration;
    r.length = std::max(r.length, kClipMinSourceSeconds);
    return r;
}

ClipView ClipSourceView(const SyncEvent& event, float fileSeconds) {
    ClipView v;
    v.region = ClipSourceRegion(event, fileSeconds);
    v.syncPosition = ClampIntoLength(event.syncOffset, v.region.length / v.region.rate);
    v.fadeIn = event.clipFadeIn;
    v.fadeOut = event.clipFadeOut;
    return v;
}

void ClampClipFades(SyncEvent& event, float clipDuration) {
    // At 45 % each, two explicit fades cannot overlap. Negative fades mean automatic and are left
    // as they are.
    float limit = std::max(0.0f, clipDuration) * kClipFadeLimitShare;
    if (event.clipFadeIn >= 0.0f && event.clipFadeIn > limit) event.clipFadeIn = limit;
    if (event.clipFadeOut >= 0.0f && event.clipFadeOut > limit) event.clipFadeOut = limit;
}

float ClipTrimMath(SyncEvent& event, const ClipRegion& region, float syncPosition) {
    float offset = region.offset;
    float length = region.length;
    float rate = region.rate;
    float s = ClampIntoLength(syncPosition, length / rate);
    float room = std::max(0.0f, event.time);
    // The sync moment stays at event.time, so the part that would fall before 0 is cut. With time
    // 1, sync 3, rate 2 and length 10, 2 timeline seconds go: the length becomes 6, the sync
    // offset 1 and the duration 3. Forward clips lose the lower source end, reversed ones the
    // upper, which leaves offset alone.
    if (s > room) {
        float newLength = std::max(length - (s - room) * rate, rate * kClipMinTimelineSeconds);
        if (!region.reverse) offset += length - newLength;
        length = newLength;
        s = room;
    }
    float duration = length / rate;
    event.duration = duration;
    event.syncOffset = ClampOrLow(s, 0.0f, duration);
    event.clipSourceOffset = offset;
    event.clipSourceDuration = length;
    return duration;
}

void SetClipRateAndReverse(SyncEvent& event, float fileSeconds, float rate, bool reverse,
                           const ClipView* view) {
    // Everything old is read here, before the event is written, since the default view is derived
    // from that same event.
    ClipView v = view ? *view : ClipSourceView(event, fileSeconds);
    const ClipRegion& old = v.region;
    float sourcePosition = SyncSourcePosition(old, v.syncPosition);

    float fadeIn = v.fadeIn < 0.0f ? -1.0f : v.fadeIn;
    float fadeOut = v.fadeOut < 0.0f ? -1.0f : v.fadeOut;
    // Fades stay with their end of the source, so a change of direction swaps them. An automatic
    // fade becomes explicit on the way, as the automatic lengths differ by side: for a 2 s clip
    // with fade-in 0.2 and automatic fade-out, the new fade-out is 0.2 and the new fade-in 0.05.
    if (reverse != old.reverse) {
        float d = old.length / old.rate;
        float newOut = fadeIn < 0.0f ? ClipAutoFadeIn(d) : fadeIn;
        float newIn = fadeOut < 0.0f ? ClipAutoFadeOut(d) : fadeOut;
        fadeIn = newIn;
        fadeOut = newOut;
    }

    event.clipReverse = reverse;
    event.clipPitchRate = std::isnan(rate) ? kClipMinRate : std::clamp(rate, kClipMinRate, kClipMaxRate);
    float r = ClipPitchRate(event);
    // Keeps each explicit fade over the same amount of source: 0.2 s at rate 1 becomes 0.1 s at
    // rate 2.
    if (fadeIn >= 0.0f) fadeIn = fadeIn * old.rate / r;
    if (fadeOut >= 0.0f) fadeOut = fadeOut * old.rate / r;
    event.clipFadeIn = fadeIn;
    event.clipFadeOut = fadeOut;

    ClipRegion next = old;
    next.rate = r;
    next.reverse = reverse;
    // For offset 2, length 6 and source moment 3, reversing gives a distance of 5, or 2.5 timeline
    // seconds at rate 2.
    float distance = SyncDistance(old.offset, old.length, reverse, sourcePosition);
    float duration = ClipTrimMath(event, next, distance / r);
    ClampClipFades(event, duration);
}

void ClipLayerFollowsEvent(ResultBlock& layer, const SyncEvent& event) {
    layer.startTime = event.time - event.syncOffset;
    layer.sourceOffset = event.clipSourceOffset;
    layer.sourceDuration = event.clipSourceDuration;
    layer.duration = event.duration;
    // Automatic fades are computed from the layer's duration, so that must be set first.
    layer.fadeIn = event.clipFadeIn >= 0.0f ? event.clipFadeIn : ClipAutoFadeIn(layer.duration);
    layer.fadeOut = event.clipFadeOut >= 0.0f ? event.clipFadeOut : ClipAutoFadeOut(layer.duration);
}

void TrimClipEdge(SyncEvent& event, const ClipRegion& region, float syncPosition, bool head,
                  float delta, float fileSeconds, float timelineLimit) {
    float offset = region.offset;
    float length = region.length;
    float rate = region.rate;
    float start = region.start;
    bool reverse = region.reverse;
    // Written as a negation so that a NaN length counts as unknown too.
    if (!(fileSeconds > 0.0f)) fileSeconds = offset + length + kClipUnknownFileSeconds;
    float d = length / rate;
    float s = ClampIntoLength(syncPosition, d);
    ClipRegion at = region;
    float sourcePosition = SyncSourcePosition(at, s);
    float tailRoom = fileSeconds - (offset + length);
    float maxShrink = std::max(0.0f, d - kClipMinTimelineSeconds);

    if (head) {
        float roomBefore = reverse ? tailRoom : offset;
        // The head can move back only as far as time 0 and the unused source allow. With start 5,
        // offset 1, rate 2 and a delta of -2 on a forward clip, m is 0.5, so the offset becomes 0
        // and the start 4.5.
        float m = std::min(std::max(0.0f, start), roomBefore / rate);
        if (!std::isnan(delta) && delta >= -m)
            delta = std::max(std::min(delta, maxShrink), -m);
        else
            delta = -m;
        if (!reverse) offset += rate * delta;
        length -= rate * delta;
        start += delta;
    } else {
        float roomAfter = reverse ? offset : tailRoom;
        // This is negative when the region reaches past the file's end; raising it to -maxShrink
        // below keeps the limits of std::clamp in order, which it requires.
        float bound = std::min(std::max(0.0f, timelineLimit - (start + d)), roomAfter / rate);
        if (!std::isnan(delta) && delta >= -maxShrink)
            delta = std::clamp(delta, -maxShrink, std::max(-maxShrink, bound));
        else
            delta = -maxShrink;
        if (reverse) offset -= rate * delta;
        length += rate * delta;
    }

    offset = std::max(0.0f, offset);
    length = std::max(length, rate * kClipMinTimelineSeconds);
    float duration = length / rate;
    float position = SyncDistance(offset, length, reverse, sourcePosition) / rate;
    // When the trim removes the sync moment itself, the position sticks to the nearest edge and
    // event.time moves with it; otherwise event.time stays put, apart from rounding.
    position = ClampOrLow(position, 0.0f, duration);
    event.duration = duration;
    event.syncOffset = position;
    event.clipSourceOffset = offset;
    event.clipSourceDuration = length;
    event.time = start + position;
    ClampClipFades(event, duration);
}

float EventPanGains(const SyncEvent& event, float* x, float* y, float* z) {
    float px = 0.0f, py = 1.0f, pz = 0.0f;
    if (event.panManual) {
        px = ClampOrLow(event.panX, -1.0f, 1.0f);
        py = std::isfinite(event.panY) ? std::clamp(event.panY, -1.0f, 1.0f) : 1.0f;
        pz = ClampOrLow(event.panZ, 0.0f, 1.0f);
    }
    if (x) *x = px;
    if (y) *y = py;
    if (z) *z = pz;
    return pz;
}

double SemitonesToRatio(float semitones) {
    if (std::fabs(semitones) <= kUnitySemitones) return 1.0;
    return std::pow(2.0, static_cast<double>(semitones) / 12.0);
}

void PinFileToEvent(SyncEvent& event, const std::string& path, const std::string& fileId) {
    // A path already listed keeps its stored id, and the given fileId is ignored.
    bool present = std::find(event.pinnedFiles.begin(), event.pinnedFiles.end(), path) != event.pinnedFiles.end();
    if (!present) {
        // Older lists can be short of ids; keep the ids in step with their files.
        event.pinnedFileIds.resize(event.pinnedFiles.size());
        event.pinnedFiles.push_back(path);
        event.pinnedFileIds.push_back(fileId.empty() ? FileIdentityForPath(path).id : fileId);
    }
    event.pinned = !event.pinnedFiles.empty();
}

bool HasRestorablePreAlloy(const ProjectModel& model, int eventIdx) {
    if (!IsValidEventIndex(model, eventIdx)) return false;
    const SyncEvent& e = model.events[eventIdx];
    // The earlier layers count only while the event still has nearly the duration recorded with
    // them: 2.004 s against 2 s passes, 2.01 s does not.
    return e.alloy && e.preAlloy && !e.preAlloy->empty() &&
           std::fabs(e.duration - e.preAlloyDur) < kPreAlloyDurationTolerance;
}
