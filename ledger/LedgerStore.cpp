/*
 * Keeps a ledger of delivered prints: one JSON record per delivered file, plus rows in two
 * tab-separated files, index.tsv and sources.tsv. RecordPrint writes the record first and the rows
 * after it, so a row that could not be added is left for a later heal. A mutex keeps threads apart
 * in RecordPrint, and a lock directory keeps processes apart while rows are appended. Rows are
 * appended at once or gathered in a batch that FlushLedgerAppends writes under that lock. Reading
 * goes the other way: index lines become rows, and a row's path leads back to its record.
 */
#include "ledger/LedgerStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/CLocale.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "ledger/PrintIdentity.h"
#include "library/FileIdentityCache.h"
#include "project/UserFolders.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLedgerFolderName = "/Prints";
// Names a directory, not a file: creating one either succeeds or finds it already there, in a
// single step, and that makes it usable as a lock.
constexpr const char* kIndexLockName = "/index.lock";
constexpr const char* kRecordsFolder = "records/";
// A print whose timestamp has no readable year and month goes to records/unknown/00/.
constexpr const char* kUnknownYear = "unknown";
constexpr const char* kUnknownMonth = "00";
constexpr const char* kRecordExtension = ".json";
constexpr int kIndexFloatDigits = 6;
// Keeps each source's file id apart from its role in the seen-set key.
constexpr char kSourceKeySeparator = '\x1f';
// The two prefixes keep a file id from matching a path with the same text in the seen set.
constexpr const char* kSourceById = "id:";
constexpr const char* kSourceByPath = "path:";

// Null means the real file clock. It is atomic because it may be set while another thread waits
// for the lock.
std::atomic<LedgerLockClockFn> gLedgerLockClock{nullptr};

fs::file_time_type LedgerLockNow() {
    // Loaded once, so a change between the null test and the call cannot matter.
    const LedgerLockClockFn clock = gLedgerLockClock.load();
    return clock != nullptr ? clock() : fs::file_time_type::clock::now();
}

// Appends bytes as they are; true when all of them were written and flushed.
bool AppendLedgerBytes(const std::string& path, const std::string& bytes) {
    FILE* file = OpenFileUtf8(path, "ab");
    if (file == nullptr) return false;
    // Each step runs whatever the one before it gave, so the file is closed even after a short
    // write, and an error that shows up only at closing still counts.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    return written && flushed && closed;
}

// A line with n tabs gives n + 1 fields, blank ones included: "a", tab, tab, "b" gives "a", "" and
// "b". Column numbers therefore hold when values are empty, and an empty line gives one empty
// field.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

float LeadingFloat(const std::string& text) {
    double value = 0.0;
    CLocale::ParseDouble(text.data(), text.data() + text.size(), &value);
    return float(value);
}

int32_t LeadingInt(const std::string& text) {
    int32_t value = 0;
    ParseLeadingInteger(text, value);
    return value;
}

// SplitTabs cuts at raw tabs before anything is unescaped, so free text has to pass through the
// escaper; a raw tab inside a value would shift the columns after it.
void AppendField(std::string& out, std::string_view text) {
    AppendTsvEscaped(out, text);
    out += '\t';
}

// Seen keys of one print's sources.
struct SourceContext {
    // Held by reference, so the caller's list must outlive the context.
    const std::vector<std::string>& libraryRoots;
    std::set<std::string> seen;
    std::vector<LedgerSourceRow> rows;
};

// Gives one row for each pair of source and role, in order of first use. A file that is "primary"
// in two layers is listed once; the same file as "primary" and as "pin" is listed twice.
void AddPrintSource(SourceContext& context, const std::string& fileId, const std::string& path, const char* role) {
    if (fileId.empty() && path.empty()) return;
    // A source without a file id is told apart by its path.
    const std::string key = (fileId.empty() ? kSourceByPath + path : kSourceById + fileId) + kSourceKeySeparator + role;
    if (!context.seen.insert(key).second) return;
    LedgerSourceRow row;
    row.fileId = fileId;
    row.role = role;
    row.path = path;
    FileRef ref;
    // A resolved id supplies the hash and size, and its path replaces the caller's unless it is
    // empty. An unresolved id leaves the caller's path in place.
    if (!fileId.empty() && ResolveFileRef(fileId, ref)) {
        // A hash of 0 stands for none, so the column stays blank instead of showing a row of
        // zeros.
        if (ref.contentHash != 0) row.hash = Hex64(ref.contentHash);
        row.size = ref.size;
        if (!ref.path.empty()) row.path = ref.path;
    }
    // Comes after the lookup because the library is found from the final path.
    row.library = LibraryRootName(row.path, context.libraryRoots);
    context.rows.push_back(std::move(row));
}

}  // namespace

