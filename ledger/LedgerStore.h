#pragma once
// The print ledger's store: one JSON record per print under "records", and
// two tab-separated tables that index them (index.tsv, sources.tsv), appended
// under a lock directory that serialises writers between processes. The
// records are the truth; the tables can always be rebuilt from them, so no
// problem with them ever fails a delivery.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Json.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "ledger/PrintIdentity.h"
#include "ledger/PrintRecord.h"

inline constexpr const char* kLedgerIndexHeader = "#qx_print_index\tv1";
inline constexpr const char* kLedgerSourcesHeader = "#qx_print_sources\tv1";
inline constexpr const char* kLedgerIndexMagic = "#qx_print_index";
constexpr int kLedgerIndexColumns = 17;
// A lock directory older than this was left by a writer that died.
constexpr int kLedgerLockStaleSeconds = 30;
constexpr int kLedgerLockTries = 50;
constexpr int kLedgerLockRetryMs = 10;
// A batch writes its rows once it holds more prints than this.
constexpr int kLedgerBatchMaxPrints = 255;

// One row of index.tsv, its columns in order.
struct LedgerIndexRow {
    std::string printId;
    std::string printToken;
    std::string createdUTC;
    std::string operation;
    std::string outputName;
    std::string outputPath;
    float durationSec = 0.0f;
    float startTC = 0.0f;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    std::string channelLayout;
    std::string projectName;
    std::string projectUuid;
    std::string parentPrintId;
    std::string outputHash;  // 16 hex digits, or empty
    std::string pcmHash;     // 16 hex digits, or empty
    std::string recordPath;  // relative to the ledger folder
};

// One row of sources.tsv after its print id.
struct LedgerSourceRow {
    std::string fileId;
    std::string hash;  // "%016llx", or empty when unknown
    uint64_t size = 0;
    std::string role;  // "primary", "alloyMid", "alloyHigh", "alloyEnv", "scatter" or "pin"
    std::string library;
    std::string path;
};

// Rows of many prints written with one append per table.
struct LedgerAppendBatch {
    std::string indexText;    // each row ends in a line feed
    std::string sourcesText;
    int pendingPrints = 0;
};

struct LedgerFolderStats {
    int recordCount = 0;
    uint64_t totalBytes = 0;
    bool exists = false;  // the ledger folder is there
};

// Serialises recording and rebuilding within the process (taken before the lock directory).
std::mutex& LedgerMutex();

// The "Prints" folder in the application-data folder; empty without one.
std::string LedgerFolder();
std::string LedgerIndexPath();
std::string LedgerSourcesPath();
// "records/<year>/<month>/<printId>.json"; year "unknown" and month "00"
// unless createdUTC starts with four digits, '-' and two digits (a record
// read from a sidecar must not name folders of its own).
std::string LedgerRecordPath(const std::string& printId, const std::string& createdUTC);
// Now in UTC, whole seconds: "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcTimestamp();
// USERNAME, else USER; empty when both are unset.
std::string LedgerOperator();

// Appends the text and a line feed (creating the file); true when all was written.
bool AppendLedgerText(const std::string& path, const std::string& text);
// Starts a missing table with its header line; an existing file is left as it is.
void EnsureLedgerHeader(const std::string& path, const std::string& header);

// The clock a lock directory's age is judged by, in the file system's time.
using LedgerLockClockFn = std::filesystem::file_time_type (*)();
// Replaces that clock; null restores the file system's own. For tests.
void SetLedgerLockClock(LedgerLockClockFn fn);

// The lock directory "index.lock" of a ledger folder, held for this object's
// life. A directory whose maker has ended is taken over at once; one whose
// maker cannot be told is taken over once it is kLedgerLockStaleSeconds old.
// After kLedgerLockTries busy tries it gives up (locked false): the caller
// then appends no row, for another writer's row may be on its way, and asks
// the next use of the ledger to heal it (NoteLedgerHealPending).
struct IndexLock {
    explicit IndexLock(const std::string& ledgerFolder);
    ~IndexLock();
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

