/*
 * Checks how clips and Bed layers of a project model receive their weights, with one call of the
 * pump standing for one frame. A weight comes from the library entry with the same path if there
 * is one; otherwise the file goes to a background worker and a later pump takes the result.
 * Missing files are tried again later, and busy work holds everything back. A fake clock decides
 * when checks and retries are due, and the measuring state is process-wide, so the fixture resets
 * it around each test.
 */
#include "library/WeightMeasure.h"

#include "core/BusyWork.h"
#include "core/InterfaceClock.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryCollection.h"
#include "library/LibraryWorkers.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using libtest::TempDir;

namespace {

// Global, so the clock lambda can read it without a capture; tests move time by adding to it.
double g_now = 50.0;

class WeightMeasureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetWeightMeasure();
        g_now = 50.0;
        SetInterfaceClock([] { return g_now; });
        GetBusyWork().busy = false;
        ModelHooks hooks;
        // The hooks capture this fixture, so TearDown has to replace them before it is destroyed.
        hooks.noteProjectChanged = [this] { ++modified; };
        SetModelHooks(hooks);
        LibraryUpkeepHooks upkeep;
        upkeep.syncBedLayers = [this](ProjectModel&, int idx) { bedSyncs.push_back(idx); };
        SetLibraryUpkeepHooks(upkeep);
    }
    void TearDown() override {
        ResetWeightMeasure();
        SetInterfaceClock(nullptr);
        SetModelHooks(ModelHooks{});
        SetLibraryUpkeepHooks({});
    }
    // Writes 0.2 s of mono at 48 kHz; step is in radians per frame, so 1.9 is about 14.5 kHz and
    // 0.3 about 2.3 kHz.
    std::string Sine(const std::string& name, float step) {
        const std::string path = dir.File(name);
        EXPECT_TRUE(wavfixture::WriteSignal(path, 1, 48000, 9600,
                                            [step](int64_t i, int) { return 0.5f * std::sin(step * float(i)); }));
        return path;
    }
    // Adds an event and one block that points back to it by index, since a clip's weight goes to
    // both. Returns the event's index, which stays good when the vector grows.
    int AddClip(const std::string& path) {
        SyncEvent e;
        e.shape = ShapeClip;
        e.pinnedFile = path;
        model.events.push_back(e);
        const int idx = static_cast<int>(model.events.size()) - 1;
        ResultBlock layer;
        layer.eventIdx = idx;
        layer.filepath = path;
        model.blocks.push_back(layer);
        return idx;
    }
    void Pump() { PumpWeightMeasure(model, collection); }
    // The worker's end in real time, without a frame taking its results.
    static void WaitForWorker() {
        StoppableThread& worker = GetWeightMeasureThread();
        // There may be no worker to wait for, and joining a thread that is not joinable throws.
        if (worker.thread.joinable()) worker.thread.join();
    }

    TempDir dir;
    ProjectModel model;
    LibraryCollection collection;
    int modified = 0;
    std::vector<int> bedSyncs;
};

TEST_F(WeightMeasureTest, LibraryFileGivesItsWeightWithoutAWorker) {
    SFXLibrary lib;
    LibraryFile f;
    f.path = "/sfx/known.wav";
    f.weight = 0.8f;
    lib.files.push_back(f);
    f.path = "/sfx/loud.wav";
    f.weight = 1.7f;
    lib.files.push_back(f);
    f.path = "/sfx/rumble.wav";
    f.weight = -0.3f;
    lib.files.push_back(f);
    collection.libraries.push_back(lib);
    AddClip("/sfx/known.wav");
    AddClip("/sfx/loud.wav");
    AddClip("/sfx/rumble.wav");

    GetBusyWork().busy = true;  // nothing while busy work runs
    Pump();
    EXPECT_FLOAT_EQ(model.events[0].clipWeight, -1.0f);
    GetBusyWork().busy = false;
    // The clock has not moved since the busy frame, so that frame must not count as a check.
    Pump();
    EXPECT_FLOAT_EQ(model.events[0].clipWeight, 0.8f);
    EXPECT_FLOAT_EQ(model.blocks[0].weight, 0.8f);
    // 1.7 and -0.3 are brought into the range 0 to 1, which leaves -1 free to mean not measured.
    EXPECT_FLOAT_EQ(model.events[1].clipWeight, 1.0f);
    EXPECT_FLOAT_EQ(model.events[2].clipWeight, 0.0f);
    // One change is reported for the whole pass, not one for each of the three clips.
    EXPECT_EQ(modified, 1);
    EXPECT_FALSE(GetWeightMeasureThread().thread.joinable());

    g_now += kWeightCheckIntervalSeconds + 0.1;  // a weight of 0 is a weight: nothing to do again
    Pump();
    EXPECT_EQ(modified, 1);
}