// Built on the first call, which C++ makes thread-safe. It is not recursive: code that holds it
// must not call RecordPrint, which locks it again.
std::mutex& LedgerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty when there is no app data folder. The paths below would then start at the file system's
// root, so RecordPrint and FlushLedgerAppends test for it before they write.
std::string LedgerFolder() {
    const std::string appData = AppDataFolder();
    return appData.empty() ? std::string() : appData + kLedgerFolderName;
}

std::string LedgerIndexPath() { return LedgerFolder() + "/index.tsv"; }
std::string LedgerSourcesPath() { return LedgerFolder() + "/sources.tsv"; }

// The result is relative to the ledger folder. "2024-03-09T10:00:00Z" and the id X give
// records/2024/03/X.json. The month is checked for being two digits, not for its range.
std::string LedgerRecordPath(const std::string& printId, const std::string& createdUTC) {
    const auto digits = [&createdUTC](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i)
            if (!IsDigitAscii(createdUTC[i])) return false;
        return true;
    };
    // The size test has to come first: it makes characters 0 to 6 exist before the later tests
    // index them.
    const bool dated = createdUTC.size() > 6 && createdUTC[4] == '-' && digits(0, 4) && digits(5, 2);
    const std::string year = dated ? createdUTC.substr(0, 4) : kUnknownYear;
    const std::string month = dated ? createdUTC.substr(5, 2) : kUnknownMonth;
    return kRecordsFolder + year + "/" + month + "/" + printId + kRecordExtension;
}

// The fixed-width layout makes timestamps sort by time as plain text, and puts the year and month
// at the offsets LedgerRecordPath cuts out. gmtime_r fills a local struct, so threads share no
// buffer.
std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The first variable that is set and not empty wins, USERNAME before USER; with neither, the
// result is empty.
std::string LedgerOperator() {
    for (const char* name : {"USERNAME", "USER"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
}

bool AppendLedgerText(const std::string& path, const std::string& text) { return AppendLedgerBytes(path, text + "\n"); }

// Looks at the entry itself, not at a link's target, so anything already at the path is left
// alone, a dangling link included. Callers hold the index lock; otherwise two processes could both
// find the file missing and write two headers.
void EnsureLedgerHeader(const std::string& path, const std::string& header) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) AppendLedgerText(path, header);
}

void SetLedgerLockClock(LedgerLockClockFn fn) { gLedgerLockClock.store(fn); }

namespace {

constexpr const char* kLockOwnerName = "/owner";

// The lock's owner file, made inside the lock directory under a name of its
// own, locked, then moved to its name: an owner file is never seen unlocked
// while its process lives. The kernel drops the lock when the process ends,
// however it ends. -1 when the file system takes no such lock.
int TakeLockOwnership(const std::string& lockPath) {
    const std::string owner = lockPath + kLockOwnerName;
    const std::string temp = MakeTempPath(owner);
    // O_EXCL insists on a new file. O_CLOEXEC keeps a program started from this one from
    // inheriting the descriptor, which would keep the lock alive after this process ended.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // TakeOverDeadHolder goes by the file lock and does not read this number, so a process id that
    // has been used again cannot mislead it.
    const std::string pid = std::to_string(long(::getpid())) + "\n";
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::write(fd, pid.data(), pid.size()) != ssize_t(pid.size()) ||
        std::rename(temp.c_str(), owner.c_str()) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return -1;
    }
    // Stays open on purpose: closing it would drop the file lock and make a live holder look dead.
    // IndexLock closes it.
    return fd;
}

// The answer decides what a waiter does: kAlive means wait however old the directory is, kGone
// means it has been moved away and can be tried for again, kUnknown leaves the decision to its
// age.
enum class LockHolder { kUnknown, kAlive, kGone };

