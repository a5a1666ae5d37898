/*
 * Waits for the widget behind a pending rate edit to be released, then invalidates that event's
 * blocks once. Between frames, gRecord ties the pending event to the item that was active when it
 * was first seen.
 */
#include "ui/LiveRateEdit.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "core/ProjectModel.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "ui/AppState.h"
#include "edits/ProjectContext.h"

namespace {
struct LiveRateEditRecord {
    int32_t eventIdx = -1;  // the pending event the item belongs to
    ImGuiID item = 0;
};
LiveRateEditRecord gRecord;

ImGuiID ActiveItem() { return ImGui::GetCurrentContext() ? ImGui::GetActiveID() : 0; }
}  // namespace

void FinishLiveRateEdit(ProjectContext& ctx) {
    std::atomic<int32_t>& pending = GetEventRenderQueue().liveRateEvent;
    const int32_t eventIdx = pending.load();
    if (eventIdx < 0) {
        gRecord = {};
        return;
    }
    const ImGuiID active = ActiveItem();
    // A new pending event takes over the record. If no item is active by then, the edit has
    // already ended and is finished in this same frame.
    if (gRecord.eventIdx != eventIdx) {
        gRecord = {eventIdx, active};
        if (active != 0) return;  // the drag goes on
    } else if (active != 0 && active == gRecord.item) {
        return;
    }
    gRecord = {};
    int32_t expected = eventIdx;
    if (!pending.compare_exchange_strong(expected, -1)) return;  // a newer edit replaced it
    if (IsValidEventIndex(ctx.model, eventIdx)) InvalidateEventBlocks(ctx.model, ctx.mixer, eventIdx);
}
