#include "platform/PlatformHooks.h"

PlatformHooks& GetPlatformHooks() {
    static PlatformHooks hooks;
    return hooks;
}

QuitAction& GetQuitAction() { return GetPlatformHooks().quit; }