// Whether the process that made the lock directory still lives. A directory
// without an owner file (being made, or made by an older version) is judged
// by its age instead. A holder found gone is moved aside at once, under the
// dead owner's own lock so that no second waiter moves a newer lock.
LockHolder TakeOverDeadHolder(const std::string& lockPath) {
    const std::string owner = lockPath + kLockOwnerName;
    // O_NOFOLLOW refuses a link in the owner's place, and O_NONBLOCK keeps the open from hanging
    // if the name turns out to be a pipe.
    const int fd = ::open(owner.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LockHolder::kUnknown;
    LockHolder holder = LockHolder::kUnknown;
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only a refusal because of another lock proves a live holder; other errors stay kUnknown.
        // When the lock is granted, inode and device are compared, because the directory may have
        // been replaced between the open and the lock, and the file held would then not be the one
        // now at that name.
        if (errno == EWOULDBLOCK) holder = LockHolder::kAlive;
    } else if (::fstat(fd, &held) == 0 && ::stat(owner.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
               held.st_dev == named.st_dev) {
        const std::string aside = MakeTempPath(lockPath + ".gone");
        std::error_code ec;
        // Renaming takes the lock's name away in one step. Deleting in place would first remove
        // the owner file and show other waiters a directory without one.
        if (std::rename(lockPath.c_str(), aside.c_str()) == 0) {
            fs::remove_all(aside, ec);
            holder = LockHolder::kGone;
        }
    }
    ::close(fd);
    return holder;
}

}  // namespace

// Makes at most kLedgerLockTries attempts and does not report a failure by itself: callers must
// test locked before they touch the ledger files.
IndexLock::IndexLock(const std::string& ledgerFolder) : path(ledgerFolder + kIndexLockName) {
    for (int attempt = 0; attempt < kLedgerLockTries; ++attempt) {
        std::error_code ec;
        // True only when this call made the directory. An existing directory and a failed creation
        // both give false and lead to another attempt.
        if (fs::create_directory(path, ec)) {
            locked = true;
            // May be -1, and the lock is held all the same; waiters then find no owner file and
            // judge the directory by its age.
            ownerFd = TakeLockOwnership(path);
            return;
        }
        const LockHolder holder = TakeOverDeadHolder(path);
        if (holder == LockHolder::kGone) {
            std::printf("[Ledger] index lock of a process that ended - taken over\n");
            // Tries again without sleeping, though it still uses up one attempt.
            continue;
        }
        const fs::file_time_type written = fs::last_write_time(path, ec);
        // Age counts only when the owner cannot be told, so a live holder that works for long is
        // not displaced. If the directory vanished before its time was read, ec is set and the
        // loop just waits and tries again.
        if (holder == LockHolder::kUnknown && !ec &&
            LedgerLockNow() - written > std::chrono::seconds(kLedgerLockStaleSeconds)) {
            fs::remove_all(path, ec);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLedgerLockRetryMs));
    }
    std::printf("[Ledger] index lock busy - rows left for the next use of the ledger to add\n");
}

IndexLock::~IndexLock() {
    // Without the lock the directory belongs to another holder and must stay.
    if (!locked) return;
    std::error_code ec;
    fs::remove_all(path, ec);
    // Released last: until here no waiter may take the directory for a dead one's.
    if (ownerFd >= 0) ::close(ownerFd);
}

// Writes 17 columns in the order ParseLedgerIndexRow reads them, f[0] to f[16], so both must
// change together with the header. The line break is left to the caller.
std::string FormatLedgerIndexRow(const LedgerIndexRow& row) {
    std::string out;
    for (const std::string* text : {&row.printId, &row.printToken, &row.createdUTC, &row.operation, &row.outputName,
                                    &row.outputPath})
        AppendField(out, *text);
    AppendJsonNumber(out, row.durationSec, kIndexFloatDigits);
    out += '\t';
    AppendJsonNumber(out, row.startTC, kIndexFloatDigits);
    out += '\t';
    out += std::to_string(row.sampleRate) + '\t' + std::to_string(row.channels) + '\t';
    for (const std::string* text : {&row.channelLayout, &row.projectName, &row.projectUuid, &row.parentPrintId})
        AppendField(out, *text);
    // The hashes are hex digits or empty, so they are written without escaping and read back the
    // same way.
    out += row.outputHash + '\t' + row.pcmHash + '\t';
    AppendTsvEscaped(out, row.recordPath);
    return out;
}

