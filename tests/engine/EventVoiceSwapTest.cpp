#include <gtest/gtest.h>

#include "engine/AudioMixerState.h"
#include "tests/engine/AllocationCounter.h"
#include "tests/engine/TestRate.h"

namespace {

// A voice of the event and layer uid holding frames of value + frame / 1000.
CachedAudio SwapVoice(int event, int32_t uid, float value, int frames = 4800) {
    CachedAudio v;
    v.eventIndex = event;
    v.blockUid = uid;
    v.length = frames;
    v.samplesLeft.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) v.samplesLeft[static_cast<size_t>(i)] = value + static_cast<float>(i) / 1000.0f;
    return v;
}

std::vector<int32_t> Uids(const AudioMixerState& mixer) {
    std::vector<int32_t> uids;
    for (const CachedAudio& v : mixer.voices) uids.push_back(v.blockUid);
    return uids;
}

class EventVoiceSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        mixer_.sampleRate = kRate;
        mixer_.voices = {SwapVoice(0, 1, 0.0f), SwapVoice(1, 2, 10.0f), SwapVoice(0, 3, 20.0f)};
        mixer_.voiceFadeIn = {0.1f, 0.2f, 0.3f};
        mixer_.voiceFadeOut = {0.4f, 0.5f, 0.6f};
    }
    AudioMixerState mixer_;
};

