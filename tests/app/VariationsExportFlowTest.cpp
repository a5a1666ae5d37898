// The variations export through the frame: a stored request runs as busy
// work, and the frame after it reveals the first file and says how many.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "MainWindowFixture.h"
#include "core/Activity.h"
#include "core/BusyWork.h"
#include "core/InterfaceClock.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "tests/library/WavFixture.h"
#include "tests/common/TestProject.h"

namespace {

class VariationsExportFlowTest : public MainWindowFixture {
protected:
    // Static so that the reveal hook can write to it without capturing the fixture.
    static inline std::string revealedFile;
};

TEST_F(VariationsExportFlowTest, AStoredRequestRendersAsBusyWorkAndRevealsTheFirstFile) {
    SetInterfaceClock(nullptr);  // the done card's hold runs on real time, whatever clock a test before left
    const std::string source = root_ + "/slam.wav";
    // 24000 frames at 48000 per second make 0.5 s, the duration given to the clip and its layer
    // below.
    ASSERT_TRUE(wavfixture::WriteSignal(source, 1, 48000, 24000,
                                        [](int64_t i, int) { return 0.3f * std::sin(0.03f * float(i)); }));
    ProjectModel& model = TestProject().model;
    {
        // Events, blocks and the flag change together under the lock that guards the blocks. The
        // scope ends before the first frame, so the render can take the lock.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        SyncEvent clip;
        clip.shape = ShapeClip;
        clip.time = 2.0f;
        clip.duration = 0.5f;
        model.events = {clip};
        ResultBlock layer;
        // Ties the layer to the only event by its index in the list, and both start at 2.0 s.
        layer.eventIdx = 0;
        layer.filepath = source;
        layer.sourceDuration = layer.duration = 0.5f;
        layer.startTime = 2.0f;
        model.blocks = {layer};
        model.hasBlocks = true;
    }
    // The string outlives a test, so an earlier path could otherwise pass for this run's result.
    revealedFile.clear();
    GetPlatformHooks().revealInExplorer = [](const std::string& path) { revealedFile = path; };
    // The number of files comes from the preferences, not from the request: three give slam_01 to
    // slam_03.
    GetPreferences().varCount = 3;
    const std::string folder = root_ + "/Variations/slam";
    std::filesystem::create_directories(folder);
    UIState& ui = GetUIState();
    ui.variationsEvents = {0};
    std::snprintf(ui.variationName, sizeof ui.variationName, "slam");
    ui.variationsOutputFolder = folder;
    ui.variationsRequested = true;

    // This frame only picks up the request and starts the work, so the busy state can be checked
    // before the render ends.
    Frame();
    BusyWorkState& bw = GetBusyWork();
    ASSERT_TRUE(bw.busy.load());
    EXPECT_STREQ(bw.busyText, "Rendering 3 variations\xE2\x80\xA6");
    EXPECT_TRUE(bw.cancellable);
    // A render that hangs fails the test after 20 s instead of blocking the run. The steady clock
    // keeps changes to the system time out of that limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bw.busy.load() && std::chrono::steady_clock::now() < limit) BusyFrames(1);
    ASSERT_FALSE(bw.busy.load());
    // The reveal, the toast and the note come from the frame after the work, so one more has to be
    // drawn before they are checked.
    Frame();
    EXPECT_EQ(revealedFile, folder + "/slam_01.wav");
    EXPECT_TRUE(std::filesystem::exists(folder + "/slam_03.wav"));
    EXPECT_EQ(GetStatusToast().text, "Exported 3 variations");
    ASSERT_FALSE(GetActivityNotes().empty());
    EXPECT_EQ(GetActivityNotes().front().title, "Export complete");
    EXPECT_EQ(GetActivityNotes().front().detail, "3 variations");
    // The stored path is used up by the reveal, so later frames have nothing left to reveal again.
    EXPECT_TRUE(ui.variationsFirstPath.empty());
}

}  // namespace
