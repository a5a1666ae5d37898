#pragma once
// The hook table: what the shell hands to the rest of the program at start-up
// (window, dialogs, shell, network, textures, the audio renders). Callers
// check that a hook is set and do without it otherwise. The render hooks run
// on the audio thread; every other hook on the interface thread.
#include <functional>
#include <string>

#include "platform/FileBrowser.h"
#include "platform/Http.h"

// Ends the main loop.
using QuitAction = std::function<void()>;
// (title, comma-separated extensions) -> chosen path as UTF-8.
using OpenFileDialogHook = std::function<std::string(const std::string& title, const std::string& extensions)>;
// (title, extension without dot, proposed name) -> chosen path as UTF-8.
using SaveFileDialogHook =
    std::function<std::string(const std::string& title, const std::string& extension, const std::string& proposedName)>;

// The export dialog's answer: the chosen path (UTF-8, empty when cancelled)
// and whether the dialog itself already asked to replace the file there.
struct ExportDestinationChoice {
    std::string path;
    bool replaceConfirmed = false;
};

struct PlatformHooks {
    QuitAction quit;
    std::function<void()> closeMainWindow;
    // Asks Yes, No or Cancel about unsaved changes; the answer comes later.
    std::function<void(const std::string& documentName)> promptSaveChanges;
    // Draws the title bar's menu button at x and moves x past it.
    std::function<void(float& x, float titleBarHeight)> drawTitleMenuButton;
    std::function<void(float titleBarHeight)> drawCaptionButtons;
    // Shows a file or folder in the file manager.
    std::function<void(const std::string& path)> revealInExplorer;
    std::function<void(const std::string& path)> openPath;
    std::function<void(const std::string& link)> openLink;
    std::function<std::string()> pickFolder;
    std::function<ExportDestinationChoice()> saveExport;
    OpenFileDialogHook openFile;
    SaveFileDialogHook saveFile;
    // The in-app browser the dialogs fall back on without zenity and kdialog:
    // the chosen path, empty when cancelled.
    std::function<std::string(const FileBrowserRequest& request)> inAppFileBrowser;
    std::function<HttpResult(const std::string& url)> httpGet;
    // A texture for an image file (null when it cannot be made), its size in
    // pixels in the outputs that are given; and its release (null allowed).
    std::function<void*(const char* path, float* width, float* height)> loadImageTexture;
    std::function<void(void* texture)> releaseImageTexture;
    // Audio thread: the engine's stereo mix and its interleaved mix of any
    // channel count (returns the frames written).
    std::function<void(float* left, float* right, int frames)> renderStereo;
    std::function<int(float* buffer, int channels, int frames)> renderInterleaved;
};

PlatformHooks& GetPlatformHooks();

// Shows the file or folder in the file manager, when the hook is installed;
// the one body of every "Reveal" action.
void RevealPath(const std::string& path);

QuitAction& GetQuitAction();
