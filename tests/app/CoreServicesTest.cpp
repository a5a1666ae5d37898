/*
 * Installs the core services against a test project and checks two effects that cross module
 * borders: a saved recipe starts a preview thread, and joining the workers cuts a waveform read
 * short. Both tests act on process-wide state, so each removes the services at its end. The second
 * test steers the worker with a read hook and two atomic flags, so that the join begins while a
 * file is being opened.
 */
#include "app/CoreServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "build/RecipeSave.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/WorkerShutdown.h"
#include "engine/RecipePreviewRender.h"
#include "library/LibraryCollection.h"
#include "library/WaveformOverview.h"
#include "platform/FileCopy.h"
#include "tests/app/AppTestSupport.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/common/TestProject.h"

using CoreServicesTest = UserFolderEnv;

TEST_F(CoreServicesTest, ASavedRecipeStartsItsPreviewWhenLibrariesAreThere) {
    LibraryCollection libraries;
    InstallCoreServices(TestProject(), &libraries);
    EventPreset recipe;
    SetFixedText(recipe.name, "Door");
    ASSERT_TRUE(SaveRecipe(recipe));
    std::thread& preview = GetRecipePreviewThread();
    ASSERT_TRUE(preview.joinable());
    preview.join();

    // Installs again, this time without libraries. preview refers to the shared thread object, so
    // joinable() tells whether the second save started a new thread.
    InstallCoreServices(TestProject(), nullptr);
    ASSERT_TRUE(SaveRecipe(recipe));
    EXPECT_FALSE(preview.joinable());
    RemoveCoreServices();
}

namespace {
std::atomic<bool> g_readEntered{false};
std::atomic<bool> g_readReleased{false};
std::string g_heldPath;

// Holds only the read of g_heldPath; other files open as usual.
void HoldHeldPathsOpen(const char* path) {
    if (g_heldPath != path) return;
    g_readEntered.store(true);
    while (!g_readReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

// Quit ends a long overview read where it is rather than waiting for the file.
TEST_F(CoreServicesTest, QuitStopsTheOverviewWorkerInTheMiddleOfARead) {
    InstallCoreServices(TestProject(), nullptr);
    RecordWaveformInterfaceThread();
    wavfixture::TempDir dir;
    wavfixture::WavSpec spec;
    spec.sampleRate = 8000;
    spec.frames = 8000 * 60;
    g_heldPath = dir.File("Long_Ambience.wav");
    ASSERT_TRUE(wavfixture::WriteWav(g_heldPath, spec));
    g_readEntered = false;
    g_readReleased = false;
    Platform::detail::SetReadOpenHookForTests(&HoldHeldPathsOpen);
    GetWaveformOverview(g_heldPath);
    while (!g_readEntered.load()) std::this_thread::yield();
    // JoinAllWorkers blocks this thread, so another one must release the hook. The delay lets the
    // join begin while the worker is still held.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_readReleased.store(true);
    });
    JoinAllWorkers();
    release.join();
    Platform::detail::SetReadOpenHookForTests(nullptr);
    WaitForWaveformOverviews();
    ApplyQueuedWaveformOverviews();
    // After the wait and the apply, a completed read would be found here.
    EXPECT_EQ(FindWaveformOverview(g_heldPath), nullptr);

    g_heldPath.clear();
    // The flag belongs to the whole process and must not reach later tests.
    GetBusyWork().cancelRequested = false;
    ClearWaveformOverviews();
    ForgetWaveformInterfaceThreadForTests();
    RemoveCoreServices();
}
