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

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using libtest::TempDir;

namespace {

double g_now = 50.0;

class WeightMeasureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetWeightMeasure();
        g_now = 50.0;
        SetInterfaceClock([] { return g_now; });
        GetBusyWork().busy = false;
        ModelHooks hooks;
        hooks.markProjectModified = [this] { ++modified; };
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
    std::string Sine(const std::string& name, float step) {
        const std::string path = dir.File(name);
        EXPECT_TRUE(wavfixture::WriteSignal(path, 1, 48000, 9600,
                                            [step](int64_t i, int) { return 0.5f * std::sin(step * float(i)); }));
        return path;
    }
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
    // Frames 0.1 s apart until done holds; false after 5 s of real time.
    bool PumpUntil(const std::function<bool()>& done) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            g_now += 0.1;
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The worker's end in real time, without a frame taking its results.
    static void WaitForWorker() {
        StoppableThread& worker = GetWeightMeasureThread();
        if (worker.thread.joinable()) worker.thread.join();
    }

    TempDir dir;
    ProjectModel model;
    LibraryCollection collection;
    int modified = 0;
    std::vector<int> bedSyncs;
};

}  // namespace

TEST_F(WeightMeasureTest, LibraryFileGivesItsWeightWithoutAWorker) {
    SFXLibrary lib;
    LibraryFile f;
    f.path = "/sfx/known.wav";
    f.weight = 0.8f;
    lib.files.push_back(f);
    f.path = "/sfx/loud.wav";
    f.weight = 1.7f;
    lib.files.push_back(f);
    collection.libraries.push_back(lib);
    AddClip("/sfx/known.wav");
    AddClip("/sfx/loud.wav");

    GetBusyWork().busy = true;  // nothing while busy work runs
    Pump();
    EXPECT_FLOAT_EQ(model.events[0].clipWeight, -1.0f);
    GetBusyWork().busy = false;
    Pump();
    EXPECT_FLOAT_EQ(model.events[0].clipWeight, 0.8f);
    EXPECT_FLOAT_EQ(model.blocks[0].weight, 0.8f);
    EXPECT_FLOAT_EQ(model.events[1].clipWeight, 1.0f);
    EXPECT_EQ(modified, 1);
    EXPECT_FALSE(GetWeightMeasureThread().thread.joinable());
}

TEST_F(WeightMeasureTest, FileOutsideTheLibrariesIsMeasuredOnceInTheBackground) {
    const std::string sound = Sine("sine.wav", 1.9f);
    LibraryFile expected;
    ASSERT_TRUE(AnalyseLibraryFile(sound, expected, nullptr));
    const std::string junk = dir.Write("junk.wav", std::string(5000, 'j'));
    AddClip(sound);
    AddClip(junk);
    SyncEvent bed;
    bed.shape = ShapeBed;
    bed.pinnedFiles = {sound, sound, dir.File("absent.wav")};
    bed.bedLayerWeight = {-1.0f};
    model.events.push_back(bed);

    Pump();
    EXPECT_EQ(model.events[2].bedLayerWeight, (std::vector<float>{-1.0f, -1.0f, -1.0f}));
    EXPECT_EQ(GetWeightMeasure().inFlight.size(), 2u);  // the Bed's two layers share the Clip's job
    ASSERT_TRUE(PumpUntil([this] { return model.events[1].clipWeight >= 0.0f && model.events[0].clipWeight >= 0.0f; }));

    EXPECT_FLOAT_EQ(model.events[0].clipWeight, expected.weight);
    EXPECT_NE(expected.weight, kUnmeasurableWeight);
    EXPECT_FLOAT_EQ(model.blocks[0].weight, expected.weight);
    EXPECT_FLOAT_EQ(model.events[1].clipWeight, kUnmeasurableWeight);  // cannot be decoded
    const std::vector<float>& bedWeights = model.events[2].bedLayerWeight;
    EXPECT_FLOAT_EQ(bedWeights[0], expected.weight);
    EXPECT_FLOAT_EQ(bedWeights[1], expected.weight);
    EXPECT_FLOAT_EQ(bedWeights[2], -1.0f);
    EXPECT_EQ(GetWeightMeasure().measured.size(), 2u);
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
    g_now += kWeightRetrySeconds;
    Pump();
    EXPECT_EQ(st.inFlight.count(late), 1u);
    WaitForWorker();

    const std::string other = dir.File("other.wav");
    AddClip(other);
    Pump();  // a new event is looked at at once
    EXPECT_EQ(st.attempts.count(other), 1u);
    Sine("other.wav", 0.2f);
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
    EXPECT_EQ(GetWeightMeasure().inFlight.size(), 2u);
}
