// "Import AAF Session or Session Info" through the window: the command's
// dialog, the busy work that reads the returned session, and the plan handed
// to the interface once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "MainWindowFixture.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "conform/reconform/ReconformRun.h"
#include "core/BusyWork.h"
#include "core/InterfaceClock.h"
#include "core/StandInCalls.h"
#include "platform/FileDialogHooks.h"
#include "tests/protools/SessionInfoFixture.h"

namespace {

class ReconformCommandTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        SetInterfaceClock(nullptr);  // the busy card's hold runs on real time
    }
    void TearDown() override {
        GetOpenFileDialogHook() = nullptr;
        if (fontsBuilt_) {
            ReconformState& state = GetReconformState();
            state.reconformReady = false;
            state.session = AafImportSession{};
            state.plan = ReconformPlan{};
        }
        MainWindowFixture::TearDown();
    }
};

size_t AppliedPlans() {
    const std::vector<std::string>& calls = StandInCalls();
    return size_t(std::count(calls.begin(), calls.end(), std::string("ApplyReconformPlan")));
}

TEST_F(ReconformCommandTest, ASessionInfoTextIsReadAsBusyWorkAndItsPlanAppliedOnce) {
    const std::string path = root_ + "/Reel 1.txt";
    WriteFile(path, ptfixture::SessionInfoText());
    std::string asked;
    GetOpenFileDialogHook() = [&](const std::string& title, const std::string& extensions) {
        asked = title + "|" + extensions;
        return path;
    };
    Frame();
    DispatchCommand(kCmdImportSession);
    EXPECT_EQ(asked, "Import AAF Session or Session Info|aaf,txt");
    Frame();
    EXPECT_TRUE(GetBusyWork().busy.load()) << "the run starts in the next frame";
    EXPECT_STREQ(GetBusyWork().busyText, "Reading session info\xE2\x80\xA6");
    EXPECT_EQ(AppliedPlans(), 0u) << "not while the busy work runs";

    // The card holds the finished job up for a moment of real time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (GetBusyWork().busy.load() && std::chrono::steady_clock::now() < limit) BusyFrames(1);
    ASSERT_FALSE(GetBusyWork().busy.load());
    BusyFrames(5);
    EXPECT_EQ(AppliedPlans(), 1u);
    EXPECT_FALSE(GetReconformState().reconformReady.load()) << "the applier used the plan up";
    EXPECT_TRUE(GetUIState().pendingReconformPath.empty());
}

TEST_F(ReconformCommandTest, AFinishedPlanIsAppliedBeforeTheNextRunStarts) {
    const std::string path = root_ + "/Reel 2.txt";
    WriteFile(path, ptfixture::SessionInfoText());
    Frame();
    const size_t before = AppliedPlans();
    GetReconformState().reconformReady = true;
    GetUIState().pendingReconformPath = path;
    Frame();
    EXPECT_EQ(AppliedPlans(), before + 1) << "the earlier plan is reported, not dropped";
    EXPECT_TRUE(GetBusyWork().busy.load()) << "and the next run starts in the same frame";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (GetBusyWork().busy.load() && std::chrono::steady_clock::now() < limit) BusyFrames(1);
    ASSERT_FALSE(GetBusyWork().busy.load());
    BusyFrames(5);
    EXPECT_EQ(AppliedPlans(), before + 2);
}

}  // namespace
