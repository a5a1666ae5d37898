/*
 * Tests AddReverbReturns, which renders the mixer's reverb and adds its left and right channels to
 * a session export as two files and two table rows. The fixture holds a mixer view with two noise
 * voices and inputs that ask for the return. A test changes those inputs, calls Fresh for a state
 * that already has three clips, runs the stage, then reads back the table, track names, groups and
 * files. Inputs must be set before Fresh, because it works out rangeValid from them. The cancel
 * flag is process-wide, so it is cleared around each test.
 */
#include "aaf/ReverbReturns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/render/ReverbReturnRender.h"
#include "engine/FrozenMixerView.h"
#include "tests/aaf/SessionStageFixture.h"
#include "tests/common/EssenceColumn.h"

namespace {

namespace fs = std::filesystem;
using aaftest::ReadWrittenWav;
using aaftest::WrittenWav;

constexpr int32_t kReturnTestRate = 48000;
// One hour in samples: 3600 * 48000 = 172800000. With an origin other than zero, a row or file
// that failed to add it would show up.
constexpr int64_t kOrigin = 3600LL * kReturnTestRate;

// A stereo voice of noise placed at start seconds, sent to the reverb.
CachedAudio SentNoiseVoice(float seconds, float start, uint32_t seed) {
    CachedAudio voice;
    // Both voices of the fixture last 0.5 s, which gives 0.5 * 48000 = 24000 frames.
    voice.length = int32_t(seconds * float(kReturnTestRate));
    voice.duration = seconds;
    voice.stereo = 1;
    voice.placedStart = start;
    voice.reverbSend = 0.8f;
    for (int32_t i = 0; i < voice.length; ++i) {
        // Unsigned arithmetic wraps on overflow, so a given seed yields the same noise in each run
        // and results can be compared sample by sample.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie from 0 to just under 1; taking off 0.5 centres the
        // noise on zero.
        voice.samplesLeft.push_back(float(seed >> 8) / 16777216.0f - 0.5f);
        // Uses bits 4 to 19 of the same seed, so the right channel is not a copy of the left.
        voice.samplesRight.push_back(float((seed >> 4) & 0xFFFF) / 65536.0f - 0.5f);
    }
    return voice;
}

class ReverbReturnsTest : public aaftest::SessionStageTest {
protected:
    void SetUp() override {
        SessionStageTest::SetUp();
        GetBackgroundExport().cancelRequested = false;
        view_.mixer->voicesReady.store(true);
        view_.mixer->sampleRate.store(kReturnTestRate);
        // The first voice sounds from 0.2 to 0.7 s, inside the two-second project; the second from
        // 10.5 to 11.0 s, inside the ranges that start at 10 s. Whichever stretch a test renders,
        // one voice feeds the reverb.
        view_.mixer->voices = {SentNoiseVoice(0.5f, 0.2f, 11), SentNoiseVoice(0.5f, 10.5f, 29)};
        setup_.AddLayer("door", 0, 0);
        setup_.AddLayer("rain", 1, 0);
        setup_.in.sampleRate = kReturnTestRate;
        // The inputs keep plain pointers to view_ and params_, so a later change to either member
        // reaches the stage without being set here again.
        setup_.in.view = &view_;
        setup_.in.reverb = &params_;
        setup_.in.exportReverbStem = true;
        setup_.in.projectLength = 2.0f;
    }
    // The state after three clips on session tracks 0 to 2; the returns go after them.
    SessionExportState& Fresh() {
        // Dropping the old state lets a loop call Fresh once per case and start from three clips
        // again. A reference from an earlier call must not be used after this.
        state_.reset();
        SessionExportState& s = State();
        s.clock.startSamples = kOrigin;
        // A range counts only with a start of zero or later and an end after the start, so -1 to
        // -1 means none. It is read from the inputs now; changing them later would leave it stale.
        s.rangeValid = setup_.in.rangeStart >= 0.0f && setup_.in.rangeEnd > setup_.in.rangeStart;
        s.tracks.names = {"Doors 1.L", "Doors 1.R", "Rain 1"};
        // The two door clips share key 0 as channels 0 and 1, and the rain clip starts under a key
        // of its own, so the tests can see that the stage leaves existing groups alone.
        AddClip("door.L.wav", 0, 0, 0);
        AddClip("door.R.wav", 1, 0, 1);
        AddClip("rain.wav", 2, kEssenceGroupStride, 0);
        s.table.back().groupKey = -1;  // a clip may have no key
        return s;
    }
    void TearDown() override {
        // The flag outlives the fixture; left set by the cancel test, it would cancel whatever
        // export runs next in this process.
        GetBackgroundExport().cancelRequested = false;
        SessionStageTest::TearDown();
    }
    std::string Left() const { return (dir_.path / kReverbReturnLeftName).string(); }
    std::string Right() const { return (dir_.path / kReverbReturnRightName).string(); }

