// The transport clock over a test engine (no device; the voices marked
// ready by hand) and a real 8 s picture on its decode thread, in headless
// toolkit frames.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "ui/AppState.h"
#include "app/TransportClock.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "app/FrameHelpers.h"
#include "project/Prefs.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/video/VideoTestClips.h"
#include "ui/UIState.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

// The same 40 ms appears twice, as the preference in kAvSyncMs and as seconds in kLatency, so a
// change to one needs the other. kFrame is the toolkit's frame, 1/30 s, and not the picture's,
// which is 1/25 s.
constexpr int kRate = 48000;
constexpr float kAvSyncMs = 40.0f;
constexpr double kLatency = 0.040;
constexpr float kFrame = 1.0f / 30.0f;

// Reads the decoder's request counter under the mutex that guards it. Two readings that differ
// mean a seek was requested between them, even if no new frame has been shown yet.
uint32_t GenerationOf(VideoPlayer& video) {
    VideoDecodeState& s = video.playback->decode;
    std::lock_guard<std::mutex> lock(s.requestMutex);
    return s.generation;
}

// The members are references to process-wide state, so whatever a test changes outlives it unless
// SetUp or TearDown puts it back.
class TransportClockTest : public ::testing::Test {
protected:
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    AudioMixerState& mixer = TestProject().mixer;
    VideoPlayer& video = GetVideoPlayer();

    void SetUp() override {
        ResetAppStates();
        // The interface clock now stands still except where Frame adds its dt, so times taken from
        // it can be compared exactly. The picture keeps running on the steady clock, which is why
        // picture checks need tolerances.
        UseFakeClock(100.0);
        headless::CreateContext();
        headless::MouseAway();
        ImGui::GetIO().DeltaTime = kFrame;
        model.events.clear();
        model.blocks.clear();
        model.scenes.clear();
        // The project is 2 s longer than the picture, so a playhead can be past the picture's end
        // and still inside the project.
        model.totalDuration = 10.0f;
        model.fps = 25.0f;
        mixer.sampleRate = kRate;
        mixer.voicesReady.store(true);
        mixer.playing.store(false);
        mixer.playPosition.store(0);
        GetPreferences().avSyncOffsetMs = kAvSyncMs;
        const std::string clip = testclips::Make(
            "eight.mp4", testclips::Join({testclips::Picture("160x90", 25, 8.0), testclips::kH264, {"-g", "25"}}));
        // A fatal failure here keeps the test body from running, so no test goes on without its
        // picture. TearDown still runs.
        ASSERT_TRUE(testclips::Open(video, clip));
        ASSERT_DOUBLE_EQ(video.duration, 8.0);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        mixer.voicesReady.store(false);
        mixer.playing.store(false);
        GetPreferences().avSyncOffsetMs = 0.0f;
        video = VideoPlayer{};
        model.events.clear();
        model.blocks.clear();
        model.scenes.clear();
        ResetAppStates();
        SetInterfaceClock(nullptr);
    }

    // One toolkit frame around the transport's per-frame steps.
    // dt may be 0 for the transport; the toolkit needs time to pass.
    void Frame(float dt = kFrame) {
        // With dt 0 the toolkit gets 0.0001 s, while the fake clock and the transport get exactly
        // 0.
        ImGui::GetIO().DeltaTime = std::max(dt, 1e-4f);
        g_fakeNow += dt;
        ImGui::NewFrame();
        // Both steps run between NewFrame and Render, so they work with the input the toolkit took
        // in for this frame.
        StepBedSweep(TestProject());
        StepTransportClock(TestProject(), dt);
        ImGui::Render();
    }

