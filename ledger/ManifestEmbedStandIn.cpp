#include "ledger/ManifestEmbedStandIn.h"

#include <atomic>

namespace {
// Read by the export threads.
std::atomic<bool> g_manifestEmbed{true};
}  // namespace

void SetManifestEmbedEnabled(bool enabled) { g_manifestEmbed.store(enabled); }
bool ManifestEmbedEnabled() { return g_manifestEmbed.load(); }
