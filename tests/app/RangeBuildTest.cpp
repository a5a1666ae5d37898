/*
 * Checks which events a range build gives new layers, which ones it keeps, and what state it
 * leaves when cancelled part-way. The fixture builds all five events once, and the tests then call
 * BuildEventsInRange and compare the layer uids of each event before and after. Most tests also
 * check that the engine's voices still match the model's layers, since the build changes both. The
 * last test measures how long the build holds the lock on the layers.
 */
#include "app/RangeBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "build/BuildMeasures.h"
#include "build/BuildRun.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "tests/engine/LockHoldProbe.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

namespace {

// Events at 0, 2, 4, 6 and 8 s, each 1 s long, built from a library of
// records without files (their layers render as silent placeholders).
class RangeBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Puts default hooks in place, so none installed by an earlier test in the same process
        // takes part in these builds.
        SetModelHooks(ModelHooks{});
        model_.wildcardPicks = false;
        SFXLibrary& library = collection_.libraries.emplace_back();
        library.name = "Fake";
        for (int i = 0; i < 8; ++i) {
            LibraryFile& f = library.files.emplace_back();
            f.name = "Sound " + std::to_string(i);
            f.path = "/fake/sound" + std::to_string(i) + ".wav";
            f.fileId = "id-" + std::to_string(i);
            f.weight = WeightOfLevel(static_cast<float>(i) / 8.0f);
            f.duration = 3.0f;
            f.sampleRate = 48000.0f;
            f.rmsDb = -20.0f;  // measured and sounding
            f.channels = 1;
            for (float& b : f.bands) b = 1.0f;
        }
        for (int i = 0; i < 5; ++i) {
            SyncEvent& e = model_.events.emplace_back();
            e.shape = ShapeSpot;
            e.time = 2.0f * static_cast<float>(i);
            e.duration = 1.0f;
            e.intensity.fill(0.8f);
            e.weight.fill(0.5f);
        }
        // This first build gives every event its layers, the starting point that the tests compare
        // against.
        BuildEvents(model_, collection_, -1, -1.0f, -1.0f, false, true, 0);
        // The busy work state is shared by the whole process, and a cancel request left set would
        // reach the next build.
        GetBusyWork().cancelRequested.store(false);
    }
    void TearDown() override { GetBusyWork().cancelRequested.store(false); }

    // A rebuilt event gets layers with new uids, so a changed set means rebuilt and an equal set
    // means kept. The set is empty when the event has no layers.
    std::set<int32_t> UidsOf(int event) const {
        std::set<int32_t> uids;
        for (const ResultBlock& b : model_.blocks)
            if (b.eventIdx == event) uids.insert(b.uid);
        return uids;
    }
    std::vector<std::set<int32_t>> AllUids() const {
        std::vector<std::set<int32_t>> all;
        for (int i = 0; i < static_cast<int>(model_.events.size()); ++i) all.push_back(UidsOf(i));
        return all;
    }
    // Every layer has exactly one voice and every voice names its layer.
    void ExpectVoicesMatchLayers() const {
        ASSERT_EQ(engine_.voices.size(), model_.blocks.size());
        for (const CachedAudio& v : engine_.voices) {
            ASSERT_GE(v.blockIndex, 0);
            // Comparing uids catches a voice whose index went stale when layers were replaced or
            // reordered, which equal counts alone would miss.
            EXPECT_EQ(model_.blocks[static_cast<size_t>(v.blockIndex)].uid, v.blockUid);
        }
    }

    ProjectModel model_;
    LibraryCollection collection_;
    AudioMixerState engine_;
};