    FrozenMixerView view_;
    ReverbParams params_;
};

// Worked through for the range 10 to 12.5 s: the rows start at 172800000 + 480000 = 173280000 and
// last 2.5 * 48000 = 120000 frames. Without a range they start at the origin and last 2.0 * 48000
// = 96000 frames.
TEST_F(ReverbReturnsTest, TheReturnCoversTheRangeOrTheWholeProject) {
    struct Case {
        float rangeStart, rangeEnd;
        double start, length;
    } cases[] = {
        {10.0f, 12.5f, 10.0, 2.5},  // a range: from its start for its length
        {-1.0f, -1.0f, 0.0, 2.0},   // none: the project from 0
    };
    for (const Case& c : cases) {
        setup_.in.rangeStart = c.rangeStart;
        setup_.in.rangeEnd = c.rangeEnd;
        SessionExportState& s = Fresh();
        AddReverbReturns(s);
        ASSERT_EQ(s.table.size(), 5u) << c.start;
        const int64_t frames = int64_t(c.length * kReturnTestRate);
        // Rows 0 to 2 are the clips from Fresh, so the returns are rows 3 and 4. They are plain
        // clips: the whole file, no fades, no curve, unity gain.
        for (size_t q = 3; q < 5; ++q) {
            EXPECT_EQ(s.table[q].start, kOrigin + int64_t(c.start * kReturnTestRate)) << c.start;
            EXPECT_EQ(s.table[q].length, frames);
            EXPECT_EQ(s.table[q].fileLength, frames);
            EXPECT_EQ(s.table[q].offset, 0);
            EXPECT_EQ(s.table[q].fadeIn, 0);
            EXPECT_EQ(s.table[q].fadeOut, 0);
            EXPECT_FALSE(s.table[q].curve.applies);
            EXPECT_FLOAT_EQ(s.table[q].gain, 1.0f);
        }
        for (const std::string& path : {Left(), Right()}) {
            const WrittenWav w = ReadWrittenWav(path);
            ASSERT_TRUE(w.opened) << path;
            EXPECT_EQ(w.frames, frames);
            // The file carries the same absolute position as its table row, origin included, so it
            // can be placed without the session.
            EXPECT_EQ(w.timeReference, uint64_t(kOrigin + int64_t(c.start * kReturnTestRate)));
        }
        EXPECT_EQ(ReadWrittenWav(Left()).description, "Reverb L");
        EXPECT_EQ(ReadWrittenWav(Right()).description, "Reverb R");
    }
}

// Renders the same stretch directly, 2.0 s from 10.0 s, and compares it with the files sample by
// sample. The small tolerance allows for what storing the samples loses.
TEST_F(ReverbReturnsTest, TheFilesHoldWhatTheWholeRangeRenderGives) {
    setup_.in.rangeStart = 10.0f;
    setup_.in.rangeEnd = 12.0f;
    AddReverbReturns(Fresh());
    std::vector<float> left, right;
    ASSERT_TRUE(RenderReverbReturn(view_, params_, kReturnTestRate, 2.0, 10.0, left, right, nullptr));
    const WrittenWav l = ReadWrittenWav(Left());
    const WrittenWav r = ReadWrittenWav(Right());
    ASSERT_EQ(l.samples.size(), left.size());
    ASSERT_EQ(r.samples.size(), right.size());
    double energy = 0.0;
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_NEAR(l.samples[i], left[i], 2e-7) << i;
        ASSERT_NEAR(r.samples[i], right[i], 2e-7) << i;
        // Two silent renders would also match, so the energy of the left channel is summed to
        // prove that there was something to compare.
        energy += double(left[i]) * left[i];
    }
    EXPECT_GT(energy, 1e-3);  // the voice at 10.5 s rings into the return
}

