// "Import track list…" on hand-written REAPER projects and text lists, with
// real mono and stereo source files beside the project.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "core/FixedText.h"
#include "tests/delivery/RppTrackFixture.h"
#include "tests/library/WavFixture.h"
#include "tests/ui/BusLayoutFixture.h"
#include "ui/export/TrackListImport.h"
#include "tests/common/TestProject.h"

namespace {

using rppfixture::Track;
using wavfixture::WavSpec;
using wavfixture::WriteWav;

// Gives each test a directory of its own with one mono and one stereo file, on top of the bus
// layout that the base fixture sets up.
class TrackListImportTest : public BusLayoutFixture {
protected:
    void SetUp() override {
        BusLayoutFixture::SetUp();
        // The process id and the test name keep test runs that happen at the same time out of each
        // other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("tl_import_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "Audio");
        WavSpec mono, stereo;
        stereo.channels = 2;
        ASSERT_TRUE(WriteWav(Path("Audio/mono.wav"), mono));
        ASSERT_TRUE(WriteWav(Path("Audio/stereo.wav"), stereo));
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        BusLayoutFixture::TearDown();
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // Writes the tracks as a project and reads it back directly, without busy work and without
    // changing the layout.
    std::vector<ImportedBus> Import(const std::vector<Track>& tracks, bool* found = nullptr) {
        rppfixture::Write(Path("stage.rpp"), rppfixture::ProjectText(tracks));
        bool ok = false;
        std::vector<ImportedBus> busses = ImportTrackListForLayout(Path("stage.rpp"), ok);
        if (found) *found = ok;
        return busses;
    }
    // The import as the frame driver runs it: the read as busy work, then its
    // continuation on this thread.
    void RunImport(const std::string& path) {
        ImportTrackList(TestProject(), path);
        BusyWorkState& bw = GetBusyWork();
        // These ASSERTs leave only this helper, not the calling test, which goes on with its own
        // checks.
        ASSERT_TRUE(bw.busy.load());
        EXPECT_STREQ(bw.busyText, "Reading track list\xE2\x80\xA6");
        EXPECT_FALSE(bw.cancellable);
        ASSERT_TRUE(bw.job);
        // The job runs here on the test's thread; it reads the file and raises done, while the
        // layout is changed by the continuation.
        bw.job();
        EXPECT_TRUE(bw.done.load());
        // The continuation is moved out and the busy state cleared before it is called, so it runs
        // with no work marked as pending.
        std::function<void()> then = std::move(bw.continuation);
        bw.continuation = nullptr;
        bw.job = nullptr;
        bw.done.store(false);
        bw.busy.store(false);
        ASSERT_TRUE(then);
        then();
    }
    std::filesystem::path dir_;
};

// Writes each slot as {count format 'label'} so a whole bus can be compared as one string. In the
// cases below format 0 is mono, 1 stereo, 2 six channels and 3 eight.
std::string Slots(const ImportedBus& bus) {
    std::string s;
    for (const BusSlot& slot : bus.slots)
        s += "{" + std::to_string(slot.n) + " " + std::to_string(slot.fmt) + " '" + slot.label + "'}";
    return s;
}

TEST_F(TrackListImportTest, AFolderBecomesOneBusOfRunsOfChildren) {
    // The second field is the change in folder depth: 1 opens a folder, -1 closes it after that
    // track. The two mono Dialogue children differ only in their number and form one slot, with no
    // label because they share the bus name. FX.01 and FX.02 have no files and count as stereo;
    // their common name differs from "Sound FX" and becomes the label.
    const std::vector<ImportedBus> busses = Import({
        {"Dialogue", 1, 0, {}, false},
        {"Dialogue 1", 0, 0, {"Audio/mono.wav"}, false},
        {"Dialogue 2", 0, 0, {Path("Audio/mono.wav")}, false},
        {"Walla", -1, 0, {"Audio/stereo.wav"}, false},
        {"Sound FX", 1, 0, {}, false},
        {"FX.01", 0, 0, {}, false},
        {"FX.02", -1, 0, {}, false},
    });
    // Stops the test here if the count is wrong, since the lines below index both busses.
    ASSERT_EQ(busses.size(), 2u);
    EXPECT_EQ(busses[0].name, "Dialogue");
    EXPECT_EQ(Slots(busses[0]), "{2 0 ''}{1 1 'Walla'}");
    EXPECT_EQ(busses[1].name, "Sound FX");
    EXPECT_EQ(Slots(busses[1]), "{2 1 'FX'}");
}

TEST_F(TrackListImportTest, TopLevelTracksAndFoldersKeepTheirOrder) {
    struct Case {
        const char* what;
        // A source file that opens outweighs the track's channel count: "Spot" has 2 channels but
        // a mono file and becomes format 0. "Missing" names a file that does not exist and is
        // taken as stereo. In the nested case "FX 2" closes two folders with -2, and "Sub" is not
        // counted as a child, which leaves a count of 2.
        std::vector<Track> tracks;
        std::vector<std::string> busses;  // name and slots
    } cases[] = {
        {"channel counts",
         {{"Score", 0, 6, {}, false}, {"Atmos", 0, 8, {}, false}, {"Spot", 0, 2, {"Audio/mono.wav"}, false},
          {"Missing", 0, 2, {"Audio/none.wav"}, false}},
         {"Score{1 2 ''}", "Atmos{1 3 ''}", "Spot{1 0 ''}", "Missing{1 1 ''}"}},
        {"picture and nameless tracks are skipped",
         {{"Picture", 0, 0, {}, true}, {"", 0, 0, {"Audio/mono.wav"}, false}, {"Guide", 0, 0, {"Audio/mono.wav"}, true}},
         {"Guide{1 0 ''}"}},
        {"nested folders count as the outer one's children",
         {{"Lead", 0, 0, {}, false}, {"FX", 1, 0, {}, false}, {"Sub", 1, 0, {}, false}, {"FX 1", 0, 0, {}, false},
          {"FX 2", -2, 0, {}, false}, {"Tail", 0, 0, {}, false}},
         {"Lead{1 1 ''}", "FX{2 1 ''}", "Tail{1 1 ''}"}},
        {"an unclosed folder closes at the end", {{"", 1, 0, {}, false}, {"Hit", 0, 0, {}, false}},
         {"Bus{1 1 'Hit'}"}},
    };
    for (const Case& c : cases) {
        const std::vector<ImportedBus> busses = Import(c.tracks);
        std::vector<std::string> got;
        for (const ImportedBus& b : busses) got.push_back(b.name + Slots(b));
        EXPECT_EQ(got, c.busses) << c.what;
    }
}

TEST_F(TrackListImportTest, NineDifferentlyLabelledChildrenShareOneSlot) {
    std::vector<Track> tracks = {{"Foley", 1, 0, {}, false}};
    const char* labels[] = {"Steps", "Cloth", "Keys", "Door", "Cup", "Chair", "Paper", "Bag", "Coat"};
    // The ninth child carries the -1 that closes the folder.
    for (int i = 0; i < 9; ++i) tracks.push_back({labels[i], i == 8 ? -1 : 0, 0, {"Audio/mono.wav"}, false});
    const std::vector<ImportedBus> busses = Import(tracks);
    ASSERT_EQ(busses.size(), 1u);
    // Nine different labels would need nine slots; they are merged into one that keeps the count
    // and the format but drops the labels.
    EXPECT_EQ(Slots(busses[0]), "{9 0 ''}");
}

TEST_F(TrackListImportTest, AFifoSourceCountsAsNotOpenedWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
    // does so here.
    ASSERT_EQ(::mkfifo(Path("Audio/pipe.wav").c_str(), 0600), 0);
    ReaperTrackRecord track;
    track.files = {"Audio/pipe.wav", "Audio/mono.wav"};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReaperTrackChannelClass(dir_.string(), track), 0);  // only the mono file opened
    track.files = {"Audio/pipe.wav"};
    // With no file opened the class falls back to 1, stereo, as for a missing file.
    EXPECT_EQ(ReaperTrackChannelClass(dir_.string(), track), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The chosen file itself may be a FIFO too.
    ASSERT_EQ(::mkfifo(Path("list.rpp").c_str(), 0600), 0);
    // Here the FIFO is the list itself; the import ends with the message for a file without track
    // names.
    RunImport(Path("list.rpp"));
    EXPECT_EQ(GetStatusToast().text, "No track names found in that file");
}

TEST_F(TrackListImportTest, AnImportReplacesTheLayoutAsOneUndoableStep) {
    AddPinnedEvent(1, ShapeSpot, 1);  // FX B: not in the list
    AddPinnedEvent(0, ShapeSpot, 0);
    // The second pinned event points at bus 0, which gets a name that the imported list also
    // contains. The first points at "FX B", which the list lacks.
    SetFixedText(model.trackLayout.groups[0].name, "Walla");
    CurrentBusTemplateName() = "Stage A";
    // Any value other than -1 will do; the check below shows that the import resets it.
    GetDeliveryPlanState().deliveryLayoutHash = 77;
    // The two Dialog lines become one bus with a slot count of 2, so four lines give three busses.
    rppfixture::Write(Path("stems.txt"), "Dialog\tmono\nDialog\tmono\nWalla\tstereo\nMusic (5.1)\n");
    RunImport(Path("stems.txt"));

    const TrackLayout& layout = model.trackLayout;
    ASSERT_EQ(layout.busCount, 3);
    EXPECT_EQ(Name(0), "Dialog");
    EXPECT_EQ(layout.groups[0].slotCount, 1);
    EXPECT_EQ(layout.groups[0].slots[0].n, 2);
    const int32_t colours[] = {102, 105, 103};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layout.groups[i].colorIdx, colours[i]);
    EXPECT_EQ(layout.groups[2].targetLUFS, -24.0f);
    // Holds, for each shape type, the index of its expected group. The layout stores bus ids and
    // not indices, hence the lookup in the loop.
    const int32_t homes[kShapeTypeCount] = {0, 1, 1, 2, 0, 0, 2};
    for (int k = 0; k < kShapeTypeCount; ++k) EXPECT_EQ(layout.shapeHome[k], layout.groups[homes[k]].busId) << k;
    // Its bus is gone, so the pin is removed; this is the one re-flowed event that the message
    // counts.
    EXPECT_EQ(model.events[0].groupOverride, -1);
    EXPECT_EQ(model.events[1].groupOverride, layout.groups[1].busId);  // "Walla" kept its pin by name
    EXPECT_EQ(GetStatusToast().text,
              "Imported 3 busses from the track list - declarations included (1 pinned re-flowed - Undo restores)");
    EXPECT_EQ(GetStatusToast().seconds, 5.0f);
    EXPECT_EQ(CurrentBusTemplateName(), "Stage A");
    EXPECT_EQ(GetDeliveryPlanState().deliveryLayoutHash, -1);
    // An import changes the layout but adds no template.
    EXPECT_TRUE(GetBusTemplates().empty());

