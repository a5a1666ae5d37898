#pragma once
// Drives the Export tab's button and waits for the background run, for tests
// of whole exports through the interface.
#include <chrono>
#include <string>
#include <thread>

#include "MainWindowFixture.h"
#include "delivery/ExportStatus.h"

class ExportButtonFixture : public MainWindowFixture {
protected:
    // Presses the footer's export button, found by sweeping the pointer along it.
    void PressExport() {
        Frame();
        ImGuiWindow* panel = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            const std::string name = w->Name;
            if (w->Active && name.find("##export_panel") != std::string::npos &&
                name.find("##exp_content") == std::string::npos)
                panel = w;
        }
        ASSERT_NE(panel, nullptr);
        const ImGuiID id = panel->GetID("###export_button");
        const float y = panel->Pos.y + panel->Size.y - (ImGui::GetFrameHeight() + 24.0f) * 0.5f;
        for (float x = panel->Pos.x + 18.0f; x < panel->Pos.x + panel->Size.x; x += 6.0f) {
            headless::MouseAt(ImVec2(x, y), false);
            Frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) {
                Click(ImVec2(x, y));
                return;
            }
        }
        FAIL() << "no export button";
    }
    bool FramesUntilEnded() {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (GetBackgroundExport().running.load()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            g_fakeNow += 0.1;
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Frame();
        return true;
    }
};