TEST_F(WeightMeasureTest, FileOutsideTheLibrariesIsMeasuredOnceInTheBackground) {
    const std::string sound = Sine("sine.wav", 1.9f);
    LibraryFile expected;
    ASSERT_TRUE(AnalyseLibraryFile(sound, expected, nullptr));
    const std::string junk = dir.Write("junk.wav", std::string(5000, 'j'));
    AddClip(sound);
    model.events[0].pinnedFileId = "abcd00000000000a";  // measured under its id
    AddClip(junk);
    SyncEvent bed;
    bed.shape = ShapeBed;
    bed.pinnedFiles = {sound, sound, dir.File("absent.wav")};
    // One weight for three files: the pump has to fill the list up with -1.
    bed.bedLayerWeight = {-1.0f};
    model.events.push_back(bed);

    Pump();
    EXPECT_EQ(model.events[2].bedLayerWeight, (std::vector<float>{-1.0f, -1.0f, -1.0f}));
    // The three are the first clip under its id, the junk file, and the same sound under its path.
    EXPECT_EQ(GetWeightMeasure().inFlight.size(), 3u);  // the Bed's two layers share one job
    WaitForWorker();
    g_now += 0.1;
    Pump();  // results are taken on the next frame, before the next check is due

    EXPECT_FLOAT_EQ(model.events[0].clipWeight, expected.weight);
    EXPECT_NE(expected.weight, kUnmeasurableWeight);
    EXPECT_FLOAT_EQ(model.blocks[0].weight, expected.weight);
    EXPECT_FLOAT_EQ(model.events[1].clipWeight, kUnmeasurableWeight);  // cannot be decoded
    const std::vector<float>& bedWeights = model.events[2].bedLayerWeight;
    EXPECT_FLOAT_EQ(bedWeights[0], expected.weight);
    EXPECT_FLOAT_EQ(bedWeights[1], expected.weight);
    // A missing file keeps -1, unlike one that cannot be decoded, which counts as measured.
    EXPECT_FLOAT_EQ(bedWeights[2], -1.0f);
    EXPECT_EQ(GetWeightMeasure().measured.size(), 3u);

    const int again = AddClip(sound);  // the file is measured: its weight comes at once
    Pump();
    EXPECT_FLOAT_EQ(model.events[again].clipWeight, expected.weight);
    EXPECT_FLOAT_EQ(model.blocks.back().weight, expected.weight);
    EXPECT_FALSE(GetWeightMeasure().running.load());
    EXPECT_FALSE(bedSyncs.empty());
    EXPECT_EQ(bedSyncs.back(), 2);
    EXPECT_GT(modified, 0);
}

TEST_F(WeightMeasureTest, MissingFileIsRetriedAfterThirtySecondsOrALibraryChange) {
    const std::string late = dir.File("late.wav");
    AddClip(late);
    Pump();
    Sine("late.wav", 0.3f);
    const WeightMeasureState& st = GetWeightMeasure();

    g_now += kWeightCheckIntervalSeconds + 0.1;
    Pump();
    EXPECT_TRUE(st.inFlight.empty());
    // The file has existed since just after the first pump, but the failed attempt holds it back
    // until this much time has passed.
    g_now += kWeightRetrySeconds;
    Pump();
    EXPECT_EQ(st.inFlight.count(late), 1u);
    WaitForWorker();

    const std::string other = dir.File("other.wav");
    AddClip(other);
    Pump();  // a new event is looked at at once
    EXPECT_EQ(st.attempts.count(other), 1u);
    Sine("other.wav", 0.2f);
    // An empty library is change enough: the next check tries the file again without waiting out
    // kWeightRetrySeconds.
    collection.libraries.emplace_back();
    g_now += kWeightCheckIntervalSeconds + 0.1;
    Pump();
    EXPECT_EQ(st.inFlight.count(other), 1u);
}

TEST_F(WeightMeasureTest, NothingIsTakenOrStartedWhileBusy) {
    const std::string sound = Sine("busy.wav", 0.7f);
    AddClip(sound);
    Pump();
    WaitForWorker();
    GetBusyWork().busy = true;
    g_now += 1.0;
    Pump();
    EXPECT_FLOAT_EQ(model.events[0].clipWeight, -1.0f);  // the result waits for the free frame
    AddClip(Sine("busy2.wav", 0.9f));
    Pump();
    EXPECT_EQ(GetWeightMeasure().inFlight.size(), 1u);
    GetBusyWork().busy = false;
    Pump();
    EXPECT_GE(model.events[0].clipWeight, 0.0f);
    // A taken result leaves its key in inFlight, so busy.wav still counts beside busy2.wav.
    EXPECT_EQ(GetWeightMeasure().inFlight.size(), 2u);
}

}  // namespace
