#pragma once
// Finding the print a returned file came from and rebuilding what it
// recorded. Texts are trusted first (a token in a hint, the file name, the
// broadcast extension), then the file's identity hash, then the hash of its
// decoded samples, then the sidecars that travelled with the delivery. Two
// matching prints give no answer: nothing is ever guessed.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Json.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "ledger/LedgerStore.h"
#include "ledger/Manifest.h"

// The operation of a session export's print, whose events keep their
// project times.
inline constexpr const char* kExportAafOperation = "export_aaf";

// The iXML text of a sound file; empty when it does not open or has none.
std::string ReadIxmlOfFile(const std::string& path);

// Index rows that match exactly, in index order; an empty key matches nothing.
std::vector<LedgerIndexRow> FindPrintsByRef(const std::string& token);
std::vector<LedgerIndexRow> FindPrintsByOutputHash(uint64_t hash);
std::vector<LedgerIndexRow> FindPrintsByPcmHash(const std::string& pcmHashText);

// The file's embedded manifest, else what the ledger knows of its print.
// manifest is the caller's fresh record.
bool ReadFileManifest(const std::string& path, PrintManifest& manifest);
// Whether the file's iXML carries a manifest: its chunks only, no ledger, no hashing.
bool FileCarriesManifest(const std::string& path);

// Finds the print of the file (path may be empty) or of a token in hint (may
// be empty) and appends its events and layers to manifest. True when exactly
// one print was found, its record read and at least one layer rebuilt.
bool RecoverPrintForFile(const std::string& path, PrintManifest& manifest, const std::string& hint);

// One long search's view of the ledger (a reconform asks it once per
// returned clip): its index read once, rows found by token through a table,
// and each print record read and parsed once, shared by every clip that leads
// to it. Kept only for the search that made it.
struct PrintSearchCache {
    bool indexRead = false;
    std::vector<LedgerIndexRow> rows;
    std::unordered_map<std::string, std::vector<size_t>> rowsOfToken;  // built with the rows
    std::map<std::string, std::shared_ptr<const PrintManifest>> records;  // by record path; null when unreadable
};

// What RecoverPrintForFile finds, through the cache: the print's record read
// into a fresh manifest once and shared; null when it finds none, or its
// record gives no layer.
std::shared_ptr<const PrintManifest> RecoverSharedPrintForFile(const std::string& path, const std::string& hint,
                                                               PrintSearchCache& cache);

// Appends a print record's events and layers to manifest and fills the
// ledger's members. Events end up relative to t0 (except for "export_aaf"
// prints); layers keep their project times.
void ReadPrintIntoManifest(const JsonValue& record, PrintManifest& manifest);

// Older bounce and variation records counted their layers' events in the
// project: re-points them at the record's own events, by order when the
// counts agree, else by the nearest event start.
void GroupPlacementsByEvent(const std::vector<SyncEvent>& events, std::vector<ResultBlock>& layers);

// Gives a new clip event the events its file was bounced from: its recipe
// tag, else its manifest, else its print in the ledger. False when the event
// already has them, path is empty or nothing was found.
bool RecoverClipProvenance(SyncEvent& event, const std::string& path);
