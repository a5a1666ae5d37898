#pragma once
// Finds a button of a popup in headless frames the way a user's eye does: the
// pointer is swept over the popup until the button is the hovered item.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "tests/platform/HeadlessImGui.h"

// The point over the button `label` of the popup window `windowName`, or
// false when the popup is not up or the button is not in it.
inline bool FindPopupButton(const char* windowName, const char* label, const std::function<void()>& frame,
                            ImVec2* at) {
    // A popup takes its size over its first frames.
    for (int i = 0; i < 3; ++i) frame();
    ImGuiWindow* w = ImGui::FindWindowByName(windowName);
    if (!w || !w->Active) return false;
    const ImGuiID id = w->GetID(label);
    const ImVec2 pos = w->Pos, size = w->Size;
    for (float y = pos.y + 1.0f; y < pos.y + size.y; y += 4.0f) {
        for (float x = pos.x + 1.0f; x < pos.x + size.x; x += 8.0f) {
            headless::MouseAt(ImVec2(x, y), false);
            frame();
            if (ImGui::GetCurrentContext()->HoveredIdPreviousFrame != id) continue;
            *at = ImVec2(x, y);
            return true;
        }
    }
    return false;
}
