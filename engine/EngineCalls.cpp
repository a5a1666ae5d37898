/*
 * Records engine calls for an installed recorder and carries out the mixer state's own operations,
 * from seeking to rebalancing. Reset and AdoptRebuiltVoices change the voice lists under
 * engineMutex and let the old voices die after it is released. Reset marks the voices not ready,
 * and RebalanceVoices marks them ready again once their gains are applied.
 */
#include "engine/EngineCalls.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "engine/AudioMixerState.h"
#include "engine/EngineSync.h"
#include "engine/VoiceRebalance.h"

namespace {
constexpr float kLimiterAttackSeconds = 0.002f;
constexpr float kLimiterReleaseSeconds = 0.2f;

// The flag lets the running program skip the lock; the pointer is only read
// and changed under the lock, so a recorder is never written after removal.
std::atomic<bool> recorderInstalled{false};
std::mutex recorderMutex;
EngineCallRecorder* recorder = nullptr;

}  // namespace

EngineCallRecorder::EngineCallRecorder() {
    std::lock_guard<std::mutex> lock(recorderMutex);
    recorder = this;
    recorderInstalled.store(true, std::memory_order_release);
}

EngineCallRecorder::~EngineCallRecorder() {
    std::lock_guard<std::mutex> lock(recorderMutex);
    // A recorder built later has taken this one's place, so it must stay installed.
    if (recorder != this) return;
    recorder = nullptr;
    recorderInstalled.store(false, std::memory_order_release);
}

// Busy-work jobs, render workers and the interface thread all make these calls.
void RecordEngineCall(const std::function<void(EngineCallLog&)>& entry) {
    if (!recorderInstalled.load(std::memory_order_acquire)) return;
    // The recorder may go between the flag test and this lock, hence the second test below. The
    // entry runs with the lock held, so it must not record a call itself: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(recorderMutex);
    if (recorder) entry(recorder->log);
}

void AudioMixerState::Seek(double seconds) {
    int64_t frame = static_cast<int64_t>(static_cast<double>(sampleRate) * seconds);
    // The frame is stored before the flag, so a thread that sees seekPending also finds its
    // target. At 48000 Hz, 1.5 seconds is frame 72000.
    playPosition.store(frame);
    pendingSeek.store(frame);
    seekPending.store(true);
}

void AudioMixerState::SetLimiterRate(int rate) {
    const float rateF = static_cast<float>(rate);
    // One-pole smoothing factors per sample: at 48000 Hz the attack spans 96 samples, giving about
    // 0.0104, and the release 9600, giving about 0.0001. The rate must be above zero.
    limiterAttack = 1.0f - std::exp(-1.0f / (rateF * kLimiterAttackSeconds));
    limiterRelease = 1.0f - std::exp(-1.0f / (rateF * kLimiterReleaseSeconds));
    limiterEnvelope = 0.0f;
}

void AudioMixerState::Reset(int rate, int voiceCapacity) {
    voicesReady.store(false);
    voiceCount.store(0);
    renderProgress.store(0);
    FoldOverlay overlay;
    std::vector<CachedAudio> oldVoices;  // both destroyed after the lock is released
    {
        std::lock_guard<std::mutex> lock(engineMutex);
        TakeVoices(overlay);
        sampleRate = rate;
        SetLimiterRate(rate);
        voices.swap(oldVoices);
        voices.reserve(static_cast<size_t>(voiceCapacity > 0 ? voiceCapacity : kDefaultVoiceCapacity));
        voiceSideA.clear();
        voiceSideB.clear();
        voiceFadeIn.clear();
        voiceFadeOut.clear();
        // Taken inside engineMutex; code that needs both must keep this order.
        std::lock_guard<std::mutex> missingLock(missingSourcesMutex);
        missingSources.clear();
    }
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingEventRenders.clear();
}

void AudioMixerState::AdoptRebuiltVoices(std::vector<CachedAudio> rebuilt, std::vector<float> fadeIn,
                                         std::vector<float> fadeOut, const std::vector<uint8_t>& layerFlags) {
    FoldOverlay previous;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(engineMutex);
    TakeVoices(previous);
    foldVoices = std::move(rebuilt);
    foldFadeIn = std::move(fadeIn);
    foldFadeOut = std::move(fadeOut);
    // One mark per live voice, parallel to voices. With layerFlags {0, 1} a voice of layer 1 is
    // marked; one whose blockIndex is -1 or past the flags stays 0.
    voiceFolded.assign(voices.size(), 0);
    for (size_t i = 0; i < voices.size(); ++i) {
        const int32_t layer = voices[i].blockIndex;
        if (layer >= 0 && static_cast<size_t>(layer) < layerFlags.size() && layerFlags[layer]) voiceFolded[i] = 1;
    }
    foldActive = true;
}

void AudioMixerState::RebalanceVoices(bool full) {
    RecordEngineCall([](EngineCallLog& log) { ++log.rebalances; });
    ApplyRebalancedGains(*this, ComputeRebalancedGains(*this, full));
    // The serial moves only after the new gains are in place, and the ready flag follows it.
    voiceSerial.fetch_add(1);
    voicesReady.store(true);
    StartDeconEQ();
}
