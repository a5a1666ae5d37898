#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/FileUtil.h"
#include "core/Json.h"
#include "core/TextUtil.h"
#include "ledger/LedgerStore.h"
#include "platform/FileCopy.h"

namespace fs = std::filesystem;

namespace {

// One use of a file in a record's rows: the file id (the path for a file
// without one) and the role.
struct RebuiltSourceKey {
    std::string_view file;
    bool byPath;
    std::string_view role;
    bool operator==(const RebuiltSourceKey& other) const {
        return file == other.file && byPath == other.byPath && role == other.role;
    }
};

struct RebuiltSourceKeyHash {
    size_t operator()(const RebuiltSourceKey& key) const {
        const std::hash<std::string_view> hash;
        return (hash(key.file) * 31u + hash(key.role)) * 2u + size_t(key.byPath);
    }
};

// One record's sources while the rebuild writes them. The views point into
// the record's parsed document; the containers are reused from record to
// record, so a ledger of many records rebuilds without an allocation per row.
struct RebuiltSources {
    std::string_view printId;
    std::vector<std::string> libraryRoots;
    std::unordered_map<std::string_view, const JsonValue*> refsById;
    std::unordered_set<RebuiltSourceKey, RebuiltSourceKeyHash> seen;
    std::string& text;
};

void AddRebuiltSource(RebuiltSources& context, std::string_view fileId, std::string_view path, std::string_view role) {
    if (fileId.empty() && path.empty()) return;
    const bool byPath = fileId.empty();
    if (!context.seen.insert(RebuiltSourceKey{byPath ? path : fileId, byPath, role}).second) return;
    std::string_view hash, size = "0", where = path;
    auto ref = context.refsById.find(fileId);
    if (ref != context.refsById.end()) {
        hash = ref->second->Get("hash").Text();
        const std::string_view refSize = ref->second->Get("size").Text();
        if (!refSize.empty()) size = refSize;
        const std::string_view refPath = ref->second->Get("path").Text();
        if (!refPath.empty()) where = refPath;
    }
    AppendLedgerSourceRow(context.text, context.printId, fileId, hash, size, role,
                          LibraryRootName(where, context.libraryRoots), where);
    context.text += '\n';
}

void AppendRebuiltSources(RebuiltSources& context, const JsonValue& record, std::string_view printId) {
    context.printId = printId;
    context.libraryRoots.clear();
    context.refsById.clear();
    context.seen.clear();
    for (const JsonValue& root : record.Get("session").Get("libraryRoots").Items())
        context.libraryRoots.emplace_back(root.Text());
    // A later reference of the same id counts.
    for (const JsonValue& ref : record.Get("fileRefs").Items()) context.refsById[ref.Get("id").Text()] = &ref;
    for (const JsonValue& layer : record.Get("results").Items()) {
        AddRebuiltSource(context, layer.Get("fileId").Text(), layer.Get("filepath").Text(), "primary");
        for (const char* band : {"alloyMid", "alloyHigh", "alloyEnv"}) {
            const JsonValue& ref = layer.Get(band);
            AddRebuiltSource(context, ref.Get("fileId").Text(), ref.Get("filepath").Text(), band);
        }
    }
    for (const JsonValue& event : record.Get("events").Items()) {
        AddRebuiltSource(context, event.Get("pinnedFileId").Text(), event.Get("pinnedFile").Text(), "pin");
        const JsonValue& ids = event.Get("pinnedFileIds");
        const JsonValue& files = event.Get("pinnedFiles");
        for (int32_t i = 0; i < files.Size(); ++i) AddRebuiltSource(context, ids.At(i).Text(), files.At(i).Text(), "pin");
    }
}

std::string TextOf(const JsonValue& value) { return std::string(value.Text()); }

float NumberOrZero(const JsonValue& value) { return value.IsNumber() ? value.AsFloat(0.0f) : 0.0f; }
int32_t IntOrZero(const JsonValue& value) { return value.IsNumber() ? value.AsInt(0) : 0; }

// The record's path relative to the ledger folder, "/"-separated. A file
// found by walking from the canonical folder is canonical itself unless it is
// a link, so only links pay for resolving.
std::string RebuiltRecordPath(const fs::path& file, bool isLink, const fs::path& canonicalFolder,
                              const JsonValue& record, const std::string& printId) {
    std::error_code ec;
    const fs::path rel = isLink ? fs::relative(file, canonicalFolder, ec) : file.lexically_relative(canonicalFolder);
    std::string relative = rel.generic_string();
    if (ec || relative.empty()) relative = LedgerRecordPath(printId, TextOf(record.Get("createdUTC")));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
}

// Rows collect in a text of about this size and go to their file whenever it
// fills: the sources of a large ledger run to tens of megabytes, and a text
// that size is touched twice over before it is written.
constexpr size_t kRebuiltTableChunk = size_t(1) << 20;

// One rebuilt table: its file, written as the rows come, and the rows not yet written.
struct RebuiltTable {
    AtomicFileWriter file;
    std::string text;
};

bool StartRebuiltTable(RebuiltTable& table, const std::string& path, const char* header) {
    if (!BeginAtomicWrite(path, table.file)) return false;
    table.text.reserve(kRebuiltTableChunk + kRebuiltTableChunk / 8);
    table.text += header;
    table.text += '\n';
    return true;
}

void FlushRebuiltTable(RebuiltTable& table, size_t atLeast) {
    if (table.text.size() < atLeast) return;
    AppendAtomicWrite(table.file, table.text);
    table.text.clear();
}

}  // namespace

