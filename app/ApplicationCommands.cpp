/*
 * Carries out application commands by changing interface state or calling platform hooks. Tabs and
 * find mode switch at once, while the two imports only leave the chosen path in the interface
 * state for the frame to pick up. The guide and the legal folder are looked up beside the program
 * and handed to the system's opener.
 */
#include "app/ApplicationCommands.h"

#include <imgui.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "ui/AppState.h"
#include "app/SceneCommands.h"
#include "build/FindRun.h"
#include "build/Recipes.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "platform/FileDialogHooks.h"
#include "platform/Images.h"
#include "platform/PlatformHooks.h"
#include "ui/UIState.h"
#include "ui/events/FaceTabs.h"
#include "ui/timeline/TimelineState.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {


// The error_code overload makes a path that cannot be examined answer false instead of throwing.
bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

void ShowTab(int tab) {
    UIState& ui = GetUIState();
    if (tab == TabMixer && ui.pictureOut) {
        // The current tab stays as it was; a repeated command restarts the 0.3 seconds from now.
        ui.mixerFlashUntil = ImGui::GetTime() + kMixerFlashSeconds;
        return;
    }
    ui.currentTab = tab;
}

void ToggleFindMode(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    if (ui.findMode) {
        ShowEventsFace(ctx);
        return;
    }
    ui.currentTab = TabEvents;
    ShowMaterialFace(ctx);
}

void OpenUserGuide() {
    const auto& open = GetPlatformHooks().openPath;
    if (!open) return;
    const std::string path = ProgramFolderUtf8() + "/" + kUserGuideFileName;
    if (IsRegularFile(path)) open(path);
}

void OpenLegalFolder() {
    const auto& open = GetPlatformHooks().openPath;
    const std::string folder = ProgramFolderUtf8();
    // With an empty program folder the path below would become /Legal at the file system root, so
    // it stops here.
    if (!open || folder.empty()) return;
    const std::string legal = folder + "/" + kLegalFolderName;
    open(IsDirectory(legal) ? legal : folder);
}

void ImportVideoFromDialog() {
    std::string path = ShowVideoOpenDialog();
    // An empty path leaves an earlier pending choice in place.
    if (!path.empty()) GetUIState().pendingUserVideo = std::move(path);
}

void ImportSessionFromDialog() {
    const OpenFileDialogHook& dialog = GetOpenFileDialogHook();
    if (!dialog) return;
    std::string path = dialog(kImportSessionTitle, kSessionFileExtensions);
    if (!path.empty()) GetUIState().pendingReconformPath = std::move(path);
}
