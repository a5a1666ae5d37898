#pragma once
// The print records of an export run, thin until the ledger store lands.
#include <string>
#include <vector>

#include "delivery/ExportJournal.h"

struct ExportRequest;

// Records one print per delivered file in the print ledger; nothing is
// recorded until the ledger store lands.
void RecordDeliveredPrints(const std::vector<ExportedFile>& files, const std::string& operation,
                           const ExportRequest& request, const std::string& name);
