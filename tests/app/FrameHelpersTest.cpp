/*
 * Checks helpers the frame code calls: the output latency, the zoom that fits a view around
 * events, the date text of recent files, the ASIO settings call and the hook that mixes a
 * picture's sound. There is no fixture, so tests that write to process-wide objects such as the
 * preferences, the UI state, the driver hooks or the video player reset them in their own last
 * lines. The zoom is tested first as a pure calculation from a table, then through the overload
 * that writes the result to the timeline view. The sound test depends on order: open the picture,
 * set its start, start the audio, collect it, then call the hook.
 */
#include "app/FrameHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "ui/AppState.h"
#include "core/SyncEvent.h"
#include "engine/AudioOutput.h"
#include "project/Prefs.h"
#include "ui/UIState.h"
#include "tests/video/VideoTestClips.h"
#include "video/ReferenceAudio.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

SyncEvent EventAt(float time, float duration, float syncOffset = 0.0f) {
    SyncEvent e;
    e.time = time;
    e.duration = duration;
    e.syncOffset = syncOffset;
    return e;
}

struct FocusCase {
    const char* name;
    std::vector<SyncEvent> events;
    std::set<int32_t> selected;
    float projectLength;
    float start, span;
};

}  // namespace

TEST(OutputLatencyTest, SyncPreferencePlusDeviceLatencyAtTheStreamRate) {
    AudioOutput out;
    out.latencyFrames = 480;
    out.streamRate = 48000;
    SetAudioOutput(&out);
    GetPreferences().avSyncOffsetMs = 20.0f;
    // The 20 ms preference plus 480 frames at 48000 Hz, which is 10 ms. A rate of 0 gives the same
    // sum, as if the stream ran at 48000. At 96000 the device part halves to 5 ms, and a negative
    // frame count adds nothing.
    EXPECT_NEAR(OutputLatencySeconds(), 0.03, 1e-9);
    out.streamRate = 0;
    EXPECT_NEAR(OutputLatencySeconds(), 0.03, 1e-9);
    out.streamRate = 96000;
    EXPECT_NEAR(OutputLatencySeconds(), 0.025, 1e-9);
    out.latencyFrames = -5;
    EXPECT_NEAR(OutputLatencySeconds(), 0.02, 1e-9);
    // The output is a local object, so its pointer has to be withdrawn before the test returns.
    SetAudioOutput(nullptr);
    EXPECT_NEAR(OutputLatencySeconds(), 0.02, 1e-9);
    GetPreferences() = Preferences{};
}

TEST(AudioFocusZoomTest, FitsTheEventsWithAMargin) {
    // The expected numbers fit a margin on both sides of 0.15 s, or 8% of the covered length if
    // that is more, and a least span of 0.5 s. An event from 10 to 10.1 starts the view at 9.85,
    // and its 0.4 s grow to 0.5. Events from 10 to 25 get 1.2 s, hence 8.8 and 17.4. For 59.9 to
    // 60 a start of 59.75 would run past the end, so it moves back to 59.5. Index 7 in the
    // selection matches no event and is ignored.
    const FocusCase cases[] = {
        {"short event keeps the least span", {EventAt(10.0f, 0.1f)}, {}, 60.0f, 9.85f, 0.5f},
        {"event at the start", {EventAt(0.0f, 1.0f)}, {}, 60.0f, 0.0f, 1.3f},
        {"project shorter than the least span", {EventAt(0.0f, 0.1f)}, {}, 0.3f, 0.0f, 0.3f},
        {"long span gets a proportional margin", {EventAt(10.0f, 5.0f), EventAt(20.0f, 5.0f)}, {}, 60.0f, 8.8f,
         17.4f},
        {"sync offset moves the event earlier", {EventAt(10.0f, 0.1f, 2.0f)}, {}, 60.0f, 7.85f, 0.5f},
        {"only the selection counts", {EventAt(10.0f, 0.1f), EventAt(40.0f, 0.1f)}, {1, 7}, 60.0f, 39.85f, 0.5f},
        {"view never runs past the end", {EventAt(59.9f, 0.1f)}, {}, 60.0f, 59.5f, 0.5f},
    };
    for (const FocusCase& c : cases) {
        float start = -1.0f, span = -1.0f;
        EXPECT_TRUE(AudioFocusZoom(c.events, c.selected, c.projectLength, &start, &span)) << c.name;
        EXPECT_NEAR(start, c.start, 1e-4) << c.name;
        EXPECT_NEAR(span, c.span, 1e-4) << c.name;
    }
}

TEST(AudioFocusZoomTest, NothingToCoverLeavesTheViewAlone) {
    float start = 3.0f, span = 4.0f;
    EXPECT_FALSE(AudioFocusZoom({}, {}, 60.0f, &start, &span));
    EXPECT_FALSE(AudioFocusZoom({EventAt(5.0f, 0.0f)}, {}, 60.0f, &start, &span));
    // A selection that matches no event does not fall back to all events.
    EXPECT_FALSE(AudioFocusZoom({EventAt(5.0f, 1.0f)}, {3}, 60.0f, &start, &span));
    EXPECT_EQ(start, 3.0f);
    EXPECT_EQ(span, 4.0f);
}

