#pragma once

struct ProjectContext;
// The picture output's window, contexts, frame textures and display list,
// made by the window layer for the output engine.
namespace PlatformWindow {
struct MainWindow;
}

// Installs the output's hooks on the main window and points its clock at
// the engine's play position. The window must outlive the output.
void InstallPictureOutputHooks(ProjectContext& ctx, PlatformWindow::MainWindow& window);
