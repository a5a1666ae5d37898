/*
 * Drives dropped sound files from the drop to the finished event or library. A test writes real
 * WAV files, hands their paths to Drop, and runs frames until the list of waiting files is empty
 * and the busy work has ended. Only then does it look at the model, the selection and the undo
 * history. Project, UI state, library collection and pending drops are shared by the whole
 * process, so the fixture empties them first. UI fields that steer a drop, such as the playhead or
 * the scene under it, are set before the files are dropped.
 */
#include "app/DroppedAudio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ui/AppState.h"
#include "app/BackgroundResults.h"
#include "app/CoreServices.h"
#include "app/DropTarget.h"
#include "core/ShapeType.h"
#include "library/LibraryCollection.h"
#include "edits/ProjectContext.h"
#include "tests/app/AppTestSupport.h"
#include "tests/library/WavFixture.h"
#include "tests/common/TestProject.h"

namespace {

// The references stay bound to the shared project and UI state, so a test sees what the frames
// changed without fetching them again.
struct DroppedAudioTest : ::testing::Test {
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    wavfixture::TempDir dir;
    std::string multichannel;

    void SetUp() override {
        InstallCoreServices(TestProject(), nullptr);
        ResetAppStates();
        UseFakeClock(100.0);
        model.events.clear();
        model.blocks.clear();
        model.scenes.clear();
        // Undo counts in the tests start from zero because of this.
        ClearUndoHistory(TestProject());
        GetLibraryCollection().libraries.clear();
        GetPendingDrops() = PendingDrops{};
        // Only the path is set here and the folder is not created, so a test can tell from its
        // existence whether files were joined.
        multichannel = dir.File("Multichannel");
        SetMultichannelFolder(multichannel);
    }
    void TearDown() override {
        ResetAppStates();
        RemoveCoreServices();
        SetMultichannelFolder(std::string());
        SetInterfaceClock(nullptr);
    }

    // Returns the path of a new WAV file in the test's own folder. The frame count sets the
    // length; two names with the same count get the same spec.
    std::string Wav(const std::string& name, int frames = 4800) {
        wavfixture::WavSpec spec;
        spec.frames = frames;
        const std::string path = dir.File(name);
        EXPECT_TRUE(wavfixture::WriteWav(path, spec));
        return path;
    }
    // As SDL hands a drop over: the whole list at once, then frames.
    void SdlDrop(const std::vector<std::string>& paths, bool alt = false) {
        // A failed assertion here ends only this helper, not the test that called it; the test
        // then fails again while it waits or checks.
        ASSERT_TRUE(Drop(paths, 100.0f, 100.0f, alt, 1.0f));
    }
    // One frame of the program without a window: pending drops and finished results are taken in
    // first, then busy work is driven on, then the snapshot is published. The fake clock moves by
    // 16 ms, while the short real sleep gives worker threads time to run.
    void Frame() {
        g_fakeNow += 0.016;
        StepPictureAndDropResults(TestProject());
        DriveBusyWork(TestProject(), g_fakeNow, false);
        PublishFrameSnapshot(&g_fakeSnapshot);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Frames until the drop has been placed and its work has ended; a deadline in
    // time, since a loaded or instrumented machine takes more frames for the same work.
    bool FramesUntilPlaced() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            Frame();
            // Both conditions are needed: the list can be empty while work on the files still
            // runs, and work can be idle before the list was taken up.
            if (ui.droppedAudioFiles.empty() && !GetBusyWork().busy.load()) return true;
        }
        return false;
    }
    size_t UndoSteps() const { return TestProject().history.undoStack.size(); }
};

