#include "engine/VoiceLinks.h"

#include <mutex>
#include <utility>

void RepointVoiceEventCurves(AudioMixerState& mixer, std::vector<SyncEvent>& events) {
    for (CachedAudio& voice : mixer.voices) {
        if (!voice.eventIntensity) continue;
        if (voice.eventIdx >= 0 && static_cast<size_t>(voice.eventIdx) < events.size())
            voice.eventIntensity = &events[voice.eventIdx].intensity;
    }
}

int AppendEventLocked(AudioMixerState& mixer, std::vector<SyncEvent>& events, SyncEvent event) {
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    events.push_back(std::move(event));
    RepointVoiceEventCurves(mixer, events);
    return static_cast<int>(events.size()) - 1;
}

std::shared_ptr<ShapeAudio> TakeEventVoices(AudioMixerState& mixer, int eventIdx) {
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    bool sidesMatch = mixer.voiceSideA.size() == mixer.voices.size() && mixer.voiceSideB.size() == mixer.voices.size();
    std::shared_ptr<ShapeAudio> audio;
    size_t kept = 0;
    for (size_t i = 0; i < mixer.voices.size(); ++i) {
        if (mixer.voices[i].eventIdx == eventIdx) {
            if (!audio) audio = std::make_shared<ShapeAudio>();
            audio->voices.push_back(std::move(mixer.voices[i]));
            audio->sideA.push_back(sidesMatch ? mixer.voiceSideA[i] : 0);
            audio->sideB.push_back(sidesMatch ? mixer.voiceSideB[i] : 0);
            continue;
        }
        if (kept != i) {
            mixer.voices[kept] = std::move(mixer.voices[i]);
            if (sidesMatch) {
                mixer.voiceSideA[kept] = mixer.voiceSideA[i];
                mixer.voiceSideB[kept] = mixer.voiceSideB[i];
            }
        }
        ++kept;
    }
    mixer.voices.resize(kept);
    if (sidesMatch) {
        mixer.voiceSideA.resize(kept);
        mixer.voiceSideB.resize(kept);
    }
    return audio;
}

void RestoreEventVoices(AudioMixerState& mixer, const ShapeAudio& audio, int eventIdx, double shift,
                        const EventCurve* curve) {
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    bool sidesMatch = mixer.voiceSideA.size() == mixer.voices.size() && mixer.voiceSideB.size() == mixer.voices.size();
    for (size_t i = 0; i < audio.voices.size(); ++i) {
        CachedAudio voice = audio.voices[i];
        voice.eventIdx = eventIdx;
        voice.startTime += shift;
        voice.startTimeAlt += shift;
        if (voice.eventIntensity) voice.eventIntensity = curve;
        mixer.voices.push_back(std::move(voice));
        if (sidesMatch) {
            mixer.voiceSideA.push_back(i < audio.sideA.size() ? audio.sideA[i] : 0);
            mixer.voiceSideB.push_back(i < audio.sideB.size() ? audio.sideB[i] : 0);
        }
    }
}
