/*
 * Runs the program's interface from command line to shutdown. RunShell answers the command line,
 * tries to hand a project path to a running instance, opens the window, installs hooks and
 * services, then repeats loop passes through the callbacks that MakeHost builds. Those callbacks
 * reach RenderFrame for drawing and BackgroundTick for throttled streaming work. Signal handlers
 * and the instance server leave only a flag or a queued path, which the interface thread picks up
 * later. The way the loop ended decides which cleanup runs, and graphics resources are released
 * before the window closes.
 */
#include "app/MainLoop.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ui/AppState.h"
#include "app/AudioOutputFrame.h"
#include "app/BusyDriver.h"
#include "app/CommandLine.h"
#include "app/CoreServices.h"
#include "app/LaneReplayGl.h"
#include "app/CrashReport.h"
#include "app/DeviceRecovery.h"
#include "app/DrawUI.h"
#include "app/DropTarget.h"
#include "app/FrameHelpers.h"
#include "app/FrameLoop.h"
#include "app/MainMenu.h"
#include "app/MainWindowHooks.h"
#include "app/WindowThumbnail.h"
#include "app/ProjectCommands.h"
#include "app/SessionLog.h"
#include "app/ShellState.h"
#include "app/StartupSteps.h"
#include "app/Theme.h"
#include "ui/FontSet.h"
#include "ui/UIState.h"
#include "ui/ViewingScale.h"
#include "app/UiScale.h"
#include "core/BusyWork.h"
#include "core/FrameRequests.h"
#include "core/InterfaceClock.h"
#include "core/WorkerShutdown.h"
#include "conform/PictureTrace.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "platform/FileDialogHooks.h"
#include "platform/Images.h"
#include "platform/MessageBox.h"
#include "platform/PlatformHooks.h"
#include "platform/SingleInstance.h"
#include "platform/Spawn.h"
#include "platform/window/ImageTextures.h"
#include "platform/window/MainWindow.h"
#include "project/AutoSave.h"
#include "project/Prefs.h"
#include "project/ProjectLock.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "ui/timeline/TimelineState.h"
#include "ui/widgets/FileBrowserPanel.h"
#include "video/PictureOutput.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {

// Counted separately for standard and unknown exceptions, so one kind reaching 20 does not silence
// the other.
constexpr int kMaxLoggedExceptions = 20;
constexpr double kBackgroundTickSeconds = 0.25;

PlatformWindow::MainWindow gWindow;
// The project this shell runs: the window's callbacks are plain functions.
ProjectContext* gShellProject = nullptr;
// True while RenderFrame is at work, so that a call arriving from inside a frame returns instead
// of starting a second one.
bool gInFrame = false;
// Atomic because a signal handler writes it. The dispatch callback consumes it; the signals and
// occluded callbacks only look at it.
std::atomic<bool> gEndOfSession{false};
// Set once the end-of-session rules have run, which tells RunShell to join the workers and skip
// the other cleanup paths.
bool gSessionEnded = false;
// Negative means no tick has run yet, which lets the first call past the throttle.
double gLastTick = -1.0;
DrawUIExceptionLog gExceptionLog;

// Guards gHandedOff between the server's callback, which appends to it, and TakeHandedOffPaths,
// which empties it.
std::mutex gHandOffMutex;
std::vector<std::string> gHandedOff;

// A signal can interrupt the program at any point, even inside an allocation, so the handler only
// stores a flag and the saving is left to the loop.
void OnEndSignal(int) { gEndOfSession.store(true); }

void InstallEndSignals() {
    // The empty initialiser leaves sa_flags at zero. SA_RESTART is therefore off, and a blocking
    // system call may return early with EINTR when a signal arrives.
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Interface thread, after a wake-up: the paths other instances handed over.
// The hover flags are set and one frame drawn first, so the panels under the
// pointer see what is dropped on them.
void OnFilesDropped(const std::vector<std::string>& paths, float x, float y, bool altHeld) {
    SetDropHover(paths, x, y, altHeld, UiScale());
    // Returns without drawing if a frame is already in progress or the device is lost; the drop
    // below goes ahead either way.
    RenderFrame(*gShellProject);
    Drop(paths, x, y, altHeld, UiScale());
}

void TakeHandedOffPaths() {
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(gHandOffMutex);
        // Swapping empties the queue in one short step, so the printing and the window call below
        // do not hold up the server's callback.
        paths.swap(gHandedOff);
    }
    if (paths.empty()) return;
    for (const std::string& p : paths) printf("[Session] another start handed over %s\n", p.c_str());
    fflush(stdout);
    // Only the newest path is opened: if A and then B were waiting, both are logged but just B
    // becomes pending.
    GetShellState().pendingOpenPath = paths.back();
    PlatformWindow::BringToFront(gWindow);
}