// The files come in as Wind, right, Hum and left, yet the group lists left before right. Hum_L has
// no partner, so it makes no group, and Wind names no channel.
TEST(MultiMonoGroupsOfDrop, OneGroupInChannelOrderAndNoLoneFile) {
    wavfixture::TempDir dir;
    wavfixture::WavSpec spec;
    spec.frames = 4800;
    const std::string r = dir.File("Door_R.wav"), l = dir.File("Door_L.wav"), other = dir.File("Wind.wav");
    const std::string lone = dir.File("Hum_L.wav");
    for (const std::string& p : {r, l, other, lone}) ASSERT_TRUE(wavfixture::WriteWav(p, spec));
    std::vector<MultiMonoGroup> groups = MultiMonoGroupsOfDrop({other, r, lone, l});
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].members.size(), 2u);
    EXPECT_EQ(groups[0].members[0].path, l);
    EXPECT_EQ(groups[0].members[1].path, r);
    // These files come from a drop and not from a library, so there is no id to carry.
    EXPECT_TRUE(groups[0].members[0].fileId.empty());
}

TEST_F(DroppedAudioTest, LeftAndRightBecomeOneStereoFileAndOneClip) {
    SdlDrop({Wav("Door_L.wav"), Wav("Door_R.wav")});
    ASSERT_TRUE(FramesUntilPlaced());
    ASSERT_EQ(model.events.size(), 1u);
    const SyncEvent& clip = model.events[0];
    EXPECT_EQ(clip.shape, ShapeClip);
    // rfind with position 0 matches only at the start, so this checks that the joined file lies
    // under the multichannel folder.
    EXPECT_EQ(clip.pinnedFile.rfind(multichannel, 0), 0u) << clip.pinnedFile;
    wavfixture::OpenSoundFile joined(clip.pinnedFile);
    ASSERT_NE(joined.handle, nullptr);
    EXPECT_EQ(joined.info.channels, 2);
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{0}));
    EXPECT_EQ(ui.currentEvent, 0);
    // Joining the two files and placing the clip are undone together in one step.
    EXPECT_EQ(UndoSteps(), 1u);
    EXPECT_FALSE(ui.multichannelState.prepared);
}

TEST_F(DroppedAudioTest, AltDropWithNothingSelectedMakesOneLockedBedAtThePlayhead) {
    ui.playheadTime = 7.5f;
    // Different lengths, so the three files differ in content too.
    SdlDrop({Wav("Rain.wav", 4800), Wav("Wind.wav", 4900), Wav("Birds.wav", 5000)}, true);
    ASSERT_TRUE(FramesUntilPlaced());
    ASSERT_EQ(model.events.size(), 1u);
    const SyncEvent& bed = model.events[0];
    EXPECT_EQ(bed.shape, ShapeBed);
    EXPECT_TRUE(bed.locked);
    EXPECT_FLOAT_EQ(bed.time, 7.5f);
    // The three files become layers of one Bed and not three events.
    EXPECT_EQ(bed.pinnedFiles.size(), 3u);
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{0}));
    EXPECT_FALSE(ui.dropAsBed);
    EXPECT_EQ(UndoSteps(), 1u);

    // With that Bed alone selected, the next Alt drop adds to it.
    SdlDrop({Wav("Traffic.wav", 5100)}, true);
    // The Bed was left selected by the first drop, so the event count stays at one and its files
    // go from three to four.
    ASSERT_TRUE(FramesUntilPlaced());
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.events[0].pinnedFiles.size(), 4u);
}

TEST_F(DroppedAudioTest, DropOnASceneMakesItsBedEvenWithAnotherBedSelected) {
    SceneMarker& scene = model.scenes.emplace_back();
    scene.inTime = 2.0f;
    scene.outTime = 6.0f;
    SyncEvent& other = model.events.emplace_back();
    other.shape = ShapeBed;
    other.time = 20.0f;
    other.duration = 4.0f;
    // The other Bed is selected and marked as hovered, so both rival targets are in place when the
    // scene has to win.
    ui.selectedEvents = {0};
    ui.currentEvent = 0;
    ui.dropOverBed = true;
    ui.sceneDropTarget = 0;  // the scene lane's pick while the files were over it
    SdlDrop({Wav("Room.wav")});
    ASSERT_TRUE(FramesUntilPlaced());
    ASSERT_EQ(model.events.size(), 2u);
    // The selected Bed got nothing; the new one is appended behind it as event 1.
    EXPECT_TRUE(model.events[0].pinnedFiles.empty());
    const SyncEvent& bed = model.events[1];
    EXPECT_EQ(bed.shape, ShapeBed);
    EXPECT_EQ(bed.sceneLink, 0);
    // The Bed starts at the scene's in time, not at the playhead.
    EXPECT_FLOAT_EQ(bed.time, 2.0f);
    EXPECT_EQ(bed.pinnedFiles.size(), 1u);
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{1}));
    EXPECT_EQ(ui.dropScene, -1);

    // A scene that is gone falls through to the other rules: the selected Bed takes the file.
    ui.sceneDropTarget = 5;
    // Index 5 is past the single scene, so it must be treated as no scene at all.
    ui.selectedEvents = {0};
    ui.currentEvent = 0;
    SdlDrop({Wav("Hiss.wav", 2400)});
    ASSERT_TRUE(FramesUntilPlaced());
    EXPECT_EQ(model.events.size(), 2u);
    // The file went to the selected Bed, which had none before, and no third event was made.
    EXPECT_EQ(model.events[0].pinnedFiles.size(), 1u);
}

