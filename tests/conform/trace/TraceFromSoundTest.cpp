/*
 * Checks how a sound becomes the curves of a sync event. The tests write short WAV files to a
 * temporary folder, measure them with TraceSoundEnvelope or TraceSoundSamples, and then let
 * TraceSoundIntoNewEvent or TraceCurvesFromSound change the project. The expected event values
 * mostly come from tracing the same sound directly, so those tests check the hand-over and the
 * envelope tests check the measuring. The fixture replaces the model hooks and the file dialog,
 * which are global, and puts them back after each test.
 */
#include "conform/trace/TraceFromSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "platform/FileDialogHooks.h"
#include "edits/ProjectContext.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"
#include "tests/common/TestProject.h"

namespace {

constexpr int kRate = 48000;

// The phase is computed in double because a float would lose accuracy at high sample numbers. At
// 48 kHz one period is 48 samples.
float Tone(int64_t i, int rate, float amplitude) {
    return amplitude * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate));
}

class TraceFromSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This connects the busy flag to the edits; the test of a busy program relies on it.
        context_.refuseEdit = &RefuseEditWhileBusy;
        AudioMixerState& mixer = context_.mixer;
        ClearUndoHistory(context_);
        ModelHooks hooks;
        hooks.noteProjectChanged = [this] { NoteProjectChanged(context_); };
        hooks.requestEventBuild = [this](int idx) { builds_.push_back(idx); };
        SetModelHooks(std::move(hooks));
        GetStatusToast() = StatusToast{};
        GetOpenFileDialogHook() = [this](const std::string& title, const std::string& extensions) {
            dialogs_.push_back(title + "|" + extensions);
            return answer_;
        };
    }
    // The hooks hold a pointer to this fixture, so they must go before it is destroyed. The busy
    // flag is global too, and if left set it would make later tests refuse their edits.
    void TearDown() override {
        ClearUndoHistory(context_);
        SetModelHooks(ModelHooks{});
        GetOpenFileDialogHook() = nullptr;
        GetStatusToast() = StatusToast{};
        GetBusyWork().busy.store(false);
    }
    // A mono sound of seconds at rate, sample(i) for each frame.
    std::string Sound(const char* name, double seconds, int rate, const std::function<float(int64_t)>& sample) {
        const std::string path = (dir_.path / name).string();
        // The file holds float samples, so quiet levels are not rounded to 16-bit steps. A failed
        // write is reported here, but the path is returned all the same.
        EXPECT_TRUE(wavfixture::WriteSignal(path, 1, rate, static_cast<int64_t>(seconds * rate),
                                         [&](int64_t i, int) { return sample(i); }, {},
                                         SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        return path;
    }
    // Half a second of 1 kHz opening the file, then half a second of silence.
    std::string Burst() {
        return Sound("burst.wav", 1.0, kRate, [](int64_t i) { return i < kRate / 2 ? Tone(i, kRate, 0.5f) : 0.0f; });
    }
    // A soft tone for 0.3 s, then a hit of noise dying away: the hit is at 0.3 s.
    std::string LateHit() {
        // A fixed seed makes the noise the same on each run. The function keeps the seed between
        // calls, so the noise depends on the samples being asked for in order. The top 24 bits are
        // scaled to the range from -1 up to 1.
        uint32_t seed = 12345;
        return Sound("hit.wav", 1.0, kRate, [seed](int64_t i) mutable {
            const double t = static_cast<double>(i) / kRate;
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
            // The soft tone makes the trace begin at 0, while the hit, 25 times stronger, sets the
            // peak at 0.3 s. Start and peak are thus clearly apart.
            return t < 0.3 ? Tone(i, kRate, 0.02f) : 0.5f * noise * static_cast<float>(std::exp(-(t - 0.3) / 0.1));
        });
    }
    size_t UndoDepth() const { return context_.history.undoStack.size(); }
    // Expects the message and an untouched project: no undo step and no unsaved change. It must
    // run before the test makes any edit that succeeds.
    void ExpectNothingTraced() {
        EXPECT_EQ(GetStatusToast().text, kNothingToTraceText);
        EXPECT_FLOAT_EQ(GetStatusToast().seconds, kNothingToTraceSeconds);
        EXPECT_EQ(UndoDepth(), 0u);
        EXPECT_FALSE(HasUnsavedChanges(context_));
    }

    libtest::TempDir dir_;
    ProjectContext context_;
    // This refers into context_, so it has to be declared after it.
    ProjectModel& model_ = context_.model;
    std::vector<int> builds_;
    std::vector<std::string> dialogs_;
    std::string answer_;
};

TEST_F(TraceFromSoundTest, ToneBurstGivesLoudnessAndBalance) {
    const TraceFromSoundResult trace = TraceSoundEnvelope(Burst(), 0.0f, 60.0f);
    ASSERT_TRUE(trace.valid);
    EXPECT_FLOAT_EQ(trace.start, 0.0f);
    // The tone ends at 0.5 s; the end pad is one hop and 50 ms.
    EXPECT_NEAR(trace.duration, 0.5f + 256.0f / kRate + 0.05f, 0.03f);
    EXPECT_LT(trace.syncOffset, 0.05f);
    int steady = 0;
    for (int i = 0; i < kTraceCurvePoints; ++i) {
        // The time at the middle of a curve point. Only points well inside the tone are held to
        // steady values, which leaves out the rise at the start and the fall at the end.
        const float t = trace.duration * (static_cast<float>(i) + 0.5f) / kTraceCurvePoints;
        if (t > 0.05f && t < 0.45f) {
            ++steady;
            // The tone's amplitude is 0.5, yet the curve is close to 1, so intensity is relative
            // to the loudest part of the sound itself.
            EXPECT_GT(trace.intensity[i], 0.97f) << i;
            EXPECT_NEAR(trace.weight[i], 0.5f, 0.03f) << i;
        }
        EXPECT_GE(trace.intensity[i], 0.0f);
        EXPECT_LE(trace.intensity[i], 1.0f);
    }
    // Makes sure the loop really checked a good part of the curve; with a wrong duration few
    // points might fall in the time window.
    EXPECT_GT(steady, 150);
    // The tail falls away after the tone, as the release lets it.
    EXPECT_LT(trace.intensity[kTraceCurvePoints - 1], 0.9f);
}

// Invalid results come from silence, from too few samples even when they are loud, from a level as
// low as 1e-8, from a rate of zero and from a missing file. None of them may crash or give a
// curve.
TEST_F(TraceFromSoundTest, SamplesThatCannotBeTraced) {
    std::vector<float> silence(kRate, 0.0f);
    std::vector<float> tiny(63, 0.5f);
    std::vector<float> whisper(kRate, 1e-8f);
    EXPECT_FALSE(TraceSoundSamples(silence, kRate).valid);
    EXPECT_FALSE(TraceSoundSamples(tiny, kRate).valid);
    EXPECT_FALSE(TraceSoundSamples(whisper, kRate).valid);
    EXPECT_FALSE(TraceSoundSamples(std::vector<float>(kRate, 0.5f), 0).valid);
    EXPECT_FALSE(TraceSoundEnvelope((dir_.path / "missing.wav").string(), 0.0f, 60.0f).valid);
}

TEST_F(TraceFromSoundTest, ShortSoundIsOneFrame) {
    std::vector<float> samples(2000);
    for (int64_t i = 0; i < 2000; ++i) samples[i] = Tone(i, kRate, 0.5f);
    const TraceFromSoundResult trace = TraceSoundSamples(samples, kRate);
    ASSERT_TRUE(trace.valid);
    EXPECT_FLOAT_EQ(trace.start, 0.0f);
    // The duration is the sound's real length, 2000 / 48000 = 0.0417 s, and not that of the longer
    // analysis frame. With one measured value, the curves are constant.
    EXPECT_NEAR(trace.duration, 2000.0f / kRate, 1e-6f);
    EXPECT_NEAR(trace.syncOffset, 1024.0f / kRate, 1e-6f);  // the one frame's centre
    for (int i = 1; i < kTraceCurvePoints; ++i) {
        EXPECT_FLOAT_EQ(trace.intensity[i], trace.intensity[0]);
        EXPECT_FLOAT_EQ(trace.weight[i], trace.weight[0]);
    }
}

TEST_F(TraceFromSoundTest, LateSoundStartsWhereItRises) {
    const std::string path = Sound("late.wav", 1.0, kRate, [](int64_t i) {
        return i >= kRate / 2 && i < kRate * 3 / 4 ? Tone(i, kRate, 0.5f) : 0.0f;
    });
    const TraceFromSoundResult trace = TraceSoundEnvelope(path, 0.0f, 60.0f);
    ASSERT_TRUE(trace.valid);
    EXPECT_GT(trace.start, 0.45f);
    EXPECT_LT(trace.start, 0.5f);
    EXPECT_NEAR(trace.start + trace.duration, 0.75f + 0.05f, 0.03f);
    // The start is counted from where reading begins, so skipping 0.25 s lowers it by as much.
    // That skip is 12000 samples, or 46.875 hops of 256, so the frames fall on other samples and
    // the start may differ slightly.
    const TraceFromSoundResult later = TraceSoundEnvelope(path, 0.25f, 60.0f);
    ASSERT_TRUE(later.valid);
    EXPECT_NEAR(later.start, trace.start - 0.25f, 0.002f);
}

TEST_F(TraceFromSoundTest, SilentSoundMakesNoEvent) {
    const std::string path = Sound("zeros.wav", 1.0, kRate, [](int64_t) { return 0.0f; });
    EXPECT_EQ(TraceSoundIntoNewEvent(context_, path, 0.0f, 0.0f, 1.0f, false, nullptr), -1);
    EXPECT_TRUE(model_.events.empty());
    ExpectNothingTraced();
}

TEST_F(TraceFromSoundTest, NewEventFromAGivenTraceReadsNoSound) {
    const std::string path = Burst();
    const TraceFromSoundResult trace = TraceSoundEnvelope(path, 0.0f, 60.0f);
    ASSERT_TRUE(trace.valid);
    std::remove(path.c_str());  // the event can only come from the trace passed in
    // A trace that is not valid is refused with -1 and adds no event.
    EXPECT_EQ(TraceSoundIntoNewEvent(context_, TraceFromSoundResult{}, 1.0f, false, nullptr), -1);
    EXPECT_TRUE(model_.events.empty());
    const int made = TraceSoundIntoNewEvent(context_, trace, 3.0f, false, "Clips");
    ASSERT_EQ(made, 0);
    const SyncEvent& e = model_.events[0];
    EXPECT_STREQ(e.folder, "Clips");
    EXPECT_FLOAT_EQ(e.duration, trace.duration);
    // The event's time marks its sync point, not its beginning. Without peak alignment the sound
    // begins at the given time, so the sync offset is added.
    EXPECT_FLOAT_EQ(e.time, 3.0f + trace.syncOffset);
    for (int i = 0; i < kTraceCurvePoints; ++i) EXPECT_FLOAT_EQ(e.intensity[i], trace.intensity[i]);
}

TEST_F(TraceFromSoundTest, NewEventTakesTheTrace) {
    const std::string path = Burst();
    const TraceFromSoundResult trace = TraceSoundEnvelope(path, 0.0f, 60.0f);
    // One event already exists, so the new one must be added at index 1, and the build request
    // must name that index.
    model_.events.resize(1);
    // The negative start of -3 reads from the beginning of the file: the curves must equal those
    // traced from 0.
    const int made = TraceSoundIntoNewEvent(context_, path, -3.0f, 0.0f, 2.0f, false, "Doors/Slams");
    ASSERT_EQ(made, 1);
    ASSERT_EQ(model_.events.size(), 2u);
    const SyncEvent& e = model_.events[1];
    EXPECT_EQ(e.shape, ShapeContour);
    EXPECT_EQ(e.intensityMode, 2);
    EXPECT_FLOAT_EQ(e.spread, 0.3f);
    EXPECT_FLOAT_EQ(e.weightCenter, 0.5f);
    EXPECT_EQ(e.userShapeIdx, -1);
    EXPECT_STREQ(e.folder, "Doors/Slams");
    EXPECT_FLOAT_EQ(e.duration, trace.duration);
    EXPECT_FLOAT_EQ(e.syncOffset, trace.syncOffset);
    EXPECT_FLOAT_EQ(e.time, 2.0f + trace.syncOffset);
    for (int i = 0; i < kTraceCurvePoints; ++i) {
        EXPECT_FLOAT_EQ(e.intensity[i], trace.intensity[i]);
        EXPECT_FLOAT_EQ(e.weight[i], trace.weight[i]);
    }
    // The whole event is one undo step, however many fields were set.
    EXPECT_EQ(UndoDepth(), 1u);
    EXPECT_TRUE(HasUnsavedChanges(context_));
    EXPECT_EQ(builds_, std::vector<int>{1});
}

TEST_F(TraceFromSoundTest, PeakAlignsToTheGivenTime) {
    const std::string path = LateHit();
    const TraceFromSoundResult trace = TraceSoundEnvelope(path, 0.0f, 60.0f);
    ASSERT_TRUE(trace.valid);
    EXPECT_FLOAT_EQ(trace.start, 0.0f);
    EXPECT_NEAR(trace.syncOffset, 0.3f, 0.02f);
    struct Case {
        float time;
        float placed;
    };
    // With peak alignment the sync point lands on the given time. At 0.2 s the event would begin
    // near 0.2 - 0.3 = -0.1 s, so it is moved to begin at 0 and its peak lies at the sync offset.
    // A null folder gives an empty name.
    for (const Case& c : {Case{10.0f, 10.0f}, Case{0.2f, trace.syncOffset}}) {
        const int made = TraceSoundIntoNewEvent(context_, path, 0.0f, 0.0f, c.time, true, nullptr);
        ASSERT_GE(made, 0);
        const SyncEvent& e = model_.events[static_cast<size_t>(made)];
        EXPECT_NEAR(e.time, c.placed, 1e-5f) << c.time;
        EXPECT_FLOAT_EQ(e.syncOffset, trace.syncOffset);
        EXPECT_STREQ(e.folder, "");
    }
}

TEST_F(TraceFromSoundTest, OnlyTheFirstMinuteIsRead) {
    // 8 kHz keeps the file small; the tone sits past the first minute.
    const int rate = 8000;
    const std::string path = Sound("long.wav", 62.0, rate, [rate](int64_t i) {
        return i >= static_cast<int64_t>(rate) * 61 ? Tone(i, rate, 0.5f) : 0.0f;
    });
    // Reading from 0 covers 0 to 60 s, which is silent. Reading from 30 s reaches past 61 s and
    // finds the tone, so the limit counts from the starting point.
    EXPECT_EQ(TraceSoundIntoNewEvent(context_, path, 0.0f, 0.0f, 1.0f, false, nullptr), -1);
    ExpectNothingTraced();
    EXPECT_EQ(TraceSoundIntoNewEvent(context_, path, 30.0f, 0.0f, 1.0f, false, nullptr), 0);
}

TEST_F(TraceFromSoundTest, CurvesOnlyForContourEvents) {
    // The answer is a usable sound, so the model would change if one of the refused calls went on
    // to the dialog.
    answer_ = Burst();
    for (int32_t shape : {ShapeSpot, ShapeBloom, ShapeFill, ShapeScatter, ShapeClip, ShapeBed}) {
        model_.events.assign(1, SyncEvent{});
        model_.events[0].shape = shape;
        TraceCurvesFromSound(context_, 0);
        EXPECT_TRUE(dialogs_.empty()) << shape;
    }
    model_.events[0].shape = ShapeContour;
    // With one event, -1 and 1 are the indexes just outside the list; both must be ignored without
    // a dialog.
    TraceCurvesFromSound(context_, -1);
    TraceCurvesFromSound(context_, 1);
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_EQ(UndoDepth(), 0u);

    model_.events[0].time = 7.0f;
    TraceCurvesFromSound(context_, 0);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0], "Trace from Sound|wav,aif,aiff,aifc,flac,ogg,caf,mp3,w64,rf64,bwf");
    const TraceFromSoundResult trace = TraceSoundEnvelope(answer_, 0.0f, 60.0f);
    EXPECT_FLOAT_EQ(model_.events[0].intensity[100], trace.intensity[100]);
    EXPECT_FLOAT_EQ(model_.events[0].duration, trace.duration);
    EXPECT_FLOAT_EQ(model_.events[0].time, 7.0f);  // the event keeps its place
    EXPECT_EQ(UndoDepth(), 1u);
}