bool OnAccelerator(int key, int mods) {
    const Command command = AcceleratorCommand(key, mods);
    // False reports that the key maps to no command and that nothing was run.
    if (command == Command::None) return false;
    HandleMenuCommand(*gShellProject, command);
    return true;
}

// Frames are cleared to the theme's window background, always opaque.
struct ClearColor {
    float rgba[4];
    // The palette is read on construction, so building one per frame lets the background follow a
    // theme change.
    ClearColor() {
        ImVec4 c = ImGui::ColorConvertU32ToFloat4(GetThemePalette().windowBg);
        rgba[0] = c.x, rgba[1] = c.y, rgba[2] = c.z, rgba[3] = 1.0f;
    }
};

float AutoFactorForDisplay(int display, float dpiScale) {
    MonitorMetrics monitor;
    PlatformWindow::DisplayRawDpiAndSize(display, &monitor.rawDpi, &monitor.widthPixels, &monitor.heightPixels);
    return ComputeViewingScale(monitor, dpiScale);
}

// Used before the first frame too, because the window size and the fonts depend on the scale.
float RefreshUiScale() {
    return UpdateUiScale(GetUiScaleState(), PlatformWindow::DisplayOf(gWindow), PlatformWindow::DpiScaleOf(gWindow),
                         GetPreferences().interfaceSizePct, &AutoFactorForDisplay);
}

// RenderFrame zeroes the caption button rectangles before drawing and calls this afterwards, so a
// button the frame did not set is published as an empty rectangle instead of keeping its old
// place.
void PublishTitleBar() {
    ShellState& shell = GetShellState();
    PlatformWindow::TitleBarGeometry& g = gWindow.titleBar;
    g.uiScale = UiScale();
    g.titleBarHeight = shell.titleBarHeight;
    g.dragStartX = shell.titleDragFrom;
    g.dragEndX = shell.titleDragTo;
    for (int i = 0; i < 3; ++i) {
        const float* r = shell.captionButtonRects[i];
        g.captionButtons[i] = {r[0], r[1], r[2], r[3]};
    }
    // The toolkit's popups over the title bar stay clickable.
    g.popups.clear();
    ImGuiContext& imgui = *ImGui::GetCurrentContext();
    const ImGuiWindowFlags kinds =
        ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal | ImGuiWindowFlags_ChildMenu;
    float s = g.uiScale;
    for (ImGuiWindow* w : imgui.Windows) {
        if (!w->Active || w->Hidden || !(w->Flags & kinds)) continue;
        // Converts toolkit units to window pixels and rounds outward so no edge is cut off. At
        // scale 1.5, a popup at x 11 and 20 wide spans 16.5 to 46.5 and is published as 16 to 47.
        g.popups.push_back({std::floor(w->Pos.x * s), std::floor(w->Pos.y * s), std::ceil((w->Pos.x + w->Size.x) * s),
                            std::ceil((w->Pos.y + w->Size.y) * s)});
    }
}

void RunDrawUIGuarded(ProjectContext& ctx) {
    try {
        DrawUI(ctx);
    } catch (const std::exception& e) {
        LogDrawUIException(gExceptionLog, e.what());
        // An exception can leave windows and style stacks open. This closes them, so the frame can
        // still be ended and drawn with whatever was finished.
        ImGui::ErrorCheckEndFrameRecover(nullptr);
    } catch (...) {
        LogDrawUIException(gExceptionLog, nullptr);
        ImGui::ErrorCheckEndFrameRecover(nullptr);
    }
}

PlatformWindow::EventRound gRound;

