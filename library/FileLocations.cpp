/*
 * Keeps a table of last known file places as a text file with one row per id. Loading reads the
 * rows into the table and registers each with the identity cache, so ids can be resolved before
 * anything else has named their files. Saving goes the other way: it asks the cache where the
 * given files are now, updates their rows and writes the whole table again if a row changed.
 */
#include "library/FileLocations.h"

#include "core/FileUtil.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"
#include "project/UserFolders.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

constexpr const char* kFileLocationsName = "/file_locations.tsv";
constexpr int kHashHexDigits = 16;

// A bad number gives what its leading digits give, an empty one 0.
uint64_t ParseLeading(std::string_view text, int base) {
    uint64_t value = 0;
    ParseLeadingInteger(text, value, base);
    return value;
}

// id TAB hash TAB size TAB path; the path keeps any further tabs.
bool ParseLine(std::string_view line, std::string& id, FileLocationRecord& row) {
    // The row "a TAB 00000000000000ff TAB 2048 TAB /x/y.wav" gives id a, hash 255, size 2048 and
    // the rest as path.
    const size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) return false;
    const size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) return false;
    const size_t t3 = line.find('\t', t2 + 1);
    if (t3 == std::string_view::npos) return false;
    id.assign(line.substr(0, t1));
    row.contentHash = ParseLeading(line.substr(t1 + 1, t2 - t1 - 1), 16);
    row.size = ParseLeading(line.substr(t2 + 1, t3 - t2 - 1), 10);
    row.path.assign(line.substr(t3 + 1));
    return !id.empty() && !row.path.empty();
}

std::string FormatTable(const FileLocationMap& table) {
    std::string text;
    // The longest text is three tabs, 16 hex digits and 20 decimal digits, 39 characters and the
    // terminator.
    char numbers[64];
    for (const auto& [id, row] : table) {
        std::snprintf(numbers, sizeof numbers, "\t%0*" PRIx64 "\t%" PRIu64 "\t", kHashHexDigits, row.contentHash,
                      row.size);
        text += id;
        text += numbers;
        text += row.path;
        text += '\n';
    }
    return text;
}

// A path that would break its line is never written.
bool WritablePath(const std::string& path) {
    // A relative path is refused too, as its meaning depends on the working directory.
    return !path.empty() && IsAbsolutePath(path) && path.find_first_of("\t\n\r") == std::string::npos;
}

}  // namespace

FileLocationMap& FileLocationsTable() {
    static FileLocationMap table;
    return table;
}

std::string FileLocationsPath() {
    const std::string folder = AppDataFolder();
    return folder.empty() ? std::string() : folder + kFileLocationsName;
}

void LoadFileLocations() {
    const std::string path = FileLocationsPath();
    std::string text;
    if (path.empty() || !ReadWholeFile(path, &text)) return;
    FileLocationMap& table = FileLocationsTable();
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last row without a line break is still read, and then ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string id;
        FileLocationRecord row;
        if (!ParseLine(line, id, row)) continue;
        // Registering comes before the move below, which empties row.path.
        RegisterFile(FileRef{id, row.path, row.contentHash, row.size});
        table[id] = std::move(row);
    }
}

void PinnedFileLocations(const std::vector<std::string>& ids) {
    FileLocationMap& table = FileLocationsTable();
    bool changed = false;
    for (const std::string& id : ids) {
        FileRef ref;
        if (id.empty() || !ResolveFileRef(id, ref)) continue;
        std::string current = ResolveFilePath(id);
        // A missing file keeps its last recorded path, so its row is not lost while, say, a drive
        // is unplugged.
        if (current.empty()) current = ref.path;
        if (!WritablePath(current)) continue;
        auto it = table.find(id);
        // An unchanged row does not set the flag, so pinning the same files again leaves the disk
        // alone.
        if (it != table.end() && it->second.path == current && it->second.contentHash == ref.contentHash) continue;
        table[id] = FileLocationRecord{current, ref.contentHash, ref.size};
        changed = true;
    }
    const std::string path = FileLocationsPath();
    if (!changed || path.empty()) return;
    std::error_code ec;
    // With an error code the call reports failure without throwing; a folder that could not be
    // made then shows up as a failed write.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (!WriteFileAtomically(path, FormatTable(table)))
        std::printf("[Presets] could not save pinned-file locations (%s)\n", path.c_str());
}