TEST_F(EventVoiceSwapTest, MatchingVoicesAreReplacedInPlaceWithTheirFades) {
    std::vector<CachedAudio> fresh = {SwapVoice(0, 3, 50.0f), SwapVoice(0, 1, 60.0f)};
    mixer_.voices[2].eqStates.resize(kVoiceEqStates);
    mixer_.voices[2].eqSerial = 7;
    mixer_.voices[0].eqSerial = 9;  // too few channel states: not handed on
    mixer_.foldActive = true;
    mixer_.foldVoices = {SwapVoice(5, 9, 0.0f)};
    mixer_.SwapEventVoices(0, fresh, {{0.01f, 0.02f}});
    EXPECT_EQ(Uids(mixer_), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_FLOAT_EQ(mixer_.voices[0].samplesLeft[0], 60.0f);
    EXPECT_FLOAT_EQ(mixer_.voices[2].samplesLeft[0], 50.0f);
    EXPECT_EQ(mixer_.voices[2].eqSerial, 7);
    EXPECT_EQ(mixer_.voices[0].eqSerial, 0);
    EXPECT_EQ(mixer_.voiceFadeIn, (std::vector<float>{0.04f, 0.2f, 0.01f}));
    EXPECT_EQ(mixer_.voiceFadeOut, (std::vector<float>{0.05f, 0.5f, 0.02f}));
    EXPECT_FALSE(mixer_.foldActive);
    EXPECT_TRUE(mixer_.foldVoices.empty());
    EXPECT_EQ(mixer_.voiceCount.load(), 3);
    EXPECT_TRUE(mixer_.voices[0].tailLeft.empty());  // stopped: no tails
    EXPECT_EQ(mixer_.voices[0].tailStart, -1);
}

TEST_F(EventVoiceSwapTest, ANewLayerOrAChangedCountRebuildsWithTheEventLast) {
    struct Case {
        const char* name;
        std::vector<int32_t> uids;
    };
    for (const Case& c : {Case{"new layer", {1, 4}}, Case{"one less", {3}}, Case{"repeated", {1, 1}}}) {
        SetUp();
        mixer_.voiceSideA = {10, 11, 12};
        mixer_.voiceSideB = {20, 21, 22};
        mixer_.voices[0].eqStates.resize(kVoiceEqStates);
        mixer_.voices[0].eqSerial = 7;
        std::vector<CachedAudio> fresh;
        for (int32_t uid : c.uids) fresh.push_back(SwapVoice(0, uid, 90.0f));
        mixer_.SwapEventVoices(0, fresh, {{0.01f, 0.02f}});
        std::vector<int32_t> expected = {2};
        expected.insert(expected.end(), c.uids.begin(), c.uids.end());
        EXPECT_EQ(Uids(mixer_), expected) << c.name;
        std::vector<float> fadeIn = {0.2f, 0.01f};
        if (c.uids.size() > 1) fadeIn.push_back(0.04f);
        EXPECT_EQ(mixer_.voiceFadeIn, fadeIn) << c.name;
        EXPECT_EQ(mixer_.voiceFadeOut.size(), mixer_.voices.size()) << c.name;
        std::vector<int32_t> sideA(mixer_.voices.size(), 0);
        sideA[0] = 11;
        EXPECT_EQ(mixer_.voiceSideA, sideA) << c.name;
        EXPECT_EQ(mixer_.voiceSideB.size(), mixer_.voices.size()) << c.name;
        EXPECT_EQ(mixer_.voices[1].eqSerial, c.uids[0] == 1 ? 7 : 0) << c.name;
    }
}

TEST_F(EventVoiceSwapTest, NoNewVoicesRemoveTheEventsOldOnes) {
    std::vector<CachedAudio> none;
    mixer_.SwapEventVoices(0, none, {});
    EXPECT_EQ(Uids(mixer_), std::vector<int32_t>{2});
    EXPECT_EQ(mixer_.voiceFadeIn, std::vector<float>{0.2f});
    EXPECT_EQ(mixer_.voiceCount.load(), 1);
}

TEST_F(EventVoiceSwapTest, WhilePlayingEachNewVoiceGetsTheOldVoicesNext30Ms) {
    mixer_.voices[0].startTime = 0.0f;  // the mixer plays a voice from its placed start
    mixer_.voices[0].placedStart = 1.0f;
    mixer_.voices[0].stereo = 1;
    mixer_.voices[0].samplesRight = mixer_.voices[0].samplesLeft;
    mixer_.voices[2].released = true;  // audio given back: nothing to take a tail from
    mixer_.playing.store(true);
    // 1.0 s + 100.5 frames: the tail interpolates between frames 100 and 101.
    mixer_.playPosition.store(kRate + 100);
    mixer_.voices[0].placedStart = 1.0f - 0.5f / kRate;
    std::vector<CachedAudio> fresh = {SwapVoice(0, 1, 50.0f), SwapVoice(0, 3, 60.0f), SwapVoice(0, 7, 70.0f)};
    mixer_.SwapEventVoices(0, fresh, {});
    const CachedAudio& first = mixer_.voices.end()[-3];
    ASSERT_EQ(first.blockUid, 1);
    ASSERT_EQ(first.tailLeft.size(), 1440u);
    ASSERT_EQ(first.tailRight.size(), 1440u);
    EXPECT_NEAR(first.tailLeft[0], 0.1005f, 1e-5f);
    EXPECT_NEAR(first.tailRight[1439], (100.5f + 1439.0f) / 1000.0f, 1e-3f);
    EXPECT_EQ(first.tailStart, kRate + 100);
    EXPECT_TRUE(mixer_.voices.end()[-2].tailLeft.empty());  // its old voice was released
    EXPECT_TRUE(mixer_.voices.end()[-1].tailLeft.empty());  // no old voice at all
}

TEST_F(EventVoiceSwapTest, ATailStopsAtTheEndOfTheOldVoice) {
    mixer_.playing.store(true);
    mixer_.playPosition.store(4000);  // 800 frames before the end of a 4800-frame voice
    mixer_.voices[0].stereo = 1;      // marked stereo without a right channel: read as mono
    std::vector<CachedAudio> fresh = {SwapVoice(0, 1, 50.0f), SwapVoice(0, 3, 60.0f)};
    mixer_.SwapEventVoices(0, fresh, {});
    const CachedAudio& v = mixer_.voices[0];
    ASSERT_EQ(v.tailLeft.size(), 1440u);
    EXPECT_TRUE(v.tailRight.empty());
    EXPECT_NEAR(v.tailLeft[798], 4.798f, 1e-4f);
    EXPECT_EQ(v.tailLeft[799], 0.0f);  // frame 4799 has no next frame to reach
}

TEST_F(EventVoiceSwapTest, TheSwapAllocatesNothingOnceItsSpaceIsPrepared) {
    // Lists without spare room, a playing voice to take tails from, and one
    // layer more: the event moves to the end and every list grows.
    for (CachedAudio& v : mixer_.voices) v.eqStates.resize(kVoiceEqStates);
    mixer_.voiceSideA = {10, 11, 12};
    mixer_.voiceSideB = {20, 21, 22};
    mixer_.voices.shrink_to_fit();
    mixer_.voiceFadeIn.shrink_to_fit();
    mixer_.voiceFadeOut.shrink_to_fit();
    mixer_.voiceSideA.shrink_to_fit();
    mixer_.voiceSideB.shrink_to_fit();
    mixer_.foldActive = true;
    mixer_.foldVoices = {SwapVoice(5, 9, 0.0f)};
    mixer_.playing.store(true);
    mixer_.playPosition.store(100);
    std::vector<CachedAudio> fresh = {SwapVoice(0, 1, 50.0f), SwapVoice(0, 3, 60.0f), SwapVoice(0, 4, 70.0f)};
    const std::vector<std::pair<float, float>> fades = {{0.01f, 0.02f}};
    EventSwapSpace space;
    mixer_.PrepareEventSwap(0, fresh, space);

    alloccount::allocations.store(0);
    alloccount::counting.store(true);
    mixer_.SwapEventVoices(0, fresh, fades, space);
    alloccount::counting.store(false);
    EXPECT_EQ(alloccount::allocations.load(), 0);

    EXPECT_EQ(Uids(mixer_), (std::vector<int32_t>{2, 1, 3, 4}));
    EXPECT_EQ(mixer_.voiceFadeIn, (std::vector<float>{0.2f, 0.01f, 0.04f, 0.04f}));
    EXPECT_EQ(mixer_.voiceSideA, (std::vector<int32_t>{11, 0, 0, 0}));
    EXPECT_EQ(mixer_.voices[1].tailLeft.size(), 1440u);
    EXPECT_NEAR(mixer_.voices[1].tailLeft[0], 0.1f, 1e-5f);
    EXPECT_EQ(mixer_.voices[1].eqStates.size(), kVoiceEqStates);
    ASSERT_EQ(space.retired.size(), 2u);  // the old voices are freed with the space, unlocked
    EXPECT_FLOAT_EQ(space.retired[0].samplesLeft[0], 0.0f);

    // Fewer new voices than old ones, more old ones than others: the room
    // for the retired ones follows the event's old voices.
    std::vector<CachedAudio> fewer = {SwapVoice(0, 1, 80.0f), SwapVoice(0, 5, 90.0f)};
    EventSwapSpace again;
    mixer_.PrepareEventSwap(0, fewer, again);
    alloccount::allocations.store(0);
    alloccount::counting.store(true);
    mixer_.SwapEventVoices(0, fewer, fades, again);
    alloccount::counting.store(false);
    EXPECT_EQ(alloccount::allocations.load(), 0);
    EXPECT_EQ(Uids(mixer_), (std::vector<int32_t>{2, 1, 5}));
    EXPECT_EQ(again.retired.size(), 3u);
}

// The tail of a voice holding its samples is read before the lock is taken,
// a little longer than needed, and only moved to the play position the swap
// finds. The old samples are changed after the prepare to tell which was used.
TEST_F(EventVoiceSwapTest, ATailReadBeforeLockingStartsWhereTheSwapFindsThePlayPosition) {
    struct Case {
        int64_t moved;  // frames the play position moves between prepare and swap
        bool readBefore;
    };
    const Case cases[] = {{0, true}, {700, true}, {2400, true}, {2401, false}, {-200, false}};
    for (const Case& c : cases) {
        SetUp();
        mixer_.voices[0] = SwapVoice(0, 1, 0.0f, 12000);
        mixer_.playing.store(true);
        const int64_t p0 = 1000;
        mixer_.playPosition.store(p0);
        std::vector<CachedAudio> fresh = {SwapVoice(0, 1, 50.0f), SwapVoice(0, 3, 60.0f)};
        EventSwapSpace space;
        mixer_.PrepareEventSwap(0, fresh, space);
        for (float& s : mixer_.voices[0].samplesLeft) s += 100.0f;
        const int64_t p = p0 + c.moved;
        mixer_.playPosition.store(p);
        mixer_.SwapEventVoices(0, fresh, {}, space);
        const CachedAudio& v = mixer_.voices[0];
        ASSERT_EQ(v.tailLeft.size(), 1440u) << c.moved;
        EXPECT_EQ(v.tailStart, p) << c.moved;
        const float added = c.readBefore ? 0.0f : 100.0f;
        EXPECT_NEAR(v.tailLeft[0], added + static_cast<float>(p) / 1000.0f, 1e-3f) << c.moved;
        EXPECT_NEAR(v.tailLeft[1439], added + static_cast<float>(p + 1439) / 1000.0f, 1e-3f) << c.moved;
    }
}

}  // namespace
