/*
 * Decides once per frame whether the interface counts as changed, from input, a snapshot of model
 * and work state, and elapsed time. The live overload gathers the inputs; the other compares them
 * with the previous call's and stores the answer in the detector. FrameChanged only reads that
 * answer, so detection has to run first in the frame.
 */
#include "app/FrameChanges.h"

#include <cstring>

#include <imgui.h>

#include "app/AppState.h"
#include "ui/UIState.h"
#include "core/BusyWork.h"
#include "core/Hash.h"
#include "core/ProjectModel.h"

namespace {

// Comparing bits lets a NaN equal itself, so it does not report a change on every call; 0.0 and
// -0.0 do differ.
uint64_t FloatBits(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Leaves out time, which moves on every call, and the input flags, which count as changes by
// themselves.
bool SameValues(const FrameChangeInputs& a, const FrameChangeInputs& b) {
    return a.layerGeneration == b.layerGeneration && a.firstEvent == b.firstEvent && a.eventCount == b.eventCount &&
           a.layerCount == b.layerCount && a.buildCount == b.buildCount && FloatBits(a.fps) == FloatBits(b.fps) &&
           a.sceneHash == b.sceneHash && a.modified == b.modified && a.busy == b.busy && a.exporting == b.exporting;
}

FrameChangeDetector gDetector;

}  // namespace

uint64_t SceneHash(const std::vector<SceneMarker>& scenes) {
    uint64_t h = static_cast<uint64_t>(scenes.size()) ^ kFnv1aOffsetBasis;
    for (const SceneMarker& s : scenes) {
        // Mixing before multiplying makes the order of times and scenes matter. Only the in and
        // out times enter the hash.
        h = (h ^ FloatBits(s.inTime)) * kFnv1aPrime;
        h = (h ^ FloatBits(s.outTime)) * kFnv1aPrime;
    }
    return h;
}

bool DetectFrameChanges(FrameChangeDetector& d, const FrameChangeInputs& in) {
    bool changed = in.mouseDown || in.itemActive || in.nonMoveInput;
    if (!d.called || !SameValues(d.previous, in)) changed = true;
    // A clock that steps back counts as a change; otherwise the forced one could be put off for
    // long.
    if (!d.called || in.time - d.lastChange >= kForcedChangeSeconds || in.time < d.previous.time) changed = true;
    d.called = true;
    d.previous = in;
    if (changed) d.lastChange = in.time;
    // The flag outlasts a change by one call: a change on call 5 alone gives true on 5 and 6,
    // false on 7. The raw result is remembered, as remembering the flag would keep it up forever.
    d.flag = changed || d.changedLastCall;
    d.changedLastCall = changed;
    return d.flag;
}

bool DetectFrameChanges(bool nonMoveInput) {
    const ProjectModel& model = GetProjectModel();
    FrameChangeInputs in;
    in.mouseDown = ImGui::IsAnyMouseDown();
    in.itemActive = ImGui::IsAnyItemActive();
    in.nonMoveInput = nonMoveInput;
    in.layerGeneration = model.layerGeneration;
    in.firstEvent = model.events.empty() ? nullptr : model.events.data();
    in.eventCount = model.events.size();
    in.layerCount = model.blocks.size();
    in.buildCount = model.buildCount;
    in.fps = model.fps;
    in.sceneHash = SceneHash(model.scenes);
    in.modified = GetUIState().projectModified;
    in.busy = GetBusyWork().busy.load();
    in.exporting = IsExportRunning();
    in.time = ImGui::GetTime();
    return DetectFrameChanges(gDetector, in);
}

bool FrameChanged() { return gDetector.flag; }
