/*
 * Keeps the one hook table, created on first use, and offers shortcuts to two of its entries.
 */
#include "platform/PlatformHooks.h"

PlatformHooks& GetPlatformHooks() {
    static PlatformHooks hooks;
    return hooks;
}

void RevealPath(const std::string& path) {
    const PlatformHooks& hooks = GetPlatformHooks();
    if (hooks.revealInExplorer) hooks.revealInExplorer(path);
}

QuitAction& GetQuitAction() { return GetPlatformHooks().quit; }
