// A conform through the program's frames with the real fingerprints,
// matcher and EDL check: a new picture at another frame rate is asked about
// before any matching; a new cut with its EDL beside it, and the current one's
// beside the current picture, is confirmed by the EDLs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MainWindowFixture.h"
#include "PopupButtons.h"
#include "app/PictureRateQuestion.h"
#include "app/CoreServices.h"
#include "conform/PictureConform.h"
#include "conform/PictureUpdate.h"
#include "core/StatusToast.h"
#include "tests/video/FakeVideoTextures.h"
#include "tests/video/VideoTestClips.h"
#include "ui/UIState.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

// The current cut: shots A, B and C (3, 3 and 4 s at 24 fps); the new cut
// leaves out the first second of B.
const char* const kFirstCutEdl =
    "TITLE: CONFIRM CUT 1\r\n"
    "FCM: NON-DROP FRAME\r\n\r\n"
    "001  A        V     C        00:00:00:00 00:00:03:00 01:00:00:00 01:00:03:00\r\n"
    "002  B        V     C        00:00:00:00 00:00:03:00 01:00:03:00 01:00:06:00\r\n"
    "003  C        V     C        00:00:00:00 00:00:04:00 01:00:06:00 01:00:10:00\r\n";
const char* const kSecondCutEdl =
    "TITLE: CONFIRM CUT 2\r\n"
    "FCM: NON-DROP FRAME\r\n\r\n"
    "001  A        V     C        00:00:00:00 00:00:03:00 01:00:00:00 01:00:03:00\r\n"
    "002  B        V     C        00:00:01:00 00:00:03:00 01:00:03:00 01:00:05:00\r\n"
    "003  C        V     C        00:00:00:00 00:00:04:00 01:00:05:00 01:00:09:00\r\n";

// Three shots of scrolling cellular automata: every frame differs clearly
// from its neighbours and each shot from the others, so the match is sure.
// trims holds the frames each shot keeps.
std::vector<std::string> ShotsCut(const char* trims[3]) {
    const char* const kShots[] = {"rule=30:seed=1", "rule=110:seed=2", "rule=150:seed=3"};
    std::vector<std::string> args;
    std::string graph;
    for (int k = 0; k < 3; ++k) {
        args.insert(args.end(), {"-f", "lavfi", "-t", "4", "-i",
                                 std::string("cellauto=size=320x180:rate=24:start_full=1:") + kShots[k]});
        graph += "[" + std::to_string(k) + ":v]trim=" + trims[k] + ",setpts=PTS-STARTPTS[s" + std::to_string(k) + "];";
    }
    graph += "[s0][s1][s2]concat=n=3:v=1[out]";
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[out]"});
    return args;
}

void WriteBeside(const std::string& picture, const char* text) {
    std::ofstream(std::filesystem::path(picture).replace_extension(".edl"), std::ios::binary) << text;
}

class PictureMatchFrameTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        InstallCoreServices(TestProject(), nullptr);
        TestProject().model.events.resize(2);
    }
    void TearDown() override {
        if (!fontsBuilt_) return;
        StopPictureConform();
        StopPictureFingerprintAhead();
        GetPictureUpdate() = PictureUpdate{};
        RemoveCoreServices();
        MainWindowFixture::TearDown();
    }
    static std::string Clip(const char* name, int fps, double seconds) {
        return testclips::Make(name, testclips::Join({testclips::Picture("160x90", fps, seconds), testclips::kH264}));
    }
    // The 24 fps picture at path as the one shown.
    static VideoPlayer& Showing(const std::string& path) {
        VideoPlayer& player = GetVideoPlayer();
        player.loaded = true;
        player.currentPath = path;
        player.fps = 24.0;
        return player;
    }
    // With current up, opens incoming and runs frames until the conform has
    // been collected; false when it never started or never ended.
    static bool ConformFromTo(const std::string& current, const std::string& incoming) {
        VideoPlayer& player = GetVideoPlayer();
        player.loaded = true;
        player.currentPath = current;
        GetUIState().pendingUserVideo = incoming;
        Frame();
        ImVec2 at;
        if (!FindPopupButton(kNewPictureQuestionId, kMatchPictureLabel, &Frame, &at)) return false;
        Click(at);
        Frame();
        PictureConformState& conform = GetPictureConformState();
        if (conform.state.load() != ConformRunning) return false;
        for (int i = 0; i < 60000 && conform.state.load() != ConformFinished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (conform.state.load() != ConformFinished) return false;
        Frame();
        return conform.state.load() == ConformIdle;
    }
};

TEST_F(PictureMatchFrameTest, ANewPictureAtAnotherFrameRateIsAskedAboutBeforeAnyMatching) {
    const std::string current = Clip("match_24.mp4", 24, 3.0), incoming = Clip("match_25.mp4", 25, 3.0);
    ASSERT_FALSE(current.empty() || incoming.empty()) << "ffmpeg could not make the clips";
    VideoPlayer& player = Showing(current);
    UIState& ui = GetUIState();
    auto ask = [&] {
        ui.pendingUserVideo = incoming;
        Frame();
        Frame();
    };
    ask();
    EXPECT_EQ(GetPictureConformState().state.load(), ConformIdle) << "no matching starts";
    ASSERT_EQ(ui.rateQuestionPicture, incoming);
    const std::string text = PictureRateQuestionText(incoming, 25.0, 24.0);
    EXPECT_NE(text.find("runs at 25.000 fps and the current picture at 24.000 fps"), std::string::npos) << text;

    // Keeping the current picture changes nothing.
    ImVec2 at;
    ASSERT_TRUE(FindPopupButton(kPictureRateQuestionId, kKeepCurrentPictureLabel, &Frame, &at));
    Click(at);
    EXPECT_TRUE(ui.rateQuestionPicture.empty());
    EXPECT_TRUE(ui.pendingUserVideo.empty());
    EXPECT_EQ(GetVideoPlayer().currentPath, current);
    EXPECT_FALSE(GetPictureUpdate().pending);

    // Replacing it loads the new picture as a new one, never matched.
    fakevideo::Install();
    ask();
    ASSERT_TRUE(FindPopupButton(kPictureRateQuestionId, kReplacePictureLabel, &Frame, &at));
    Click(at);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(player.loaded && player.currentPath == incoming) && std::chrono::steady_clock::now() < end) {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(player.currentPath, incoming) << GetStatusToast().text;
    EXPECT_EQ(GetPictureConformState().state.load(), ConformIdle);
    EXPECT_FLOAT_EQ(TestProject().model.fps, 25.0f);
    ResetAppStates();  // joins the load thread and drops the picture
    fakevideo::Remove();
}

