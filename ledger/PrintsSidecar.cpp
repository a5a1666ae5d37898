/*
 * Writes the records of an export run into one JSON file beside the delivery, and later finds the
 * record that belongs to a returned file and adds it to the ledger. An import collects candidate
 * sidecars, splits each into record texts without parsing the whole, and compares each record's
 * token and hashes. The matched text is stored exactly as it stood in the sidecar. The index is
 * rebuilt only after the record file is in place.
 */
#include "ledger/PrintsSidecar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/FileUtil.h"
#include "core/Json.h"
#include "core/TextUtil.h"
#include "ledger/LedgerStore.h"
#include "ledger/PrintIdentity.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSidecarFormatVersion = 1;
constexpr const char* kSidecarApp = "Tessaloom";
constexpr const char* kRecordsKey = "\"records\"";
// Shorter texts cannot hold a records array with anything in it.
constexpr size_t kSidecarMinChars = 8;
// Far beyond any delivery's records; a bigger file is read never, not whole.
constexpr uintmax_t kMaxSidecarBytes = 64ull << 20;

// Only such an id names a record file inside the records folder.
bool IsLowerHexPrintId(std::string_view id) {
    if (id.size() != kPrintIdChars) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void AppendSidecarsOf(const fs::path& folder, std::vector<std::string>& out) {
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; it simply adds
    // nothing.
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    const size_t suffixLength = std::strlen(kPrintsSidecarSuffix);
    std::vector<std::string> found;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // An error while stepping ends the walk, and the sidecars found up to then are kept.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A name must have something before the suffix. The test also keeps the subtraction from
        // wrapping on short names.
        if (name.size() <= suffixLength ||
            name.compare(name.size() - suffixLength, suffixLength, kPrintsSidecarSuffix) != 0)
            continue;
        std::error_code statError;
        if (!fs::is_regular_file(it->path(), statError)) continue;
        const uintmax_t bytes = fs::file_size(it->path(), statError);
        if (statError) continue;
        if (bytes > kMaxSidecarBytes) {
            std::printf("[Ledger] sidecar %s: larger than %llu MiB - skipped\n", name.c_str(),
                        static_cast<unsigned long long>(kMaxSidecarBytes >> 20));
            continue;
        }
        found.push_back(it->path().string());
    }
    // Directory order is unspecified, so sorting makes the search repeatable. Only this folder's
    // finds are sorted; those already in out keep their place ahead of them.
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
}

// The one record of a sidecar that matched, and how many did.
struct SidecarMatch {
    // The three texts are those of the last match, so they identify a print only when count is 1.
    int count = 0;
    std::string text;
    std::string printId;
    std::string createdUTC;
};

SidecarMatch MatchSidecar(const std::string& sidecarText, const std::string& token, const std::string& hashText,
                          const std::string& pcmHashText) {
    SidecarMatch match;
    for (std::string& recordText : SplitSidecarRecords(sidecarText)) {
        const JsonDocument record = JsonParse(recordText);
        if (!record.IsObject()) continue;
        // One agreeing key is enough, and a record that agrees on several still counts once. An
        // empty key takes no part, or it would match records that lack that value.
        const bool matches = (!token.empty() && record.Get("printToken").Text() == token) ||
                             (!hashText.empty() && record.Get("outputHash").Text() == hashText) ||
                             (!pcmHashText.empty() && record.Get("audioFingerprint").Get("pcmHash").Text() == pcmHashText);
        if (!matches) continue;
        ++match.count;
        match.printId = std::string(record.Get("printId").Text());
        match.createdUTC = std::string(record.Get("createdUTC").Text());
        // Moved last, once the id and time have been copied out of the document parsed from this
        // text.
        match.text = std::move(recordText);
    }
    return match;
}

}  // namespace

std::string SidecarJson(const std::vector<std::string>& records) {
    std::string out = "{\n\"qx_prints_sidecar\": " + std::to_string(kSidecarFormatVersion) + ",\n";
    out += std::string("\"app\": \"") + kSidecarApp + "\",\n";
    out += "\"createdUTC\": \"" + UtcTimestamp() + "\",\n";
    out += "\"records\": [\n";
    for (size_t i = 0; i < records.size(); ++i) {
        // Each record ends in a line feed, so the comma stands at the start of its own line.
        if (i > 0) out += ",\n";
        out += records[i];
    }
    out += "]\n}\n";
    return out;
}

