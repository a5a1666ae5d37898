/*
 * Checks the audio diagnostics log, which an environment variable switches on. The fixture works
 * in the user folder set up by UserFolderEnv, and a clock value passed by hand replaces waiting:
 * Second moves the counters, steps the time and calls WriteAudioDiagnostics. The first call with
 * logging on just records baselines, and later calls append a line when a second has passed and
 * something moved or a line was forced. The switch is remembered once read, so it must be
 * forgotten after each change of the variable.
 */
#include "engine/AudioDiagnostics.h"

#include "engine/AudioMixerState.h"
#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class AudioDiagnosticsTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        const char* value = std::getenv(kAudioDiagVariable);
        // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
        savedSwitch_ = value ? std::optional<std::string>(value) : std::nullopt;
        detail::ForgetAudioDiagSwitch();
        engine_ = std::make_unique<AudioMixerState>();
    }
    void TearDown() override {
        if (savedSwitch_)
            setenv(kAudioDiagVariable, savedSwitch_->c_str(), 1);
        else
            unsetenv(kAudioDiagVariable);
        // Forgotten after the variable is restored, so the next reader sees the restored value and
        // not the one used by this test.
        detail::ForgetAudioDiagSwitch();
        UserFolderEnv::TearDown();
    }
    std::string LogPath() const { return AppDataFolder() + kAudioDiagLogName; }
    std::vector<std::string> Lines() const {
        std::ifstream in(LogPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // One second of playback: the counters move, then the pass ends.
    void Second(int buffers, int dropouts) {
        engine_->renderCallbacks += buffers;
        engine_->renderDropouts += dropouts;
        // Time is stepped and not slept, so the seconds in the expected lines are exact.
        now_ += std::chrono::seconds(1);
        WriteAudioDiagnostics(*engine_, now_);
    }

    std::unique_ptr<AudioMixerState> engine_;
    Clock::time_point now_ = Clock::now();
    std::optional<std::string> savedSwitch_;
};

std::string StatusText(const AudioMixerState&) { return "av[status]"; }

TEST_F(AudioDiagnosticsTest, WithoutTheVariableNothingIsCreated) {
    // An empty value counts as off, the same as no variable.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            setenv(kAudioDiagVariable, value, 1);
        else
            unsetenv(kAudioDiagVariable);
        detail::ForgetAudioDiagSwitch();
        engine_->diagForceLine = true;
        WriteAudioDiagnostics(*engine_, now_);
        Second(97, 3);
        // A forced line is used up even with logging off, so the request cannot linger.
        EXPECT_FALSE(engine_->diagForceLine);
        // Not even the folder may appear while logging is off.
        EXPECT_FALSE(fs::exists(AppDataFolder()));
    }
}

TEST_F(AudioDiagnosticsTest, OneLinePerSecondWhileTheCountersMove) {
    setenv(kAudioDiagVariable, "1", 1);
    // These 500 buffers belong to the baseline; the first line must report 97, not 597.
    engine_->renderCallbacks = 500;  // counted before logging began
    engine_->diagStatusHook = StatusText;
    WriteAudioDiagnostics(*engine_, now_);  // baselines only
    EXPECT_FALSE(fs::exists(LogPath()));
    Second(97, 3);
    now_ += std::chrono::milliseconds(500);  // within the second: no line
    engine_->renderCallbacks += 10;
    // Half a second after the last line nothing is written, and the ten buffers are carried over
    // to the line at t=2.00.
    WriteAudioDiagnostics(*engine_, now_);
    now_ += std::chrono::milliseconds(500);
    WriteAudioDiagnostics(*engine_, now_);  // the ten buffers above
    Second(0, 0);                            // stopped: no line
    engine_->diagForceLine = true;
    Second(0, 0);  // asked for by the interface
    EXPECT_FALSE(engine_->diagForceLine);

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 tests for a prefix. The percentage is taken over buffers and dropouts
    // together: 3 of 97 + 3 is 3.00%, where 3 of 97 would give 3.09%.
    EXPECT_EQ(lines[0].rfind("t=1.00s buffers=97 dropouts=3 (3.00%) restores=0 evictPass[last=0.00ms max=0.00ms] "
                             "pendingRestores=0 av[status] pages[",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" analysis[hits=+"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("t=2.00s buffers=10 dropouts=0 (0.00%)", 0), 0u) << lines[1];
    // Nothing was written at 3 seconds, so the forced line carries t=4.00. With no buffers at all
    // the share reads 0.00% and not a division by zero.
    EXPECT_EQ(lines[2].rfind("t=4.00s buffers=0 dropouts=0 (0.00%)", 0), 0u) << lines[2];
}

TEST_F(AudioDiagnosticsTest, AFullLogMovesAsideBeforeTheNextLine) {
    setenv(kAudioDiagVariable, "yes", 1);
    // Opening an ofstream does not create missing folders.
    fs::create_directories(AppDataFolder() + "/Logs");
    // One byte over the limit moves the log aside; exactly at the limit it stays and grows.
    for (int64_t size : {kAudioDiagMaxBytes + 1, kAudioDiagMaxBytes}) {
        SCOPED_TRACE(size);
        std::ofstream(LogPath() + ".1") << "oldest\n";
        std::ofstream(LogPath(), std::ios::trunc) << std::string(static_cast<size_t>(size), 'x');
        // The engine is kept across both sizes, so the baseline call is needed on the first pass
        // alone.
        if (!engine_->diagStarted) WriteAudioDiagnostics(*engine_, now_);
        Second(10, 0);
        const bool moved = size > kAudioDiagMaxBytes;
        // The 7 bytes are "oldest" and its newline: the earlier copy is replaced when the log
        // moves and left alone otherwise.
        EXPECT_EQ(fs::file_size(LogPath() + ".1"), moved ? static_cast<uintmax_t>(size) : 7u);
        EXPECT_EQ(fs::file_size(LogPath()) > static_cast<uintmax_t>(size), !moved);
        // The filler has no newline, so a line appended to it still starts with x; after a move
        // the new file starts with the line itself.
        EXPECT_EQ(Lines().back().rfind(moved ? "t=" : "x", 0), 0u);
    }
}

TEST_F(AudioDiagnosticsTest, EvictionPassesKeepTheirLongest) {
    setenv(kAudioDiagVariable, "1", 1);
    // The start time is set back by 20 ms to imitate a slow pass. The maximum keeps it, while the
    // last duration and both counts follow the second pass.
    engine_->RecordEvictionPass(Clock::now() - std::chrono::milliseconds(20), 2, 5);
    engine_->RecordEvictionPass(Clock::now() - std::chrono::milliseconds(1), 1, 0);
    EXPECT_GE(engine_->evictPassMaxMs, 20.0);
    EXPECT_LT(engine_->evictPassLastMs, 20.0);
    EXPECT_EQ(engine_->evictPassRestored, 1);
    EXPECT_EQ(engine_->pendingRestores, 0);
    // No line was asked for here, so recording a pass is enough to start the diagnostics.
    EXPECT_TRUE(engine_->diagStarted);
}

}  // namespace
