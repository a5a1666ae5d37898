#include "delivery/VariationsStandIn.h"

#include "core/StandInCalls.h"

uint32_t ExportVariations(int32_t, std::string& folderOut) {
    NoteStandInCall("ExportVariations");
    folderOut.clear();
    return 0;
}