FrameLoopHost MakeHost(ProjectContext& ctx) {
    FrameLoopHost host;
    host.signals = [&ctx] {
        LoopSignals s;
        const BusyWorkState& busy = GetBusyWork();
        bool timelineDrag = false;
        // A slot holding -1 is idle; a single slot with another value counts as a timeline drag.
        for (int32_t i : GetUIState().interaction) timelineDrag = timelineDrag || i != -1;
        bool scanning = GetLibraryCollection().scanning.load();
        // The chain stops at the first true operand, so during playback neither
        // TakeRedrawRequested nor HasWaitingInput is called in this pass. Keep that in mind when
        // reordering, as a call with side effects would then run at other times.
        s.active = ctx.mixer.playing.load() || busy.busy.load() || IsTraceAnalysisRunning() ||
                   IsExportRunning() || scanning || timelineDrag || TakeRedrawRequested() ||
                   PlatformWindow::HasWaitingInput(gWindow);
        // Before the toolkit has a context these fields keep their defaults.
        if (ImGui::GetCurrentContext()) {
            ImGuiContext& g = *ImGui::GetCurrentContext();
            bool textEditing = ImGui::GetIO().WantTextInput;
            // A text field being edited also owns the active id. It is excluded here and reported
            // through textEditing, so that typing does not count as holding an item.
            bool itemHeld = g.ActiveId != 0 && !textEditing;
            s.toolkitBusy = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || itemHeld;
            s.holdsInput = itemHeld || ImGui::IsAnyMouseDown() || timelineDrag;
            s.textEditing = textEditing;
        }
        // Makes the pass count as active, so a session end is not treated as idle time.
        if (gEndOfSession.load()) s.active = true;
        return s;
    };
    host.waitForInput = [](int ms) { return PlatformWindow::WaitForEvent(ms); };
    host.dispatch = [&ctx] {
        PlatformWindow::EventRound round = PlatformWindow::DispatchEvents(gWindow);
        DispatchResult r;
        r.dispatched = round.dispatched;
        r.input = round.input;
        ShellState& shell = GetShellState();
        // A close request is moved to the shell's flag and does not end the loop here; quitting
        // comes from quitRequested or from a session end.
        if (gWindow.closeRequested) {
            shell.closeRequested = true;
            gWindow.closeRequested = false;
        }
        // The exchange clears the flag as it reads it, so one request runs the rules once.
        if (gEndOfSession.exchange(false)) {
            RunEndOfSessionRules(ctx);
            gSessionEnded = true;
            r.quit = true;
        }
        r.quit = r.quit || gWindow.quitRequested;
        return r;
    };
    // A session ending while minimised is handled by the next full pass.
    host.occluded = [] { return gWindow.occluded && !gEndOfSession.load(); };
    host.deviceLost = [] { return DeviceLost(); };
    host.prefsSaveRequested = [] { return false; };
    host.savePrefsWhenRequested = [] { SavePrefsWhenRequested(); };
    host.frame = [&ctx] {
        SavePrefsWhenRequested();
        // Recovery has to come first, because RenderFrame returns at once while the device is
        // lost.
        if (DeviceLost()) RecoverD3DDevice();
        RenderFrame(ctx);
    };
    host.backgroundTick = [&ctx] { BackgroundTick(ctx); };
    host.refreshSeconds = [] {
        const double hz = PlatformWindow::RefreshRateOf(gWindow);
        // Zero stands for an unknown rate and avoids a division by zero; 60 Hz gives about 0.0167
        // seconds.
        return hz > 0.0 ? 1.0 / hz : 0.0;
    };
    return host;
}

