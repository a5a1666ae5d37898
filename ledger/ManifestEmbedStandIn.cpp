/*
 * Holds one process-wide embedding flag, atomic so that it can be set while other threads read it;
 * the embed function returns the host text unchanged without consulting that flag.
 */
#include "ledger/ManifestEmbedStandIn.h"

#include <atomic>

namespace {
// Read by the export threads.
std::atomic<bool> g_manifestEmbed{true};
}  // namespace

void SetManifestEmbedEnabled(bool enabled) { g_manifestEmbed.store(enabled); }
bool ManifestEmbedEnabled() { return g_manifestEmbed.load(); }

std::string EmbedManifestInIxml(const std::string& hostIxml, const std::vector<SyncEvent>&,
                                const std::vector<ResultBlock>&, const std::vector<std::string>&, double,
                                const std::string&, const std::vector<int32_t>&) {
    return hostIxml;
}