// With too few columns it fails and leaves row untouched; with an empty print id it fails after
// row has been overwritten. Extra columns at the end are ignored.
bool ParseLedgerIndexRow(const std::string& line, LedgerIndexRow& row) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() < size_t(kLedgerIndexColumns)) return false;
    row = LedgerIndexRow{};
    row.printId = UnescapeTsvField(f[0]);
    row.printToken = UnescapeTsvField(f[1]);
    row.createdUTC = UnescapeTsvField(f[2]);
    row.operation = UnescapeTsvField(f[3]);
    row.outputName = UnescapeTsvField(f[4]);
    row.outputPath = UnescapeTsvField(f[5]);
    row.durationSec = LeadingFloat(f[6]);
    row.startTC = LeadingFloat(f[7]);
    row.sampleRate = LeadingInt(f[8]);
    row.channels = LeadingInt(f[9]);
    row.channelLayout = UnescapeTsvField(f[10]);
    row.projectName = UnescapeTsvField(f[11]);
    row.projectUuid = UnescapeTsvField(f[12]);
    row.parentPrintId = UnescapeTsvField(f[13]);
    row.outputHash = f[14];
    row.pcmHash = f[15];
    row.recordPath = UnescapeTsvField(f[16]);
    return !row.printId.empty();
}

// True once the header is accepted, even if no rows follow; a missing or empty file gives false.
// withoutRepeats receives the file's text less its repeated rows, but only if there were some:
// left empty, it tells the caller that nothing needs rewriting.
bool ReadLedgerIndex(std::vector<LedgerIndexRow>& rows, std::string* withoutRepeats) {
    rows.clear();
    if (withoutRepeats != nullptr) withoutRepeats->clear();
    std::string text;
    if (!ReadWholeFile(LedgerIndexPath(), &text)) return false;
    size_t start = 0;
    bool first = true;
    bool repeated = false;
    std::unordered_set<std::string> recordPaths;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The line with its own line ending, so that kept lines are copied byte for byte. The
        // minimum covers a last line without a break: in a text of 10 bytes with a line from 6,
        // end is 10 and the length is min(11, 10) - 6 = 4.
        const std::string_view whole(text.data() + start, std::min(end + 1, text.size()) - start);
        start = end + 1;
        // CR LF ledgers read like LF ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            first = false;
            if (line.rfind(kLedgerIndexMagic, 0) != 0) return false;
            // The right magic with different columns is a ledger of another layout: its rows would
            // be read into the wrong fields, so the whole file is turned down.
            if (line != kLedgerIndexHeader) {
                std::printf("[Ledger] index header mismatch (%s) - rebuild required\n", line.c_str());
                return false;
            }
            if (withoutRepeats != nullptr) withoutRepeats->append(whole);
            continue;
        }
        LedgerIndexRow row;
        // Blank lines, lines starting with # and rows that do not parse are not listed, yet they
        // stay in withoutRepeats. A row without a record path is not counted as a repeat.
        const bool isRow = !line.empty() && line[0] != '#' && ParseLedgerIndexRow(line, row);
        // A row an older version added twice for one record is listed once.
        if (isRow && !row.recordPath.empty() && !recordPaths.insert(row.recordPath).second) {
            repeated = true;
            continue;
        }
        if (withoutRepeats != nullptr) withoutRepeats->append(whole);
        if (isRow) rows.push_back(std::move(row));
    }
    if (withoutRepeats != nullptr && !repeated) withoutRepeats->clear();
    return !first;
}

// The longest matching root wins, so nested libraries give the inner one: with roots /Lib and
// /Lib/Foley, /Lib/Foley/a.wav belongs to Foley. The result is empty when no root matches.
std::string LibraryRootName(std::string_view path, const std::vector<std::string>& libraryRoots) {
    const std::string* best = nullptr;
    for (const std::string& root : libraryRoots) {
        if (root.empty() || path.compare(0, root.size(), root) != 0) continue;
        if (best == nullptr || root.size() > best->size()) best = &root;
    }
    return best != nullptr ? FileNameFromPath(*best) : std::string();
}

