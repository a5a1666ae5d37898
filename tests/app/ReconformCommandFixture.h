#pragma once
// "Import AAF Session or Session Info" through the window: the services the
// apply needs, the reconform's state cleared after each test, frames until
// its busy work ends, and returned session-info texts of single-clip tracks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "MainWindowFixture.h"
#include "app/CoreServices.h"
#include "conform/reconform/ReconformRun.h"
#include "core/BusyWork.h"
#include "core/InterfaceClock.h"
#include "platform/FileDialogHooks.h"
#include "tests/protools/SessionInfoFixture.h"
#include "tests/common/TestProject.h"

class ReconformCommandFixture : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (!fontsBuilt_) return;
        InstallCoreServices(TestProject(), nullptr);  // the apply changes the project through undo
        SetInterfaceClock(nullptr);    // the busy card's hold runs on real time
        // The returns are applied to an empty project, whatever an earlier test left.
        ProjectModel& model = TestProject().model;
        model.events.clear();
        model.blocks.clear();
        model.hasBlocks = false;
    }
    void TearDown() override {
        GetOpenFileDialogHook() = nullptr;
        if (fontsBuilt_) {
            ReconformState& state = GetReconformState();
            state.reconformReady = false;
            state.session = AafImportSession{};
            state.plan = ReconformPlan{};
            RemoveCoreServices();
            ProjectModel& model = TestProject().model;
            model.events.clear();
            model.blocks.clear();
            model.hasBlocks = false;
        }
        MainWindowFixture::TearDown();
    }

    // Frames until the busy work has ended (its card holds for a moment of real time).
    static void FramesUntilIdle() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (GetBusyWork().busy.load() && std::chrono::steady_clock::now() < limit) BusyFrames(1);
        ASSERT_FALSE(GetBusyWork().busy.load());
    }
};

namespace ptfixture {

// One clip on one track of a returned session: start and end timecodes at 25 fps.
struct ReturnedTrackClip {
    std::string track;
    std::string clip;
    std::string start;
    std::string end;
    std::string duration;
};

// A 48 kHz session starting at 01:00:00:00 that lists each clip on its own track.
inline std::string ReturnedSessionInfo(const std::vector<ReturnedTrackClip>& clips) {
    std::string text = "SESSION NAME:\tReel 1 Mix\n"
                       "SAMPLE RATE:\t48000.000000\n"
                       "BIT DEPTH:\t24-bit\n"
                       "SESSION START TIMECODE:\t01:00:00:00\n"
                       "TIMECODE FORMAT:\t25 Frame\n"
                       "# OF AUDIO TRACKS:\t" + std::to_string(clips.size()) + "\n"
                       "# OF AUDIO CLIPS:\t" + std::to_string(clips.size()) + "\n"
                       "\n"
                       "T R A C K  L I S T I N G\n";
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReturnedTrackClip& c = clips[i];
        if (i > 0) text += "\n";
        text += "TRACK NAME:\t" + c.track + "\n"
                "COMMENTS:\t\n"
                "USER DELAY:\t0 Samples\n"
                "CHANNEL \tEVENT   \tCLIP NAME                     \tSTART TIME    \tEND TIME      "
                "\tDURATION      \tSTATE\n"
                "1       \t1       \t" + c.clip + "      \t" + c.start + "   \t" + c.end + "   \t" + c.duration +
                "   \tUnmuted\n";
    }
    return WithCrLf(text);
}

}  // namespace ptfixture