TEST_F(RangeBuildTest, ARangeOverEventsRebuildsTheOverlappingUnlockedOnes) {
    struct Case {
        const char* name;
        float start, end;
        std::vector<bool> rebuilt;
    };
    // Event i covers 2i to 2i + 1 s. The range 1.2 to 1.8 falls in the gap between 1 and 2, while
    // 4.5 to 6.5 touches both 4 to 5 and 6 to 7. A negative start means no range, so every
    // unlocked event is rebuilt.
    const Case cases[] = {
        {"covers no event", 1.2f, 1.8f, {false, false, false, false, false}},
        {"ends inside the event at 2 s", 1.5f, 2.5f, {false, true, false, false, false}},
        {"starts inside the event at 4 s", 4.5f, 6.5f, {false, false, true, true, false}},
        {"no range", -1.0f, 0.0f, {true, true, false, true, true}},
    };
    for (const Case& c : cases) {
        // Only the case without a range locks the event at 4 s, which is why its third entry is
        // false.
        model_.events[2].locked = c.start < 0.0f;
        // The cases run one after another on the same model, so the uids are read afresh for each.
        const std::vector<std::set<int32_t>> before = AllUids();
        BuildEventsInRange(model_, collection_, engine_, c.start, c.end);
        const std::vector<std::set<int32_t>> after = AllUids();
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_FALSE(after[i].empty()) << c.name << " event " << i;
            EXPECT_EQ(after[i] != before[i], c.rebuilt[i]) << c.name << " event " << i;
        }
        ExpectVoicesMatchLayers();
        EXPECT_TRUE(std::is_sorted(model_.blocks.begin(), model_.blocks.end(),
                                   [](const ResultBlock& a, const ResultBlock& b) { return a.startTime < b.startTime; }))
            << c.name;
    }
}

TEST_F(RangeBuildTest, ALockedEventInsideTheRangeKeepsItsLayers) {
    model_.events[1].locked = true;
    const std::set<int32_t> before = UidsOf(1);
    BuildEventsInRange(model_, collection_, engine_, 1.5f, 2.5f);
    EXPECT_EQ(UidsOf(1), before);
}

TEST_F(RangeBuildTest, CancellingAfterTheThirdEventLeavesTheRestWithoutLayersAndStillFinishes) {
    const std::vector<std::set<int32_t>> before = AllUids();
    model_.blocks.push_back(ResultBlock{});  // a layer of a deleted event
    model_.blocks.back().eventIdx = 9;
    std::vector<int32_t> counts;
    BuildEventsInRange(model_, collection_, engine_, -1.0f, -1.0f, [&counts](int32_t built) {
        counts.push_back(built);
        // The request is made inside the callback for the third event, so the fourth is never
        // built and counts ends at 3.
        if (built == 3) GetBusyWork().cancelRequested.store(true);
    });
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(GetBusyWork().eventsBuilt.load(), 3);
    EXPECT_EQ(GetBusyWork().eventsToBuild, 5);
    const std::vector<std::set<int32_t>> after = AllUids();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(after[i].empty());
        EXPECT_NE(after[i], before[i]);
    }
    // The old layers of the events not reached are gone too; a cancelled build does not bring them
    // back.
    EXPECT_TRUE(after[3].empty());
    EXPECT_TRUE(after[4].empty());
    EXPECT_TRUE(UidsOf(9).empty());
    // The build clears the request itself, so the next one does not start out cancelled.
    EXPECT_FALSE(GetBusyWork().cancelRequested.load());
    ExpectVoicesMatchLayers();  // the reload that ends the build ran
}

TEST_F(RangeBuildTest, TheLayersStayReadableWhileTheKeptOnesRender) {
    // A kept event playing a long file: its render must not shut the timeline
    // (which try-locks the layers) out of the list.
    libtest::TempDir dir;
    const std::string path = dir.File("long.wav");
    // The file lasts 40 s, enough for the 30 s layers below and long enough for the render to take
    // measurable time.
    ASSERT_TRUE(wavfixture::WriteSignal(path, 2, 48000, 40 * 48000, [](int64_t i, int) {
        return 0.2f * static_cast<float>(i % 480) / 480.0f;
    }));
    model_.events[0].locked = true;
    for (ResultBlock& layer : model_.blocks)
        if (layer.eventIdx == 0) {
            layer.filepath = path;
            layer.isSketch = false;
            layer.sourceDuration = layer.duration = 30.0f;
        }
    const std::set<int32_t> kept = UidsOf(0);
    // The last event ends at 9 s, so a range from 100 to 101 s rebuilds nothing and the call is
    // spent on the kept layers.
    const lockprobe::Hold hold = lockprobe::Measure(
        model_.blocksMutex, [&] { BuildEventsInRange(model_, collection_, engine_, 100.0f, 101.0f); });
    EXPECT_EQ(UidsOf(0), kept);
    ExpectVoicesMatchLayers();
    // The limit is a share of the call's own time, so it holds on slow and fast machines alike: in
    // a 400 ms call no single hold may reach 100 ms.
    EXPECT_LT(hold.longestHeldMs, 0.25 * hold.callMs) << hold.longestHeldMs << " of " << hold.callMs << " ms";
}

}  // namespace
