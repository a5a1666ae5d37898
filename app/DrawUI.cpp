#include "app/DrawUI.h"

#include <imgui.h>

#include <string>

#include "app/AppState.h"
#include "app/BackgroundResults.h"
#include "app/BuildJob.h"
#include "app/BusyDriver.h"
#include "app/BusyOverlay.h"
#include "app/CommandInput.h"
#include "app/FrameChanges.h"
#include "app/FrameLoop.h"
#include "app/FrameServices.h"
#include "app/FrameStandIns.h"
#include "app/MainMenu.h"
#include "app/ProjectCommands.h"
#include "app/ProjectFrame.h"
#include "app/ShellState.h"
#include "app/StartupSteps.h"
#include "app/Theme.h"
#include "app/TransportClock.h"
#include "core/BusyWork.h"
#include "core/InterfaceClock.h"
#include "core/StatusToast.h"
#include "library/LibraryCollection.h"
#include "library/WaveformOverview.h"
#include "platform/PlatformHooks.h"
#include "project/ProjectSession.h"
#include "ui/UIState.h"

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr double kStatsSeconds = 1.0;

std::string gStatsLine = "ui[fps=n/a]";
double gStatsTime = -1.0;

void DrawTitleBar(float width) {
    ShellState& shell = GetShellState();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, kTitleBarHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##titlebar", nullptr, kPanelFlags);
    const PlatformHooks& hooks = GetPlatformHooks();
    float x = shell.titleBarLeftPadding;
    if (hooks.drawTitleMenuButton) hooks.drawTitleMenuButton(x, kTitleBarHeight);
    const std::string& path = GetProjectSession().projectPath;
    std::string title = path.empty() ? "Tessaloom" : RecentMenuLabel(path) + " - Tessaloom";
    ImGui::SetCursorPos(ImVec2(x, (kTitleBarHeight - ImGui::GetTextLineHeight()) * 0.5f));
    ImGui::TextUnformatted(title.c_str());
    shell.titleBarHeight = kTitleBarHeight;
    shell.dragStartX = x;
    shell.dragEndX = width - shell.captionButtonsWidth;
    if (hooks.drawCaptionButtons) hooks.drawCaptionButtons(kTitleBarHeight);
    ImGui::End();
    ImGui::PopStyleVar();
}

void DrawBody(const ImVec2& display) {
    ImGui::SetNextWindowPos(ImVec2(0, kTitleBarHeight));
    ImGui::SetNextWindowSize(ImVec2(display.x, display.y - kTitleBarHeight));
    ImGui::Begin("##body", nullptr, kPanelFlags);
    const StatusToast& toast = GetStatusToast();
    if (toast.seconds > 0.0f && !toast.text.empty()) ImGui::TextUnformatted(toast.text.c_str());
    ImGui::TextDisabled("%s", gStatsLine.c_str());
    ImGui::End();
}

// The window content: title bar, body, menu, then the build overlay on top.
void DrawWindowContent(float frameSeconds) {
    StepProjectFrame(frameSeconds);
    StepStatusToast(frameSeconds);
    double now = InterfaceClockNow();
    if (gStatsTime < 0.0 || now - gStatsTime >= kStatsSeconds) {
        char line[256];
        FormatFrameStats(line, sizeof line);
        gStatsLine = line;
        gStatsTime = now;
    }
    ImVec2 display = ImGui::GetIO().DisplaySize;
    DrawTitleBar(display.x);
    DrawBody(display);
    DrawMainMenu();
    DrawBuildOverlay();
}

}  // namespace

void DrawUI() {
    ShellState& shell = GetShellState();
    UIState& ui = GetUIState();
    ImGuiIO& io = ImGui::GetIO();
    LibraryCollection& collection = GetLibraryCollection();
    DetectFrameChanges(shell.frameHadNonMoveInput);

    ApplyQueuedWaveformOverviews();
    UpdateInterfaceActivity();
    InstallFrameSkinHook();

    ui.autoCompleteOpen = false;
    ui.anyPopupOpen = ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    ApplyImGuiStyle();
    ui.displayWidth = io.DisplaySize.x;
    ui.displayHeight = io.DisplaySize.y;

    // Start-up steps, the launcher decision and the queued library scans.
    StepStartupFrame(collection);

    StepPictureAndDropResults();
    StepBedSweep();
    StepEventRenderServices();
    StepWorkRequests();
    StepCacheAndConformServices();
    StepBuildRequests();

    const double now = InterfaceClockNow();
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true);
    if (DriveBusyWork(now, escape)) {
        DrawModalBusyOverlay();
        return;
    }
    StepAfterBusyWork(collection, now);
    StepEngineUpkeep(io.DeltaTime);
    StepCodecWarning();

    RunCommandInput();
    ApplyUpdateCheckResult();

    // A handed-over project opens once the later start-up steps have run and nothing long runs.
    if (!shell.pendingOpenPath.empty() && ui.startupStepsB && !IsBusyOrExporting()) {
        std::string path = std::move(shell.pendingOpenPath);
        shell.pendingOpenPath.clear();
        RequestOpenProject(path);
    }

    DrawWindowContent(io.DeltaTime);
}