// Without a desktop dialog program the dialogs are drawn in the window itself.
std::string AskInAppFileBrowser(const FileBrowserRequest& request) {
    constexpr float kBrowserPadding = 12.0f;
    FileBrowserState state = StartFileBrowser(request);
    std::string chosen;
    // Draws the browser frame after frame until the callback reports it is done. The callback
    // refers to the locals above, which carry the browser's state between frames, and the
    // temporary clear colour lives until this whole call ends. The result stays empty unless the
    // browser fills it.
    PlatformWindow::RunModalFrames(
        gWindow,
        [&] {
            ApplyImGuiStyle();
            // Position and size cover the whole display, so the browser stands in for the main
            // interface while it runs.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kBrowserPadding, kBrowserPadding));
            ImGui::Begin("##filebrowser", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
            bool done = DrawFileBrowser(state, &chosen);
            ImGui::End();
            ImGui::PopStyleVar();
            return done;
        },
        ClearColor().rgba);
    return chosen;
}

void InstallShellHooks() {
    ShellState& shell = GetShellState();
    shell.minimizeWindow = [] { PlatformWindow::Minimize(gWindow); };
    shell.toggleMaximizeWindow = [] { PlatformWindow::ToggleMaximize(gWindow); };
    shell.windowMaximized = [] { return PlatformWindow::IsMaximized(gWindow); };
    gWindow.accelerator = &OnAccelerator;
    gWindow.onWake = &TakeHandedOffPaths;
    gWindow.onDrop = &OnFilesDropped;
    PlatformHooks& hooks = GetPlatformHooks();
    hooks.quit = [] { PostQuit(); };
    // Ending the loop is what takes the window down.
    hooks.closeMainWindow = [] { PostQuit(); };
    hooks.promptSaveChanges = [](const std::string& name) { PromptSaveChanges(&gWindow, name); };
    hooks.drawTitleMenuButton = &DrawTitleMenuButton;
    hooks.drawCaptionButtons = &DrawCaptionButtons;
    hooks.revealInExplorer = &RevealInExplorer;
    hooks.openPath = &ShellOpen;
    hooks.openLink = &ShellOpen;
    hooks.pickFolder = &PickFolderDialog;
    // The project path is read at the time of the call, not at installation, so the dialog follows
    // later changes of path.
    hooks.saveExport = [] { return SaveExportDialog(GetProjectSession().projectPath); };
    hooks.openFile = &OpenFileDialog;
    hooks.saveFile = &SaveAsDialog;
    hooks.inAppFileBrowser = &AskInAppFileBrowser;
    hooks.httpGet = &HttpGet;
    hooks.loadImageTexture = &PlatformWindow::LoadImageTexture;
    hooks.releaseImageTexture = &PlatformWindow::ReleaseImageTexture;
    ReferenceAudioTap = &ReferenceAudioHook;
}

bool CrashAutoSave() { return AutoSaveOnCrash(); }

void CrashMessage(const char* text) { ShowMessageBox("Tessaloom", text, MessageBoxKind::Error); }

void StartInstanceServer() {
    std::string socket = SingleInstance::SocketPathIn(SingleInstance::SocketFolder());
    std::string error;
    bool serving = SingleInstance::StartServer(
        socket,
        [](const std::string& path) {
            {
                std::lock_guard<std::mutex> lock(gHandOffMutex);
                gHandedOff.push_back(path);
            }
            // Posted after the path is queued and the lock released, so TakeHandedOffPaths finds
            // the path when the wake arrives and need not wait for the mutex.
            PlatformWindow::PostWake();
        },
        &error);
    // Failure is not fatal: the program carries on, but later starts cannot hand their paths to
    // it.
    if (!serving) printf("[Session] not taking hand-offs from later starts: %s\n", error.c_str());
}

}  // namespace

void LogDrawUIException(DrawUIExceptionLog& log, const char* what) {
    // A null text marks an exception that carried no message and is counted on its own.
    if (what) {
        if (log.standard >= kMaxLoggedExceptions) return;
        ++log.standard;
        printf("[DrawUI] exception: %s\n", what);
        fflush(stdout);
    } else {
        if (log.unknown >= kMaxLoggedExceptions) return;
        ++log.unknown;
        printf("[DrawUI] unknown exception\n");
    }
}

