#pragma once
// Every file an export run writes becomes a print in the ledger, and the
// run's prints travel beside the delivery in one sidecar when the user asks.
// Recording never fails an export: every problem is a log line.
#include <string>
#include <vector>

#include "delivery/ExportJournal.h"
#include "delivery/ExportRequest.h"
#include "delivery/variations/SinglePrint.h"

// Records one print per written file with a valid identity (operation
// "<operation>_<kind>"), then writes "<name>.qxprints.json" beside the
// session files, else in the destination folder, when the preferences ask
// for it. The prints recorded. context gives the open project and the
// engine's settings every record carries; missing parts leave them out.
int RecordDeliveredPrints(const std::vector<ExportedFile>& files, const std::string& operation,
                          const ExportRequest& request, const std::string& name, const PrintContext& context);