TEST_F(DroppedAudioTest, DropOnASceneOfAnEmptyProjectMakesTheFirstEventABedWithTheFile) {
    SceneMarker& scene = model.scenes.emplace_back();
    scene.inTime = 2.0f;
    scene.outTime = 6.0f;
    ui.sceneDropTarget = 0;
    // With no events there is nothing to select or add to, so the Bed must be created as event 0.
    SdlDrop({Wav("Room.wav")});
    ASSERT_TRUE(FramesUntilPlaced());
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.events[0].shape, ShapeBed);
    EXPECT_EQ(model.events[0].pinnedFiles.size(), 1u);
}

TEST_F(DroppedAudioTest, DropOverTheLibraryMakesAPaletteAndNeverJoins) {
    GetLibraryCollection().indexFolder = dir.File("Libraries");
    // The index folder must exist before the drop, since the new library's index belongs there.
    std::filesystem::create_directories(GetLibraryCollection().indexFolder);
    ui.dropOverLibrary = true;
    SdlDrop({Wav("Door_L.wav"), Wav("Door_R.wav")});
    ASSERT_TRUE(FramesUntilPlaced());
    // A left and right pair would be joined on the timeline; the missing folder shows that no
    // joined file was written.
    EXPECT_FALSE(std::filesystem::exists(multichannel));
    EXPECT_TRUE(model.events.empty());
    const LibraryCollection& collection = GetLibraryCollection();
    ASSERT_EQ(collection.libraries.size(), 1u);
    EXPECT_EQ(collection.libraries[0].files.size(), 2u);
    EXPECT_EQ(ui.selectedLibrary, 0);
    // The new library is selected with its rename field open and already holding its present name.
    EXPECT_TRUE(ui.libraryRenameOpen);
    EXPECT_EQ(ui.libraryRenameText, collection.libraries[0].name);

    // One file makes a library of its own too, selected for its name.
    ui.libraryRenameOpen = false;
    ui.dropOverLibrary = true;
    SdlDrop({Wav("Room.wav")});
    ASSERT_TRUE(FramesUntilPlaced());
    // The reference taken above still names the same collection, so it shows the second library
    // too.
    ASSERT_EQ(collection.libraries.size(), 2u);
    EXPECT_EQ(collection.libraries[1].files.size(), 1u);
    EXPECT_EQ(ui.selectedLibrary, 1);
    EXPECT_TRUE(ui.libraryRenameOpen);
}

TEST_F(DroppedAudioTest, ADropDuringATraceReadIsPlacedWithoutWaitingForIt) {
    // The read waits for busy work, not the other way round: left and right join as always.
    GetTraceAnalysisThread().running = true;
    // Only the flag says that a trace read is running; no thread is started, so the drop cannot be
    // finished by the read ending.
    SdlDrop({Wav("Door_L.wav"), Wav("Door_R.wav")});
    ASSERT_TRUE(FramesUntilPlaced());
    GetTraceAnalysisThread().running = false;
    EXPECT_EQ(model.events.size(), 1u);
    EXPECT_EQ(UndoSteps(), 1u);
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{0}));
}

}  // namespace
