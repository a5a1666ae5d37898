#pragma once
// The delivery run: one export of the project, on the background export
// thread. Its outcome is in the export state (delivery/ExportStatus.h), the
// files and the ledger.
#include "delivery/ExportRequest.h"

struct ProjectContext;

void RunExportJob(ProjectContext& ctx, const ExportRequest& request);
