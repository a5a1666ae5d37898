/*
 * Accepts the delivered files but only notes the call, recording no print.
 */
#include "delivery/ExportRunStandIns.h"

#include "core/StandInCalls.h"

void RecordDeliveredPrints(const std::vector<ExportedFile>&, const std::string&, const ExportRequest&,
                           const std::string&) {
    NoteStandInReached();
}
