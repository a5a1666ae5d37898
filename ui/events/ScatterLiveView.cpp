/*
 * Fills a frame record from ImGui's clock and mouse, the mixer and the playhead hook, and steps
 * one static view with it, so the returned reference stays valid but its contents change with
 * later calls.
 */
#include "ui/events/ScatterLiveView.h"

#include <imgui.h>

#include "core/FrameRequests.h"
#include "core/ModelHooks.h"
#include "core/ScatterRenderQueue.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"

const ScatterView& LayoutScatterHits(ProjectContext& ctx, const SyncEvent& event, int eventIndex) {
    static ScatterView view;
    const ImGuiIO& io = ImGui::GetIO();
    ScatterViewFrame frame;
    frame.frame = ImGui::GetFrameCount();
    frame.frameSeconds = io.DeltaTime;
    const ModelHooks& hooks = GetModelHooks();
    // Without a playhead hook the view is stepped at time 0.
    frame.playhead = hooks.playheadSeconds ? hooks.playheadSeconds() : 0.0f;
    frame.playing = ctx.mixer.playing.load();
    frame.mouseDown = io.MouseDown[0];
    StepScatterView(view, event, eventIndex, frame);
    // The frame loop rests when idle: keep frames coming until the render lands.
    if (GetScatterRenderQueue().IsPending(eventIndex)) RequestRedraw();
    return view;
}
