#include "ui/events/ScatterSoundsField.h"

#include <imgui.h>

#include <algorithm>
#include <mutex>

#include "build/ScatterLayers.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "project/Undo.h"

namespace {

LibraryCollection*& FieldLibraries() {
    static LibraryCollection* libraries = nullptr;
    return libraries;
}

// What a finished drag asks for.
void ApplyReleasedCount(const SyncEvent& event, int eventIndex) {
    ModelHooks& hooks = GetModelHooks();
    if (!hooks.model) return;
    ProjectModel& model = *hooks.model;
    int32_t have = 0;
    {
        // A build may be changing the layers: with them locked nothing
        // starts, and the stored count takes effect at the next release or build.
        std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
        if (!lock.owns_lock()) return;
        have = CountScatterLayers(model, eventIndex);
    }
    const int32_t wanted = WantedScatterLayerCount(event);
    if (hooks.markProjectModified) hooks.markProjectModified();
    if (have == 0) {
        if (hooks.requestEventBuild) hooks.requestEventBuild(eventIndex);
        return;
    }
    if (have == wanted || IsBusyOrExporting()) return;
    const float playhead = hooks.playheadSeconds ? hooks.playheadSeconds() : 0.0f;
    const LibraryCollection* libraries = FieldLibraries();
    StartBusyWork(
        kChangingLayersText,
        [&model, libraries, eventIndex, wanted, playhead] {
            RunScatterLayerJob(model, libraries, eventIndex, wanted, playhead);
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
}

}  // namespace

void SetScatterFieldLibraries(LibraryCollection* libraries) { FieldLibraries() = libraries; }

const char* ScatterSoundsFormat(int32_t value, const char* format) {
    if (format) return format;
    return value == 1 ? "%d layer" : "%d layers";
}

bool ScatterSoundsField(SyncEvent& event, int eventIndex, float width, const char* label, const char* format) {
    int value = std::clamp(WantedScatterLayerCount(event), kScatterMinLayers, kScatterMaxLayers);
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::DragInt(label, &value, kScatterFieldSpeed, kScatterMinLayers, kScatterMaxLayers,
                                        ScatterSoundsFormat(value, format), ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemActivated()) UndoHistory::Push();
    if (changed) event.scatterSounds = std::clamp(value, kScatterMinLayers, kScatterMaxLayers);
    if (!ImGui::IsItemDeactivatedAfterEdit()) return false;
    const bool wasBusy = GetBusyWork().busy.load();
    ApplyReleasedCount(event, eventIndex);
    return !wasBusy && GetBusyWork().busy.load();
}

void RunScatterLayerJob(ProjectModel& model, const LibraryCollection* libraries, int eventIdx, int32_t count,
                        float playheadSeconds) {
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        if (ChangeScatterLayers(model, eventIdx, count, libraries)) InvalidateEventAudio(eventIdx);
    }
    CheckCacheIntegrity();
    GetAudioMixerState().Seek(playheadSeconds);
}
