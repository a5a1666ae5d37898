// A returned AAF through the window: the import-session command's dialog
// hands over the file, busy work reads it, and the returned session and plan
// hold what its composition holds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "MainWindowFixture.h"
#include "aaf/sdk/AafStorageFile.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "conform/reconform/ReconformRun.h"
#include "core/BusyWork.h"
#include "core/FileUtil.h"
#include "core/InterfaceClock.h"
#include "platform/FileDialogHooks.h"
#include "tests/aaf/AafImportFixture.h"
#include "tests/common/TestProject.h"

namespace {

class ReconformAafCommandTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        SetInterfaceClock(nullptr);  // the busy card's hold runs on real time
    }
    void TearDown() override {
        GetOpenFileDialogHook() = nullptr;
        SetAafStorageHooks({});
        if (fontsBuilt_) {
            ReconformState& state = GetReconformState();
            state.reconformReady = false;
            state.session = AafImportSession{};
            state.plan = ReconformPlan{};
        }
        MainWindowFixture::TearDown();
    }
};

TEST_F(ReconformAafCommandTest, AReturnedAafIsReadAsBusyWorkIntoTheSessionAndPlan) {
    const std::string path = root_ + "/Reel 1 returned.aaf";
    {
        aafimport::AafFixtureFile f(path);
        auto comp = f.Composition(u"Reel 1");
        f.Slot(comp.Get(), f.Timecode(86400, 24, false), u"TC");
        f.Slot(comp.Get(), f.Sequence({f.Filler(48000), f.Clip(96000), f.Transition(480), f.Clip(48000)}), u"FX 1");
        f.Slot(comp.Get(), f.Combiner({f.Clip(24000), f.Clip(24000)}, 24000), u"AMB");
        ASSERT_TRUE(f.Save());
    }
    GetOpenFileDialogHook() = [&](const std::string&, const std::string&) { return path; };
    Frame();
    DispatchCommand(TestProject(), Command::ImportSession);
    Frame();
    EXPECT_STREQ(GetBusyWork().busyText, "Reading AAF\xE2\x80\xA6");

    // The plan is handed over through reconformReady, which the applier clears
    // when it uses the plan up: seen set after a frame, it is still unused.
    ReconformState& state = GetReconformState();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state.reconformReady.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < limit)
        BusyFrames(1);
    ASSERT_TRUE(state.reconformReady.load(std::memory_order_acquire));
    const AafImportSession& session = state.session;
    EXPECT_EQ(session.sourcePath, path);
    EXPECT_EQ(session.sessionName, "Reel 1");
    EXPECT_EQ(session.trackNames, (std::vector<std::string>{"FX 1", "AMB"}));
    ASSERT_EQ(session.clips.size(), 4u);
    const int64_t origin = int64_t{3600} * 48000;  // clips stand on the session clock
    EXPECT_EQ(session.clips[0].timelineStart, origin + 48000);
    EXPECT_EQ(session.clips[1].timelineStart, origin + 48000 + 96000 - 480);
    EXPECT_EQ(session.clips[2].groupId, session.clips[3].groupId);
    EXPECT_EQ(session.clips[3].channel, 1);
    EXPECT_DOUBLE_EQ(state.plan.sessionStart, 3600.0);
    EXPECT_FALSE(state.plan.trackBusClasses.empty());

    const auto done = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (GetBusyWork().busy.load() && std::chrono::steady_clock::now() < done) BusyFrames(1);
    ASSERT_FALSE(GetBusyWork().busy.load());
    BusyFrames(5);
    EXPECT_FALSE(state.reconformReady.load()) << "the applier used the plan up";
}

// The applier reports a run that read nothing with the first of these notes.
TEST_F(ReconformAafCommandTest, AFileThatIsNeitherTextNorAafEndsWithTheReadersNote) {
    const std::string path = root_ + "/notes.txt";
    ASSERT_TRUE(WriteFileAtomically(path, "SESSION NOTES\nnothing to import here\n"));
    InstallAafFileStorage();  // as the program's start-up does
    GetOpenFileDialogHook() = [&](const std::string&, const std::string&) { return path; };
    Frame();
    DispatchCommand(TestProject(), Command::ImportSession);
    Frame();
    EXPECT_STREQ(GetBusyWork().busyText, "Reading AAF\xE2\x80\xA6");
    ReconformState& state = GetReconformState();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state.reconformReady.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < limit)
        BusyFrames(1);
    ASSERT_TRUE(state.reconformReady.load(std::memory_order_acquire));
    EXPECT_EQ(state.session.notes,
              (std::vector<std::string>{"could not open AAF: " + path,
                                        "the AAF reader refused the file: file too short for a compound file"}));
    EXPECT_TRUE(state.session.clips.empty());
    EXPECT_TRUE(state.plan.items.empty());
    EXPECT_EQ(state.session.refusal,
              "this file is not an AAF Tessaloom can read (file too short for a compound file)");
}

}  // namespace
