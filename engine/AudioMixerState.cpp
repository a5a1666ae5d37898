/*
 * Sets up and tears down the engine state and holds the small helpers that work on its voices. The
 * constructor sizes the audio buffers and fills in starting gains, routing and loudness targets;
 * the destructor waits for the engine's threads. The fold overlay leaves by swaps under the engine
 * mutex, so that its voices are freed outside the lock.
 */
#include "engine/AudioMixerState.h"

#include <algorithm>
#include <iterator>

namespace {
// Loudness targets of the bus groups until the project's layout sets them.
constexpr float kFirstGroupTargets[] = {-48.0f, -16.0f, -25.0f};
constexpr float kOtherGroupTarget = -24.0f;
}  // namespace

AudioMixerState::AudioMixerState() {
    // Sized here, since the audio thread must not allocate while it renders.
    for (std::vector<float>& ring : captureRing) ring.assign(kCaptureRingFrames, 0.0f);
    for (auto* b : {&reverbSendLeft, &reverbSendRight, &reverbReturnLeft, &reverbReturnRight}) {
        b->assign(kMaxRenderFrames, 0.0f);
    }
    for (std::vector<float>& b : reverbExtraReturns) b.assign(kMaxRenderFrames, 0.0f);
    for (std::vector<float>& b : referenceScratch) b.assign(kMaxRenderFrames, 0.0f);
    for (std::vector<float>& bus : monitorBuses) bus.assign(kMaxRenderFrames, 0.0f);
    for (auto* b : {&resampleWindow.left, &resampleWindow.right}) b->assign(kResampleWindowFrames, 0.0f);
    for (auto* b : {&resampleWindow.sourceLeft, &resampleWindow.sourceRight}) b->assign(kResampleScratchFrames, 0.0f);
    for (auto* b : {&interleaveScratchLeft, &interleaveScratchRight}) b->assign(kMaxRenderFrames, 0.0f);
    for (int32_t j = 0; j < kMonitorBuses; ++j) activeRouting[j] = j;
    groupGains.fill(1.0f);
    SetLimiterRate(sampleRate);
    groupTargetLufs.fill(kOtherGroupTarget);
    // Must follow the fill: groups 0 to 2 become -48, -16 and -25, the rest keep -24.
    std::copy(std::begin(kFirstGroupTargets), std::end(kFirstGroupTargets), groupTargetLufs.begin());
}

AudioMixerState::~AudioMixerState() {
    // Destroying a thread that is still joinable would terminate the process, so each is joined
    // before the members go.
    if (pendingRenderThread.joinable()) pendingRenderThread.join();
    if (cacheRebuildThread.joinable()) cacheRebuildThread.join();
    StopDeconEQ();
}

void ResetBusEngineState(AudioMixerState& mixer, int i, float gain, float send, float targetLufs) {
    if (i < 0 || i >= kMixerGroups) return;
    RelaxedStore(mixer.groupGains[i], gain);
    RelaxedStore(mixer.groupMute[i], false);
    RelaxedStore(mixer.groupSolo[i], false);
    mixer.groupTargetLufs[i] = targetLufs;
    if (i < kReverbGroupSends) RelaxedStore(mixer.reverb.groupSends[i], send);
}

uint64_t ShapeAudioBytes(const ShapeAudio& audio) {
    uint64_t total = 0;
    auto wholeSamples = [](const std::vector<float>& buffer) {
        // Widened before multiplying; counts size, not reserved capacity. A stereo voice of 48000
        // frames gives 2 * 48000 * 4 = 384000 bytes.
        return static_cast<uint64_t>(buffer.size()) * sizeof(float);
    };
    for (const CachedAudio& voice : audio.voices) {
        total += wholeSamples(voice.samplesLeft) + wholeSamples(voice.samplesRight);
        for (const std::vector<float>& channel : voice.nativeChannels) total += wholeSamples(channel);
    }
    return total;
}

void AudioMixerState::ClearVoiceEventLinks() {
    for (CachedAudio& voice : voices) voice.intensityCurve = nullptr;
}

// Swapping frees and copies no voice under the lock. Whatever out held lands in the engine, so
// pass an empty overlay, as ClearVoices does.
void AudioMixerState::TakeVoices(FoldOverlay& out) {
    foldActive = false;
    foldVoices.swap(out.voices);
    foldFadeIn.swap(out.fadeIn);
    foldFadeOut.swap(out.fadeOut);
    voiceFolded.swap(out.voiceFolded);
}

void AudioMixerState::ClearVoices() {
    FoldOverlay taken;  // declared first: destroyed after the lock is released
    std::lock_guard<std::mutex> lock(engineMutex);
    TakeVoices(taken);
}

double AudioMixerState::PlayheadSeconds() const {
    // Frames over rate: 96000 at 48000 gives 2.0 seconds.
    return static_cast<double>(playPosition.load()) / static_cast<double>(sampleRate);
}

void AudioMixerState::StartDeconEQ() {
    if (!deconflictSwitch) return;
}

void AudioMixerState::StopDeconEQ() {
    // False when no thread was started or it was already joined, so repeated calls are harmless.
    if (!deconThread.joinable()) return;
    deconThread.join();
}

