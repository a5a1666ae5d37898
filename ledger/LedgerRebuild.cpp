#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "ledger/LedgerStore.h"

namespace fs = std::filesystem;

namespace {

constexpr char kRebuildKeySeparator = '\x1f';

// One record's sources while the rebuild writes them.
struct RebuiltSources {
    std::string printId;
    std::vector<std::string> libraryRoots;
    std::map<std::string, const JsonValue*> refsById;
    std::set<std::string> seen;
    std::string& text;
};

std::string TextOf(const JsonValue& value) { return std::string(value.Text()); }

void AddRebuiltSource(RebuiltSources& context, const std::string& fileId, const std::string& path, const char* role) {
    if (fileId.empty() && path.empty()) return;
    if (!context.seen.insert(fileId + kRebuildKeySeparator + role).second) return;
    std::string hash, size = "0", where = path;
    auto ref = context.refsById.find(fileId);
    if (ref != context.refsById.end()) {
        hash = TextOf(ref->second->Get("hash"));
        const std::string refSize = TextOf(ref->second->Get("size"));
        if (!refSize.empty()) size = refSize;
        const std::string refPath = TextOf(ref->second->Get("path"));
        if (!refPath.empty()) where = refPath;
    }
    std::string& out = context.text;
    for (const std::string& field : {context.printId, fileId, hash}) out += EscapeTsvField(field) + '\t';
    out += size + '\t';
    out += EscapeTsvField(role) + '\t' + EscapeTsvField(LibraryRootName(where, context.libraryRoots)) + '\t';
    out += EscapeTsvField(where) + '\n';
}

void AppendRebuiltSources(const JsonValue& record, const std::string& printId, std::string& text) {
    RebuiltSources context{printId, {}, {}, {}, text};
    for (const JsonValue& root : record.Get("session").Get("libraryRoots").Items())
        context.libraryRoots.push_back(TextOf(root));
    for (const JsonValue& ref : record.Get("fileRefs").Items()) context.refsById[TextOf(ref.Get("id"))] = &ref;
    for (const JsonValue& layer : record.Get("results").Items()) {
        AddRebuiltSource(context, TextOf(layer.Get("fileId")), TextOf(layer.Get("filepath")), "primary");
        for (const char* band : {"alloyMid", "alloyHigh", "alloyEnv"}) {
            const JsonValue& ref = layer.Get(band);
            AddRebuiltSource(context, TextOf(ref.Get("fileId")), TextOf(ref.Get("filepath")), band);
        }
    }
    for (const JsonValue& event : record.Get("events").Items()) {
        AddRebuiltSource(context, TextOf(event.Get("pinnedFileId")), TextOf(event.Get("pinnedFile")), "pin");
        const JsonValue& ids = event.Get("pinnedFileIds");
        const JsonValue& files = event.Get("pinnedFiles");
        for (int32_t i = 0; i < files.Size(); ++i)
            AddRebuiltSource(context, TextOf(ids.At(i)), TextOf(files.At(i)), "pin");
    }
}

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

    std::string index = std::string(kLedgerIndexHeader) + "\n";
    std::string sources = std::string(kLedgerSourcesHeader) + "\n";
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
        index += FormatLedgerIndexRow(row) + "\n";
        AppendRebuiltSources(record, printId, sources);
        ++count;
    }
    if (!WriteFileAtomically(LedgerIndexPath(), index) || !WriteFileAtomically(LedgerSourcesPath(), sources)) {
        std::printf("[Ledger] rebuild: index write FAILED\n");
        return -1;
    }
    std::printf("[Ledger] rebuilt index from %d record%s\n", count, count == 1 ? "" : "s");
    return count;
}

bool FindLedgerRowByPrintId(const std::string& printId, LedgerIndexRow& row) {
    if (printId.empty()) return false;
    std::vector<LedgerIndexRow> rows;
    if (!ReadLedgerIndex(rows) && !(RebuildLedgerIndex() >= 0 && ReadLedgerIndex(rows))) return false;
    for (const LedgerIndexRow& candidate : rows) {
        if (candidate.printId != printId) continue;
        row = candidate;
        return true;
    }
    return false;
}
