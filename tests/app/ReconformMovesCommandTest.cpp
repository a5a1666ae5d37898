// A clip of an AAF delivery that came back slid along the timeline, through
// the window: command 53 reads the returned session info, finds the clip's
// audio in the delivered file sample for sample, and restores the print's
// events moved by as much as the clip was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "aaf/AafSessionImport.h"
#include "aaf/AafWriter.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "core/StatusToast.h"
#include "ledger/PrintFinder.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ReconformCommandFixture.h"
#include "tests/conform/reconform/MovesFixtures.h"
#include "tests/conform/reconform/ReconformFixtures.h"
#include "tests/common/TestProject.h"

namespace {

constexpr int64_t kSessionOrigin = int64_t{3600} * movesfixture::kRate;  // 01:00:00:00

using ReconformMovesCommandTest = ReconformCommandFixture;

// The session export of one mono clip of essence at start seconds into a
// session starting at 01:00:00:00, as the AAF export writes it.
void WriteDeliveredSession(const std::string& aafPath, const std::string& essencePath, int64_t start,
                           int64_t length) {
    EssenceTable table;
    EssenceRow row;
    row.path = essencePath;
    row.name = FileNameFromPath(essencePath);
    row.start = kSessionOrigin + start;
    row.length = row.fileLength = length;
    row.groupKey = 1;
    table.push_back(row);
    EssenceGroups groups;
    ASSERT_TRUE(WriteAAFComposition(aafPath, table, groups, {"FX"}, {}, movesfixture::kRate, 25.0f, 3600.0f, false));
}

TEST_F(ReconformMovesCommandTest, AnAafDeliveredClipSlidByOneSecondBringsItsEventBackOneSecondLaterFoundByItsAudio) {
    using namespace reconformfixture;
    constexpr int kRate = movesfixture::kRate;
    const PrintIdentity print = Identity(0x44);
    const std::string cut = "Reel 1 " + print.printToken;

    // The delivery: an AAF beside its essence, the clip at 10 s on the
    // project timeline carrying an event at 12 s.
    const std::string folder = root_ + "/Delivered/Reel 1";
    std::filesystem::create_directories(folder + "/Audio Files");
    const std::string essence = folder + "/Audio Files/" + cut + ".wav";
    const std::string aaf = folder + "/Reel 1.aaf";
    const int64_t length = 4 * int64_t{kRate};
    movesfixture::WriteMono(essence, movesfixture::Noise(size_t(length), 7));
    WriteDeliveredSession(aaf, essence, 10 * int64_t{kRate}, length);
    Carried carried;
    carried.events = {EventAt(12.0f)};
    carried.layers = {LayerAt(0, "/sfx/door.wav", 12.0f)};
    DeliveredFileInfo info;
    info.operation = kExportAafOperation;
    info.outputPath = aaf;
    info.outputName = "Reel 1";
    info.t0 = 0.0f;
    info.events = &carried.events;
    info.results = &carried.layers;
    info.deliveredClips = {{cut, {0}}};
    ASSERT_FALSE(RecordPrint(print, info).empty());

    // The original delivery is read through the clip sources of the AAF.
    AafImportSession readBack;
    ImportAafSession(aaf, root_ + "/Original", readBack);
    ASSERT_EQ(readBack.clips.size(), 1u);
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::equivalent(readBack.clips[0].mediaPath, essence, ec)) << readBack.clips[0].mediaPath;

    // Returned: the same clip, named as delivered, one second later.
    const std::string path = root_ + "/Reel 1 returned.txt";
    WriteFile(path, ptfixture::ReturnedSessionInfo({{"FX 1", cut, "01:00:11:00", "01:00:15:00", "00:00:04:00"}}));
    GetOpenFileDialogHook() = [&](const std::string&, const std::string&) { return path; };
    ProjectModel& model = TestProject().model;
    model.totalDuration = 30.0f;

    testing::internal::CaptureStdout();
    Frame();
    DispatchCommand(TestProject(), Command::ImportSession);
    Frame();
    const bool started = GetBusyWork().busy.load();
    FramesUntilIdle();
    // The apply's status line, before the builds it asks for post their own notes.
    std::string toast;
    for (int frame = 0; frame < 4 && toast.rfind("AAF:", 0) != 0; ++frame) {
        BusyFrames(1);
        toast = GetStatusToast().text;
    }
    FramesUntilIdle();  // the builds and the audio update the apply asked for
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    EXPECT_EQ(toast.rfind("AAF: 1 event(s) restored, Undo reverses", 0), 0u) << toast;

    ASSERT_EQ(model.events.size(), 1u) << toast << "\n" << log;
    EXPECT_FLOAT_EQ(model.events[0].time, 13.0f) << "1 s later than the print had it";
    EXPECT_EQ(model.events[0].pinnedFiles, std::vector<std::string>{"/sfx/door.wav"});
    EXPECT_NE(log.find("[Reconform]   " + cut + " on \"FX 1\": audio matched exactly, moved +1.00000 s, "
                                              "carries 1 layer(s)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Reconform] moves: 1 matched exactly, 0 located by correlation (processed), 0 from clip edges"),
              std::string::npos)
        << log;
}

}  // namespace
