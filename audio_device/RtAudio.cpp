/*
 * Chooses the back-end an RtAudio holds: the requested one or, failing that, the first in
 * preference order that lists a device. A factory set through SetBackendFactory replaces the
 * built-ins, and only for objects constructed afterwards.
 */
#include "audio_device/RtAudio.h"

#include "audio_device/RtApiAlsa.h"
#include "audio_device/RtApiAsio.h"

namespace rt::audio {

namespace {

BackendFactory& Factory() {
    static BackendFactory factory;
    return factory;
}

// The automatic choice, most capable first.
constexpr ApiKind kApiPreference[] = {kAudioApiJack, kAudioApiAlsa};

// The platform back-ends compiled into the program.
std::shared_ptr<RtApi> MakeBuiltInBackend(ApiKind api) {
    if (api == kAudioApiAlsa) return std::make_shared<RtApiAlsa>();
    if (api == kAudioApiJack) return std::make_shared<RtApiAsio>();
    return nullptr;
}

}  // namespace

void SetBackendFactory(BackendFactory factory) { Factory() = std::move(factory); }

RtAudio::RtAudio(ApiKind api, DeviceErrorCallback errorCallback) {
    if (api != kAudioApiNone) {
        openRtApi(api);
        if (rtapi) {
            if (errorCallback) rtapi->installErrorCallback(std::move(errorCallback));
            return;
        }
        // An unsupported request is reported, then falls through to the automatic choice.
        EmitDeviceError(errorCallback, InvalidUse, "RtAudio: no compiled support for specified API argument!");
    }
    // If no candidate lists a device, the last one tried, ALSA, stays in rtapi.
    for (ApiKind candidate : kApiPreference) {
        openRtApi(candidate);
        if (rtapi && !rtapi->listDeviceNames().empty()) break;
    }
    if (rtapi && errorCallback) rtapi->installErrorCallback(std::move(errorCallback));
}

void RtAudio::openRtApi(ApiKind api) {
    // Drops the previous candidate before the next is built, so an unknown kind leaves rtapi null.
    rtapi.reset();
    if (api != kAudioApiAlsa && api != kAudioApiJack) return;
    rtapi = Factory() ? Factory()(api) : MakeBuiltInBackend(api);
}

}  // namespace rt::audio
