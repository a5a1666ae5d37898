#include "aaf/MultichannelEssence.h"

#include "core/StandInCalls.h"

bool ExportMultichannelEssence(SessionExportState&, BlockEssence&) {
    // Until speaker files exist the layer goes on as a pair or a mono clip.
    NoteStandInReached();
    return false;
}
