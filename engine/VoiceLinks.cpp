/*
 * Keeps the mixer's voices and the tables indexed alongside them consistent while events are
 * edited or voices move in and out. Voices hold raw pointers to curves inside the event list, so
 * edits made through EventListEdit or AppendEventLocked relink them before engineMutex is
 * released. Voice removal goes through RemoveVoicesLocked, which TakeEventVoices uses to collect
 * an event's voices for RestoreEventVoices to copy back later. CopyVoices duplicates voices while
 * keeping the large buffer copies outside the lock.
 */
#include "engine/VoiceLinks.h"

#include <mutex>
#include <utility>

void PublishEventGains(AudioMixerState& mixer, const std::vector<SyncEvent>& events) {
    mixer.eventGains.resize(events.size());
    for (size_t i = 0; i < events.size(); ++i) mixer.eventGains[i] = events[i].gain;
}

void RelinkVoicesToEvents(AudioMixerState& mixer, std::vector<SyncEvent>& events) {
    PublishEventGains(mixer, events);
    for (CachedAudio& voice : mixer.voices) {
        // Null means the voice follows no curve, and it stays that way; relinking never adds a
        // link.
        if (!voice.intensityCurve) continue;
        // A voice whose event is gone would read freed memory through its old pointer.
        voice.intensityCurve =
            IsValidEventIndex(events, voice.eventIndex) ? &events[voice.eventIndex].intensity : nullptr;
    }
}

void AudioMixerState::UnlockAfterEventEdit(std::unique_lock<std::mutex>& lock, std::vector<SyncEvent>& events) {
    // A lock already released makes this a no-op, which lets the destructor of EventListEdit run
    // after an explicit End().
    if (!lock.owns_lock()) return;
    RelinkVoicesToEvents(*this, events);
    lock.unlock();
}

EventListEdit::EventListEdit(AudioMixerState& mixer, std::vector<SyncEvent>& events)
    : mixer_(mixer), events_(events), lock_(mixer.engineMutex) {}

EventListEdit::~EventListEdit() { End(); }

void EventListEdit::End() { mixer_.UnlockAfterEventEdit(lock_, events_); }

// Takes the mutex itself, so calling it inside an EventListEdit on the same mixer would deadlock.
// The push may reallocate the list and move every event, hence the relink before the lock goes.
int AppendEventLocked(AudioMixerState& mixer, std::vector<SyncEvent>& events, SyncEvent event) {
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    events.push_back(std::move(event));
    RelinkVoicesToEvents(mixer, events);
    return static_cast<int>(events.size()) - 1;
}

// Compacts in place with a read index i and a write index kept, where kept never passes i, so no
// unread voice is overwritten.
void RemoveVoicesLocked(AudioMixerState& mixer, const std::function<bool(CachedAudio&)>& keep,
                        const std::function<void(CachedAudio&&, int32_t, int32_t)>& removed) {
    // Entries of the kept voices each list holds; a list ends after its last one.
    size_t keptA = 0, keptB = 0, keptIn = 0, keptOut = 0, keptFolded = 0;
    size_t kept = 0;
    for (size_t i = 0; i < mixer.voices.size(); ++i) {
        CachedAudio& voice = mixer.voices[i];
        if (!keep(voice)) {
            removed(std::move(voice), i < mixer.voiceSideA.size() ? mixer.voiceSideA[i] : 0,
                    i < mixer.voiceSideB.size() ? mixer.voiceSideB[i] : 0);
            continue;
        }
        // Skipped while nothing has been removed yet, since it would move a voice onto itself.
        if (kept != i) mixer.voices[kept] = std::move(voice);
        auto moveEntry = [i, kept](auto& list, size_t& count) {
            // A list may be shorter than the voices. With voices A, B, C, a list of two entries
            // and B removed, A's entry stays at 0, C has none to move, and the list is cut to one.
            if (i >= list.size()) return;
            list[kept] = list[i];
            count = kept + 1;
        };
        moveEntry(mixer.voiceSideA, keptA);
        moveEntry(mixer.voiceSideB, keptB);
        moveEntry(mixer.voiceFadeIn, keptIn);
        moveEntry(mixer.voiceFadeOut, keptOut);
        moveEntry(mixer.voiceFolded, keptFolded);
        ++kept;
    }
    mixer.voices.resize(kept);
    mixer.voiceSideA.resize(keptA);
    mixer.voiceSideB.resize(keptB);
    mixer.voiceFadeIn.resize(keptIn);
    mixer.voiceFadeOut.resize(keptOut);
    mixer.voiceFolded.resize(keptFolded);
}

