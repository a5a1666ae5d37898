#include "core/ScatterSeedRecovery.h"

// Seeds stay as read until the Scatter re-render can tell which seed made the
// stored hits.
void RecoverScatterSeedsAfterLoad(std::vector<SyncEvent>&, std::vector<ResultBlock>&) {}
