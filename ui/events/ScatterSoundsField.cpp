/*
 * Lets the user drag a Scatter event's layer count in two stages. While the value changes, each
 * step is stored through SetScatterLayerCount; on release SettleScatterLayerCount brings the
 * layers in line, and its builds go to the model hook.
 */
#include "ui/events/ScatterSoundsField.h"

#include <imgui.h>

#include <algorithm>

#include "build/ScatterLayers.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "edits/ScatterEdits.h"
#include "engine/AudioMixerState.h"
#include "ui/ItemUndoStep.h"
#include "edits/ProjectContext.h"

namespace {

LibraryCollection*& FieldLibraries() {
    static LibraryCollection* libraries = nullptr;
    return libraries;
}

// The builds an edit asks for, the way the field's owner takes them.
void ApplyFieldEdit(const EditResult& result) {
    const ModelHooks& hooks = GetModelHooks();
    // Without the hook the requested builds are dropped.
    if (hooks.requestEventBuild)
        for (int32_t idx : result.build) hooks.requestEventBuild(idx);
}

}  // namespace

void SetScatterFieldLibraries(LibraryCollection* libraries) { FieldLibraries() = libraries; }

const char* ScatterSoundsFormat(int32_t value, const char* format) {
    if (format) return format;
    return value == 1 ? "%d layer" : "%d layers";
}

bool ScatterSoundsField(ProjectContext& ctx, SyncEvent& event, int eventIndex, float width, const char* label, const char* format) {
    // The drag works on a clamped copy, so the event is changed through the edit functions alone.
    int value = std::clamp(WantedScatterLayerCount(event), kScatterMinLayers, kScatterMaxLayers);
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::DragInt(label, &value, kScatterFieldSpeed, kScatterMinLayers, kScatterMaxLayers,
                                        ScatterSoundsFormat(value, format), ImGuiSliderFlags_AlwaysClamp);
    const UndoStep undo = ItemUndoStep(changed);
    const ModelHooks& hooks = GetModelHooks();
    if (changed) SetScatterLayerCount(ctx, eventIndex, value, undo);
    // Frames during the drag end here with false.
    if (!ImGui::IsItemDeactivatedAfterEdit()) return false;
    // Compared with the flag after settling: true needs a change from idle to busy, so a job that
    // was already running does not count.
    const bool wasBusy = GetBusyWork().busy.load();
    const float playhead = hooks.playheadSeconds ? hooks.playheadSeconds() : 0.0f;
    ApplyFieldEdit(SettleScatterLayerCount(ctx, eventIndex, FieldLibraries(), playhead));
    return !wasBusy && GetBusyWork().busy.load();  // StartBusyWork refuses silently
}
