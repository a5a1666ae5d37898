#include "build/LibraryFeatureTables.h"

namespace {
// Filled by the swap-candidate update; until then the score uses its fixed scalings.
const LibraryFeatureTables kEmptyTables{};
}  // namespace

const LibraryFeatureTables& CurrentLibraryFeatureTables() { return kEmptyTables; }