std::shared_ptr<ShapeAudio> TakeEventVoices(AudioMixerState& mixer, int eventIdx) {
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    std::shared_ptr<ShapeAudio> audio;
    RemoveVoicesLocked(
        mixer, [eventIdx](CachedAudio& voice) { return voice.eventIndex != eventIdx; },
        [&audio](CachedAudio&& voice, int32_t sideA, int32_t sideB) {
            if (!audio) audio = std::make_shared<ShapeAudio>();
            audio->voices.push_back(std::move(voice));
            audio->sideA.push_back(sideA);
            audio->sideB.push_back(sideB);
        });
    return audio;
}

void RestoreEventVoices(AudioMixerState& mixer, const ShapeAudio& audio, int eventIdx, double shift,
                        const EventCurve* curve) {
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    // Side entries are appended only if both lists cover every voice now. On a shorter list a
    // pushed entry would land at the index of another voice.
    bool sidesMatch = mixer.voiceSideA.size() == mixer.voices.size() && mixer.voiceSideB.size() == mixer.voices.size();
    for (size_t i = 0; i < audio.voices.size(); ++i) {
        CachedAudio voice = audio.voices[i];
        voice.eventIndex = eventIdx;
        voice.placedStart += static_cast<float>(shift);
        voice.startTime += static_cast<float>(shift);
        // Only voices that had a curve get the new one; a null curve unlinks them.
        if (voice.intensityCurve) voice.intensityCurve = curve;
        mixer.voices.push_back(std::move(voice));
        if (sidesMatch) {
            mixer.voiceSideA.push_back(i < audio.sideA.size() ? audio.sideA[i] : 0);
            mixer.voiceSideB.push_back(i < audio.sideB.size() ? audio.sideB[i] : 0);
        }
    }
}

namespace {
// The buffers of a voice that grow with its audio.
struct HeavyBuffers {
    std::vector<float> samplesLeft, samplesRight;
    std::vector<std::vector<float>> nativeChannels;
    std::vector<float> tailLeft, tailRight;
    std::vector<float> levelPeak, levelPower;
};

HeavyBuffers CopyHeavy(const CachedAudio& v) {
    return {v.samplesLeft, v.samplesRight, v.nativeChannels, v.tailLeft, v.tailRight, v.levelPeak, v.levelPower};
}

void SwapHeavy(CachedAudio& v, HeavyBuffers& b) {
    v.samplesLeft.swap(b.samplesLeft);
    v.samplesRight.swap(b.samplesRight);
    v.nativeChannels.swap(b.nativeChannels);
    v.tailLeft.swap(b.tailLeft);
    v.tailRight.swap(b.tailRight);
    v.levelPeak.swap(b.levelPeak);
    v.levelPower.swap(b.levelPower);
}
}  // namespace

std::vector<CachedAudio> CopyVoices(AudioMixerState& mixer, const std::function<bool(const CachedAudio&)>& pick) {
    std::vector<size_t> picked;
    for (size_t i = 0; i < mixer.voices.size(); ++i)
        if (pick(mixer.voices[i])) picked.push_back(i);
    std::vector<HeavyBuffers> copied;
    copied.reserve(picked.size());
    // Done before the lock and in the order of picked, so copied[k] belongs to out[k] below.
    for (size_t i : picked) copied.push_back(CopyHeavy(mixer.voices[i]));

    std::vector<CachedAudio> out;
    // Reserved ahead so that push_back does not reallocate the list under the lock.
    out.reserve(picked.size());
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        HeavyBuffers lent;
        for (size_t i : picked) {
            // The live voice lends its buffers for the copy and gets them back at once.
            CachedAudio& live = mixer.voices[i];
            // With its large buffers swapped out for empty ones, copying the voice costs little,
            // which keeps the locked section short. The second swap must follow before the lock is
            // released, or the voice would play without its audio.
            SwapHeavy(live, lent);
            out.push_back(live);
            SwapHeavy(live, lent);
        }
    }
    // Gives each copy, whose large buffers are still empty, the ones duplicated earlier.
    for (size_t k = 0; k < out.size(); ++k) SwapHeavy(out[k], copied[k]);
    return out;
}