std::vector<LedgerSourceRow> CollectPrintSources(const std::vector<ResultBlock>& results,
                                                 const std::vector<SyncEvent>& events,
                                                 const std::vector<std::string>& libraryRoots) {
    SourceContext context{libraryRoots, {}, {}};
    for (const ResultBlock& layer : results) {
        AddPrintSource(context, layer.fileId, layer.filepath, "primary");
        // The extra inputs are read only in the mode that uses them; values left in them under
        // another mode give no rows.
        if (layer.procMode == ProcAlloy) {
            AddPrintSource(context, layer.alloyMid.fileId, layer.alloyMid.filepath, "alloyMid");
            AddPrintSource(context, layer.alloyHigh.fileId, layer.alloyHigh.filepath, "alloyHigh");
            AddPrintSource(context, layer.alloyEnv.fileId, layer.alloyEnv.filepath, "alloyEnv");
        }
        if (layer.procMode == ProcScatter)
            for (const ScatterSource& s : layer.scatterSources) AddPrintSource(context, s.fileId, s.filepath, "scatter");
    }
    for (const SyncEvent& e : events) {
        if (!e.pinnedFile.empty()) AddPrintSource(context, e.pinnedFileId, e.pinnedFile, "pin");
        for (size_t i = 0; i < e.pinnedFiles.size(); ++i) {
            // The list of ids may be shorter than the list of files. A file past its end gets an
            // empty id and is told apart by its path.
            const std::string id = i < e.pinnedFileIds.size() ? e.pinnedFileIds[i] : std::string();
            AddPrintSource(context, id, e.pinnedFiles[i], "pin");
        }
    }
    // A member of a local is not moved on return by itself; without std::move the rows would be
    // copied.
    return std::move(context.rows);
}

std::string FormatLedgerSourceRow(const std::string& printId, const LedgerSourceRow& row) {
    std::string out;
    AppendLedgerSourceRow(out, printId, row.fileId, row.hash, std::to_string(row.size), row.role, row.library,
                          row.path);
    return out;
}

void AppendLedgerSourceRow(std::string& out, std::string_view printId, std::string_view fileId, std::string_view hash,
                           std::string_view size, std::string_view role, std::string_view library,
                           std::string_view path) {
    // The print id has to stay the first column: DropRowsIndexedMeanwhile reads it from there to
    // find a print's sources.
    AppendField(out, printId);
    AppendField(out, fileId);
    AppendField(out, hash);
    out += size;
    out += '\t';
    AppendField(out, role);
    AppendField(out, library);
    AppendField(out, path);
    out.pop_back();  // the last column has no tab after it
}

