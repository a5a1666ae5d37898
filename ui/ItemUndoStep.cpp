#include "ui/ItemUndoStep.h"

#include <imgui.h>
#include <imgui_internal.h>

UndoStep ItemUndoStep(bool changing) {
    // One item is active at a time, so one id tells whose step was taken.
    static ImGuiID stepTakenBy = 0;
    const ImGuiID id = ImGui::GetItemID();
    if (ImGui::IsItemActivated() && stepTakenBy == id) stepTakenBy = 0;
    if (!changing || stepTakenBy == id) return UndoStep::Continue;
    stepTakenBy = id;
    return UndoStep::Take;
}

UndoStep PressUndoStep() { return ImGui::IsItemActivated() ? UndoStep::Take : UndoStep::Continue; }
