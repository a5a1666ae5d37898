/*
 * Tests the rendering of many layers on several threads, from the bare loop up to the engine call
 * that uses its results. The loop gives each item its own slot, so that workers need not share a
 * list and the results stay in item order. RenderAllBlocks then leaves the voices, their fades and
 * the count in the engine state. Most of the cases concern what remains after a throw, a cancel, a
 * missing source or a thread that does not start. Silent placeholder layers keep most engine tests
 * free of sound files.
 */
#include "engine/ParallelRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <system_error>

#include "core/ParallelFor.h"
#include "engine/EngineCalls.h"

namespace {

using Slots = std::vector<std::vector<CachedAudio>>;

// A placeholder layer: renders as silence without touching any file.
ResultBlock Placeholder(float start, float duration) {
    ResultBlock layer;
    layer.isSketch = true;
    layer.startTime = start;
    layer.duration = duration;
    layer.eventIdx = -1;
    return layer;
}

// The item number is stored as blockIndex, which makes a rendered slot non-empty and traceable to
// its item.
CachedAudio VoiceOfItem(int item) {
    CachedAudio voice;
    voice.blockIndex = item;
    return voice;
}

// The count is the hardware threads less two, held between 1 and 6 and then to the number of
// items, but never below 1. So 8 threads give 6 workers, 3 give 1, and 8 threads with two items
// give 2. A single hardware thread or an empty list still yields one worker.
TEST(ParallelRenderTest, WorkersLeaveTwoThreadsFreeAndStayWithinSix) {
    struct Case {
        unsigned hardware;
        int items, workers;
    };
    for (const Case& c : {Case{8, 100, 6}, Case{3, 100, 1}, Case{2, 100, 1}, Case{1, 100, 1}, Case{64, 100, 6},
                          Case{8, 2, 2}, Case{8, 0, 1}})
        EXPECT_EQ(RenderWorkerCount(c.hardware, c.items), c.workers) << c.hardware << " threads, " << c.items;
}

TEST(ParallelRenderTest, AThrowingItemLeavesTheOthersRenderedAndIsRethrownAfterTheJoin) {
    Slots results;
    std::atomic<int32_t> progress{0};
    auto run = [&] {
        detail::ParallelForBlocksOn(3, 12, [](int i, std::vector<CachedAudio>& slot) {
            if (i == 4) throw std::runtime_error("layer 4");
            slot.push_back(VoiceOfItem(i));
        }, results, nullptr, &progress);
    };
    // The exception must reach the caller only once all workers are done, since the slots and the
    // counter belong to the caller's stack. Slot 4 stays empty while the other eleven hold one
    // voice each.
    EXPECT_THROW(run(), std::runtime_error);
    ASSERT_EQ(results.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(results[i].size(), i == 4 ? 0u : 1u) << i;
    EXPECT_EQ(progress.load(), 12);  // a failed item counts as finished
}

TEST(ParallelRenderTest, AWorkerThatCannotStartFailsTheCallAfterTheItemsRendered) {
    // The check stands in for a system that is out of threads: it throws whenever a worker is
    // about to start, which leaves the calling thread to do the work.
    detail::SetThreadStartCheck(
        [](int) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
    Slots results;
    EXPECT_THROW(detail::ParallelForBlocksOn(4, 5, [](int i, std::vector<CachedAudio>& slot) {
        slot.push_back(VoiceOfItem(i));
    }, results, nullptr, nullptr),
                 std::system_error);
    // The check is set for the whole process, so it has to be taken away again or later tests
    // could not start workers either.
    detail::SetThreadStartCheck(nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i].size(), 1u) << i;  // the caller rendered them all
}

TEST(ParallelRenderTest, ARaisedCancelFlagRendersNoFurtherItem) {
    bool cancel = false;
    std::atomic<int32_t> progress{0};
    std::atomic<int> rendered{0};
    Slots results;
    // One worker takes the items in order, which makes the count exact: items 0, 1 and 2 run, the
    // third raises the flag, and 3 to 5 are left. Their slots exist all the same, only empty.
    detail::ParallelForBlocksOn(1, 6, [&](int i, std::vector<CachedAudio>& slot) {
        slot.push_back(VoiceOfItem(i));
        ++rendered;
        if (i == 2) cancel = true;
    }, results, &cancel, &progress);
    EXPECT_EQ(rendered.load(), 3);
    EXPECT_EQ(progress.load(), 3);
    EXPECT_TRUE(results[3].empty() && results[5].empty());
}

TEST(ParallelRenderTest, FarVoicesAreMeasuredAndReleasedNearOnesKeepTheirAudio) {
    AudioMixerState engine;
    engine.normalizeLoudness = false;  // nothing measures the voices before they are released
    engine.measureAndRelease = true;
    engine.lookAheadSeconds = 30.0f;
    // The start at 40 s keeps its audio although the look-ahead is 30 s, and the start at 100 s
    // loses it, so the cut lies between the two.
    std::vector<ResultBlock> layers{Placeholder(100.0f, 1.0f), Placeholder(40.0f, 1.0f)};
    engine.RenderAllBlocks(layers, 48000, nullptr, 0, 0, 0, false, nullptr, nullptr);
    ASSERT_EQ(engine.voices.size(), 2u);
    const CachedAudio& far = engine.voices[0];
    const CachedAudio& near = engine.voices[1];
    EXPECT_TRUE(far.released);
    EXPECT_TRUE(far.samplesLeft.empty());
    // The measures have to be taken before the samples go, as they cannot be had afterwards. Even
    // a silent voice ends up with a loudness above -900.
    EXPECT_GT(far.loudness, -900.0f);
    EXPECT_GE(far.peak, 0.0f);
    EXPECT_FALSE(near.released);
    EXPECT_EQ(near.samplesLeft.size(), 48000u);
}

TEST(ParallelRenderTest, AllBlocksHandOverVoicesWithFadesAndKeepThemWhenALayerThrows) {
    AudioMixerState engine;
    std::vector<ResultBlock> layers;
    for (int i = 0; i < 8; ++i) {
        layers.push_back(Placeholder(static_cast<float>(i), 0.1f));
        layers.back().fadeIn = 0.1f * static_cast<float>(i);
    }
    // Silence this long cannot be held: the render of layer 3 throws.
    layers[3].duration = 1e14f;
    // At 48 kHz, 1e14 seconds are 4.8e18 samples. That still fits a 64-bit count but is more than
    // a vector of floats can hold, about 2.3e18 on a 64-bit platform, so the vector throws
    // length_error before it allocates.
    std::atomic<int32_t> progress{0};
    EXPECT_THROW(engine.RenderAllBlocks(layers, 48000, nullptr, 0, 0, 0, false, nullptr, &progress),
                 std::length_error);
    ASSERT_EQ(engine.voices.size(), 7u);
    EXPECT_EQ(engine.voiceCount.load(), 7);
    EXPECT_EQ(progress.load(), 8);
    ASSERT_EQ(engine.voiceFadeIn.size(), 7u);
    for (size_t v = 0; v < engine.voices.size(); ++v) {
        // The failed layer leaves no gap, so voice and layer numbers part from there on: voice 3
        // belongs to layer 4. Fades run parallel to the voices and must be looked up by voice, not
        // by layer.
        const int layer = engine.voices[v].blockIndex;
        EXPECT_NE(layer, 3);
        EXPECT_FLOAT_EQ(engine.voiceFadeIn[v], layers[layer].fadeIn);
        if (v > 0) { EXPECT_LT(engine.voices[v - 1].blockIndex, layer); }  // layer order
    }
}

TEST(ParallelRenderTest, ParallelFailuresListEveryMissingSource) {
    AudioMixerState engine;
    std::vector<ResultBlock> layers(40);
    for (size_t i = 0; i < layers.size(); ++i) {
        layers[i].filepath = "/nonexistent/tessaloom/missing_" + std::to_string(i) + ".wav";
        layers[i].duration = 0.01f;
        layers[i].sourceDuration = 0.01f;
        layers[i].eventIdx = -1;
    }
    engine.RenderAllBlocks(layers, 48000, nullptr, 0, 0, 0, false, nullptr, nullptr);
    ASSERT_EQ(engine.missingSources.size(), layers.size());
    // Workers report in no fixed order. Sorting puts equal names side by side, which adjacent_find
    // needs to detect a source listed twice.
    std::sort(engine.missingSources.begin(), engine.missingSources.end());
    EXPECT_TRUE(std::adjacent_find(engine.missingSources.begin(), engine.missingSources.end()) ==
                engine.missingSources.end());
    // A layer whose source is missing still gets its voice, so 40 missing files leave 40 voices.
    EXPECT_EQ(engine.voices.size(), layers.size());
}

TEST(ParallelRenderTest, AnEmptyListOnlySetsTheVoiceCount) {
    AudioMixerState engine;
    engine.voiceCount.store(5);
    std::vector<ResultBlock> none;
    engine.RenderAllBlocks(none, 48000, nullptr, 0, 0, 0, false, nullptr, nullptr);
    EXPECT_TRUE(engine.voices.empty());
    EXPECT_EQ(engine.voiceCount.load(), 0);
}

TEST(ParallelRenderTest, ADeletedLayersVoiceLosesItsIndex) {
    AudioMixerState engine;
    std::vector<ResultBlock> layers{Placeholder(0.0f, 0.1f), Placeholder(1.0f, 0.1f), Placeholder(2.0f, 0.1f)};
    engine.RenderAllBlocks(layers, 48000, nullptr, 0, 0, 0, false, nullptr, nullptr);
    EngineCallRecorder recorder;
    layers.erase(layers.begin() + 1);
    // Voices keep their places and only their layer numbers change: the erased layer's voice gets
    // -1, and the last one follows its layer from 2 to 1.
    RebuildBlockVoiceIndex(engine, layers);
    ASSERT_EQ(engine.voices.size(), 3u);
    EXPECT_EQ(engine.voices[0].blockIndex, 0);
    EXPECT_EQ(engine.voices[1].blockIndex, -1);
    EXPECT_EQ(engine.voices[2].blockIndex, 1);
    EXPECT_EQ(recorder.log.voiceIndexRebuilds, 1);
}

}  // namespace
