/*
 * Keeps one process-wide flag that is set only after a load gets past its failure return, so later
 * calls skip both the load and the plug-in registration.
 */
#include "aaf/AafRunTime.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "aaf/sdk/AafSdk.h"

namespace {
std::atomic<bool> gAafRunTimeLoaded{false};
} // namespace

bool LoadAafRunTime() {
    if (gAafRunTimeLoaded.load()) return true;
    const AAFRESULT loaded = AAFLoad(nullptr);
    if (loaded < 0 && loaded != kAafResultAlreadyLoaded) {
        std::printf("[AAF] AAFLoad FAILED hr=0x%08lX\n", static_cast<unsigned long>(static_cast<uint32_t>(loaded)));
        return false;
    }
    // Failing to get the manager does not fail the load: the flag is still set, so registration is
    // not tried again.
    IAAFPluginManager* plugins = nullptr;
    if (AAFGetPluginManager(&plugins) >= 0 && plugins != nullptr) {
        plugins->RegisterSharedPlugins();
        plugins->Release();
    }
    gAafRunTimeLoaded = true;
    return true;
}

// Clears the flag alone and unloads nothing, so the next load may be answered with
// kAafResultAlreadyLoaded and registers the plug-ins again.
void ResetAafRunTimeLoadedForTests() { gAafRunTimeLoaded = false; }
bool AafRunTimeLoadedForTests() { return gAafRunTimeLoaded.load(); }
