/*
 * Turns the text of library files into a sorted word list and looks typed prefixes up in it. A
 * build cuts each text into words, counts them by lower-case form while tallying the spellings,
 * then writes one entry per word, shown in its commonest spelling, and sorts by key. Completion
 * relies on that order: it binary-searches for the first match and walks on while the prefix
 * holds.
 */
#include "library/KeywordIndex.h"

#include "core/TextUtil.h"
#include "library/LibraryCollection.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Path components fed per file, counted from its end (file name, folder, folder above).
constexpr int kPathComponents = 3;

// Bytes above 127 are not delimiters, so the multi-byte characters of UTF-8 text stay inside their
// words.
bool IsKeywordDelimiter(unsigned char c) {
    switch (c) {
    case 0: case ' ': case '(': case ')': case ',': case '-': case '.':
    case '/': case ';': case '[': case '\\': case ']': case '_':
        return true;
    default:
        return false;
    }
}

void AddWord(KeywordTables& tables, const char* text, size_t from, size_t to) {
    const size_t len = to - from;
    if (len < kKeywordMinBytes || len > kKeywordMaxBytes) return;
    bool anyNonDigit = false;
    for (size_t i = from; i < to && !anyNonDigit; ++i) anyNonDigit = text[i] < '0' || text[i] > '9';
    // Numbers alone are no keywords: "2024" is dropped, "808s" is kept.
    if (!anyNonDigit) return;
    std::string written(text + from, len);
    std::string lower = ToLowerCopy(written);
    ++tables.counts[lower];
    auto& spellings = tables.spellings[lower];
    // A linear search over a vector keeps the spellings in the order met, which settles ties when
    // the display form is picked.
    for (auto& [spelling, count] : spellings)
        if (spelling == written) {
            ++count;
            return;
        }
    spellings.emplace_back(std::move(written), 1);
}

void AddText(KeywordTables& tables, const std::string& text) { AddKeywordTokens(tables, text.data(), text.size()); }

// The last components of a path, from the end; only '/' separates and the
// part before the first '/' (a drive) is never used.
void AddPathComponents(KeywordTables& tables, const std::string& path) {
    size_t end = path.size();
    // "C:/Sounds/Doors/Slam.wav" feeds Slam.wav, Doors and Sounds in turn. For "/Slam.wav" end
    // reaches 0 after one component, and the test on end keeps end - 1 from wrapping.
    for (int k = 0; k < kPathComponents && end > 0; ++k) {
        const size_t slash = path.rfind('/', end - 1);
        if (slash == std::string::npos) break;
        if (end > slash + 1) AddKeywordTokens(tables, path.data() + slash + 1, end - slash - 1);
        end = slash;
    }
}

}  // namespace

void AddKeywordTokens(KeywordTables& tables, const char* text, size_t length) {
    if (!text) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t start = 0;
    // The extra step at pos == length closes the last word; that test comes first, so the byte
    // past the end is not read.
    for (size_t pos = 0; pos <= length; ++pos) {
        if (pos == length || IsKeywordDelimiter(bytes[pos])) {
            if (pos > start) AddWord(tables, text, start, pos);
            start = pos + 1;
        } else if (pos > 0 && IsLowerAscii(bytes[pos - 1]) && IsUpperAscii(bytes[pos])) {
            // DoorSlam: a new word begins at the capital.
            if (pos > start) AddWord(tables, text, start, pos);
            // The capital belongs to the new word, so start is pos itself. Only a lower-to-upper
            // step splits: "USBMic" stays whole.
            start = pos;
        }
    }
}

void BuildKeywordIndex(std::vector<KeywordIndexEntry>& index, LibraryCollection& collection) {
    BuildKeywordIndex(index, collection.libraries);
    collection.keywordIndexStale = false;
}

void BuildKeywordIndex(std::vector<KeywordIndexEntry>& index, const std::vector<SFXLibrary>& libraries) {
    KeywordTables tables;
    tables.counts.reserve(kKeywordCountReserve);
    for (const SFXLibrary& lib : libraries) {
        if (!lib.enabled) continue;
        for (const LibraryFile& f : lib.files) {
            AddText(tables, f.name);
            AddPathComponents(tables, f.path);
            AddText(tables, f.description);
            AddText(tables, f.keywordText);
        }
    }

    index.clear();
    index.reserve(tables.counts.size());
    for (auto& [word, count] : tables.counts) {
        KeywordIndexEntry e;
        e.key = word;
        e.count = count;
        e.display = word;
        auto it = tables.spellings.find(word);
        if (it != tables.spellings.end()) {
            int32_t best = 0;
            // Strictly greater: on a tie the spelling met first stays.
            for (const auto& [spelling, n] : it->second)
                if (n > best) {
                    best = n;
                    e.display = spelling;
                }
        }
        index.push_back(std::move(e));
    }
    std::sort(index.begin(), index.end(),
              [](const KeywordIndexEntry& a, const KeywordIndexEntry& b) { return a.key < b.key; });
}

void CompleteKeyword(const std::vector<KeywordIndexEntry>& index, const char* prefix, std::vector<const char*>& out,
                     int limit) {
    out.clear();
    if (!prefix || !*prefix || index.empty()) return;
    // A result of 64 means the prefix has at least that many bytes; it is refused below, so lower
    // has room for whatever passes.
    const size_t length = strnlen(prefix, kMaxCompletionPrefix);
    if (length >= kMaxCompletionPrefix) return;
    char lower[kMaxCompletionPrefix];
    for (size_t i = 0; i < length; ++i) lower[i] = ToLowerAscii(prefix[i]);
    const std::string_view p(lower, length);

    struct Candidate {
        const char* display;
        int32_t count;
    };
    Candidate found[kMaxCompletionCandidates];
    size_t n = 0;
    auto it = std::lower_bound(index.begin(), index.end(), p,
                               [](const KeywordIndexEntry& e, std::string_view v) { return std::string_view(e.key) < v; });
    // Candidates are taken in key order, not by count: with more than 64 matches, a frequent word
    // late in the order is not considered.
    for (; it != index.end() && n < kMaxCompletionCandidates; ++it) {
        const std::string_view key(it->key);
        if (key.substr(0, length) != p) break;
        if (key.size() == length) continue;
        found[n++] = Candidate{it->display.c_str(), it->count};
    }
    // A negative limit counts as 0; cast directly to size_t it would become huge.
    const size_t take = std::min(n, size_t(std::max(limit, 0)));
    std::partial_sort(found, found + take, found + n,
                      [](const Candidate& a, const Candidate& b) { return a.count > b.count; });
    for (size_t i = 0; i < take; ++i) out.push_back(found[i].display);
}
