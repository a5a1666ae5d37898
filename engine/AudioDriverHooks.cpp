// The driver hooks of the Jack back-end, installed by start-up.
#include "audio_device/RtApiAsio.h"
#include "engine/AudioOutput.h"

namespace {

// The crash was already caught; the driver is only asked to stop calling,
// and a second fault on the way is ignored.
void OnAsioDriverCrash(AudioOutput&, uint32_t, const char*) {
    rt::audio::RaiseAsioDriverCrashed();
    uint32_t code = 0;
    rt::audio::GuardedDriverCall([](void*) { rt::audio::AsioStopDriver(); }, nullptr, &code);
}

}  // namespace

void InstallAudioDriverHooks() {
    AudioDriverHooks& hooks = GetAudioDriverHooks();
    hooks.GuardedDriverCall = rt::audio::GuardedDriverCall;
    hooks.OnAsioDriverCrash = OnAsioDriverCrash;
    hooks.QueryAsioCrash = rt::audio::QueryAsioCrash;
    hooks.AsioDriverSampleRate = rt::audio::AsioDriverSampleRate;
    hooks.OpenAsioControlPanel = rt::audio::OpenAsioControlPanel;
    hooks.TakeAsioResetRequest = rt::audio::TakeAsioResetRequest;
    hooks.AsioResetPending = rt::audio::AsioResetPending;
    hooks.JackServerAnswers = rt::audio::JackServerAnswers;
    hooks.JackOpenTimedOut = rt::audio::JackOpenTimedOut;
}
