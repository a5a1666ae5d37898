#pragma once
// The device layer's front end: creates the back-end for a driver API, or
// picks the first that lists a device.
#include "audio_device/RtApi.h"

#include <memory>

namespace rt::audio {

class RtAudio {
public:
    // api 0 chooses: JACK when it lists a device, else ALSA (kept even
    // without devices). An API without a back-end here is reported and then
    // chosen for. A non-empty callback receives the back-end's reports.
    explicit RtAudio(ApiKind api = kAudioApiNone, DeviceErrorCallback errorCallback = {});

    // Drops the current back-end and creates the one for `api`; other numbers
    // leave none.
    void openRtApi(ApiKind api);

    // Null when no back-end exists.
    RtApi* backend() const { return rtapi.get(); }

    std::shared_ptr<RtApi> rtapi;
};

// Makes the back-end of one API kind (ALSA or JACK), or null when it cannot.
// Tests install fakes in place of the compiled back-ends; an empty factory
// brings those back.
using BackendFactory = std::function<std::shared_ptr<RtApi>(ApiKind)>;
void SetBackendFactory(BackendFactory factory);

}  // namespace rt::audio