void RenderFrame(ProjectContext& ctx) {
    // Keeps frames from nesting and from running before the loop starts, after it ends or while
    // the device is lost. Callers such as OnFilesDropped can therefore call this without checking
    // first.
    if (gInFrame || !GetShellState().loopRunning || DeviceLost()) return;
    gInFrame = true;
    double start = InterfaceClockNow();
    // Refreshed at the start of each drawn frame, as BeginFrame needs the current value if the
    // window moved to another display.
    float scale = RefreshUiScale();
    ShellState& shell = GetShellState();
    shell.frameHadNonMoveInput = gWindow.nonMoveInputSinceFrame;
    for (auto& r : shell.captionButtonRects)
        for (float& v : r) v = 0.0f;
    PlatformWindow::BeginFrame(gWindow, scale);
    RunDrawUIGuarded(ctx);
    PlatformWindow::DrawFrame(gWindow, ClearColor().rgba);
    // The snapshot and the thumbnail are taken after drawing but before presenting, since a back
    // buffer's content is not guaranteed once it has been swapped.
    if (GetBusyWork().snapshotPending) PublishFrameSnapshot(PlatformWindow::CaptureFrameSnapshot(gWindow));
    if (!shell.pendingThumbnailPath.empty()) {
        if (!SaveWindowThumbnail(gWindow, shell.pendingThumbnailPath))
            printf("[UI] could not save the window's picture to %s\n", shell.pendingThumbnailPath.c_str());
        // Cleared even when saving failed, so the same path is not retried on each frame.
        shell.pendingThumbnailPath.clear();
    }
    PublishTitleBar();
    // Measured before PresentFrame, so time spent there waiting for the display does not count as
    // the frame's work.
    NoteFrameWork(GetFrameStats(), start, InterfaceClockNow());
    PlatformWindow::PresentFrame(gWindow);
    gInFrame = false;
    unsigned long reset = PlatformWindow::GraphicsResetStatus(gWindow);
    // The loss is only noted here; the host's frame callback attempts the recovery on a later
    // pass.
    if (reset != 0) OnDeviceLost(reset);
}

void BackgroundTick(ProjectContext& ctx) {
    double now = InterfaceClockNow();
    // After a tick at 10.00 seconds, a call at 10.10 returns here and one at 10.25 goes through.
    if (gLastTick >= 0.0 && now - gLastTick < kBackgroundTickSeconds) return;
    // Stamped before the voices are checked, so a call that finds them not ready still uses up the
    // interval.
    gLastTick = now;
    if (!ctx.mixer.voicesReady.load()) return;
    StepSourceCachesFrame(ctx);
    StepStreamingWindow(ctx, false);
}

void ResetBackgroundTickForTests() { gLastTick = -1.0; }

// Raises the same flag as the signal handler, so both end through the dispatch callback.
void RequestEndOfSession() { gEndOfSession.store(true); }

void RunEndOfSessionRules(ProjectContext& ctx) {
    if (HasUnsavedWork(ctx)) {
        // Exceptions are swallowed here and below so that a failed save does not keep the later
        // steps from running.
        try {
            AutoSave(GetProjectSession().projectPath);
        } catch (...) {
        }
    }
    // Preferences not read yet would be written over with defaults.
    if (GetUIState().startupStepsA) {
        try {
            SavePrefs();
        } catch (...) {
        }
    }
    // Asked again after the save attempt: if work is still unsaved, the project lock and the
    // recovery files stay in place for the next start.
    if (!HasUnsavedWork(ctx)) {
        ReleaseProjectLock();
        RemoveRecoveryFiles();
    }
}

