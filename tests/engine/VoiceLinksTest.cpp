/*
 * Checks the raw pointers that voices hold into the event list. A voice's intensityCurve points at
 * a member of a SyncEvent inside a vector, so a growth or removal there can leave it dangling. The
 * calls under test repoint linked voices by their event index, or set the pointer to null when the
 * event is gone, by the time the mixer's mutex is free again. Voices can also be taken out of the
 * mixer and put back under another event, together with their entries in the parallel lists.
 */
#include "engine/VoiceLinks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

namespace {
CachedAudio LinkedVoice(int eventIdx, float sample) {
    CachedAudio v;
    v.eventIndex = eventIdx;
    v.samplesLeft = {sample};
    return v;
}
}  // namespace

TEST(VoiceLinks, AppendRepointsCurveReferences) {
    AudioMixerState mixer;
    std::vector<SyncEvent> events(1);
    mixer.voices.push_back(LinkedVoice(0, 1.0f));
    mixer.voices[0].intensityCurve = &events[0].intensity;
    // Starting from one element, forty appends force the vector to move its storage, and each move
    // changes the address the voice has to point to.
    for (int i = 0; i < 40; ++i) AppendEventLocked(mixer, events, SyncEvent{});
    EXPECT_EQ(mixer.voices[0].intensityCurve, &events[0].intensity);
}

TEST(VoiceLinks, TakeAndRestoreKeepsTheMemoryIntact) {
    AudioMixerState mixer;
    std::vector<SyncEvent> events(2);
    mixer.voices = {LinkedVoice(0, 1.0f), LinkedVoice(1, 2.0f), LinkedVoice(0, 3.0f)};
    mixer.voices[0].intensityCurve = &events[0].intensity;
    mixer.voiceSideA = {10, 11, 12};
    mixer.voiceSideB = {20, 21, 22};
    mixer.voiceFadeIn = {0.1f, 0.2f, 0.3f};
    mixer.voiceFadeOut = {0.4f, 0.5f, 0.6f};
    mixer.voiceFolded = {1, 0};  // a voice added after the overlay reads as not folded
    EXPECT_EQ(TakeEventVoices(mixer, 5), nullptr);  // no voices: nothing to remember

    std::shared_ptr<ShapeAudio> audio = TakeEventVoices(mixer, 0);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->voices.size(), 2u);
    // Voices 0 and 2 leave, so the parallel lists lose those entries and what remains belongs to
    // the old voice 1. voiceFolded has no entry 2, which must not upset the removal.
    EXPECT_EQ(audio->sideA, (std::vector<int32_t>{10, 12}));
    ASSERT_EQ(mixer.voices.size(), 1u);
    EXPECT_EQ(mixer.voiceSideB, (std::vector<int32_t>{21}));
    EXPECT_EQ(mixer.voiceFadeIn, (std::vector<float>{0.2f}));  // the fades stay with their voices
    EXPECT_EQ(mixer.voiceFadeOut, (std::vector<float>{0.5f}));
    EXPECT_EQ(mixer.voiceFolded, (std::vector<uint8_t>{0}));

    // The voices go to the end, under event 1 and starting at 0.5. Only the one that had a curve
    // when it was taken gets the new one; the other stays at null. Their side entries return after
    // the 11 that stayed.
    RestoreEventVoices(mixer, *audio, 1, 0.5, &events[1].intensity);
    ASSERT_EQ(mixer.voices.size(), 3u);
    EXPECT_EQ(mixer.voices[1].eventIndex, 1);
    EXPECT_FLOAT_EQ(mixer.voices[1].placedStart, 0.5f);
    EXPECT_FLOAT_EQ(mixer.voices[1].startTime, 0.5f);
    EXPECT_EQ(mixer.voices[1].intensityCurve, &events[1].intensity);
    EXPECT_EQ(mixer.voices[2].intensityCurve, nullptr);
    EXPECT_EQ(mixer.voiceSideA, (std::vector<int32_t>{11, 10, 12}));
    EXPECT_EQ(audio->voices.size(), 2u);  // still there for undo snapshots
    EXPECT_EQ(audio->voices[0].samplesLeft, (std::vector<float>{1.0f}));
}

TEST(VoiceLinks, UnlockAfterEventEditUnlinksVoicesOfGoneEventsAndReleasesTheLock) {
    AudioMixerState mixer;
    std::vector<SyncEvent> events(3);
    mixer.voices = {LinkedVoice(0, 1.0f), LinkedVoice(2, 2.0f), LinkedVoice(1, 3.0f)};
    mixer.voices[0].intensityCurve = &events[0].intensity;
    mixer.voices[1].intensityCurve = &events[2].intensity;
    std::unique_lock<std::mutex> lock(mixer.engineMutex);
    events.pop_back();
    events.reserve(64);  // the list moves
    // Takes the held lock and hands it back released. Two events remain after the pop, so index 2
    // is out of range and its voice loses the pointer, while index 0 gets the new address.
    mixer.UnlockAfterEventEdit(lock, events);
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_EQ(mixer.voices[0].intensityCurve, &events[0].intensity);
    EXPECT_EQ(mixer.voices[1].intensityCurve, nullptr);
    EXPECT_EQ(mixer.voices[2].intensityCurve, nullptr);  // never linked: stays so
    EXPECT_TRUE(mixer.engineMutex.try_lock());
    mixer.engineMutex.unlock();
}

TEST(VoiceLinks, AVoiceOfADeletedEventPlaysWithoutReadingTheFreedList) {
    AudioMixerState mixer;
    std::vector<SyncEvent> events(2);
    CachedAudio voice = LinkedVoice(1, 0.5f);
    voice.samplesLeft.assign(4800, 0.5f);
    voice.length = 4800;
    voice.duration = 0.1f;
    voice.intensityCurve = &events[1].intensity;
    mixer.voices = {voice};
    std::unique_lock<std::mutex> lock(mixer.engineMutex);
    events.pop_back();
    events.shrink_to_fit();  // the old storage is freed
    mixer.UnlockAfterEventEdit(lock, events);
    mixer.playing.store(true);
    std::vector<float> left(256), right(256);
    mixer.RenderStereo(left.data(), right.data(), 256);  // the sanitizer build catches a stale read
    EXPECT_EQ(mixer.voices[0].intensityCurve, nullptr);
}

TEST(VoiceLinks, AnEditOfTheEventListThatThrowsStillRepointsAndUnlocks) {
    AudioMixerState mixer;
    std::vector<SyncEvent> events(1);
    // Capacity is cut to the size so that the push_back below outgrows it.
    events.shrink_to_fit();
    mixer.voices = {LinkedVoice(0, 1.0f)};
    mixer.voices[0].intensityCurve = &events[0].intensity;
    try {
        // The guard holds the engine mutex from here on. Its destructor repoints and unlocks, so
        // this also happens while the exception unwinds the block.
        EventListEdit edit(mixer, events);
        EXPECT_FALSE(mixer.engineMutex.try_lock());
        events.push_back(SyncEvent{});  // the list moves
        throw std::runtime_error("edit failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(mixer.voices[0].intensityCurve, &events[0].intensity);
    ASSERT_TRUE(mixer.engineMutex.try_lock());  // the audio thread gets its buffers again
    mixer.engineMutex.unlock();

    EventListEdit ended(mixer, events);
    // End() does the destructor's work early. The second call, and later the destructor, must then
    // leave the mutex alone, since unlocking a mutex that is not held is undefined.
    ended.End();
    ended.End();  // once only
    EXPECT_TRUE(mixer.engineMutex.try_lock());
    mixer.engineMutex.unlock();
}
