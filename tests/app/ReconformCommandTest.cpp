// "Import AAF Session or Session Info" through the window: the command's
// dialog, the busy work that reads the returned session, and the plan handed
// to the interface once.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "MainWindowFixture.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "conform/reconform/ReconformRun.h"
#include "core/BusyWork.h"
#include "core/InterfaceClock.h"
#include "core/StandInCalls.h"
#include "platform/FileDialogHooks.h"
#include "tests/conform/reconform/AafImportFixture.h"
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

// Every file and link under root, relative to it.
std::set<std::string> FilesUnder(const std::string& root) {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory()) files.insert(std::filesystem::relative(it->path(), root).string());
    return files;
}

int64_t FramesOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

TEST_F(ReconformCommandTest, AnAafsEmbeddedEssenceIsWrittenIntoItsReconformMediaFolderOnly) {
    const AafStorageHooks savedHooks = GetAafStorageHooks();
    const std::string path = root_ + "/returned/Reel 4.aaf";
    std::filesystem::create_directories(root_ + "/returned");
    {
        aafimport::AafFixtureFile f(path);
        using Fixture = aafimport::AafFixtureFile;
        const Fixture::Source stereo = Fixture::EmbeddedPcm(u"Door slam", 2, 16, {48000, 1}, std::vector<uint8_t>(4 * 2400, 7));
        const Fixture::Source mono = Fixture::EmbeddedPcm(u"Step/left", 1, 24, {48000, 1}, std::vector<uint8_t>(3 * 1000, 9));
        f.Slot(f.Composition(u"Reel 4").Get(),
               f.Sequence({f.ClipOf(f.MasterOver(u"Door", stereo), 2400), f.ClipOf(f.MasterOver(u"Step", mono), 1000)}),
               u"FX");
        ASSERT_TRUE(f.Save());
    }
    GetOpenFileDialogHook() = [&](const std::string&, const std::string&) { return path; };
    Frames(5);  // the start-up steps write their files first
    const std::set<std::string> before = FilesUnder(root_);
    DispatchCommand(kCmdImportSession);
    Frame();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (GetBusyWork().busy.load() && std::chrono::steady_clock::now() < limit) BusyFrames(1);
    ASSERT_FALSE(GetBusyWork().busy.load());
    BusyFrames(5);

    const std::string media = ReconformMediaFolder(path);
    EXPECT_EQ(media, root_ + "/roaming/Tessaloom/Reconform Media/Reel 4");
    EXPECT_EQ(FramesOf(media + "/Door slam.wav"), 2400);
    EXPECT_EQ(FramesOf(media + "/Step_left.wav"), 1000);
    const std::string mediaRelative = std::filesystem::relative(media, root_).string();
    std::set<std::string> added;
    for (const std::string& file : FilesUnder(root_))
        if (!before.count(file)) added.insert(file);
    EXPECT_EQ(added, (std::set<std::string>{mediaRelative + "/Door slam.wav", mediaRelative + "/Step_left.wav"}));
    EXPECT_EQ(FilesUnder(root_ + "/returned"), (std::set<std::string>{"Reel 4.aaf"}));
    SetAafStorageHooks(savedHooks);
}

}  // namespace
