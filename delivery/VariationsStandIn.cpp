/*
 * Notes the call, empties the caller's folder text and returns 0.
 */
#include "delivery/VariationsStandIn.h"

#include "core/StandInCalls.h"

uint32_t ExportVariations(const std::vector<int32_t>&, int32_t, std::string& folder) {
    NoteStandInCall("ExportVariations");
    folder.clear();
    return 0;
}
