/*
 * Reads voices through VoiceSpanReader and checks the samples, lengths and null pointers it hands
 * out. A call to NextSpan with a start frame returns the span's length and sets left, right and
 * spanLength, until it returns 0 at the end of the left channel. The audio may come from vectors
 * held in the voice or from a decoded entry, and both must read alike. With the equaliser on, the
 * filter's state runs on from one span to the next, so ReadAll takes them in order from 0.
 */
#include "delivery/render/VoiceSpanReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "delivery/NeverClipGain.h"
#include "library/SourceAudioCaches.h"

namespace {

constexpr int kSpanRate = 48000;

std::vector<float> SpanTone(int64_t n, float scale) {
    std::vector<float> x(static_cast<size_t>(n));
    // The sawtooth of 89 samples on top of the sine makes a misplaced or repeated stretch show up
    // as unequal values.
    for (int64_t i = 0; i < n; ++i) x[size_t(i)] = scale * std::sin(0.05f * float(i)) + 0.002f * float(i % 89);
    return x;
}

CachedAudio HeldVoice(int64_t leftFrames, int64_t rightFrames) {
    CachedAudio v;
    v.samplesLeft = SpanTone(leftFrames, 0.5f);
    v.samplesRight = SpanTone(rightFrames, -0.4f);
    v.stereo = rightFrames > 0 ? 1 : 0;
    // Length and duration follow the left channel; the right one may be shorter, and 0 right
    // frames make a mono voice.
    v.length = static_cast<int32_t>(leftFrames);
    v.duration = float(leftFrames) / kSpanRate;
    return v;
}

// The same audio played from a decoded entry through one segment.
CachedAudio StreamedCopy(const CachedAudio& held) {
    CachedAudio v = held;
    v.samplesLeft.clear();
    v.samplesRight.clear();
    v.streamed = true;
    auto entry = std::make_shared<RawAudioEntry>();
    entry->left = held.samplesLeft;
    entry->right = held.samplesRight;
    entry->stereo = !held.samplesRight.empty();
    entry->frames = static_cast<int32_t>(held.samplesLeft.size());
    v.nativeEntry = entry;
    // One segment covers the whole entry from frame 0. The list has to be set before
    // BuildSegmentOffsets runs.
    v.streamSegments = {{0, static_cast<int32_t>(held.samplesLeft.size()), 0}};
    v.BuildSegmentOffsets();
    v.sourceFrames = static_cast<int64_t>(held.samplesLeft.size());
    v.frames = static_cast<int32_t>(v.sourceFrames);
    return v;
}

// Every span from 0 on, joined.
void ReadAll(VoiceSpanReader& reader, std::vector<float>& left, std::vector<float>& right) {
    left.clear();
    right.clear();
    for (int32_t s = 0; reader.NextSpan(s) > 0; s += reader.spanLength) {
        left.insert(left.end(), reader.left, reader.left + reader.spanLength);
        // Takes a full span from the right channel too, so a voice read here needs channels of
        // equal length, or no right one.
        if (reader.right) right.insert(right.end(), reader.right, reader.right + reader.spanLength);
    }
}

}  // namespace

TEST(VoiceSpanReader, MonoVoicesHaveNoRightSamplesAndSpansEndAtTheLeftChannel) {
    const CachedAudio mono = HeldVoice(70000, 0);
    VoiceSpanReader reader(mono, kSpanRate, false);
    EXPECT_EQ(reader.leftFrames, 70000);
    EXPECT_EQ(reader.rightFrames, 0);
    EXPECT_EQ(reader.NextSpan(0), kVoiceSpanFrames);
    EXPECT_EQ(reader.left, mono.samplesLeft.data());  // nothing copied
    EXPECT_EQ(reader.right, nullptr);
    EXPECT_EQ(reader.NextSpan(65536), 70000 - 65536);
    EXPECT_EQ(reader.right, nullptr);
    EXPECT_EQ(reader.NextSpan(70000), 0);
    EXPECT_EQ(reader.left, nullptr);
    EXPECT_EQ(reader.NextSpan(80000), 0);
}

// A mono voice never gains a right channel, however it is read.
TEST(VoiceSpanReader, AMonoVoiceStreamedOrFilteredHasNoRightChannelInAnySpan) {
    const CachedAudio held = HeldVoice(70000, 0);
    CachedAudio filtered = held;
    filtered.eqSettings.highCut = 0.2f * kSpanRate;
    const CachedAudio streamed = StreamedCopy(held);
    // The cast gives both list entries one pointer type; a const and a non-const pointer would not
    // deduce a common list.
    for (const CachedAudio* v : {&streamed, static_cast<const CachedAudio*>(&filtered)}) {
        VoiceSpanReader reader(*v, kSpanRate, true);
        EXPECT_EQ(reader.rightFrames, 0);
        for (int32_t s = 0; reader.NextSpan(s) > 0; s += reader.spanLength) {
            EXPECT_EQ(reader.right, nullptr) << "span at " << s;
            EXPECT_TRUE(reader.spanRight.empty()) << "span at " << s;
        }
    }
}