    // The decode thread publishes a sought frame a little later.
    bool PictureShows(double position) {
        // Polls up to 2000 times with at least 2 ms between, so it gives the decode thread 4 s or
        // more before failing. The result of CurrentTime is dropped: the call is there so the
        // player can bring its position up to date before it is compared.
        for (int i = 0; i < 2000; ++i) {
            video.CurrentTime();
            if (std::fabs(video.position - position) < 1e-6) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Converts seconds to samples and truncates: 3.5 s becomes 168000. Nothing plays in these
    // tests, so the position stays put until a test or a transport step writes it again.
    void EngineAt(double seconds) { mixer.playPosition.store(static_cast<int64_t>(seconds * kRate)); }

    // Adds a Bed from 1 s to 5 s with one layer; the pinned and layer lists run in parallel and
    // get one entry each. It returns an index because a later append may move the events and leave
    // a reference dangling.
    int AddBed(const std::string& file) {
        SyncEvent& e = model.events.emplace_back();
        e.shape = ShapeBed;
        e.time = 1.0f;
        e.duration = 4.0f;
        e.pinnedFiles = {file};
        e.pinnedFileIds = {""};
        e.bedLayerLoop = {true};
        e.bedLayerWeight = {-1.0f};
        return static_cast<int>(model.events.size()) - 1;
    }
    void AddSpots(int count) {
        for (int i = 0; i < count; ++i) model.events.emplace_back().time = static_cast<float>(i) * 0.05f;
    }
    bool HasLayer(int event, const std::string& file) const {
        return std::any_of(model.blocks.begin(), model.blocks.end(),
                           [&](const ResultBlock& b) { return b.eventIdx == event && b.filepath == file; });
    }
    // Frames until the Bed has a layer for file; -1 when none came within limit.
    int FramesUntilLayer(int event, const std::string& file, int limit) {
        // Counts from 1, so a layer made by the very first frame gives 1.
        for (int n = 1; n <= limit; ++n) {
            Frame();
            if (HasLayer(event, file)) return n;
        }
        return -1;
    }
};

TEST_F(TransportClockTest, SpacePlaysAndThePlayheadTrailsTheEngineByTheLatency) {
    ui.playheadTime = 2.0f;
    TogglePlayback(TestProject());
    EXPECT_TRUE(ui.playing);
    EXPECT_TRUE(mixer.playing.load());
    // No latency is taken off here: the engine gets 96000 samples for 2 s, and only the playhead
    // and picture trail it.
    EXPECT_EQ(mixer.playPosition.load(), 2 * kRate) << "the engine starts at the playhead";
    EXPECT_TRUE(video.playing);
    // The picture's clock is the steady clock, already running.
    EXPECT_NEAR(video.CurrentTime(), 2.0 - kLatency, 0.01) << "the picture starts where the sound is heard";

    EngineAt(3.5);
    Frame();
    EXPECT_NEAR(ui.playheadTime, 3.5 - kLatency, 1e-5);
    // 0.01 s less the 0.04 s latency would be -0.03 s, which must clamp to 0.
    EngineAt(0.01);
    Frame();
    EXPECT_EQ(ui.playheadTime, 0.0f) << "never below 0";

    TogglePlayback(TestProject());
    EXPECT_FALSE(ui.playing);
    EXPECT_FALSE(mixer.playing.load());
    EXPECT_FALSE(video.playing);
}

TEST_F(TransportClockTest, WhileStoppedTheEngineFollowsThePlayhead) {
    // While stopped, position flows the other way, from playhead to engine and without latency.
    // 4.25 s is exact in a float and gives 204000 samples, so equality can be tested.
    ui.playheadTime = 4.25f;
    Frame();
    EXPECT_EQ(mixer.playPosition.load(), static_cast<int64_t>(4.25 * kRate));
    EXPECT_FLOAT_EQ(ui.playheadTime, 4.25f);
}

TEST_F(TransportClockTest, PlayingPastTheEndRewindsPlayheadEngineAndPicture) {
    ui.playheadTime = 9.9f;
    TogglePlayback(TestProject());
    // Set by hand after the toggle, so the picture is known to be running when the end is reached:
    // 7.9 s into a picture that starts at 2 s matches the playhead's 9.9 s.
    video.startTime = 2.0f;  // the picture runs to 10 s, the project's end
    video.position = 7.9;
    video.playing = true;
    // Less the latency this is 10.16 s, past the project's 10 s.
    EngineAt(10.2);
    Frame();
    EXPECT_EQ(ui.playheadTime, 0.0f);
    EXPECT_FALSE(ui.playing);
    EXPECT_FALSE(mixer.playing.load());
    EXPECT_EQ(mixer.playPosition.load(), 0);
    EXPECT_FALSE(video.playing);
    EXPECT_TRUE(PictureShows(0.0)) << "sought to 0, clamped into the picture";
}

TEST_F(TransportClockTest, WithoutReadyVoicesThePlayheadAdvancesByTheFrameTime) {
    mixer.voicesReady.store(false);
    ui.playheadTime = 1.0f;
    TogglePlayback(TestProject());
    EXPECT_FALSE(mixer.playing.load()) << "the engine is left alone";
    // A decoy: if the engine still led, the playhead would jump to 4.96 s instead of moving to
    // 1.25 s.
    EngineAt(5.0);
    Frame(0.25f);
    EXPECT_FLOAT_EQ(ui.playheadTime, 1.25f);
    Frame(0.25f);
    EXPECT_FLOAT_EQ(ui.playheadTime, 1.5f);
    EXPECT_TRUE(video.playing) << "the picture still follows";
}

TEST_F(TransportClockTest, WithoutAnOpenOutputTheTransportRunsFreeAndThePicturePlays) {
    // The global holder keeps a pointer to this local, so it must be cleared before the test
    // returns.
    AudioOutput none;  // the holder is there, its stream never opened
    SetAudioOutput(&none);
    ui.playheadTime = 1.0f;
    TogglePlayback(TestProject());
    EXPECT_TRUE(ui.playing);
    Frame(0.25f);
    EXPECT_FLOAT_EQ(ui.playheadTime, 1.25f) << "nothing pulls the engine: the frame time moves the playhead";
    EXPECT_EQ(mixer.playPosition.load(), static_cast<int64_t>(1.25 * kRate)) << "the engine waits at the playhead";
    Frame(0.25f);
    EXPECT_FLOAT_EQ(ui.playheadTime, 1.5f);
    EXPECT_TRUE(video.playing);
    SetAudioOutput(nullptr);
    EngineAt(4.0);
    Frame();
    EXPECT_NEAR(ui.playheadTime, 4.0 - kLatency, 1e-5) << "with an output again the engine leads";
}

// The picture is re-sought while playing only when it drifts: by more than a
// frame (25 fps) and the device buffer (10 ms) from the engine's playhead, by
// more than 0.25 s from a transport running free; never in its last 0.3 s.
// The picture runs on real time, so each case is one whose drift only moves
// away from the limit while the frame draws; a re-seek shows in the
// decoder's generation.
TEST_F(TransportClockTest, ThePictureIsReSoughtOnlyWhenItDrifts) {
    AudioOutput* previous = GetAudioOutput();
    AudioOutput output;
    output.streamOpen = true;
    output.streamRate = kRate;
    // 480 samples at 48000 per second make the 10 ms buffer. With the 40 ms picture frame, the
    // limit while the engine leads is 50 ms.
    output.bufferFrames = kRate / 100;
    SetAudioOutput(&output);
    struct Case {
        // The fourth case is 0.4 s off but only 0.25 s from the picture's end, so it must not
        // seek. The free-running cases sit on both sides of 0.25 s: 0.2 s off is left alone, 0.3 s
        // and 0.5 s are sought.
        bool engine;     // the engine's position drives the playhead
        float playhead;
        float picture;   // where the picture clock reads
        bool reseek;
    } cases[] = {
        {true, 3.0f, 3.0f - 0.04f, false},  {true, 3.0f, 3.0f + 0.16f, true}, {true, 3.0f, 3.0f - 0.1f, true},
        {true, 7.75f, 7.75f - 0.4f, false}, {false, 3.0f, 3.0f - 0.2f, false}, {false, 3.0f, 3.0f + 0.3f, true},
        {false, 3.0f, 3.0f - 0.5f, true},
    };
    for (const Case& c : cases) {
        mixer.voicesReady.store(c.engine);
        mixer.playing.store(c.engine);
        // Adding the latency cancels what the transport subtracts, so the playhead lands on the
        // case's value and the drift is just the offset in the table.
        EngineAt(c.playhead + OutputLatencySeconds());
        ui.playheadTime = c.playhead;
        ui.playing = true;
        video.Seek(c.picture);
        video.Play();
        // Must be read after Seek, which is itself a request; otherwise each case would look like
        // a re-seek.
        const uint32_t before = GenerationOf(video);
        const auto start = std::chrono::steady_clock::now();
        // A dt of 0 keeps a free-running playhead where the case put it.
        Frame(0.0f);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(GenerationOf(video) != before, c.reseek) << c.playhead << " " << c.picture;
        EXPECT_NEAR(video.CurrentTime(), c.reseek ? c.playhead : c.picture, 0.05 + elapsed)
            << c.playhead << " " << c.picture;
    }
    // Put back before the local output goes out of scope. The steps below run free, with the
    // voices not ready.
    SetAudioOutput(previous);
    mixer.voicesReady.store(false);
    mixer.playing.store(false);
    // Leaving the picture pauses it; coming back seeks and plays it.
    ui.playheadTime = 7.99f;
    // Moves the playhead to 8.04 s, past the picture's 8 s.
    Frame(0.05f);
    EXPECT_FALSE(video.playing);
    // The next frame takes the playhead to 8.54 s, 0.04 s into the moved picture. CurrentTime is
    // expected to give 8.54, so it reads on the project's timeline, not the file's.
    video.startTime = 8.5f;
    Frame(0.5f);
    EXPECT_TRUE(video.playing);
    EXPECT_NEAR(video.CurrentTime(), 8.54, 0.01);
}

// Playing, the picture's clock keeps within a frame of the playhead the
// engine's position gives, also when the sound starts later than the picture
// (an output that takes four frames to start): after the first frame the
// picture shows what is heard.
TEST_F(TransportClockTest, PlayingKeepsThePictureWithinAFrameOfThePlayhead) {
    for (double late : {0.0, 4.0 / 25.0}) {
        ui.playing = false;
        ui.playheadTime = 1.0f;
        EngineAt(1.0);
        TogglePlayback(TestProject());
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Holds the engine at 1 s until the delay has passed, then lets it follow real time.
            // With a delay of 0.16 s, an elapsed 0.20 s puts it at 1.04 s.
            EngineAt(1.0 + std::max(0.0, elapsed - late));
            Frame();
            if (i == 0) continue;  // the frame the lag shows first
            // The picture's clock runs on while the frame draws: a loaded
            // machine may take longer than a frame for it, which is no drift.
            const double drawn = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_NEAR(video.CurrentTime(), ui.playheadTime, 1.0 / 25.0 + (drawn - elapsed)) << late << " " << i;
        }
        EXPECT_TRUE(video.playing);
        TogglePlayback(TestProject());
    }
}

TEST_F(TransportClockTest, MovingTheStoppedPlayheadMarksAScrub) {
    // Gives the transport a resting playhead to compare with; a negative scrubStart means no
    // scrub.
    Frame();
    EXPECT_LT(ui.scrubStart, 0.0);
    ui.playheadTime = 3.0f;
    Frame();
    // Read after Frame, which moves the clock before its steps run, so this is the time those
    // steps saw.
    const double start = g_fakeNow;
    EXPECT_EQ(ui.scrubStart, start);
    Frame();
    EXPECT_EQ(ui.scrubStart, start) << "a still playhead starts no scrub";
    ui.playing = true;
    Frame();
    EXPECT_EQ(ui.scrubStart, start) << "playback is no scrub";
}

// The engine's event audio is prepared again when anything it was prepared
// from changes, and every quarter second anyway.
TEST_F(TransportClockTest, EventAudioIsPreparedAgainOnChange) {
    model.events.resize(2);
    const struct {
        const char* change;
        std::function<void()> apply;
        bool prepared;
    } cases[] = {
        {"nothing", [] {}, false},
        {"edit counter", [this] { mixer.editCounter.fetch_add(1); }, true},
        {"event list moved", [this] { model.events.reserve(model.events.capacity() + 8); }, true},
        {"event count", [this] { model.events.emplace_back(); }, true},
        {"voice count", [this] { mixer.voiceCount.fetch_add(1); }, true},
        {"voice list", [this] { mixer.voiceSerial.fetch_add(1); }, true},
        {"layer generation", [this] { ++model.layerGeneration; }, true},
        {"a quarter second", [this] { Frame(0.26f); }, true},
    };
    Frame();
    float cut = 100.0f;
    for (const auto& c : cases) {
        Frame();
        // The cut is written straight to the event and bumps no counter, so it reaches the mixer
        // only if the case's change causes a new preparation. Each turn uses a new value, 101, 102
        // and so on, so an old result cannot pass. Indexing afresh matters because earlier cases
        // may have moved the events.
        model.events[0].eqLowCut = ++cut;
        c.apply();
        Frame();
        ASSERT_FALSE(mixer.eventEqualisers.empty());
        EXPECT_EQ(mixer.eventEqualisers[0].lowCut == cut, c.prepared) << c.change;
    }
}

TEST_F(TransportClockTest, ARelinkedBedIsSyncedAgainWithinTwoSeconds) {
    // Makes 100 events with the Bed at index 40, too many for one idle frame to visit.
    AddSpots(40);
    const int bed = AddBed("/lib/rain a.wav");
    AddSpots(59);
    ui.interfaceActive = true;
    Frame();
    ASSERT_TRUE(HasLayer(bed, "/lib/rain a.wav")) << "an active interface visits every event";
    ui.interfaceActive = false;
    // 70 frames are about 2.3 s, longer than a full idle round, so the sweep has settled before
    // the edit counter is read.
    for (int i = 0; i < 70; ++i) Frame();

    const int32_t edits = mixer.editCounter.load();
    model.events[bed].pinnedFiles[0] = "/lib/rain b.wav";
    // That two frames miss the Bed depends on where the sweep stands by now, so changing the event
    // or frame counts above can upset the next check.
    Frame();
    Frame();
    EXPECT_FALSE(HasLayer(bed, "/lib/rain b.wav")) << "an idle frame visits only its share";
    const int frames = FramesUntilLayer(bed, "/lib/rain b.wav", 70);
    ASSERT_GT(frames, 0);
    // Adds the two frames already spent since the relink; 60 frames at 1/30 s are the 2 s allowed.
    // The small margin absorbs float rounding.
    EXPECT_LE((frames + 2) * kFrame, 2.0f + 1e-3f);
    EXPECT_FALSE(HasLayer(bed, "/lib/rain a.wav"));
    EXPECT_GT(mixer.editCounter.load(), edits);
    EXPECT_EQ(ui.changedBeds, std::vector<int32_t>{bed});
    EXPECT_TRUE(ui.interfaceActive) << "a re-synced Bed counts as activity";
}

TEST_F(TransportClockTest, DraggingWithTheMouseSuspendsTheSweep) {
    // With a single event, one idle frame is enough to reach it, so the frame after the mouse is
    // released must sync it at once.
    const int bed = AddBed("/lib/wind a.wav");
    Frame();
    ASSERT_TRUE(HasLayer(bed, "/lib/wind a.wav"));
    model.events[bed].pinnedFiles[0] = "/lib/wind b.wav";
    headless::MouseAt(ImVec2(400, 300), true);
    // 90 frames are 3 s, beyond the 2 s an idle sweep may take, so only the held button can
    // explain the missing layer.
    for (int i = 0; i < 90; ++i) Frame();
    EXPECT_FALSE(HasLayer(bed, "/lib/wind b.wav"));
    headless::MouseAway();
    Frame();
    EXPECT_TRUE(HasLayer(bed, "/lib/wind b.wav"));
}

TEST_F(TransportClockTest, ScenesLeadTheirLinkedEventsWhileTheInterfaceIsActive) {
    SceneMarker& scene = model.scenes.emplace_back();
    scene.inTime = 2.0f;
    scene.outTime = 5.0f;
    // This reference is good only until the next append, which may move the events; the checks
    // below use indices.
    SyncEvent& linked = model.events.emplace_back();
    linked.sceneLink = 0;
    linked.syncOffset = 0.5f;
    model.events.emplace_back().sceneLink = 3;
    Frame();
    EXPECT_EQ(model.events[0].time, 0.0f) << "an idle interface leaves them";
    ui.interfaceActive = true;
    Frame();
    // The event takes the scene's in time, loses its 0.5 s offset and lasts from 2 s to 5 s.
    EXPECT_EQ(model.events[0].time, 2.0f);
    EXPECT_EQ(model.events[0].syncOffset, 0.0f);
    EXPECT_EQ(model.events[0].duration, 3.0f);
    EXPECT_EQ(model.events[1].sceneLink, -1) << "a link past the last scene is dropped";
}

TEST_F(TransportClockTest, MovingThePlayheadOutOfTheSelectedSceneDeselectsIt) {
    SceneMarker& scene = model.scenes.emplace_back();
    scene.inTime = 2.0f;
    scene.outTime = 4.0f;
    struct Case {
        float playhead;
        bool kept;
    } cases[] = {{1.99f, true}, {4.019f, true}, {1.97f, false}, {4.03f, false}};
    for (const Case& c : cases) {
        ui.selectedScene = 0;
        // Starts each case from inside the scene, so the next frame sees a move out of it.
        ui.playheadTime = 3.0f;
        Frame();
        ui.playheadTime = c.playhead;
        Frame();
        EXPECT_EQ(ui.selectedScene, c.kept ? 0 : -1) << c.playhead;
    }
    ui.selectedScene = 0;
    ui.playing = true;
    ui.playheadTime = 6.0f;
    Frame();
    EXPECT_EQ(ui.selectedScene, 0) << "playback keeps the scene";
}

TEST_F(TransportClockTest, ALayersSoloPlaybackStopsPastItsEnd) {
    ResultBlock& block = model.blocks.emplace_back();
    block.startTime = 1.0f;
    block.duration = 1.0f;
    ui.soloBlock = 0;
    ui.playheadTime = 2.0f;
    TogglePlayback(TestProject());
    // The layer ends at 2 s, and playback may run slightly over: 2.09 s still plays, 2.12 s stops.
    // Adding the latency makes the playhead land on those values.
    EngineAt(2.09 + kLatency);
    Frame();
    EXPECT_TRUE(ui.playing);
    EngineAt(2.12 + kLatency);
    Frame();
    EXPECT_FALSE(ui.playing);
    EXPECT_FALSE(mixer.playing.load());
    // The solo is checked after one more frame, which begins with the transport already stopped.
    Frame();
    EXPECT_EQ(ui.soloBlock, -1) << "a stopped transport ends the solo";
}

}  // namespace
