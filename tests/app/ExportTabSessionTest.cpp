// The Export tab's AAF session target in headless frames with the real
// export run: a mono layer on a 5.1 slot with the reverb return asked for.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "aaf/ReverbReturns.h"
#include "aaf/sdk/AafStorageFile.h"
#include "delivery/ExportStatus.h"
#include "engine/AudioMixerState.h"
#include "tests/delivery/fit/FitTestSupport.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

// Exports a mono layer on a 5.1 slot as an AAF session with reverb, once with combined tracks and
// once with a track for each speaker. Both tests set that one preference after SetUp, call Export,
// and judge the run by the files in the audio folder and the tracklay line in its log. The files
// stay the same in both cases, eight in all, and only the track counts differ. SetUp keeps copies
// of the shared layout, reverb and preferences, which TearDown restores.
const char* const kSpeakerSuffixes[] = {".L.wav", ".R.wav", ".C.wav", ".LFE.wav", ".Ls.wav", ".Rs.wav"};

class ExportTabSessionTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        SetUpOneLayerExport("export-session");
        InstallAafFileStorage();  // as the program's start-up does
        ProjectModel& model = TestProject().model;
        savedLayout = model.trackLayout;
        model.trackLayout = TrackLayout{};
        fittest::Declare(model.trackLayout, 0, {{1, 2}});  // one 5.1 slot
        const int rate = GetPreferences().projectSampleRate;
        model.blocks = {fittest::Layer("Rain", 0, 0.5f, 1.0f, 0, 0)};  // mono
        model.events[0].time = 0.5f;
        AudioMixerState& mixer = TestProject().mixer;
        // The voice is made mono to match its layer: the stereo flag is cleared and the right
        // channel emptied before the mixer gets its copy.
        CachedAudio voice = fittest::ConstantVoice(model.blocks[0], 0, rate, 0.1f);
        voice.stereo = 0;
        voice.samplesRight.clear();
        mixer.voices = {voice};
        savedReverb = mixer.reverb;
        mixer.reverb.enabled = true;
        Preferences& prefs = GetPreferences();
        saved = prefs;
        prefs.exportFormatAAF = true;
        prefs.exportSessionREAPER = false;
        prefs.exportSessionPTX = false;
        prefs.exportFormatWAV = false;
        prefs.exportReverbStem = true;
        prefs.exportAAFMarkers = false;  // the AAF marker slot is checked by its own tests
        prefs.exportAAFSourceChannels = false;
    }
    void TearDown() override {
        // After a skip SetUp has saved nothing, so restoring would overwrite the shared
        // preferences, reverb and layout with default values.
        if (!IsSkipped()) {
            TearDownOneLayerExport();
            SetAafStorageHooks({});
            TestProject().mixer.voices.clear();
            TestProject().mixer.reverb = savedReverb;
            TestProject().model.trackLayout = savedLayout;
            GetPreferences() = saved;
        }
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }
    // Presses Export and returns what the run logged.
    std::string Export() {
        // The capture spans the whole run and is taken back before any check, so a failed check's
        // own message can't end up in the log. EXPECT is used because ASSERT can't return from a
        // function that gives back a string.
        testing::internal::CaptureStdout();
        PressExport();
        const bool ended = FramesUntilEnded();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended);
        EXPECT_FALSE(GetBackgroundExport().finishedFailed)
            << GuardedTextCopy(GetBackgroundExport().statusText) << "\n" << log;
        return log;
    }
    static std::string TracklayLine(const std::string& log) {
        // Gives an empty string when the line is absent, so the caller's comparison fails with a
        // readable message. A last line without a newline is returned up to the end of the log.
        const size_t at = log.find("[AAF] tracklay: ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    }
    std::vector<std::string> AudioFiles() const {
        std::vector<std::string> names;
        const fs::path audio = dir / "Reel" / "Audio Files";
        // The directory iterator would throw on a missing folder; an empty list lets the tests
        // fail on their counts instead.
        if (!fs::is_directory(audio)) return names;
        for (const auto& e : fs::directory_iterator(audio)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool HasFileEndingIn(const std::vector<std::string>& names, const std::string& ending) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            // The size check keeps the subtraction from wrapping and asks for a stem before the
            // ending. Names that begin with "Reverb" don't count, so a return's file can't stand
            // in for a missing speaker file of the layer.
            return n.size() > ending.size() && n.compare(n.size() - ending.size(), ending.size(), ending) == 0 &&
                   n.rfind("Reverb", 0) != 0;
        });
    }

    TrackLayout savedLayout;
    Preferences saved;
    ReverbParams savedReverb;
};

TEST_F(ExportTabSessionTest, TheAafTargetWritesTheSpeakerFilesAndTheReverbReturnAndLogsTheTracklay) {
    GetPreferences().exportAAFMultichannelTracks = true;
    const std::string log = Export();
    EXPECT_TRUE(fs::is_regular_file(dir / "Reel" / "Reel.aaf"));
    const std::vector<std::string> names = AudioFiles();
    for (const char* suffix : kSpeakerSuffixes) EXPECT_TRUE(HasFileEndingIn(names, suffix)) << suffix << "\n" << log;
    EXPECT_EQ(std::count(names.begin(), names.end(), kReverbReturnLeftName), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), kReverbReturnRightName), 1);
    // Six speaker files and the two sides of the return make eight, so an extra file fails here
    // even when all the expected names are present.
    EXPECT_EQ(names.size(), 8u);
    // The return spans the project and carries the layer's reverb.
    for (const char* name : {kReverbReturnLeftName, kReverbReturnRightName}) {
        SF_INFO info{};
        SNDFILE* file = sf_open((dir / "Reel" / "Audio Files" / name).string().c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << name;
        std::vector<float> samples(size_t(info.frames));
        sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        // Two seconds of frames, for example 96000 at a rate of 48000. The layer itself sounds
        // only from 0.5 to 1.5 s, so a return cut to the layer would be too short.
        EXPECT_EQ(info.frames, 2 * GetPreferences().projectSampleRate) << name;
        EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 1e-4f) << name;
    }
    // One combined 5.1 track; the return's own track comes after the tracklay report.
    const std::string line = TracklayLine(log);
    // rfind with position 0 is a starts-with test, so the rest of the line after the semicolon is
    // left open here.
    EXPECT_EQ(line.rfind("[AAF] tracklay: 1 track(s), 1 combined; ", 0), 0u) << line;
    EXPECT_EQ(line.find("**"), std::string::npos) << line;
}

TEST_F(ExportTabSessionTest, EachSpeakerFileOfAMonoLayerSitsOnItsOwnTrack) {
    GetPreferences().exportAAFMultichannelTracks = false;
    const std::string log = Export();
    const std::vector<std::string> names = AudioFiles();
    for (const char* suffix : kSpeakerSuffixes) EXPECT_TRUE(HasFileEndingIn(names, suffix)) << suffix;
    // The count is again eight, since splitting the tracks changes where the files sit and not how
    // many are written.
    EXPECT_EQ(names.size(), 8u);
    // The whole line has to match: six tracks for the six speaker files and none combined. The two
    // return files aren't among the six.
    EXPECT_EQ(TracklayLine(log), "[AAF] tracklay: 6 track(s), 0 combined; 0 silent seat file(s)");
}

}  // namespace