TEST(VoiceSpanReader, AShorterRightChannelStopsAtItsOwnEnd) {
    const CachedAudio voice = HeldVoice(1000, 600);
    for (const bool eq : {false, true}) {
        CachedAudio v = voice;
        v.eqSettings.lowCut = 200.0f;
        VoiceSpanReader reader(v, kSpanRate, eq);
        EXPECT_EQ(reader.useEq, eq);
        EXPECT_EQ(reader.NextSpan(500), 500);
        ASSERT_NE(reader.right, nullptr);
        // From frame 500 the right channel has 100 frames left, so index 99 is its last sample,
        // 599 in the voice. Filtered values differ from the source, so this is compared
        // unfiltered.
        if (!eq) {
            EXPECT_EQ(reader.right[99], v.samplesRight[599]);
        }
        EXPECT_EQ(reader.NextSpan(600), 400);
        EXPECT_EQ(reader.right, nullptr) << eq;
    }
}

TEST(VoiceSpanReader, ALowPassAtTheDesignLimitFiltersNothingAndCopiesNothing) {
    CachedAudio v = HeldVoice(2000, 2000);
    // 0.45 * 48000 = 21600 Hz: the settings count as an envelope, yet the reader leaves the filter
    // off and points straight into the voice's vectors.
    v.eqSettings.highCut = 0.45f * kSpanRate;
    ASSERT_TRUE(HasEnvelope(v.eqSettings));
    VoiceSpanReader reader(v, kSpanRate, true);
    EXPECT_FALSE(reader.useEq);
    reader.NextSpan(0);
    EXPECT_EQ(reader.left, v.samplesLeft.data());
    EXPECT_EQ(reader.right, v.samplesRight.data());
    v.eqSettings.highCut = 0.44f * kSpanRate;
    VoiceSpanReader below(v, kSpanRate, true);
    EXPECT_TRUE(below.useEq);
}

TEST(VoiceSpanReader, TheEqualiserRunsOnFromSpanToSpanAlikeForEveryReader) {
    // Longer than one span, so a filter reset at a span boundary would break the comparison with
    // the single pass below.
    CachedAudio v = HeldVoice(100000, 100000);
    v.eqSettings.lowCut = 300.0f;
    v.eqSettings.bellCount = 1;
    v.eqSettings.bells[0] = {2000.0f, 6.0f, 1.0f};
    VoiceSpanReader a(v, kSpanRate, true), b(v, kSpanRate, true);
    std::vector<float> al, ar, bl, br;
    ReadAll(a, al, ar);
    ReadAll(b, bl, br);
    EXPECT_EQ(al, bl);
    EXPECT_EQ(ar, br);
    // One filter over the whole channel gives the same samples: the state ran on.
    std::vector<float> whole = v.samplesLeft;
    FourBandEQ eq;
    PrepareVoiceRender(eq, v.eqSettings, kSpanRate);
    ASSERT_TRUE(eq.active);
    eq.ProcessBlock(whole.data(), static_cast<int64_t>(whole.size()));
    ASSERT_EQ(al.size(), whole.size());
    EXPECT_EQ(al, whole);
    EXPECT_NE(al, v.samplesLeft);
}

TEST(VoiceSpanReader, AStreamedVoiceReadsLikeTheSameVoiceHeldInMemory) {
    const CachedAudio held = HeldVoice(40000, 40000);
    const CachedAudio streamed = StreamedCopy(held);
    VoiceSpanReader reader(streamed, kSpanRate, false);
    EXPECT_EQ(reader.leftFrames, 40000);
    EXPECT_EQ(reader.rightFrames, 40000);
    std::vector<float> l, r;
    ReadAll(reader, l, r);
    EXPECT_EQ(l, held.samplesLeft);
    EXPECT_EQ(r, held.samplesRight);
    EXPECT_EQ(reader.unreadFrames, 0);

    CachedAudio gone = streamed;  // its decoded entry has been dropped: counted, read as silence
    gone.nativeEntry.reset();
    VoiceSpanReader lost(gone, kSpanRate, false);
    ReadAll(lost, l, r);
    // Counted in frames, not samples: both channels are lost, yet the count is 40000.
    EXPECT_EQ(lost.unreadFrames, 40000);
    EXPECT_EQ(l, std::vector<float>(40000, 0.0f));
}

TEST(VoiceSpanReader, ExportsAskForTheEqualiserThroughTheThreadOrTheRun) {
    // The flag belongs to the thread's state and not to this test, so the guard is made before it
    // is changed.
    RestoreThreadFlag restore;
    GetThreadExportState().exportEqOverride = false;
    EXPECT_FALSE(ExportAppliesVoiceEq());
    GetThreadExportState().exportEqOverride = true;
    EXPECT_TRUE(ExportAppliesVoiceEq());
}
