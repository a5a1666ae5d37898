/*
 * Joins the mixer engine to one audio output holder. Start-up makes the holder current, sets the
 * render hooks and opens the stream; each frame then logs diagnostics and wakes the stream when
 * there is sound to play; shutdown closes it. The hooks and callbacks keep references to the
 * project's mixer, so that mixer must outlive the stream.
 */
#include "app/AudioOutputFrame.h"

#include "app/AvStatus.h"
#include "engine/AudioDiagnostics.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "platform/PlatformHooks.h"
#include "edits/ProjectContext.h"

#include <chrono>

namespace {

bool gStatusHookInstalled = false;

}  // namespace

void OpenAudioOutputAtStartup(ProjectContext& ctx) {
    static AudioOutput output;
    InstallAudioDriverHooks();
    SetAudioOutput(&output);
    AudioMixerState& engine = ctx.mixer;
    PlatformHooks& hooks = GetPlatformHooks();
    hooks.renderStereo = [&engine](float* l, float* r, int frames) { engine.RenderStereo(l, r, frames); };
    hooks.renderInterleaved = [&engine](float* out, int channels, int frames) {
        engine.RenderInterleaved(out, channels, frames);
        return frames;
    };
    // Done before the stream opens, since rendering may begin as soon as it does.
    PrepareMixerDsp(engine);
    output.engineAtRest = [&engine] { return engine.AtRest(); };
    // The interleaved callback looks the hook up on each call, so a later replacement of
    // renderInterleaved reaches the open stream.
    output.Open(hooks.renderStereo, &engine.playing, engine.sampleRate,
                [&hooks](float* out, int channels, int frames) { hooks.renderInterleaved(out, channels, frames); });
}

void StepAudioOutputFrame(ProjectContext& ctx) {
    AudioMixerState& engine = ctx.mixer;
    if (!gStatusHookInstalled) {
        engine.diagStatusHook = &FormatAvStatus;
        gStatusHookInstalled = true;
    }
    // Until the streaming window's passes write the log, the frame does; the
    // log itself keeps to one line a second.
    WriteAudioDiagnostics(engine, std::chrono::steady_clock::now());
    WakeAudioOutputForSound(ctx);
}

void WakeAudioOutputForSound(ProjectContext& ctx) {
    if (!ctx.mixer.WantsSound()) return;
    if (AudioOutput* output = GetAudioOutput()) output->WakeStream();
}

void CloseAudioOutputAtShutdown() {
    AudioOutput* output = AwaitAudioOutput();
    if (!output) return;
    // Raised before Close, so that code checking the flag already sees the shutdown while the
    // stream closes.
    output->closing = true;
    output->Close();
}
