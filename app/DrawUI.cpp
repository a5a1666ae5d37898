#include "app/DrawUI.h"

#include <imgui.h>

#include <string>

#include "app/AppState.h"
#include "app/AudioOutputFrame.h"
#include "app/FrameChanges.h"
#include "app/FrameLoop.h"
#include "app/FrameServices.h"
#include "app/MainMenu.h"
#include "app/ProjectCommands.h"
#include "app/ProjectFrame.h"
#include "app/ShellState.h"
#include "app/StartupSteps.h"
#include "app/Theme.h"
#include "app/UiScale.h"
#include "core/InterfaceClock.h"
#include "core/StatusToast.h"
#include "engine/AudioOutput.h"
#include "platform/window/MainWindow.h"
#include "project/ProjectSession.h"

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr double kStatsSeconds = 1.0;
// The pending open path waits for the start-up steps of the first frame.
constexpr int kOpenPathFrame = 1;

std::string gStatsLine = "ui[fps=n/a]";
double gStatsTime = -1.0;

void CaptionButton(int index, const char* label, float x, float height) {
    ShellState& shell = GetShellState();
    ImGui::SetCursorPos(ImVec2(x, 0));
    bool clicked = ImGui::Button(label, ImVec2(kCaptionButtonWidth, height));
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    float s = UiScale();
    float* r = shell.captionRects[index];
    r[0] = min.x * s, r[1] = min.y * s, r[2] = max.x * s, r[3] = max.y * s;
    if (!clicked) return;
    if (index == 0 && shell.minimizeWindow) shell.minimizeWindow();
    if (index == 1 && shell.toggleMaximizeWindow) shell.toggleMaximizeWindow();
    if (index == 2) shell.closeRequested = true;
}

void DrawTitleBar(float width) {
    ShellState& shell = GetShellState();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, kTitleBarHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##titlebar", nullptr, kPanelFlags);
    float x = shell.titleBarLeftPadding;
    ImGui::SetCursorPos(ImVec2(x, 0));
    if (ImGui::Button("=##hamburger", ImVec2(kMenuButtonWidth, kTitleBarHeight)))
        RequestMainMenu(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    x += kMenuButtonWidth + ImGui::GetStyle().ItemSpacing.x;
    const std::string& path = GetProjectSession().projectPath;
    std::string title = path.empty() ? "Tessaloom" : RecentMenuLabel(path) + " - Tessaloom";
    ImGui::SetCursorPos(ImVec2(x, (kTitleBarHeight - ImGui::GetTextLineHeight()) * 0.5f));
    ImGui::TextUnformatted(title.c_str());
    shell.titleBarHeight = kTitleBarHeight;
    shell.dragStartX = x;
    shell.dragEndX = width - shell.captionButtonsWidth;
    bool maximized = shell.windowMaximized && shell.windowMaximized();
    float right = width - 3 * kCaptionButtonWidth;
    CaptionButton(0, "_##minimise", right, kTitleBarHeight);
    CaptionButton(1, maximized ? "=##restore" : "[]##maximise", right + kCaptionButtonWidth, kTitleBarHeight);
    CaptionButton(2, "X##close", right + 2 * kCaptionButtonWidth, kTitleBarHeight);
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

}  // namespace

void DrawUI() {
    ApplyImGuiStyle();
    InstallFrameSkinHook();
    ShellState& shell = GetShellState();
    DetectFrameChanges(shell.frameHadNonMoveInput);
    float dt = ImGui::GetIO().DeltaTime;
    StepStartupFrame(GetLibraryCollection());
    StepFrameServices(dt, PlatformWindow::KeyPressed(ImGuiKey_Escape));
    StepLibraryAndEngineFrame(GetLibraryCollection(), InterfaceClockNow());
    StepProjectFrame(dt);
    if (AudioOutput* output = GetAudioOutput()) StepAudioOutputFrame(*output, dt);
    if (!shell.pendingOpenPath.empty() && GetStartupFrameState().frameCounter >= kOpenPathFrame) {
        std::string path = std::move(shell.pendingOpenPath);
        shell.pendingOpenPath.clear();
        RequestOpenProject(path);
    }
    // The commands themselves are the frame driver's; they are taken so none lingers.
    TakePendingCommand();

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
    // Until the quit sequence asks about unsaved work, closing ends the loop.
    if (shell.closeRequested) PostQuit();
}
