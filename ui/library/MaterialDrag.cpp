/*
 * Tells drop targets whether a material row is being dragged, and owns the hit they share.
 */
#include "ui/library/MaterialDrag.h"

#include <imgui.h>

bool IsMaterialFileDragActive() {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();  // null unless a drag is active
    return payload && payload->DataFrameCount != -1 && payload->IsDataType(kMaterialFilePayload);
}

FindHit& GetDraggedFindHit() {
    static FindHit hit;
    return hit;
}