// The clips use tracks 0 to 2, so 3 is the first free one. Combined, both returns sit on track 3
// as channels 0 and 1 of one group; otherwise they take tracks 3 and 4, each with its own name and
// no key.
TEST_F(ReverbReturnsTest, CombinedChannelsPutBothReturnsOnOneTrackElseTwoAfterTheLastUsed) {
    for (const bool combine : {true, false}) {
        SessionExportState& s = Fresh();
        s.combine = combine;
        AddReverbReturns(s);
        ASSERT_EQ(s.table.size(), 5u) << combine;
        EXPECT_EQ(s.table[3].name, "Reverb.L.wav");
        EXPECT_EQ(s.table[4].name, "Reverb.R.wav");
        EXPECT_EQ(s.table[3].path, Left());
        EXPECT_EQ(s.table[4].path, Right());
        if (combine) {
            EXPECT_EQ(s.table[3].track, 3);
            EXPECT_EQ(s.table[4].track, 3);
            // Fresh handed out key 0 and one stride, so three strides cannot clash with a clip's
            // group.
            const int64_t key = 3 * kEssenceGroupStride;  // two layers, then the return
            EXPECT_EQ(EssenceColumn(s.table, &EssenceRow::groupKey), (std::vector<int64_t>{0, 0, -1, key, key}));
            EXPECT_EQ(EssenceColumn(s.table, &EssenceRow::groupChannel), (std::vector<int32_t>{0, 1, 0, 0, 1}));
            EXPECT_EQ(s.groups.trackChannels, (std::map<int32_t, int32_t>{{3, 2}}));
            EXPECT_TRUE(s.groups.anyCombined);
            EXPECT_EQ(s.tracks.names, (std::vector<std::string>{"Doors 1.L", "Doors 1.R", "Rain 1", "Reverb"}));
        } else {
            EXPECT_EQ(s.table[3].track, 3);
            EXPECT_EQ(s.table[4].track, 4);
            EXPECT_EQ(EssenceColumn(s.table, &EssenceRow::groupKey), (std::vector<int64_t>{0, 0, -1, -1, -1}));
            EXPECT_TRUE(s.groups.trackChannels.empty());
            EXPECT_FALSE(s.groups.anyCombined);
            EXPECT_EQ(s.tracks.names,
                      (std::vector<std::string>{"Doors 1.L", "Doors 1.R", "Rain 1", "Reverb.L", "Reverb.R"}));
        }
    }
}

TEST_F(ReverbReturnsTest, AReturnFileNotWrittenIsLeftOutAndThePairIsNoLongerCombined) {
    // A directory at that path makes opening the file for writing fail, while the left file beside
    // it can still be written.
    fs::create_directories(Right());  // a folder where the right file would go
    SessionExportState& s = Fresh();
    s.combine = true;
    EXPECT_TRUE(AddReverbReturns(s));  // a failed write is no failed export
    ASSERT_EQ(s.table.size(), 4u);
    EXPECT_EQ(s.table[3].name, "Reverb.L.wav");
    EXPECT_EQ(s.table[3].track, 3);
    // One channel alone is no pair: the surviving left return loses its group key, and the track
    // is named after that channel instead of plain "Reverb".
    EXPECT_TRUE(s.groups.trackChannels.empty());
    EXPECT_EQ(EssenceColumn(s.table, &EssenceRow::groupKey), (std::vector<int64_t>{0, 0, -1, -1}));
    EXPECT_EQ(s.tracks.names.back(), "Reverb.L");
    EXPECT_EQ(s.tracks.names.size(), 4u);
    EXPECT_TRUE(ReadWrittenWav(Left()).opened);
}

