#pragma once
// Loss of the graphics device and its rebuild: a lost device draws nothing;
// the loop tries to rebuild it every 0.5 s and gives up after 15 s.
#include <functional>

struct ProjectContext;

inline constexpr double kRebuildRetrySeconds = 0.5;
inline constexpr double kGiveUpAfterLossSeconds = 15.0;
inline constexpr float kDeviceRestoredToastSeconds = 6.0f;
inline constexpr double kNeverAgain = 1e300;

// What recovery does to the device; installed by the shell, faked by tests.
struct GraphicsDeviceHooks {
    std::function<unsigned long()> removalReason;   // 0 when unknown
    std::function<void()> releaseResources;         // textures and toolkit objects
    std::function<bool()> createDevice;             // the context again, with the toolkit's objects
    std::function<void()> restoreResources;         // after a successful create
    std::function<void()> giveUp;                   // GiveUpAfterGpuLoss
};

GraphicsDeviceHooks& GetGraphicsDeviceHooks();

namespace PlatformWindow {
struct MainWindow;
}
// Recovery on the window's context: the toolkit's, the logo's, the frame
// snapshot's and the picture's textures go before the rebuild and come back
// after it. Also hands the context to the picture (its textures are made on
// it), so it runs once the context exists.
void InstallDeviceHooks(ProjectContext& ctx, PlatformWindow::MainWindow& window);

struct DeviceLossState {
    bool lost = false;
    double lossTime = 0.0;                // interface clock seconds
    double nextAttempt = kNeverAgain;
    int recoveries = 0;
};

DeviceLossState& GetDeviceLossState();
inline bool DeviceLost() { return GetDeviceLossState().lost; }

// Marks the device lost (once) and makes a rebuild due at once.
void OnDeviceLost(unsigned long code);
// Before each frame while the device is lost.
void RecoverD3DDevice();

// The end of the program after a device that cannot be rebuilt: stops
// playback, saves unsaved work, tells the user and ends the loop.
void GiveUpAfterGpuLoss(ProjectContext& ctx);
