/*
 * Brings the mixer's voices back in step with the model after events were removed. A table from
 * old to new event indices drives one compacting pass over the voices under the engine lock, then
 * the intensity pointers are renewed. The block index, the track counts and the voice balance
 * follow once that lock is released. model.events must already be without the removed events,
 * while oldCount is the count before.
 */
#include "ui/timeline/VoiceRemap.h"

#include <mutex>
#include <utility>

#include "core/EventGroups.h"
#include "engine/EngineCalls.h"

void RemapVoicesAfterEventRemoval(AudioMixerState& mixer, ProjectModel& model, const std::vector<int>& removed,
                                  int oldCount) {
    if (oldCount < 0) oldCount = 0;
    std::vector<int> newIndex(static_cast<size_t>(oldCount), 0);
    for (int r : removed)
        if (r >= 0 && r < oldCount) newIndex[r] = -1;
    // Survivors are numbered in order: with oldCount 5 and removed {1, 3} the table becomes 0, -1,
    // 1, -1, 2.
    for (int i = 0, next = 0; i < oldCount; ++i)
        if (newIndex[i] != -1) newIndex[i] = next++;

    std::vector<CachedAudio> dropped;  // freed after the lock is released
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        bool sidesMatch = mixer.voiceSideA.size() >= mixer.voices.size() && mixer.voiceSideB.size() >= mixer.voices.size();
        size_t kept = 0;
        for (size_t i = 0; i < mixer.voices.size(); ++i) {
            CachedAudio& voice = mixer.voices[i];
            if (voice.eventIdx >= 0 && voice.eventIdx < oldCount) {
                if (newIndex[voice.eventIdx] < 0) {
                    dropped.push_back(std::move(voice));
                    continue;
                }
                voice.eventIdx = newIndex[voice.eventIdx];
            }
            if (kept != i) {
                mixer.voices[kept] = std::move(voice);
                if (sidesMatch) {
                    mixer.voiceSideA[kept] = mixer.voiceSideA[i];
                    mixer.voiceSideB[kept] = mixer.voiceSideB[i];
                }
            }
            ++kept;
        }
        for (size_t i = 0; i < kept; ++i) {
            CachedAudio& voice = mixer.voices[i];
            // Removal shifts events in memory, so a kept pointer could name another event's
            // intensity; it is set again from the new index.
            if (!voice.eventIntensity) continue;
            bool valid = voice.eventIdx >= 0 && static_cast<size_t>(voice.eventIdx) < model.events.size();
            voice.eventIntensity = valid ? &model.events[voice.eventIdx].intensity : nullptr;
        }
        mixer.voices.resize(kept);
        if (mixer.voiceSideA.size() > kept) mixer.voiceSideA.resize(kept);
        if (mixer.voiceSideB.size() > kept) mixer.voiceSideB.resize(kept);
    }
    RebuildBlockVoiceIndex();
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        CountGroupTracks(model.trackLayout, model.blocks);
    }
    mixer.RebalanceVoices(true);
}