TEST(AudioFocusZoomTest, SetsTheTimelineView) {
    ProjectModel& model = TestProject().model;
    model.events = {EventAt(10.0f, 0.1f)};
    model.totalDuration = 60.0f;
    UIState& ui = GetUIState();
    ui.selectedEvents.clear();
    EXPECT_TRUE(AudioFocusZoom(TestProject()));
    EXPECT_NEAR(ui.viewStart, 9.85f, 1e-4);
    EXPECT_NEAR(ui.viewEnd, 10.35f, 1e-4);
    model.events.clear();
    ui.viewStart = 0.0f;
    ui.viewEnd = 30.0f;
}

TEST(RecentFileDateTextTest, DateOfTheLastWriteKeptForTheProcess) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaloom_recent_date";
    std::filesystem::create_directories(dir);
    const std::string present = (dir / "present.qxproj").string();
    const std::string gone = (dir / "gone.qxproj").string();
    std::ofstream(present) << "{}";
    std::filesystem::remove(gone);
    EXPECT_TRUE(std::regex_match(RecentFileDateText(present),
                                 std::regex("[A-Z][a-z]{2} [0-9]{2}, [0-9]{4}  [0-9]{2}:[0-9]{2}")))
        << RecentFileDateText(present);
    EXPECT_EQ(RecentFileDateText(gone), "");
    // The empty text is kept as well: creating the file after the first query changes nothing
    // until the entry is forgotten.
    std::ofstream(gone) << "{}";
    EXPECT_EQ(RecentFileDateText(gone), "");
    std::filesystem::remove(present);
    EXPECT_FALSE(RecentFileDateText(present).empty());

    // A save in this window makes the launcher show the new date, not the first one read.
    std::ofstream(present) << "{}";
    // The text goes down to minutes, so two writes within one minute would read alike. Moving the
    // time back 400 days makes the old and the new text differ.
    std::filesystem::last_write_time(present, std::filesystem::last_write_time(present) - std::chrono::hours(24 * 400));
    ForgetRecentFileDate(present);
    const std::string old = RecentFileDateText(present);
    std::ofstream(present) << "{ }";
    EXPECT_EQ(RecentFileDateText(present), old) << "kept while nothing says otherwise";
    ForgetRecentFileDate(present);
    EXPECT_NE(RecentFileDateText(present), old);
    std::filesystem::remove_all(dir);
}

TEST(CallAsioControlPanelTest, StoresWhetherTheDriverShowedItsSettings) {
    AudioDriverHooks& hooks = GetAudioDriverHooks();
    const auto saved = hooks.OpenAsioControlPanel;
    // Starts as true, so the false expected below must have been written by the call.
    bool opened = true;
    hooks.OpenAsioControlPanel = nullptr;
    CallAsioControlPanel(&opened);
    EXPECT_FALSE(opened);
    hooks.OpenAsioControlPanel = [] { return true; };
    CallAsioControlPanel(&opened);
    EXPECT_TRUE(opened);
    hooks.OpenAsioControlPanel = saved;
}

// The engine's hook mixes the opened picture's soundtrack at the picture's own
// time: engine time 3 s with the picture starting at 2 s plays its second 1.
TEST(ReferenceAudioHookTest, MixesThePictureSoundAtThePicturesOwnTime) {
    namespace fs = std::filesystem;
    const fs::path cache = fs::temp_directory_path() / ("tl_hook_cache_" + std::to_string(::getpid()));
    // A later setenv may invalidate the pointer getenv returned, so the value is copied first.
    // After that the pointer serves just as a flag for whether the variable was set.
    const char* local = std::getenv("LOCALAPPDATA");
    const std::string savedLocal = local ? local : "";
    setenv("LOCALAPPDATA", cache.c_str(), 1);
    VideoPlayer& player = GetVideoPlayer();
    ASSERT_TRUE(testclips::Open(player, testclips::HdWithPcm()));
    SetPictureStart(player, 2.0f);
    player.StartReferenceAudio();
    bool collected = false;
    for (int i = 0; i < 4000 && !collected; ++i) {
        collected = player.CollectReferenceAudio(nullptr);
        if (!collected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(collected);
    SetReferenceAudioGain(1.0f);
    const std::vector<int16_t>& samples = player.playback->collected->samples;
    float left[64] = {}, right[64] = {};
    ReferenceAudioHook(left, right, 64, 3.0, 48000);
    int sounding = 0;
    for (int i = 0; i < 64; ++i) {
        // Engine time 3 less the picture's start at 2 is second 1, or sample frame 48000. Samples
        // are interleaved with left first, so i = 0 compares with indices 96000 and 96001, divided
        // by 32768 to give floats.
        EXPECT_FLOAT_EQ(left[i], samples[static_cast<size_t>(48000 + i) * 2] / 32768.0f) << i;
        EXPECT_FLOAT_EQ(right[i], samples[static_cast<size_t>(48000 + i) * 2 + 1] / 32768.0f) << i;
        sounding += left[i] != 0.0f;
    }
    // A silent soundtrack would also match sample for sample, so more than half of the block must
    // be non-zero.
    EXPECT_GT(sounding, 32) << "the sine is heard";
    player = VideoPlayer{};
    PublishReferenceAudio(nullptr);
    if (local)
        setenv("LOCALAPPDATA", savedLocal.c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");
    fs::remove_all(cache);
}