// Returns the print id once the record is on disk, and an empty string when none was written.
// Trouble with the rows does not count as failure, because a heal can add them from the record.
// sidecarText is filled only on success.
std::string RecordPrint(const PrintIdentity& identity, const DeliveredFileInfo& description, std::string* sidecarText,
                        LedgerAppendBatch* batch) {
    if (!IsValidPrintIdentity(identity)) {
        std::printf("[Ledger] refusing to record: invalid print identity\n");
        return {};
    }
    // Called before the mutex is taken, since a heal that locks it would deadlock after the next
    // line.
    HealLedgerOnOpen();
    std::lock_guard<std::mutex> guard(LedgerMutex());
    const std::string folder = LedgerFolder();
    if (folder.empty()) {
        std::printf("[Ledger] no app data dir - print not recorded\n");
        return {};
    }
    // Taken once and used for the folder, the row and the record, so they agree even when a month
    // ends during the call.
    const std::string createdUTC = UtcTimestamp();
    std::string relative = LedgerRecordPath(identity.printId, createdUTC);
    const fs::path parent = fs::path(folder + "/" + relative).parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        std::printf("[Ledger] cannot create records dir: %s\n", ec.message().c_str());
        return {};
    }
    // One identity can stand for several files (a session export's composition
    // and its Pro Tools session): each keeps a record of its own.
    const std::string stem = relative.substr(0, relative.size() - std::strlen(kRecordExtension));
    // Gives X.json, then X-2.json, X-3.json and so on. The mutex keeps two threads from choosing
    // the same free name. Since prints can share an id, repeats are recognised by record path and
    // not by id.
    for (int n = 2; SomethingExistsAt(folder + "/" + relative); ++n)
        relative = stem + "-" + std::to_string(n) + kRecordExtension;
    const std::string fullPath = folder + "/" + relative;
    FileId outputHash = 0;
    uint64_t outputSize = 0;
    std::string pcmHashText;
    if (!description.outputPath.empty()) {
        ComputeFileId(description.outputPath, &outputHash, &outputSize);  // both stay 0 when unreadable
        const uint64_t pcm = PcmHash(description.outputPath);
        if (pcm != 0) pcmHashText = Hex64(pcm);
    }
    LedgerIndexRow row;
    row.printId = identity.printId;
    row.printToken = identity.printToken;
    row.createdUTC = createdUTC;
    row.operation = description.operation;
    row.outputName = description.outputName;
    row.outputPath = description.outputPath;
    row.durationSec = description.durationSec;
    row.startTC = description.startTC;
    row.sampleRate = description.sampleRate;
    row.channels = description.channels;
    row.channelLayout = description.channelLayout;
    row.projectName = description.projectName;
    row.projectUuid = description.projectUuid;
    row.parentPrintId = description.parentPrintId;
    row.outputHash = outputHash != 0 ? Hex64(outputHash) : std::string();
    row.pcmHash = pcmHashText;
    row.recordPath = relative;
    static const std::vector<ResultBlock> kNoLayers;
    static const std::vector<SyncEvent> kNoEvents;
    static const std::vector<std::string> kNoRoots;
    const std::vector<LedgerSourceRow> sources =
        CollectPrintSources(description.results != nullptr ? *description.results : kNoLayers,
                            description.events != nullptr ? *description.events : kNoEvents,
                            description.session != nullptr ? description.session->libraryRoots : kNoRoots);
    std::string record =
        WritePrintRecordJson(identity, description, createdUTC, outputHash, outputSize, pcmHashText, false);
    // Held from before the record exists until its row is in: a healer,
    // which lists records under this lock, never finds it without its row
    // and adds one the writer then adds again.
    std::optional<IndexLock> lock;
    // A batch takes no lock here. A healer may therefore index its records first, which
    // DropRowsIndexedMeanwhile sorts out when the batch is flushed.
    if (batch == nullptr) lock.emplace(folder);
    if (!WriteFileAtomically(fullPath, record)) {
        std::printf("[Ledger] record write FAILED: %s\n", fullPath.c_str());
        return {};
    }
    // Gone before the sidecar's text is made: a long session's two texts are never held together.
    std::string().swap(record);
    if (sidecarText != nullptr)
        *sidecarText = WritePrintRecordJson(identity, description, createdUTC, outputHash, outputSize, pcmHashText, true);

    const auto logRecorded = [&] {
        std::printf("[Ledger] recorded %s (%s) - %d sources \xE2\x86\x92 %s\n", identity.printToken.c_str(),
                    description.operation.c_str(), int(sources.size()), relative.c_str());
    };
    if (lock && !lock->locked) {
        // Another writer or a healer holds the lock: its rows may be on their way,
        // so this record's row is left for the next heal, which adds it once.
        NoteLedgerHealPending();
        logRecorded();
        return identity.printId;
    }
    if (batch != nullptr) {
        batch->indexText += FormatLedgerIndexRow(row) + "\n";
        for (const LedgerSourceRow& source : sources)
            batch->sourcesText += FormatLedgerSourceRow(identity.printId, source) + "\n";
        logRecorded();
        // Counted before the comparison, so the flush comes one print after the limit: with a
        // limit of 3, on the fourth. The ledger mutex is still held here, so FlushLedgerAppends
        // must not lock it.
        if (++batch->pendingPrints > kLedgerBatchMaxPrints) FlushLedgerAppends(*batch);
        return identity.printId;
    }
    EnsureLedgerHeader(LedgerIndexPath(), kLedgerIndexHeader);
    EnsureLedgerHeader(LedgerSourcesPath(), kLedgerSourcesHeader);
    if (!AppendLedgerText(LedgerIndexPath(), FormatLedgerIndexRow(row)))
        std::printf("[Ledger] index append failed (record is safe; rebuild will heal)\n");
    for (const LedgerSourceRow& source : sources)
        AppendLedgerText(LedgerSourcesPath(), FormatLedgerSourceRow(identity.printId, source));
    logRecorded();
    return identity.printId;
}

