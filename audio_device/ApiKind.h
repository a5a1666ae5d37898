#pragma once
// Numbers of the driver APIs the device layer knows, shared by the layer and
// the engine's output holder and stored in the preferences by name.
#include <cstdint>

namespace rt::audio {

using ApiKind = int32_t;

// The display name of an API number; "Unknown" for numbers outside the table.
const char* ApiDisplayName(ApiKind api);

}  // namespace rt::audio

// 0 asks the front end to choose among the back-ends it has.
inline constexpr rt::audio::ApiKind kAudioApiNone = 0;
inline constexpr rt::audio::ApiKind kAudioApiCoreAudio = 1;
inline constexpr rt::audio::ApiKind kAudioApiAlsa = 2;
inline constexpr rt::audio::ApiKind kAudioApiJack = 3;