// Matching takes a while and backs the project up: a second picture of the
// same rate waits for the user's choice, and its cut lists wait with it.
TEST_F(PictureMatchFrameTest, ANewPictureAtTheSameRateIsAskedAboutBeforeAnyMatching) {
    const std::string current = Clip("same_a_24.mp4", 24, 3.0), incoming = Clip("same_b_24.mp4", 24, 2.0);
    ASSERT_FALSE(current.empty() || incoming.empty()) << "ffmpeg could not make the clips";
    VideoPlayer& player = Showing(current);
    UIState& ui = GetUIState();
    const std::string edl = (std::filesystem::path(incoming).parent_path() / "cut.edl").string();
    auto ask = [&] {
        ui.pendingUserVideo = incoming;
        ui.droppedEdlFiles = {edl};
        Frame();
        Frame();
    };
    ask();
    EXPECT_EQ(GetPictureConformState().state.load(), ConformIdle) << "no matching starts";
    ASSERT_EQ(ui.rateQuestionPicture, incoming);
    EXPECT_TRUE(ui.droppedEdlFiles.empty()) << "the cut list waits with the question, unread";
    EXPECT_NE(NewPictureQuestionText(incoming).find("same_b_24.mp4"), std::string::npos);

    ImVec2 at;
    ASSERT_TRUE(FindPopupButton(kNewPictureQuestionId, kKeepCurrentPictureLabel, &Frame, &at));
    Click(at);
    Frame();
    EXPECT_TRUE(ui.rateQuestionPicture.empty());
    EXPECT_EQ(GetPictureConformState().state.load(), ConformIdle);
    EXPECT_EQ(player.currentPath, current);

    ask();
    ASSERT_TRUE(FindPopupButton(kNewPictureQuestionId, kMatchPictureLabel, &Frame, &at));
    Click(at);
    Frame();
    PictureConformState& conform = GetPictureConformState();
    EXPECT_NE(conform.state.load(), ConformIdle) << "the match starts once chosen";
    EXPECT_EQ(conform.newPicturePath, incoming);
    EXPECT_EQ(conform.edlPaths, std::vector<std::string>{edl}) << "with the cut list that came with it";
}

TEST_F(PictureMatchFrameTest, BothEdlsBesideThePicturesConfirmTheMatch) {
    const char* firstCut[3] = {"end_frame=72", "end_frame=72", "end_frame=96"};
    const char* secondCut[3] = {"end_frame=72", "start_frame=24:end_frame=72", "end_frame=96"};
    const std::string current =
        testclips::Make("confirm_cut1.mp4", testclips::Join({ShotsCut(firstCut), testclips::kH264}));
    const std::string incoming =
        testclips::Make("confirm_cut2.mp4", testclips::Join({ShotsCut(secondCut), testclips::kH264}));
    ASSERT_FALSE(current.empty() || incoming.empty()) << "ffmpeg could not make the clips";
    WriteBeside(current, kFirstCutEdl);
    WriteBeside(incoming, kSecondCutEdl);
    ASSERT_TRUE(ConformFromTo(current, incoming));

    // The update waiting for the new picture carries the confirmed match and the
    // note its apply puts in the result toast. The frames the shot checks could
    // not place at the join are pinned by the EDLs.
    const PictureUpdate& update = GetPictureUpdate();
    ASSERT_TRUE(update.pending);
    EXPECT_EQ(update.newPicturePath, incoming);
    EXPECT_EQ(update.edlNote.rfind("confirmed by the EDLs (100% agree; ", 0), 0u) << update.edlNote;
    EXPECT_EQ(update.edlNote.find("disagree"), std::string::npos) << update.edlNote;
    EXPECT_EQ(update.keptEdlText, kSecondCutEdl);
    const PictureConform::MatchResult& match = update.match;
    ASSERT_EQ(match.status, PictureConform::MatchFound) << match.message;
    ASSERT_FALSE(match.regions.empty());
    EXPECT_EQ(match.regions.front().offset, 0);
    EXPECT_EQ(match.regions.back().offset, -24);
    EXPECT_EQ(match.regions.back().newEnd, 216);
    for (const PictureConform::MatchRegion& region : match.regions) {
        EXPECT_EQ(region.kind, PictureConform::RegionMatched) << region.newStart;
        EXPECT_EQ(region.ambiguous, 0) << region.newStart;
        EXPECT_EQ(region.suspect, 0) << region.newStart;
    }
    ASSERT_EQ(match.removed.size(), 1u);
    EXPECT_EQ(match.removed[0].start, 72);
    EXPECT_EQ(match.removed[0].end, 96);
}

}  // namespace