namespace {

// A batch's records exist before its rows: a program starting meanwhile may
// have indexed them. Their rows, and their sources, are dropped so each
// print keeps one row. The caller holds the index lock.
void DropRowsIndexedMeanwhile(LedgerAppendBatch& batch) {
    std::vector<LedgerIndexRow> indexed;
    // Without a readable index there is nothing to compare with, and the batch stays whole.
    if (batch.indexText.empty() || !ReadLedgerIndex(indexed)) return;
    std::unordered_set<std::string> recordPaths;
    for (const LedgerIndexRow& row : indexed) recordPaths.insert(row.recordPath);
    std::string kept;
    // Rows are matched by record path, but source rows carry only the print id, so the ids of
    // dropped rows are gathered for the second pass.
    std::unordered_set<std::string> dropped;
    for (size_t start = 0; start < batch.indexText.size();) {
        size_t end = batch.indexText.find('\n', start);
        if (end == std::string::npos) end = batch.indexText.size();
        const std::string line = batch.indexText.substr(start, end - start);
        // Moved on before the row is judged, because the continue below would otherwise read the
        // same line for ever.
        start = end + 1;
        LedgerIndexRow row;
        if (ParseLedgerIndexRow(line, row) && recordPaths.count(row.recordPath) != 0) {
            dropped.insert(row.printId);
            continue;
        }
        kept += line;
        kept += '\n';
    }
    if (dropped.empty()) return;
    batch.indexText = std::move(kept);
    std::string sources;
    for (size_t start = 0; start < batch.sourcesText.size();) {
        size_t end = batch.sourcesText.find('\n', start);
        if (end == std::string::npos) end = batch.sourcesText.size();
        const std::string_view line(batch.sourcesText.data() + start, end - start);
        start = end + 1;
        if (dropped.count(std::string(line.substr(0, line.find('\t')))) != 0) continue;
        sources += line;
        sources += '\n';
    }
    batch.sourcesText = std::move(sources);
}

}  // namespace

// Empties the batch whatever happens, so it can be used again. Rows kept after a busy lock could
// be added a second time once the heal had made them from the records.
void FlushLedgerAppends(LedgerAppendBatch& batch) {
    // An empty batch gets an empty folder name, and so takes no lock and creates no files.
    const std::string folder = batch.indexText.empty() && batch.sourcesText.empty() ? std::string() : LedgerFolder();
    std::optional<IndexLock> lock;
    if (!folder.empty()) lock.emplace(folder);
    if (lock && !lock->locked) {
        // The records are on disk; their rows wait for the next heal.
        NoteLedgerHealPending();
    } else if (lock) {
        // Has to run under the lock, or a healer could add the same rows between this check and
        // the appends. It may leave the batch empty, hence the tests below.
        DropRowsIndexedMeanwhile(batch);
        EnsureLedgerHeader(LedgerIndexPath(), kLedgerIndexHeader);
        EnsureLedgerHeader(LedgerSourcesPath(), kLedgerSourcesHeader);
        // Batch rows already end in a line break, so the bytes go out as they are;
        // AppendLedgerText would add a blank line.
        if (!batch.indexText.empty() && !AppendLedgerBytes(LedgerIndexPath(), batch.indexText))
            std::printf("[Ledger] index append failed (records are safe; rebuild will heal)\n");
        if (!batch.sourcesText.empty() && !AppendLedgerBytes(LedgerSourcesPath(), batch.sourcesText))
            std::printf("[Ledger] sources append failed (records are safe; rebuild will heal)\n");
    }
    batch.indexText.clear();
    batch.sourcesText.clear();
    batch.pendingPrints = 0;
}

// False when the file cannot be read or does not hold a JSON object; in the second case record has
// already been overwritten.
bool ReadPrintRecord(const LedgerIndexRow& row, JsonDocument& record) {
    std::string text;
    if (!ReadWholeFile(LedgerFolder() + "/" + row.recordPath, &text)) return false;
    record = JsonParse(text);
    return record.IsObject();
}

// Sizes cover the regular files found under the folder, the index and sources files included,
// while only the .json records are counted. Without a folder, exists is not set.
LedgerFolderStats ListLedgerRecords() {
    LedgerFolderStats stats;
    const std::string folder = LedgerFolder();
    std::error_code ec;
    if (folder.empty() || !fs::exists(fs::path(folder), ec)) return stats;
    stats.exists = true;
    fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    // increment(ec) reports an error where ++ would throw; the walk then ends and the totals so
    // far are returned.
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entryEc;
        // A link is not followed, so it is not sized by its target either.
        if (it->symlink_status(entryEc).type() != fs::file_type::regular) continue;
        const uint64_t size = it->file_size(entryEc);
        // Errors on one entry have their own code, so a file that vanishes before it is sized adds
        // nothing and does not end the walk.
        if (!entryEc) stats.totalBytes += size;
        const fs::path& path = it->path();
        if (path.extension() == ".json" && path.string().find("records") != std::string::npos) ++stats.recordCount;
    }
    return stats;
}