namespace {

// The record files under the ledger folder's "records" (path, is a link), in
// path order; the temporaries of record writes are collected apart.
std::vector<std::pair<std::string, bool>> ListRecordFiles(const fs::path& canonicalFolder,
                                                          std::vector<std::string>* temporaries) {
    std::vector<std::pair<std::string, bool>> paths;
    std::error_code ec;
    fs::recursive_directory_iterator it(canonicalFolder / "records", fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entryEc;
        if (!it->is_regular_file(entryEc)) continue;
        if (it->path().extension() == ".json")
            paths.emplace_back(it->path().string(), it->is_symlink(entryEc));
        else if (temporaries != nullptr && it->path().filename().string().find(".json.tmp") != std::string::npos)
            temporaries->push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A record file's index row, its source rows appended to context's text;
// false for a file that is not a whole record (a cut-short one is logged).
bool RowFromRecordFile(const std::string& path, bool isLink, const fs::path& canonicalFolder, RebuiltSources& context,
                       LedgerIndexRow& row) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return false;
    // The parser takes what it can of a cut-short text; such a record would
    // give a row of empty fields.
    bool whole = false;
    const JsonDocument record = JsonParseWhole(bytes, &whole);
    if (!whole) {
        std::printf("[Ledger] rebuild: truncated record skipped - %s\n", path.c_str());
        return false;
    }
    if (!record.IsObject()) {
        std::printf("[Ledger] rebuild: unparseable record skipped - %s\n", path.c_str());
        return false;
    }
    const std::string printId = TextOf(record.Get("printId"));
    if (printId.empty()) return false;
    row = LedgerIndexRow{};
    row.printId = printId;
    row.printToken = TextOf(record.Get("printToken"));
    row.createdUTC = TextOf(record.Get("createdUTC"));
    row.operation = TextOf(record.Get("operation"));
    row.outputName = TextOf(record.Get("outputName"));
    row.outputPath = TextOf(record.Get("outputPath"));
    row.durationSec = NumberOrZero(record.Get("durationSec"));
    row.startTC = NumberOrZero(record.Get("startTC"));
    row.sampleRate = IntOrZero(record.Get("sampleRate"));
    row.channels = IntOrZero(record.Get("channels"));
    row.channelLayout = TextOf(record.Get("channelLayout"));
    row.projectName = TextOf(record.Get("project").Get("name"));
    row.projectUuid = TextOf(record.Get("project").Get("uuid"));
    row.parentPrintId = TextOf(record.Get("parentPrintId"));
    row.outputHash = TextOf(record.Get("outputHash"));
    row.pcmHash = TextOf(record.Get("audioFingerprint").Get("pcmHash"));
    row.recordPath = RebuiltRecordPath(fs::path(path), isLink, canonicalFolder, record, printId);
    AppendRebuiltSources(context, record, printId);
    return true;
}

// The rebuild itself; the caller holds the ledger mutex.
int RebuildLedgerIndexHoldingMutex(const std::string& folder) {
    IndexLock lock(folder);
    if (!lock.locked) {
        // A writer holding the lock may add its row to the new index after its record went into it.
        NoteLedgerHealPending();
        return -1;
    }
    std::error_code ec;
    const fs::path canonicalFolder = fs::weakly_canonical(fs::path(folder), ec);
    if (ec) return -1;
    const std::vector<std::pair<std::string, bool>> paths = ListRecordFiles(canonicalFolder, nullptr);

    RebuiltTable index, sources;
    if (!StartRebuiltTable(index, LedgerIndexPath(), kLedgerIndexHeader) ||
        !StartRebuiltTable(sources, LedgerSourcesPath(), kLedgerSourcesHeader)) {
        std::printf("[Ledger] rebuild: index write FAILED\n");
        return -1;
    }
    RebuiltSources context{{}, {}, {}, {}, sources.text};
    int count = 0;
    LedgerIndexRow row;
    for (const auto& [path, isLink] : paths) {
        if (!RowFromRecordFile(path, isLink, canonicalFolder, context, row)) continue;
        index.text += FormatLedgerIndexRow(row);
        index.text += '\n';
        FlushRebuiltTable(index, kRebuiltTableChunk);
        FlushRebuiltTable(sources, kRebuiltTableChunk);
        ++count;
    }
    FlushRebuiltTable(index, 0);
    FlushRebuiltTable(sources, 0);
    if (!FinishAtomicWrite(index.file) || !FinishAtomicWrite(sources.file)) {
        std::printf("[Ledger] rebuild: index write FAILED\n");
        return -1;
    }
    std::printf("[Ledger] rebuilt index from %d record%s\n", count, count == 1 ? "" : "s");
    return count;
}

// The process id in a temporary's name (".tmp<pid>_<n>"), 0 without one.
long TemporaryWriterPid(const std::string& name) {
    const size_t tmp = name.rfind(".tmp");
    if (tmp == std::string::npos) return 0;
    long pid = 0;
    for (size_t i = tmp + 4; i < name.size() && IsDigitAscii(name[i]); ++i) pid = pid * 10 + (name[i] - '0');
    return pid;
}

// A temporary whose writer has ended, or which is older than any write takes.
bool TemporaryIsLeftOver(const std::string& path) {
    const long pid = TemporaryWriterPid(FileNameFromPath(path));
    if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime >= kStaleTempSeconds;
}

// True for an empty or missing file too.
bool EndsInLineFeed(const std::string& path) {
    FILE* file = OpenFileUtf8(path, "rb");
    if (file == nullptr) return true;
    const bool ends = std::fseek(file, -1, SEEK_END) != 0 || std::fgetc(file) == '\n';
    std::fclose(file);
    return ends;
}

std::mutex gOpenedMutex;
std::set<std::string> gOpenedFolders;
std::atomic<bool> gHealPending{false};

}  // namespace

int RebuildLedgerIndex() {
    const std::string folder = LedgerFolder();
    std::error_code ec;
    if (folder.empty() || !fs::exists(fs::path(folder + "/records"), ec)) return -1;
    std::lock_guard<std::mutex> guard(LedgerMutex());
    return RebuildLedgerIndexHoldingMutex(folder);
}

int HealLedger() {
    const std::string folder = LedgerFolder();
    std::error_code ec;
    if (folder.empty() || !fs::exists(fs::path(folder + "/records"), ec)) return 0;
    std::lock_guard<std::mutex> guard(LedgerMutex());
    const fs::path canonicalFolder = fs::weakly_canonical(fs::path(folder), ec);
    if (ec) return 0;
    std::vector<std::string> temporaries;
    ListRecordFiles(canonicalFolder, &temporaries);
    for (const std::string& temp : temporaries) {
        if (!TemporaryIsLeftOver(temp)) continue;
        std::printf("[Ledger] removed a record write left unfinished - %s\n", temp.c_str());
        Platform::RemoveNonFolder(temp.c_str());
    }
    std::vector<LedgerIndexRow> rows;
    if (!ReadLedgerIndex(rows)) return RebuildLedgerIndexHoldingMutex(folder);
    // Read again under the lock: another process may have added rows
    // meanwhile. Records are listed under it too: a writer holds it from
    // writing its record until its row is in.
    IndexLock lock(folder);
    if (!lock.locked) {
        // A writer may be between its record and its row: adding the row now
        // would give that print two. A later use heals again.
        NoteLedgerHealPending();
        return 0;
    }
    rows.clear();
    std::string withoutRepeats;
    if (!ReadLedgerIndex(rows, &withoutRepeats)) return 0;
    // Rows an older version added twice for one record go.
    if (!withoutRepeats.empty()) {
        if (WriteFileAtomically(LedgerIndexPath(), withoutRepeats))
            std::printf("[Ledger] removed index rows that repeated a record's row\n");
        else
            std::printf("[Ledger] could not remove index rows that repeat a record's row\n");
    }
    const std::vector<std::pair<std::string, bool>> paths = ListRecordFiles(canonicalFolder, nullptr);
    std::unordered_set<std::string> indexed;
    for (const LedgerIndexRow& row : rows) indexed.insert(row.recordPath);
    std::string indexText, sourcesText;
    RebuiltSources context{{}, {}, {}, {}, sourcesText};
    LedgerIndexRow row;
    int added = 0;
    for (const auto& [path, isLink] : paths) {
        if (!isLink && indexed.count(fs::path(path).lexically_relative(canonicalFolder).generic_string()) != 0)
            continue;
        if (!RowFromRecordFile(path, isLink, canonicalFolder, context, row) || indexed.count(row.recordPath) != 0)
            continue;
        indexText += FormatLedgerIndexRow(row);
        indexText += '\n';
        ++added;
    }
    if (added == 0) return 0;
    EnsureLedgerHeader(LedgerSourcesPath(), kLedgerSourcesHeader);
    // A row cut short by a killed append must not run into the first one added.
    for (const std::string& table : {LedgerIndexPath(), LedgerSourcesPath()}) {
        if (!EndsInLineFeed(table)) AppendLedgerText(table, std::string());
    }
    if (!AppendLedgerText(LedgerIndexPath(), indexText.substr(0, indexText.size() - 1)) ||
        (!sourcesText.empty() && !AppendLedgerText(LedgerSourcesPath(), sourcesText.substr(0, sourcesText.size() - 1)))) {
        std::printf("[Ledger] could not add the rows of records without one (rebuild will heal)\n");
        return 0;
    }
    std::printf("[Ledger] added %d record%s without an index row\n", added, added == 1 ? "" : "s");
    return added;
}

void NoteLedgerHealPending() { gHealPending.store(true); }

void HealLedgerOnOpen() {
    const std::string folder = LedgerFolder();
    if (folder.empty()) return;
    {
        std::lock_guard<std::mutex> guard(gOpenedMutex);
        if (!gOpenedFolders.insert(folder).second && !gHealPending.exchange(false)) return;
    }
    HealLedger();
}

bool ReadLedgerIndexOrRebuild(std::vector<LedgerIndexRow>& rows) {
    HealLedgerOnOpen();
    return ReadLedgerIndex(rows) || (RebuildLedgerIndex() >= 0 && ReadLedgerIndex(rows));
}

bool FindLedgerRowByPrintId(const std::string& printId, LedgerIndexRow& row) {
    if (printId.empty()) return false;
    std::vector<LedgerIndexRow> rows;
    if (!ReadLedgerIndexOrRebuild(rows)) return false;
    for (const LedgerIndexRow& candidate : rows) {
        if (candidate.printId != printId) continue;
        row = candidate;
        return true;
    }
    return false;
}
