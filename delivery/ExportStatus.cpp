/*
 * Keeps the one background export state and composes the step text that a delivery stage shows
 * through its guarded status field.
 */
#include "delivery/ExportStatus.h"

#include <string>

BackgroundExportState& GetBackgroundExport() {
    static BackgroundExportState state;
    return state;
}

void ShowDeliveryStep(const char* stage, int index, int total, const std::string& name) {
    std::string text = std::string(stage) + " " + std::to_string(index) + " of " + std::to_string(total);
    if (!name.empty()) text += ": " + name;
    SetGuardedText(GetBackgroundExport().statusText, text);
}
