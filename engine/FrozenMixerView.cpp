#include "engine/FrozenMixerView.h"

#include <mutex>
#include <utility>

namespace {

bool HoldsFrozenBuffers(const CachedAudio& voice) {
    return !voice.samplesLeft.empty() || !voice.samplesRight.empty() || !voice.nativeChannels.empty();
}

// Everything but the voices a render reads of the mixer. Engine mutex held.
void CopyFrozenMixerSettings(const AudioMixerState& live, AudioMixerState& view) {
    view.voiceFadeIn = live.voiceFadeIn;
    view.voiceFadeOut = live.voiceFadeOut;
    view.voiceSideA = live.voiceSideA;
    view.voiceSideB = live.voiceSideB;
    view.masterGain = live.masterGain;
    view.monitorGain = live.monitorGain;
    view.monitorMuted = live.monitorMuted;
    view.soloVoice.store(live.soloVoice.load());
    view.groupGains = live.groupGains;
    view.eventGains = live.eventGains;
    view.groupMute = live.groupMute;
    view.groupSolo = live.groupSolo;
    view.referenceMuted = live.referenceMuted;
    view.masterMuted = live.masterMuted;
    view.groupTargetLufs = live.groupTargetLufs;
    view.normalizeLoudness = live.normalizeLoudness;
    view.refGain = live.refGain;
    view.streamVoices = live.streamVoices;
    view.analysisPlacement = live.analysisPlacement;
    view.measureAndRelease = live.measureAndRelease;
    view.reverb = live.reverb;
    view.monitorLayout = live.monitorLayout;
    view.effectsRate = live.effectsRate;
    view.limiterCeiling = live.limiterCeiling;
    view.limiterAttack = live.limiterAttack;
    view.limiterRelease = live.limiterRelease;
    view.eventEqualisers = live.eventEqualisers;
    view.eqChangeCount.store(live.eqChangeCount.load());
    view.sampleRate.store(live.sampleRate.load());
    view.voiceCount.store(live.voiceCount.load());
    view.voiceSerial.store(live.voiceSerial.load());
    view.editCounter.store(live.editCounter.load());
    view.voicesReady.store(live.voicesReady.load());
}

// What a play started as the run ends needs at once; the streaming window's
// passes refill what lies further on before the playhead gets there.
constexpr float kPlayStartBehindSeconds = 0.5f;
constexpr float kPlayStartAheadSeconds = 2.0f;

bool AtPlayhead(const AudioMixerState& live, const CachedAudio& voice) {
    const int32_t rate = live.sampleRate.load();
    const double pos = rate > 0 ? static_cast<double>(live.playPosition.load()) / rate : 0.0;
    const double start = voice.placedStart;
    return start + voice.duration > pos - kPlayStartBehindSeconds && start < pos + kPlayStartAheadSeconds;
}

}  // namespace

FrozenMixer FreezeMixer(AudioMixerState& live) {
    auto view = std::make_shared<FrozenMixerView>();
    size_t expected = 0;
    {
        std::lock_guard<std::mutex> lock(live.engineMutex);
        expected = live.voices.size();
    }
    // Room made outside the lock; a voice added meanwhile only grows it.
    view->mixer->voices.reserve(expected);
    for (auto* flags : {&view->lent, &view->wasReleased}) flags->reserve(expected);
    for (auto* taken : {&view->lentLeft, &view->lentRight}) taken->reserve(expected);

    // Each voice is copied into one scratch voice first: its waveform
    // overview columns land in the scratch's own, and only the rest moves on.
    // The columns are the interface's, and no render reads them; a session's
    // worth held twice would cost more than its samples.
    CachedAudio scratch;
    std::lock_guard<std::mutex> lock(live.engineMutex);
    CopyFrozenMixerSettings(live, *view->mixer);
    for (CachedAudio& voice : live.voices) {
        const bool lend = HoldsFrozenBuffers(voice);
        std::vector<float> left, right;
        std::vector<std::vector<float>> native;
        if (lend) {
            left.swap(voice.samplesLeft);
            right.swap(voice.samplesRight);
            native.swap(voice.nativeChannels);
        }
        // Copied without its sample buffers: only settings, envelopes and shared handles.
        scratch = voice;
        OverviewLevels overviewPeak, overviewRms;
        overviewPeak.swap(scratch.overviewPeak);
        overviewRms.swap(scratch.overviewRms);
        CachedAudio& frozen = view->mixer->voices.emplace_back(std::move(scratch));
        scratch.overviewPeak.swap(overviewPeak);
        scratch.overviewRms.swap(overviewRms);
        frozen.samplesLeft.swap(left);
        frozen.samplesRight.swap(right);
        frozen.nativeChannels.swap(native);
        view->lent.push_back(lend ? 1 : 0);
        view->wasReleased.push_back(voice.released ? 1 : 0);
        view->lentLeft.push_back(frozen.samplesLeft.data());
        view->lentRight.push_back(frozen.samplesRight.data());
        if (!lend) continue;
        voice.hasNativeChannels = false;
        // A streamed voice keeps playing from its pages; any other plays nothing until its buffers return.
        if (!voice.streamed || voice.liveRate) voice.released = true;
    }
    view->live = &live;
    return view;
}

void ReleaseFrozenAudio(FrozenMixerView& view) {
    std::vector<CachedAudio>& frozen = view.mixer->voices;
    for (size_t i = 0; i < frozen.size() && i < view.lent.size(); ++i) {
        CachedAudio& voice = frozen[i];
        // A streamed voice is not refilled by the window: what it lent goes back.
        if (!view.lent[i] || voice.streamed || !VoiceRefillable(voice)) continue;
        // Voices at the playhead go back whole: a play right after the run starts with sound.
        if (view.live && AtPlayhead(*view.live, voice)) continue;
        ReleaseVoiceAudio(*view.mixer, voice);
        view.lent[i] = 0;
    }
}

void ThawMixer(FrozenMixerView& view) {
    if (view.live == nullptr) return;
    AudioMixerState& live = *view.live;
    std::vector<CachedAudio>& frozen = view.mixer->voices;
    {
        std::lock_guard<std::mutex> lock(live.engineMutex);
        for (size_t i = 0; i < frozen.size() && i < view.lent.size(); ++i) {
            if (!view.lent[i] || i >= live.voices.size()) continue;
            CachedAudio& back = frozen[i];
            CachedAudio& voice = live.voices[i];
            // The engine's version wins: a voice rebuilt or refilled meanwhile keeps what it has.
            if (voice.blockUid != back.blockUid || voice.blockIndex != back.blockIndex || HoldsFrozenBuffers(voice))
                continue;
            if (back.samplesLeft.data() != view.lentLeft[i] || back.samplesRight.data() != view.lentRight[i]) continue;
            voice.samplesLeft.swap(back.samplesLeft);
            voice.samplesRight.swap(back.samplesRight);
            voice.nativeChannels.swap(back.nativeChannels);
            voice.hasNativeChannels = back.hasNativeChannels && !voice.nativeChannels.empty();
            voice.released = view.wasReleased[i] != 0;
            view.lent[i] = 0;
        }
    }
    view.live = nullptr;
}

FrozenMixerView::~FrozenMixerView() { ThawMixer(*this); }
