#pragma once
// Runs one driver call through the installed crash guard, or directly when
// none is installed. Internal to the output holder's files.
#include "engine/AudioOutput.h"

#include <cstdint>
#include <type_traits>

template <class Body>
bool CallDriverGuarded(Body&& body, uint32_t* code) {
    using B = std::remove_reference_t<Body>;
    auto guard = GetAudioDriverHooks().GuardedDriverCall;
    if (!guard) {
        body();
        return true;
    }
    return guard(+[](void* context) { (*static_cast<B*>(context))(); }, &body, code);
}

// The text a crash in a guarded call reports, by the back-end's API.
inline const char* DriverCrashText(const AudioOutput& o) {
    return o.apiKind == kAudioApiJack ? "The Jack driver crashed" : "The audio driver crashed";
}
