// "Import AAF Session or Session Info" through the window: the command's
// dialog, the busy work that reads the returned session, the plan applied
// once, and what it restored undone in one step.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>
#include <string>

#include "MainWindowFixture.h"
#include "ReconformCommandFixture.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "app/CoreServices.h"
#include "app/UndoCommands.h"
#include "conform/reconform/ReconformRun.h"
#include "core/BusyWork.h"
#include "core/InterfaceClock.h"
#include "core/StatusToast.h"
#include "platform/FileDialogHooks.h"
#include "tests/aaf/AafImportFixture.h"
#include "tests/app/AppTestSupport.h"
#include "tests/conform/reconform/ReconformFixtures.h"
#include "tests/protools/SessionInfoFixture.h"
#include "tests/common/TestProject.h"

namespace {

class ReconformCommandTest : public ReconformCommandFixture {};

constexpr const char* kNothingImportable = "Reconform: nothing importable (";

// Dispatching opens the dialog at once, but the run begins in a frame, and its plan is applied in
// a frame after the busy work has ended. The test steps through these stages one by one, so the
// number of frames between the checks matters.
TEST_F(ReconformCommandTest, ASessionInfoTextIsReadAsBusyWorkAndItsPlanAppliedOnce) {
    const std::string path = root_ + "/Reel 1.txt";
    WriteFile(path, ptfixture::SessionInfoText());
    std::string asked;
    GetOpenFileDialogHook() = [&](const std::string& title, const std::string& extensions) {
        asked = title + "|" + extensions;
        return path;
    };
    Frame();
    DispatchCommand(TestProject(), Command::ImportSession);
    EXPECT_EQ(asked, "Import AAF Session or Session Info|aaf,txt");
    Frame();
    EXPECT_TRUE(GetBusyWork().busy.load()) << "the run starts in the next frame";
    EXPECT_STREQ(GetBusyWork().busyText, "Reading session info\xE2\x80\xA6");
    EXPECT_TRUE(GetStatusToast().text.empty()) << "not applied while the busy work runs";

    FramesUntilIdle();
    // The end of the busy work does not by itself show that the plan was applied, so further
    // frames run before the toast is read.
    BusyFrames(2);
    // Its clips name no file and no print the ledger knows.
    EXPECT_EQ(GetStatusToast().text.rfind(std::string(kNothingImportable) +
                                              "media unresolved for every clip - session info: 2 track(s), 3 clip(s), ",
                                          0),
              0u)
        << GetStatusToast().text;
    EXPECT_FALSE(GetReconformState().reconformReady.load()) << "the applier used the plan up";
    EXPECT_TRUE(GetUIState().pendingReconformPath.empty());
    // An applied plan posts a toast even when nothing can be restored, as just seen, so an emptied
    // toast that stays empty over three more frames shows that the plan did not run a second time.
    GetStatusToast() = StatusToast{};
    BusyFrames(3);
    EXPECT_TRUE(GetStatusToast().text.empty()) << "applied once";
}

// Two things are set by hand before one frame: a finished plan without clips, and the path of a
// further session. Their toasts give different reasons, "no clips found in the file" for the empty
// plan and "media unresolved" for the text, which tells which plan was applied when.
TEST_F(ReconformCommandTest, AFinishedPlanIsAppliedBeforeTheNextRunStarts) {
    const std::string path = root_ + "/Reel 2.txt";
    WriteFile(path, ptfixture::SessionInfoText());
    Frame();
    GetReconformState().reconformReady = true;
    GetUIState().pendingReconformPath = path;
    Frame();
    EXPECT_EQ(GetStatusToast().text, std::string(kNothingImportable) + "no clips found in the file)")
        << "the earlier plan is reported, not dropped";
    EXPECT_TRUE(GetBusyWork().busy.load()) << "and the next run starts in the same frame";
    FramesUntilIdle();
    BusyFrames(2);
    EXPECT_EQ(GetStatusToast().text.rfind(std::string(kNothingImportable) + "media unresolved", 0), 0u)
        << GetStatusToast().text;
}

// Each event returns at the clip's start in the returned session plus the event's distance from
// the start of its print. The door clip starts at 01:00:20:00 in a session that starts at
// 01:00:00:00, so at 20 s; its events at 12 and 15 s with t0 at 10 s return at 22 and 25 s. The
// rain clip starts at 40 s, and its event at 31 s with t0 at 30 s returns at 41 s.
TEST_F(ReconformCommandTest, PrintsNamedInASessionInfoTextComeBackAtTheirClipsAndOneUndoRemovesThem) {
    using namespace reconformfixture;
    const std::string delivered = root_ + "/Delivered";
    std::filesystem::create_directories(delivered);
    // Two delivered files; their prints' events lie 2 and 5 s, and 1 s, into them.
    const PrintIdentity door = Identity(0x31);
    Carried doorCarried;
    doorCarried.events = {EventAt(12.0f), EventAt(15.0f, 2.0f, ShapeBloom)};
    doorCarried.layers = {LayerAt(0, "/sfx/door.wav", 12.0f), LayerAt(1, "/sfx/glass.wav", 15.0f)};
    doorCarried.t0 = 10.0f;
    const PrintIdentity rain = Identity(0x52);
    Carried rainCarried;
    rainCarried.events = {EventAt(31.0f, 4.0f, ShapeFill)};
    rainCarried.layers = {LayerAt(0, "/sfx/rain.wav", 31.0f)};
    rainCarried.t0 = 30.0f;
    for (const auto& [print, carried] : {std::pair(door, doorCarried), std::pair(rain, rainCarried)}) {
        // The print token in the file name is what the clip names below repeat; the door clip adds
        // -01 to it and must still be found.
        const std::string path = delivered + "/Reel 1 " + print.printToken + ".wav";
        WriteDeliveredWav(path, carried);
        RecordDelivered(print, path, "export_clip", carried);
    }
    const std::string path = root_ + "/Reel 1 returned.txt";
    // The columns are padded with blanks before their tabs, so a name or time taken from a row has
    // trailing blanks that must not count.
    WriteFile(path, ptfixture::WithCrLf(
                        "SESSION NAME:\tReel 1 Mix\n"
                        "SAMPLE RATE:\t48000.000000\n"
                        "BIT DEPTH:\t24-bit\n"
                        "SESSION START TIMECODE:\t01:00:00:00\n"
                        "TIMECODE FORMAT:\t25 Frame\n"
                        "# OF AUDIO TRACKS:\t2\n"
                        "# OF AUDIO CLIPS:\t2\n"
                        "\n"
                        "T R A C K  L I S T I N G\n"
                        "TRACK NAME:\tFX 1\n"
                        "COMMENTS:\t\n"
                        "USER DELAY:\t0 Samples\n"
                        "CHANNEL \tEVENT   \tCLIP NAME                     \tSTART TIME    \tEND TIME      "
                        "\tDURATION      \tSTATE\n"
                        "1       \t1       \tReel 1 " + door.printToken + "-01    \t01:00:20:00   \t01:00:28:00   "
                        "\t00:00:08:00   \tUnmuted\n"
                        "\n"
                        "TRACK NAME:\tBG 1\n"
                        "COMMENTS:\t\n"
                        "USER DELAY:\t0 Samples\n"
                        "CHANNEL \tEVENT   \tCLIP NAME                     \tSTART TIME    \tEND TIME      "
                        "\tDURATION      \tSTATE\n"
                        "1       \t1       \tReel 1 " + rain.printToken + "      \t01:00:40:00   \t01:00:46:00   "
                        "\t00:00:06:00   \tUnmuted\n"));
    GetOpenFileDialogHook() = [&](const std::string&, const std::string&) { return path; };
    ProjectModel& model = TestProject().model;
    // Shorter than the restored material: the rain event runs from 41 to 45 s, so the apply has to
    // lengthen the project for the last check on its duration to hold.
    model.totalDuration = 30.0f;
    Frame();
    DispatchCommand(TestProject(), Command::ImportSession);
    Frame();
    ASSERT_TRUE(GetBusyWork().busy.load());
    FramesUntilIdle();
    BusyFrames(2);
    // The builds the apply asks for may already have put their own note over the toast.
    EXPECT_EQ(GetStatusToast().lastNotice,
              "AAF: 3 event(s) restored, Undo reverses - audio was re-authored downstream, so any processing applied "
              "there is not in the restored layers")
        << "found by their names alone";
    FramesUntilIdle();  // the builds and the audio update the apply asked for

    std::vector<std::pair<float, int32_t>> restored;
    for (const SyncEvent& e : model.events) restored.emplace_back(e.time, e.shape);
    EXPECT_EQ(restored, (std::vector<std::pair<float, int32_t>>{
                            {22.0f, ShapeSpot}, {25.0f, ShapeBloom}, {41.0f, ShapeFill}}));
    ASSERT_EQ(model.events.size(), 3u);
    EXPECT_EQ(model.events[0].pinnedFiles, std::vector<std::string>{"/sfx/door.wav"});
    EXPECT_EQ(model.events[2].pinnedFiles, std::vector<std::string>{"/sfx/rain.wav"});
    EXPECT_EQ(GetUIState().selectedEvents, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(GetUIState().currentEvent, 0);
    EXPECT_GE(model.totalDuration, 45.0f);

    DispatchCommand(TestProject(), Command::Undo);
    EXPECT_TRUE(model.events.empty()) << "one Undo removes them all";
    EXPECT_EQ(model.trackLayout.busCount, 3) << "and the busses made for them";
}

// Every file and link under root, relative to it.
std::set<std::string> FilesUnder(const std::string& root) {
    // A root that does not exist sets ec and gives an empty set instead of an exception; the loop
    // also ends at the first error while walking.
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory()) files.insert(std::filesystem::relative(it->path(), root).string());
    return files;
}

// The length in frames from the file's header, or -1 if libsndfile cannot open it, which no
// expected length equals.
int64_t FramesOf(const std::string& path) {
    // SF_INFO has to be zeroed before a file is opened for reading, since libsndfile looks at its
    // format field even then.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

// Compares the files under root_ before and after the import, so that a stray file anywhere in the
// tree fails the test, not just one beside the AAF.
TEST_F(ReconformCommandTest, AnAafsEmbeddedEssenceIsWrittenIntoItsReconformMediaFolderOnly) {
    const AafStorageHooks savedHooks = GetAafStorageHooks();
    const std::string path = root_ + "/returned/Reel 4.aaf";
    std::filesystem::create_directories(root_ + "/returned");
    {
        // The inner block ends the fixture's life, and with it its hold on the file, before the
        // command reads the path.
        aafimport::AafFixtureFile f(path);
        using Fixture = aafimport::AafFixtureFile;
        // The byte counts follow from the format: 2 channels of 16 bits take 4 bytes a frame, so
        // 2400 frames need 9600 bytes; the mono 24-bit source takes 3 bytes a frame, so 1000
        // frames need 3000.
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
    DispatchCommand(TestProject(), Command::ImportSession);
    Frame();
    // A run that does not end stops the loop after 10 s and fails the next assertion instead of
    // hanging the suite.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (GetBusyWork().busy.load() && std::chrono::steady_clock::now() < limit) BusyFrames(1);
    ASSERT_FALSE(GetBusyWork().busy.load());
    BusyFrames(5);

    const std::string media = ReconformMediaFolder(path);
    EXPECT_EQ(media, root_ + "/roaming/Tessaloom/Reconform Media/Reel 4");
    EXPECT_EQ(FramesOf(media + "/Door slam.wav"), 2400);
    // A slash cannot stand in a file name, so the source Step/left is written as Step_left.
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
