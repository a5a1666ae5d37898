#include "app/AudioOutputFrame.h"

#include "app/AvStatus.h"
#include "core/StatusToast.h"
#include "engine/AudioDiagnostics.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "platform/PlatformHooks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace {

constexpr float kOutputToastSeconds = 5.0f;
constexpr int kMaxRenderBlock = 4096;  // the stream callback's largest engine call

// Until the multichannel monitor mix exists, streams of other channel counts
// carry the stereo mix on their first two channels (a mono stream its sum).
// The scratch is sized here so the audio thread never allocates.
struct InterleavedFromStereo {
    std::vector<float> left = std::vector<float>(kMaxRenderBlock);
    std::vector<float> right = std::vector<float>(kMaxRenderBlock);

    int operator()(float* out, int channels, int frames) {
        frames = std::min(frames, kMaxRenderBlock);
        GetAudioMixerState().RenderStereo(left.data(), right.data(), frames);
        for (int i = 0; i < frames; ++i) {
            float* frame = out + static_cast<size_t>(i) * channels;
            if (channels == 1) {
                frame[0] = 0.5f * (left[i] + right[i]);
                continue;
            }
            frame[0] = left[i];
            frame[1] = right[i];
            std::fill(frame + 2, frame + channels, 0.0f);
        }
        return frames;
    }
};

bool gStatusHookInstalled = false;

}  // namespace

void OpenAudioOutputAtStartup() {
    static AudioOutput output;
    InstallAudioDriverHooks();
    SetAudioOutput(&output);
    AudioMixerState& engine = GetAudioMixerState();
    PlatformHooks& hooks = GetPlatformHooks();
    hooks.renderStereo = [&engine](float* l, float* r, int frames) { engine.RenderStereo(l, r, frames); };
    hooks.renderInterleaved = InterleavedFromStereo{};
    output.Open(hooks.renderStereo, &engine.playing, engine.sampleRate,
                [&hooks](float* out, int channels, int frames) { hooks.renderInterleaved(out, channels, frames); });
}

void StepAudioOutputFrame(AudioOutput& output, float frameSeconds) {
    AudioMixerState& engine = GetAudioMixerState();
    if (!gStatusHookInstalled) {
        engine.diagStatusHook = FormatAvStatus;
        gStatusHookInstalled = true;
    }
    // Until the streaming window's passes write the log, the frame does; the
    // log itself keeps to one line a second.
    WriteAudioDiagnostics(engine, std::chrono::steady_clock::now());
    output.deviceCheckSeconds += frameSeconds;
    if (output.deviceCheckSeconds >= kDeviceCheckSeconds) {
        output.deviceCheckSeconds = 0.0f;
        output.HandleDeviceLoss();
    }
    if (!output.message.empty()) {
        ShowStatusAndNote(output.message);
        GetStatusToast().seconds = kOutputToastSeconds;
        output.message.clear();
    }
}

void CloseAudioOutputAtShutdown() {
    AudioOutput* output = GetAudioOutput();
    if (!output) return;
    output->closing = true;
    output->Close();
}