    std::string path;
    bool locked = false;  // this object created the directory
    int ownerFd = -1;     // the locked owner file inside it, -1 without one
};

// The row's 17 columns, tab-separated, without a line end.
std::string FormatLedgerIndexRow(const LedgerIndexRow& row);
// False for fewer than 17 fields or an empty print id; fields after the 17th are ignored.
bool ParseLedgerIndexRow(const std::string& line, LedgerIndexRow& row);
// The rows of index.tsv; false when it cannot be read or its header is not
// this version's (callers then rebuild). Takes no lock. A row naming the
// record an earlier row names is left out; with withoutRepeats, the text of
// the index without such rows is put there when it held any (else emptied).
bool ReadLedgerIndex(std::vector<LedgerIndexRow>& rows, std::string* withoutRepeats = nullptr);

// The source rows of a print's layers and events, each file and role once.
std::vector<LedgerSourceRow> CollectPrintSources(const std::vector<ResultBlock>& results,
                                                 const std::vector<SyncEvent>& events,
                                                 const std::vector<std::string>& libraryRoots);
// The last folder name of the longest root that is a byte prefix of path; empty without one.
std::string LibraryRootName(std::string_view path, const std::vector<std::string>& libraryRoots);
// The print id and the row's six columns, tab-separated, without a line end.
std::string FormatLedgerSourceRow(const std::string& printId, const LedgerSourceRow& row);
// The same row appended to out, its size column written as the text given
// (a rebuild copies a record's size text as it stands).
void AppendLedgerSourceRow(std::string& out, std::string_view printId, std::string_view fileId, std::string_view hash,
                           std::string_view size, std::string_view role, std::string_view library,
                           std::string_view path);

// Records one print: its record file (a second print of the same identity
// gets "<printId>-2.json" and so on beside the first), then its index and
// source rows, under the lock or into the batch. sidecarText, when given,
// receives the record's sidecar form. The print id, or empty on any failure
// (each logged); never throws at a delivery.
std::string RecordPrint(const PrintIdentity& identity, const DeliveredFileInfo& description,
                        std::string* sidecarText = nullptr, LedgerAppendBatch* batch = nullptr);

// Writes a batch's pending rows under the lock and empties it.
void FlushLedgerAppends(LedgerAppendBatch& batch);

// Mends what killed writers and busy locks leave: adds the rows of records
// that have none (rebuilding an index that cannot be read), drops rows that
// repeat a record's, and removes record temporaries whose writer has ended.
// Rows change only under the index lock; without it nothing is added and a
// later use heals again. The rows added.
int HealLedger();
// HealLedger once per ledger folder and process (the first use of a ledger
// opens it), and again after rows were left to it. Recording and reading the
// index call it.
void HealLedgerOnOpen();
// Rows were left for healing (the index lock was busy): the next
// HealLedgerOnOpen heals again.
void NoteLedgerHealPending();

// The rows of index.tsv, rebuilding it once when it cannot be read; false
// when it still cannot.
bool ReadLedgerIndexOrRebuild(std::vector<LedgerIndexRow>& rows);

// The first row of the print; reads the index, rebuilding it first when it
// cannot be read. False for an empty id or no such row.
bool FindLedgerRowByPrintId(const std::string& printId, LedgerIndexRow& row);

// Regenerates index.tsv and sources.tsv from the record files alone (in path
// order; a record cut short is skipped and logged); the records written, or
// -1 when there were none to read, the tables could not be stored or the
// index lock was busy (a later use heals then).
int RebuildLedgerIndex();

// The record a row names, parsed; true when it was read and is an object.
bool ReadPrintRecord(const LedgerIndexRow& row, JsonDocument& record);

// Every regular file under the ledger folder adds its size (links are not
// followed, nor sized); the ".json" files on a path through "records" are
// the records. exists is false when there is no ledger folder.
LedgerFolderStats ListLedgerRecords();
