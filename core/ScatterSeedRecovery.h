#pragma once
// Recovers the high bit of Scatter seeds that older files did not store.
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

// Run once after a whole event and layer list was loaded.
void RecoverScatterSeedsAfterLoad(std::vector<SyncEvent>& events, std::vector<ResultBlock>& layers);
