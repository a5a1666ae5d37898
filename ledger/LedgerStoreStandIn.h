#pragma once
// The print ledger's folder and its size, until the ledger store lands: the
// settings page shows how much the ledger holds and opens its folder.
#include <cstdint>
#include <string>

struct LedgerFolderStats {
    int recordCount = 0;
    uint64_t totalBytes = 0;
    bool exists = false;  // the ledger folder is there
};

// The "Prints" folder in the application-data folder; empty without one.
std::string LedgerFolder();

// Every regular file under the ledger folder adds its size; the ".json" files
// on a path through "records" are the records. Directory links are not
// followed. exists is false when there is no ledger folder.
LedgerFolderStats ListLedgerRecords();
