/*
 * Runs the installed export body and writes the Pro Tools session beside it once that body
 * succeeds; with no body installed, the export records a failure and returns false.
 */
#include "aaf/ExportAafStandIn.h"

#include "aaf/ProToolsBesideAaf.h"
#include "core/StandInCalls.h"
#include "delivery/ExportRunReport.h"

namespace {

ExportAafFn& ExportAafBody() {
    static ExportAafFn fn;
    return fn;
}

} // namespace

std::vector<std::pair<std::string, int32_t>>& ExportClipNames() {
    static std::vector<std::pair<std::string, int32_t>> names;
    return names;
}

void SetExportAafStandIn(ExportAafFn fn) { ExportAafBody() = std::move(fn); }

bool ExportAAF(const SessionExportInputs& inputs) {
    // Cleared before anything can fail, so names from an earlier run do not linger.
    ExportClipNames().clear();
    if (ExportAafBody()) {
        if (!ExportAafBody()(inputs)) return false;
        WriteProToolsBesideAaf(inputs);
        return true;
    }
    NoteStandInReached();
    NoteExportFailure("session export is not available yet");
    return false;
}
