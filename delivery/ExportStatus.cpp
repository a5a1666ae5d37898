#include "delivery/ExportStatus.h"

BackgroundExportState& GetBackgroundExport() {
    static BackgroundExportState state;
    return state;
}
