#include "delivery/BroadcastOriginator.h"

#include <atomic>

namespace {
// Read by the export threads.
std::atomic<bool> g_originator{true};
}  // namespace

void SetBroadcastOriginatorEnabled(bool enabled) { g_originator.store(enabled); }
bool BroadcastOriginatorEnabled() { return g_originator.load(); }
