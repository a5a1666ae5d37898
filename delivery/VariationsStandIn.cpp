#include "delivery/VariationsStandIn.h"

#include "core/StandInCalls.h"

uint32_t ExportVariations(int32_t, std::string& folderOut) {
    StandInCalls().push_back("ExportVariations");
    folderOut.clear();
    return 0;
}