TEST_F(TraceFromSoundTest, CancelledOrSilentPickChangesNothing) {
    model_.events.assign(1, SyncEvent{});
    model_.events[0].shape = ShapeContour;
    // A recognisable value in the curve shows that a failed trace does not overwrite it.
    model_.events[0].intensity.fill(0.25f);
    answer_.clear();
    TraceCurvesFromSound(context_, 0);
    // Cancelling is the user's choice and gives no message, whereas a silent sound does.
    EXPECT_EQ(dialogs_.size(), 1u);
    EXPECT_TRUE(GetStatusToast().text.empty());
    answer_ = Sound("zeros.wav", 1.0, kRate, [](int64_t) { return 0.0f; });
    TraceCurvesFromSound(context_, 0);
    ExpectNothingTraced();
    EXPECT_FLOAT_EQ(model_.events[0].intensity[0], 0.25f);
}

TEST_F(TraceFromSoundTest, BusyProgramRefuses) {
    const std::string path = Burst();
    model_.events.assign(1, SyncEvent{});
    model_.events[0].shape = ShapeContour;
    answer_ = path;
    // The refusal must come before the dialog opens, so that the user does not pick a file for
    // nothing.
    GetBusyWork().busy.store(true);
    EXPECT_EQ(TraceSoundIntoNewEvent(context_, path, 0.0f, 0.0f, 1.0f, false, nullptr), -1);
    TraceCurvesFromSound(context_, 0);
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_EQ(model_.events.size(), 1u);
    EXPECT_EQ(UndoDepth(), 0u);
}

}  // namespace
