/*
 * Compares each frame's inputs with those of the previous call and keeps the answer in one shared
 * detector. DetectFrameChanges must run before FrameChanged is read in a frame, since the latter
 * only returns the stored flag. Scene edits enter through SceneHash.
 */
#include "ui/FrameChanges.h"

#include <cstring>

#include "core/Hash.h"
#include "core/ProjectModel.h"

namespace {

// Comparing bits lets a NaN equal itself, so it does not report a change on every frame.
uint64_t FloatBits(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool SameValues(const FrameChangeInputs& a, const FrameChangeInputs& b) {
    return a.layerGeneration == b.layerGeneration && a.firstEvent == b.firstEvent && a.eventCount == b.eventCount &&
           a.layerCount == b.layerCount && a.buildCount == b.buildCount && FloatBits(a.fps) == FloatBits(b.fps) &&
           a.sceneHash == b.sceneHash && a.modified == b.modified && a.busy == b.busy && a.exporting == b.exporting;
}

}  // namespace

uint64_t SceneHash(const std::vector<SceneMarker>& scenes) {
    uint64_t h = static_cast<uint64_t>(scenes.size()) ^ kFnv1aOffsetBasis;
    for (const SceneMarker& s : scenes) {
        h = (h ^ FloatBits(s.inTime)) * kFnv1aPrime;
        h = (h ^ FloatBits(s.outTime)) * kFnv1aPrime;
    }
    return h;
}

bool DetectFrameChanges(FrameChangeDetector& d, const FrameChangeInputs& in) {
    bool changed = in.mouseDown || in.itemActive || in.nonMoveInput;
    if (!d.called || !SameValues(d.previous, in)) changed = true;
    // A clock that runs backwards also counts as a change, as the elapsed time would otherwise
    // stay negative.
    if (!d.called || in.time - d.lastChange >= kForcedChangeSeconds || in.time < d.previous.time) changed = true;
    d.called = true;
    d.previous = in;
    if (changed) d.lastChange = in.time;
    // A change on call 10 alone sets the flag on calls 10 and 11.
    d.flag = changed || d.changedLastCall;
    d.changedLastCall = changed;
    return d.flag;
}

FrameChangeDetector& GetFrameChangeDetector() {
    static FrameChangeDetector detector;
    return detector;
}

bool FrameChanged() { return GetFrameChangeDetector().flag; }