    // A single undo brings back both the bus names and the lost pin, so layout and events were
    // recorded as one step.
    UndoLastStep(TestProject());
    EXPECT_EQ(Name(1), "FX B");
    EXPECT_EQ(model.events[0].groupOverride, 1);
}

TEST_F(TrackListImportTest, SixteenBussesImportAndSeventeenAreRefused) {
    for (int count : {16, 17}) {
        // Each round starts from a default layout of three busses, so finding 3 after the refusal
        // shows that nothing was imported.
        model.trackLayout = TrackLayout();
        std::vector<Track> tracks;
        // The letters run from A, so the sixteenth track, at index 15, is "Stem P".
        for (int i = 0; i < count; ++i) tracks.push_back({"Stem " + std::string(1, char('A' + i)), 0, 0, {}, false});
        // The extension is in capitals, and the file must still be read as a REAPER project.
        rppfixture::Write(Path("many.RPP"), rppfixture::ProjectText(tracks));
        RunImport(Path("many.RPP"));
        if (count == 16) {
            EXPECT_EQ(model.trackLayout.busCount, 16);
            EXPECT_EQ(Name(15), "Stem P");
        } else {
            EXPECT_EQ(GetStatusToast().text, "Track list needs 17 busses - the maximum is 16");
            EXPECT_EQ(model.trackLayout.busCount, 3);
        }
    }
    // A file that does not exist gets the same message as one without track names.
    RunImport(Path("none.txt"));
    EXPECT_EQ(GetStatusToast().text, "No track names found in that file");
    EXPECT_EQ(GetStatusToast().seconds, 5.0f);
}

// A sound renamed .txt: the interface only starts the read, a file beyond a
// track list's size is not read at all, and one that is no text is refused;
// each says why and leaves the layout alone.
TEST_F(TrackListImportTest, LargeAndBinaryFilesAreRefusedOffTheInterfaceThread) {
    rppfixture::Write(Path("stems.txt"), "Dialog\tmono\n");
    // Called directly and not through RunImport, so the job stays queued and the two checks below
    // see the state before any reading.
    ImportTrackList(TestProject(), Path("stems.txt"));
    EXPECT_EQ(model.trackLayout.busCount, 3) << "nothing is read before the busy work runs";
    EXPECT_TRUE(GetStatusToast().text.empty());
    BusLayoutFixture::Forget();

    // A list padded with blanks to one byte over the cap.
    const auto writePadded = [&](size_t size) {
        std::string text = "Dialog\tmono\n";
        // Resizing pads with blanks up to the exact byte count, so the list stays valid text and
        // its size is the only thing that changes.
        text.resize(size, ' ');
        std::ofstream(Path("take.txt"), std::ios::binary) << text;
    };
    // The cap is 4 << 20 = 4194304 bytes, and one more byte is refused.
    writePadded((size_t{4} << 20) + 1);
    WavSpec loud;
    loud.channels = 2;
    // Real audio data under a text extension, to show that the content is judged and not only the
    // name.
    ASSERT_TRUE(WriteWav(Path("sound.TXT"), loud));
    const struct {
        const char* file;
        const char* toast;
    } cases[] = {
        {"take.txt", "That file is 4.0 MB - a track list is a session's text export or a list of track names, a few "
                     "kilobytes"},
        {"sound.TXT", "That file is not a text - a track list is a session's text export or a list of track names"},
    };
    for (const auto& c : cases) {
        RunImport(Path(c.file));
        EXPECT_EQ(GetStatusToast().text, c.toast);
        EXPECT_EQ(GetStatusToast().seconds, 5.0f);
        EXPECT_EQ(model.trackLayout.busCount, 3) << c.file;
        EXPECT_EQ(Name(0), "FX A") << c.file;
        // A refused import must not leave an empty step for Undo to take back.
        EXPECT_TRUE(TestProject().history.undoStack.empty()) << c.file;
    }
    // Exactly at the cap the same list is read and imported, so the limit itself is allowed.
    writePadded(size_t{4} << 20);
    RunImport(Path("take.txt"));
    EXPECT_NE(GetStatusToast().text.find("Imported 1 busses"), std::string::npos) << GetStatusToast().text;
}

TEST_F(TrackListImportTest, AnImportWaitsForAnExportOrBuild) {
    rppfixture::Write(Path("stems.txt"), "Dialog\tmono\n");
    // Stands in for an export or build in progress, with no job of its own.
    GetBusyWork().busy.store(true);
    ImportTrackList(TestProject(), Path("stems.txt"));
    EXPECT_EQ(GetStatusToast().text, "Wait for the current export or build to finish");
    // The second request is turned away and not queued, so nothing would run once the current work
    // ends.
    EXPECT_FALSE(GetBusyWork().continuation);
    // The busy state is shared between tests and has to be released again.
    GetBusyWork().busy.store(false);
    EXPECT_EQ(model.trackLayout.busCount, 3);
}

}  // namespace