void WritePrintsSidecar(const std::string& folder, const std::string& name, const std::vector<std::string>& records) {
    if (folder.empty() || name.empty() || records.empty()) return;
    const std::string path = folder + "/" + name + kPrintsSidecarSuffix;
    if (WriteFileAtomically(path, SidecarJson(records)))
        std::printf("[Ledger] sidecar: %d record(s) \xE2\x86\x92 %s\n", int(records.size()), path.c_str());
    else
        std::printf("[Ledger] sidecar write failed (export unaffected): %s\n", path.c_str());
}

std::vector<std::string> FindPrintsSidecars(const std::string& path) {
    std::vector<std::string> sidecars;
    fs::path folder = fs::path(path).parent_path();
    // A bare file name has no parent path; the current folder stands in for it.
    if (folder.empty()) folder = ".";
    // The order matters: the import stops at the first sidecar with a match, so the file's own
    // folder goes before the others.
    AppendSidecarsOf(folder, sidecars);
    AppendSidecarsOf(folder.parent_path(), sidecars);
    AppendSidecarsOf(folder / kSidecarAudioFilesFolder, sidecars);
    return sidecars;
}

std::vector<std::string> SplitSidecarRecords(const std::string& text) {
    std::vector<std::string> records;
    if (text.size() <= kSidecarMinChars) return records;
    // SidecarJson writes this key ahead of the records, so the first hit is the array's key even
    // if a record contains the same text.
    const size_t key = text.find(kRecordsKey);
    if (key == std::string::npos) return records;
    const size_t open = text.find('[', key + std::strlen(kRecordsKey));
    if (open == std::string::npos) return records;
    int depth = 0;
    bool inString = false;
    size_t start = 0;
    // Only braces outside strings change the depth, so [{"a":{"b":1}},{"c":"}"}] yields two
    // records. A record cut off before its last brace is not returned.
    for (size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;  // the escaped character is taken as it is
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            if (depth == 0) start = i;
            ++depth;
        } else if (c == '}' && depth > 0) {
            if (--depth == 0) records.push_back(text.substr(start, i + 1 - start));
        } else if (c == ']' && depth == 0) {
            break;
        }
    }
    return records;
}

bool ImportPrintsSidecar(const std::string& path, const std::string& token, std::optional<uint64_t> fileIdHash,
                         const std::string& pcmHashText) {
    // Put in the same Hex64 form that the record's outputHash is written in, so the two compare as
    // text.
    const std::string hashText = fileIdHash ? Hex64(*fileIdHash) : std::string();
    if (token.empty() && hashText.empty() && pcmHashText.empty()) return false;
    SidecarMatch match;
    std::string sidecarName;
    for (const std::string& sidecar : FindPrintsSidecars(path)) {
        std::string text;
        if (!ReadWholeFile(sidecar, &text)) continue;
        match = MatchSidecar(text, token, hashText, pcmHashText);
        // The first sidecar with any match settles the search, even when its match turns out to be
        // ambiguous.
        if (match.count == 0) continue;
        sidecarName = FileNameFromPath(sidecar);
        break;
    }
    if (match.count == 0) return false;
    if (match.count >= 2) {
        std::printf("[Ledger] sidecar %s: %d records match - ambiguous, not guessing\n", sidecarName.c_str(),
                    match.count);
        return false;
    }
    if (match.printId.empty()) return false;
    // Checked before the id is looked up or becomes part of a file path.
    if (!IsLowerHexPrintId(match.printId)) {
        std::printf("[Ledger] sidecar %s: print id is not 32 hex digits - not imported\n", sidecarName.c_str());
        return false;
    }
    LedgerIndexRow known;
    // A print the ledger already knows counts as success, and nothing is written.
    if (FindLedgerRowByPrintId(match.printId, known)) return true;

    const std::string folder = LedgerFolder();
    if (folder.empty()) return false;
    const std::string target = folder + "/" + LedgerRecordPath(match.printId, match.createdUTC);
    // A record file already there is not overwritten; it may just be absent from the index, which
    // the rebuild below takes care of.
    if (!SomethingExistsAt(target)) {
        std::error_code ec;
        // The error is not read here, because a folder that could not be made shows up as a failed
        // write next.
        fs::create_directories(fs::path(target).parent_path(), ec);
        if (!WriteFileAtomically(target, match.text)) {
            std::printf("[Ledger] sidecar import write failed: %s\n", target.c_str());
            return false;
        }
    }
    RebuildLedgerIndex();
    std::printf("[Ledger] imported print %s from sidecar %s\n", match.printId.c_str(), sidecarName.c_str());
    return true;
}
