#pragma once
// Drives the Export tab's button and waits for the background run, for tests
// of whole exports through the interface.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "MainWindowFixture.h"
#include "delivery/ExportStatus.h"
#include "engine/AudioMixerState.h"
#include "ui/export/ExportStart.h"
#include "tests/common/TestProject.h"

class ExportButtonFixture : public MainWindowFixture {
protected:
    // A project of one event with one layer, 2 s long, on the Export tab, and
    // "Reel" in a scratch folder of the test's own (dir) as the export's target.
    void SetUpOneLayerExport(const std::string& scratchName) {
        UseFakeClock(100.0);
        dir = std::filesystem::path(::testing::TempDir()) / (scratchName + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ProjectModel& model = TestProject().model;
        model.blocks.assign(1, ResultBlock{});
        model.events.assign(1, SyncEvent{});
        model.totalDuration = 2.0f;
        // The plain layout: one an earlier test left would decide the run's tracks.
        model.trackLayout = TrackLayout();
        TestProject().mixer.voicesReady = true;
        GetPlatformHooks().saveExport = [this] { return ExportDestinationChoice{(dir / "Reel").string()}; };
        GetUIState().currentTab = TabExport;
        GetUIState().workAreaIn = -1.0f;
        GetUIState().workAreaOut = -1.0f;
        GetExportTabState() = ExportTabState{};
        SetExportJobRunner(nullptr);
    }
    // Ends a run still going and takes back what SetUpOneLayerExport set.
    void TearDownOneLayerExport() {
        GetBackgroundExport().cancelRequested = true;
        FramesUntilEnded();
        GetExportTabState() = ExportTabState{};
        TestProject().mixer.voicesReady = false;
        ProjectModel& model = TestProject().model;
        model.blocks.clear();
        model.events.clear();
        model.totalDuration = 0.0f;
        model.trackLayout = TrackLayout();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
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

    std::filesystem::path dir;
};