// Returns the command line's own exit code if it was answered there, 1 if the window could not
// open, and 0 after a hand-off or a normal run.
int RunShell(ProjectContext& ctx, int argc, char** argv) {
    gShellProject = &ctx;
    const CommandLineAnswer answer = AnswerCommandLine(argc, argv);
    // A negative code means the arguments asked for no direct answer and the start goes on; zero
    // or more prints the text and ends.
    if (answer.exitCode >= 0) {
        std::fputs(answer.text.c_str(), answer.toStderr ? stderr : stdout);
        return answer.exitCode;
    }
    SessionLog();
    std::string crashFolder = LocalAppDataFolder("Crashes");
    CrashHooks crashHooks;
    crashHooks.autoSave = &CrashAutoSave;
    crashHooks.showMessage = &CrashMessage;
    InstallCrashHandlers(crashFolder, crashHooks);
    InstallEndSignals();

    std::string path = CommandLineProjectPath(argc, argv);
    if (!path.empty()) {
        // The running window has a working folder of its own.
        std::error_code ec;
        std::string absolute = std::filesystem::absolute(path, ec).string();
        // If the conversion fails, the path stays as it was typed.
        if (!ec) path = absolute;
        std::string socket = SingleInstance::SocketPathIn(SingleInstance::SocketFolder());
        // Once delivered, this process ends before opening a window. With another result it
        // carries on and opens the path itself.
        if (SingleInstance::HandOffPath(socket, path) == SingleInstance::HandOffResult::Delivered) return 0;
    }

    PlatformWindow::WindowOptions options;
    options.width = kBaseWindowWidth;
    options.height = kBaseWindowHeight;
    std::string error;
    if (!PlatformWindow::Open(options, &gWindow, &error)) {
        TellStartingTerminal("[App]", "could not open the window: " + error);
        return 1;
    }
    // Needs the open window, whose display and DPI decide the scale.
    float scale = RefreshUiScale();
    int workW = 0, workH = 0;
    PlatformWindow::WorkAreaOf(gWindow, &workW, &workH);
    // The window was opened at its base size, so a scale of exactly 1 needs no resize. The minimum
    // below is set at any scale.
    if (scale != 1.0f) {
        PixelSize size = ScaledWindowSize({kBaseWindowWidth, kBaseWindowHeight}, scale, {workW, workH});
        PlatformWindow::SetSize(gWindow, size.width, size.height);
    }
    PixelSize minimum = ScaledWindowSize({kMinWindowWidth, kMinWindowHeight}, scale, {workW, workH});
    PlatformWindow::SetMinimumSize(gWindow, minimum.width, minimum.height);
    BuildFontSet(LocateFontFiles(ProgramFontsFolder()), scale);

    InstallShellHooks();
    InstallDeviceHooks(ctx, gWindow);
    PlatformWindow::LoadLogoTextures(ProgramFolderUtf8());
    InstallLaneReplayRenderer();
    InstallCoreServices(ctx, &GetLibraryCollection());
    InstallProjectServices(ctx);
    InstallStartupHooks(ctx, &GetLibraryCollection());
    OpenAudioOutputAtStartup(ctx);
    StartInstanceServer();
    // A path handed over since the server started waits in gHandedOff until its wake is handled,
    // so this assignment does not overwrite it.
    GetShellState().pendingOpenPath = path;

    GetShellState().loopRunning = true;
    FrameLoopHost host = MakeHost(ctx);
    FramePacing& pacing = GetFramePacing();
    for (;;) {
        try {
            // False is the normal way out. A standard exception costs only the rest of its pass
            // and the loop continues.
            if (!RunLoopPass(pacing, host)) break;
        } catch (const std::exception& e) {
            printf("[App] loop pass failed: %s\n", e.what());
        }
    }

    // From here on RenderFrame returns at once, so nothing in the cleanup can draw another frame.
    GetShellState().loopRunning = false;
    // The output's threads draw through contexts that share the window's: they go first.
    StopPictureOutput();
    // Stopped before the cleanup, so other starts no longer hand paths to a program that is
    // closing.
    SingleInstance::StopServer();
    // The order of the cases matters: a session end has already saved and released what it could,
    // so it must not reach the quit or window-close cleanup, even if a quit was posted as well.
    if (gSessionEnded) {
        JoinAllWorkers();
    } else if (DeviceLost() && HasUnsavedWork(ctx)) {
        // The give-up already saved what it could: lock and backup stay for
        // the next start to offer the restore.
        JoinAllWorkers();
        // Same condition as in RunEndOfSessionRules: preferences are written only once they have
        // been read.
        if (GetUIState().startupStepsA) SavePrefs();
    } else if (QuitPosted()) {
        // The quit sequence asked about unsaved work and cleaned up; a save
        // the rest of its frame started may have left files since.
        CleanUpBeforeQuit();
    } else {
        CleanUpAtWindowClose(ctx);
    }
    CloseAudioOutputAtShutdown();
    // The picture's texture and the lane buffers go while their context still exists.
    UnloadVideo(GetVideoPlayer());
    RemoveLaneReplayRenderer();
    PlatformWindow::ReleaseLogoTextures();
    // Comes after the releases above, which need the window's graphics context.
    PlatformWindow::Close(gWindow);
    // A null argument flushes all open output streams, including log lines still buffered.
    fflush(nullptr);
    return 0;
}
