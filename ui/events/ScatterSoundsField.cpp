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

// What a finished drag asks for; true when it started the layer-count job.
bool ApplyReleasedCount(const SyncEvent& event, int eventIndex) {
    ModelHooks& hooks = GetModelHooks();
    if (!hooks.model) return false;
    ProjectModel& model = *hooks.model;
    if (hooks.markProjectModified) hooks.markProjectModified();
    int32_t have = 0;
    {
        // A build may be changing the layers: with them locked nothing
        // starts, and the stored count takes effect at the next release or build.
        std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        have = CountScatterLayers(model, eventIndex);
    }
    const int32_t wanted = WantedScatterLayerCount(event);
    if (have == 0) {
        if (hooks.requestEventBuild) hooks.requestEventBuild(eventIndex);
        return false;
    }
    if (have == wanted || IsBusyOrExporting()) return false;
    const float playhead = hooks.playheadSeconds ? hooks.playheadSeconds() : 0.0f;
    const LibraryCollection* libraries = FieldLibraries();
    StartBusyWork(
        kChangingLayersText,
        [&model, libraries, eventIndex, wanted, playhead] {
            RunScatterLayerJob(model, libraries, eventIndex, wanted, playhead);
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    return GetBusyWork().busy.load();  // StartBusyWork refuses silently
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
    return ApplyReleasedCount(event, eventIndex);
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
