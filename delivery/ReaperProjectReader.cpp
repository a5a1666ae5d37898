/*
 * Reads markers and regions from a REAPER project's text and turns marker names into proposed
 * events or scenes. ScanRppProject walks the lines, tracks how deep the blocks nest and hands the
 * tokens of each line to a collector. ReadReaperProjectMarkers supplies a collector that keeps the
 * project block's own MARKER lines and pairs the two lines of a region. ParseSceneMarkerLines
 * takes one name at a time and appends to the caller's lists.
 */
#include "delivery/ReaperProjectReader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>

#include "core/CLocale.h"
#include "core/FixedText.h"
#include "core/TextUtil.h"

namespace {

// Marker lines directly inside the project block.
constexpr int kMarkerLevel = 1;
constexpr int kRegionFlag = 1;

// The carriage return matters because the file is read in binary, where getline leaves it at the
// end of CRLF lines.
bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsTokenBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The leading integer of a token; 0 when it does not begin with one.
int LeadingInt(const std::string& token) {
    const char* first = token.data();
    const char* last = first + token.size();
    // from_chars takes a minus sign but not a plus. Text after the digits is ignored, so "12abc"
    // gives 12, while a number too large for int gives 0.
    if (first != last && *first == '+') ++first;
    int v = 0;
    auto r = std::from_chars(first, last, v, 10);
    return r.ec == std::errc() ? v : 0;
}

// The leading decimal number of a token; 0 when it does not begin with one.
double LeadingDouble(const std::string& token) {
    double v = 0.0;
    CLocale::ParseDouble(token.data(), token.data() + token.size(), &v);
    return v;
}

// A plain less-than on NaN starts would break the strict ordering that the sort requires.
bool StartsBefore(const RppMarker& a, const RppMarker& b) { return NanLastLess(a.start, b.start); }

} // namespace

std::vector<std::string> SplitRppTokens(std::string_view line) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (true) {
        while (i < line.size() && IsTokenBlank(line[i])) ++i;
        if (i >= line.size()) break;
        char c = line[i];
        if (c == '"' || c == '\'' || c == '`') {
            // Only the same quote character closes the token, so the other two kinds may stand
            // inside it.
            size_t close = line.find(c, i + 1);
            if (close == std::string_view::npos) {
                // A quote that is never closed takes the rest of the line.
                tokens.emplace_back(line.substr(i + 1));
                break;
            }
            // Empty quotes still give an empty token, which keeps later fields such as the flags
            // at their index.
            tokens.emplace_back(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            size_t start = i;
            while (i < line.size() && !IsTokenBlank(line[i])) ++i;
            tokens.emplace_back(line.substr(start, i - start));
        }
    }
    return tokens;
}

bool ScanRppProject(const std::string& path, const RppLineCollector& collector) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Starting at -1 puts the project's own line at level 0 and the lines directly inside it at
    // level 1, which is kMarkerLevel.
    int depth = -1;
    bool headerRead = false;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line(raw);
        size_t b = 0;
        while (b < line.size() && IsLineBlank(line[b])) ++b;
        line.remove_prefix(b);
        while (!line.empty() && IsLineBlank(line.back())) line.remove_suffix(1);
        if (line.empty()) continue;

        if (!headerRead) {
            // The first line that is not blank must be the project header; otherwise the scan
            // fails before the collector is called.
            if (line.substr(0, kRppProjectHeader.size()) != kRppProjectHeader) return false;
            headerRead = true;
        }
        if (line == ">") {
            --depth;
        } else if (line.front() == '<') {
            int level = depth + 1;
            collector(level, SplitRppTokens(line.substr(1)), true);
            depth = level;
        } else if (line.front() != '|') {
            // Lines beginning with a bar are passed over; other plain lines count as one level
            // below the block that holds them.
            collector(depth + 1, SplitRppTokens(line), false);
        }
    }
    return headerRead;
}

bool ReadReaperProjectMarkers(const std::string& path, std::vector<RppMarker>& markers) {
    markers.clear();
    // Holds indices rather than pointers, because markers may reallocate as it grows.
    std::map<int, size_t> openRegions;   // region index -> its entry in markers
    bool ok = ScanRppProject(path, [&](int level, const std::vector<std::string>& tokens, bool opensBlock) {
        if (level != kMarkerLevel || opensBlock || tokens.size() < 3 || tokens[0] != "MARKER") return;
        int index = LeadingInt(tokens[1]);
        double position = LeadingDouble(tokens[2]);
        std::string name = tokens.size() > 3 ? tokens[3] : std::string();
        int flags = tokens.size() > 4 ? LeadingInt(tokens[4]) : 0;
        if (flags & kRegionFlag) {
            auto open = openRegions.find(index);
            if (open == openRegions.end()) {
                // The first line of a region opens it with no length; it stays that way when no
                // second line follows.
                markers.push_back({true, position, position, std::move(name), index});
                openRegions[index] = markers.size() - 1;
            } else {
                RppMarker& region = markers[open->second];
                // The second line with the same index sets the end: positions 2 and then 5 give a
                // region from 2 to 5. An end before the start gives length 0.
                region.end = std::max(region.start, position);
                // Forgetting the index lets a later pair reuse it for a new region.
                openRegions.erase(open);
            }
        } else {
            markers.push_back({false, position, position, std::move(name), index});
        }
    });
    // Sorting has to wait until the scan is done, since openRegions refers to positions in the
    // list. Being stable, it keeps file order for equal starts.
    std::stable_sort(markers.begin(), markers.end(), StartsBefore);
    return ok;
}

bool ParseSceneMarkerLines(std::string_view text, double time, double duration,
                           const std::vector<std::string>& vocabulary, std::vector<ImportedMarker>& markers,
                           std::vector<ImportedScene>* scenes) {
    if (text.empty()) return false;
    std::vector<std::string> parts = SplitMarkerNameParts(text);
    if (scenes && IsSceneMarker(parts)) {
        // A scene takes only the time; the duration is not passed on.
        scenes->push_back(MakeImportedScene(static_cast<float>(time), parts, {}));
        return true;
    }
    ImportedMarker m;
    ClassifyMarkerName(text, vocabulary, m);
    m.time = static_cast<float>(time);
    m.include = 1;
    // Callers pass -1 for a plain marker, so both that and a region of length 0 leave regionLength
    // at its default.
    if (duration > 0.0) m.regionLength = static_cast<float>(duration);
    SetFixedText(m.name, text);
    markers.push_back(m);
    return true;
}
