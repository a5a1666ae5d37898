#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "ledger/LedgerStore.h"

namespace fs = std::filesystem;

namespace {

// One use of a file in a record's rows: the file id and the role.
struct RebuiltSourceKey {
    std::string_view fileId;
    std::string_view role;
    bool operator==(const RebuiltSourceKey& other) const { return fileId == other.fileId && role == other.role; }
};

struct RebuiltSourceKeyHash {
    size_t operator()(const RebuiltSourceKey& key) const {
        const std::hash<std::string_view> hash;
        return hash(key.fileId) * 31u + hash(key.role);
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
    if (!context.seen.insert(RebuiltSourceKey{fileId, role}).second) return;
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

int RebuildLedgerIndex() {
    const std::string folder = LedgerFolder();
    const std::string records = folder + "/records";
    std::error_code ec;
    if (folder.empty() || !fs::exists(fs::path(records), ec)) return -1;
    std::lock_guard<std::mutex> guard(LedgerMutex());
    IndexLock lock(folder);

    const fs::path canonicalFolder = fs::weakly_canonical(fs::path(folder), ec);
    if (ec) return -1;
    std::vector<std::pair<std::string, bool>> paths;  // path, is a link
    fs::recursive_directory_iterator it(canonicalFolder / "records", fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entryEc;
        if (it->is_regular_file(entryEc) && it->path().extension() == ".json")
            paths.emplace_back(it->path().string(), it->is_symlink(entryEc));
    }
    std::sort(paths.begin(), paths.end());

    RebuiltTable index, sources;
    if (!StartRebuiltTable(index, LedgerIndexPath(), kLedgerIndexHeader) ||
        !StartRebuiltTable(sources, LedgerSourcesPath(), kLedgerSourcesHeader)) {
        std::printf("[Ledger] rebuild: index write FAILED\n");
        return -1;
    }
    RebuiltSources context{{}, {}, {}, {}, sources.text};
    int count = 0;
    for (const auto& [path, isLink] : paths) {
        std::string bytes;
        if (!ReadWholeFile(path, &bytes)) continue;
        const JsonDocument record = JsonParse(bytes);
        if (!record.IsObject()) {
            std::printf("[Ledger] rebuild: unparseable record skipped - %s\n", path.c_str());
            continue;
        }
        const std::string printId = TextOf(record.Get("printId"));
        if (printId.empty()) continue;
        LedgerIndexRow row;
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
        index.text += FormatLedgerIndexRow(row);
        index.text += '\n';
        AppendRebuiltSources(context, record, printId);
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

bool ReadLedgerIndexOrRebuild(std::vector<LedgerIndexRow>& rows) {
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
