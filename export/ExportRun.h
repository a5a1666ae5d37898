#pragma once
// The delivery run: one export, on the background export thread. Its outcome
// is in the export state (delivery/ExportStatus.h), the files and the ledger.
#include "delivery/ExportRequest.h"

void RunExportJob(const ExportRequest& request);
