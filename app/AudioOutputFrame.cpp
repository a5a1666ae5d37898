#include "app/AudioOutputFrame.h"

#include "app/AvStatus.h"
#include "core/StatusToast.h"
#include "engine/AudioDiagnostics.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "platform/PlatformHooks.h"

#include <chrono>

namespace {

constexpr float kOutputToastSeconds = 5.0f;
bool gStatusHookInstalled = false;

}  // namespace

void OpenAudioOutputAtStartup() {
    static AudioOutput output;
    InstallAudioDriverHooks();
    SetAudioOutput(&output);
    AudioMixerState& engine = GetAudioMixerState();
    PlatformHooks& hooks = GetPlatformHooks();
    hooks.renderStereo = [&engine](float* l, float* r, int frames) { engine.RenderStereo(l, r, frames); };
    hooks.renderInterleaved = [&engine](float* out, int channels, int frames) {
        engine.RenderInterleaved(out, channels, frames);
        return frames;
    };
    PrepareMixerDsp(engine);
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
