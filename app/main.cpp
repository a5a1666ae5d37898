// Entry point: opens the main window and runs the frame loop until the user
// closes it.
#include <cstdio>
#include <string>

#include <imgui.h>

#include "app/AppState.h"
#include "app/BusyDriver.h"
#include "app/CoreServices.h"
#include "app/FrameServices.h"
#include "app/ProjectCommands.h"
#include "app/ProjectFrame.h"
#include "app/StartupSteps.h"
#include "core/InterfaceClock.h"
#include "platform/window/MainWindow.h"

namespace {

constexpr const char* kWindowTitle = "Tessaloom";
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr float kBackground[4] = {0.09f, 0.09f, 0.10f, 1.0f};

}  // namespace

int main(int, char**) {
    PlatformWindow::WindowOptions options;
    options.title = kWindowTitle;
    options.width = kWindowWidth;
    options.height = kWindowHeight;

    PlatformWindow::MainWindow window;
    std::string error;
    if (!PlatformWindow::Open(options, &window, &error)) {
        printf("[App] could not open the window: %s\n", error.c_str());
        return 1;
    }
    InstallCoreServices(&GetLibraryCollection());
    InstallProjectServices();
    InstallStartupHooks(&GetLibraryCollection());
    while (PlatformWindow::PumpEvents(window)) {
        SavePrefsWhenRequested();
        PlatformWindow::BeginFrame(window);
        StepStartupFrame(GetLibraryCollection());
        StepFrameServices(ImGui::GetIO().DeltaTime, PlatformWindow::KeyPressed(ImGuiKey_Escape));
        StepLibraryAndEngineFrame(GetLibraryCollection(), InterfaceClockNow());
        StepProjectFrame(ImGui::GetIO().DeltaTime);
        PlatformWindow::DrawFrame(window, kBackground);
        PlatformWindow::PresentFrame(window);
        NoteFramePresented();
    }
    CleanUpAtWindowClose();
    PlatformWindow::Close(window);
    return 0;
}
