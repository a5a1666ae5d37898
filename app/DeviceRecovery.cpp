/*
 * Carries the program through the loss of its graphics device. OnDeviceLost records the loss,
 * RecoverD3DDevice then releases, recreates and restores the device through replaceable hooks, and
 * when too much time has passed GiveUpAfterGpuLoss saves and ends the program. The hooks and the
 * loss state live in function-local statics that these functions share, so InstallDeviceHooks has
 * to run before a rebuild can succeed: without createDevice an attempt counts as failed.
 */
#include "app/DeviceRecovery.h"

#include <cstdio>
#include <string>

#include "ui/AppState.h"
#include "app/LaneReplayGl.h"
#include "app/PictureOutputHooks.h"
#include "app/ProjectCommands.h"
#include "ui/UIState.h"
#include "core/InterfaceClock.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "core/BusyWork.h"
#include "platform/Images.h"
#include "platform/window/GraphicsDevice.h"
#include "platform/window/ImageTextures.h"
#include "platform/window/MainWindow.h"
#include "video/VideoPlayer.h"
#include "video/VideoTextures.h"
#include "project/AutoSave.h"
#include "project/ProjectSession.h"
#include "edits/ProjectContext.h"

GraphicsDeviceHooks& GetGraphicsDeviceHooks() {
    static GraphicsDeviceHooks hooks;
    return hooks;
}

// The hooks outlive this call and hold references to window and ctx, so both must stay alive for
// as long as a hook can run.
void InstallDeviceHooks(ProjectContext& ctx, PlatformWindow::MainWindow& window) {
    VideoTextureHooks& video = GetVideoTextureHooks();
    video.create = [](int width, int height) { return PlatformWindow::CreateVideoTexture(width, height); };
    video.update = &PlatformWindow::UpdateVideoTexture;
    video.release = &PlatformWindow::ReleaseTexture;
    SetVideoDevice(window.glContext);
    GraphicsDeviceHooks& hooks = GetGraphicsDeviceHooks();
    hooks.removalReason = [] { return 0ul; };
    hooks.releaseResources = [] {
        RemoveLaneReplayRenderer();
        PlatformWindow::ReleaseLogoTextures();
        PlatformWindow::ReleaseFrameSnapshot();
        // Busy work holds its own pointer to the snapshot, which would dangle after the release
        // above.
        GetBusyWork().snapshotTexture = nullptr;
        GetVideoPlayer().ReleaseDeviceResources();
    };
    hooks.createDevice = [&window] { return PlatformWindow::RecreateGraphics(window); };
    hooks.restoreResources = [&window] {
        PlatformWindow::LoadLogoTextures(ProgramFolderUtf8());
        // A rebuild can leave a new context in the window, so video is given the current one
        // before the player restores its resources.
        SetVideoDevice(window.glContext);
        GetVideoPlayer().RestoreDeviceResources();
        InstallLaneReplayRenderer();
    };
    hooks.giveUp = [&ctx] { GiveUpAfterGpuLoss(ctx); };
    InstallPictureOutputHooks(ctx, window);
}

DeviceLossState& GetDeviceLossState() {
    static DeviceLossState state;
    return state;
}

void OnDeviceLost(unsigned long code) {
    DeviceLossState& s = GetDeviceLossState();
    // A repeated report must not move lossTime, or the give-up limit would keep sliding away.
    if (s.lost) return;
    s.lost = true;
    GraphicsDeviceHooks& hooks = GetGraphicsDeviceHooks();
    unsigned long reason = hooks.removalReason ? hooks.removalReason() : 0;
    if (reason == 0) reason = code;
    std::printf("[D3D] device lost (hr=0x%08lX, reason=0x%08lX) - rebuilding\n", code, reason);
    std::fflush(nullptr);
    s.lossTime = InterfaceClockNow();
    s.nextAttempt = s.lossTime;
}

void RecoverD3DDevice() {
    DeviceLossState& s = GetDeviceLossState();
    double now = InterfaceClockNow();
    if (!s.lost || now < s.nextAttempt) return;
    // Set before the attempt, so a failure waits for the next slot. With a loss at 10.0 s the
    // tries fall at about 10.0, 10.5, 11.0 and so on; a failure at 25.0 is not yet past the 15 s
    // limit, one at 25.5 is.
    s.nextAttempt = now + kRebuildRetrySeconds;
    GraphicsDeviceHooks& hooks = GetGraphicsDeviceHooks();
    if (hooks.releaseResources) hooks.releaseResources();
    if (hooks.createDevice && hooks.createDevice()) {
        if (hooks.restoreResources) hooks.restoreResources();
        s.lost = false;
        ++s.recoveries;
        std::printf("[D3D] device rebuilt after %.1f s (recovery #%d)\n", now - s.lossTime, s.recoveries);
        std::fflush(nullptr);
        StatusToast& toast = GetStatusToast();
        toast.text = "The graphics driver was reset - display restored";
        toast.seconds = kDeviceRestoredToastSeconds;
        return;
    }
    std::printf("[D3D] device rebuild failed (%.1f s since loss)\n", now - s.lossTime);
    if (now - s.lossTime > kGiveUpAfterLossSeconds) {
        // lost stays true, so this far-off time is what keeps later frames from trying again or
        // calling giveUp twice.
        s.nextAttempt = kNeverAgain;
        if (hooks.giveUp) hooks.giveUp();
    }
}

void GiveUpAfterGpuLoss(ProjectContext& ctx) {
    ctx.mixer.playing.exchange(false);
    GetUIState().playing = false;
    bool unsaved = HasUnsavedWork(ctx);
    bool saved = false;
    if (unsaved) {
        // An exception counts as a failed save, so the message and the quit event still follow.
        try {
            saved = AutoSave(GetProjectSession().projectPath);
        } catch (...) {
            saved = false;
        }
    }
    std::fflush(nullptr);
    std::string text =
        "The graphics driver stopped responding (the GPU was reset or removed) and did not come back, so "
        "Tessaloom has to close.\n\n";
    if (!unsaved)
        text += "There was no unsaved work.";
    else if (saved)
        text += "Your unsaved work was saved. Reopen the project (or Tessaloom, for an untitled session) and choose "
                "Restore.";
    else
        text += "Your unsaved work could not be saved automatically.";
    PlatformWindow::ShowWarningMessage("Tessaloom", text);
    // With the device marked lost the loop ends without asking anything, and
    // the shutdown keeps the lock and backup of unsaved work.
    PlatformWindow::PostQuitEvent();
}