// Each case takes away one thing the stage needs. Having nothing to render is a success, not a
// failure: the stage returns true and leaves table, track names and folder as they were.
TEST_F(ReverbReturnsTest, NothingIsAddedWithoutAReturnToRender) {
    struct Case {
        const char* what;
        void (*change)(SessionExportInputs&, ReverbParams&, FrozenMixerView&);
    } cases[] = {
        {"not asked", [](SessionExportInputs& in, ReverbParams&, FrozenMixerView&) { in.exportReverbStem = false; }},
        {"no reverb", [](SessionExportInputs& in, ReverbParams&, FrozenMixerView&) { in.reverb = nullptr; }},
        {"reverb off", [](SessionExportInputs&, ReverbParams& p, FrozenMixerView&) { p.enabled = false; }},
        {"no length", [](SessionExportInputs& in, ReverbParams&, FrozenMixerView&) { in.projectLength = 0.0f; }},
        {"no view", [](SessionExportInputs& in, ReverbParams&, FrozenMixerView&) { in.view = nullptr; }},
        {"voices not ready",
         [](SessionExportInputs&, ReverbParams&, FrozenMixerView& v) { v.mixer->voicesReady.store(false); }},
    };
    // Copying the inputs copies only the pointers in them, so the reverb settings and the ready
    // flag, which cases also change, are put back separately at the top of the loop.
    const SessionExportInputs asked = setup_.in;
    for (const Case& c : cases) {
        setup_.in = asked;
        params_ = ReverbParams{};
        view_.mixer->voicesReady.store(true);
        GetBackgroundExport().cancelRequested = false;
        // Must come before Fresh, which reads the inputs to build the state.
        c.change(setup_.in, params_, view_);
        SessionExportState& s = Fresh();
        EXPECT_TRUE(AddReverbReturns(s)) << c.what;
        EXPECT_EQ(s.table.size(), 3u) << c.what;
        EXPECT_EQ(s.tracks.names.size(), 3u) << c.what;
        EXPECT_FALSE(fs::exists(Left())) << c.what;
        EXPECT_FALSE(fs::exists(Right())) << c.what;
    }
}

// The return is judged against the dry sound that feeds the reverb: fed by
// sound, a silent return is a fault, neither file is written and the run
// names them; fed by silence, its silence is delivered.
TEST_F(ReverbReturnsTest, AReturnSilentFromASoundingFeedIsAFault) {
    // The pair shares a single note, which names the first file and counts the other.
    const std::string note =
        "fault: the essence of Reverb (Reverb.L.wav and 1 more) came out silent although its sources are not, not "
        "delivered";
    struct Case {
        const char* what;
        float peak;  // the voices' own audio is silence; a peak says their source sounds
        float send;
        bool fault;
    } const cases[] = {
        {"a feed whose source sounds", 0.467f, 0.8f, true},
        {"a silent feed", 0.0f, 0.8f, false},
        {"a sounding voice sending nothing", 0.467f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetExportRunReport();
        // Files left by the case before would make the exists checks below meaningless.
        fs::remove(Left());
        fs::remove(Right());
        for (CachedAudio& voice : view_.mixer->voices) {
            // Samples are zeroed in place, so the voices keep their length and position and the
            // render still covers the same time.
            std::fill(voice.samplesLeft.begin(), voice.samplesLeft.end(), 0.0f);
            std::fill(voice.samplesRight.begin(), voice.samplesRight.end(), 0.0f);
            voice.peak = c.peak;
            voice.reverbSend = c.send;
        }
        SessionExportState& s = Fresh();
        // Captures what the stage prints and drops it, so an expected fault does not clutter the
        // test log.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(AddReverbReturns(s));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.table.size(), c.fault ? 3u : 5u);
        EXPECT_EQ(fs::exists(Left()), !c.fault);
        EXPECT_EQ(fs::exists(Right()), !c.fault);
        EXPECT_EQ(s.silentFault, c.fault ? note : "");
        EXPECT_EQ(GetExportRunReport().exportNote, c.fault ? note : "");
    }
}

TEST_F(ReverbReturnsTest, ACancelEndsTheStageAsCancelledWithNoFileLeft) {
    // Raised before the stage starts, so it must notice the flag by itself. Unlike a file that
    // cannot be written, a cancel makes it return false, which ends the export.
    GetBackgroundExport().cancelRequested = true;
    SessionExportState& s = Fresh();
    EXPECT_FALSE(AddReverbReturns(s));
    EXPECT_EQ(Failure(), "cancelled");
    EXPECT_EQ(s.table.size(), 3u);
    EXPECT_EQ(s.tracks.names.size(), 3u);
    EXPECT_FALSE(fs::exists(Left()));
    EXPECT_FALSE(fs::exists(Right()));
}

}  // namespace
