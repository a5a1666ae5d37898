/*
 * Splits a find query into required and excluded words and tests library files against them,
 * folding ASCII case as it reads. ParseFindQuery lower-cases the query once and the matchers fold
 * only the text side, so a word holding capitals would not match. FindTextScore reads a file's own
 * texts but takes its points from the header's inline functions, which can equally be fed with
 * field bits from a FindIndex. A separate check compares a file with the project's ban lists.
 */
#include "library/FindQuery.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/TextUtil.h"
#include "library/FindIndex.h"
#include "library/Ucs.h"

namespace {
bool IsQuerySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Starts at 1 because callers have already matched the first byte. They also make sure that
// word.size() bytes can be read from text.
bool EqualFoldedAt(const char* text, std::string_view word) {
    for (size_t i = 1; i < word.size(); ++i)
        if (Fold(text[i]) != word[i]) return false;
    return true;
}
}  // namespace

// The one-byte test comes before the sign tests, so a lone '-' or '+' is a required word and
// substr(1) is never empty. A leading '+' is dropped and changes nothing else.
FindWords ParseFindQuery(std::string_view query) {
    FindWords words;
    const std::string lower = ToLowerCopy(query);
    size_t i = 0;
    while (i < lower.size()) {
        while (i < lower.size() && IsQuerySpace(lower[i])) ++i;
        size_t start = i;
        while (i < lower.size() && !IsQuerySpace(lower[i])) ++i;
        // Reached with trailing white space, which would otherwise add an empty word.
        if (i == start) break;
        std::string word = lower.substr(start, i - start);
        // Words match inside longer ones, so a plural asked for is looked for as
        // its singular: "doors" finds "door_slam" and "doors_wood" alike.
        if (word.size() == 1)
            words.required.push_back(word);
        else if (word[0] == '-')
            words.excluded.push_back(Singularise(word.substr(1)));
        else if (word[0] == '+')
            words.required.push_back(Singularise(word.substr(1)));
        else
            words.required.push_back(Singularise(word));
    }
    return words;
}

bool ContainsFolded(std::string_view text, std::string_view word) {
    if (word.empty()) return true;
    if (text.size() < word.size()) return false;
    const char* data = text.data();
    const size_t last = text.size() - word.size();  // last possible start
    const char first = word[0];
    // A letter is found in either case by setting the 0x20 bit of every byte;
    // that maps no other byte onto a lower-case letter except the ones that
    // already fold to it, so the candidates are exact for letters.
    const bool letter = first >= 'a' && first <= 'z';
    size_t i = 0;
#ifdef __SSE2__
    // Candidates must match the first two bytes, which keeps common letters
    // from sending every position to the full comparison.
    if (word.size() >= 2) {
        const char second = word[1];
        const bool letter2 = second >= 'a' && second <= 'z';
        const __m128i want1 = _mm_set1_epi8(first), want2 = _mm_set1_epi8(second);
        const __m128i bit1 = _mm_set1_epi8(letter ? 0x20 : 0), bit2 = _mm_set1_epi8(letter2 ? 0x20 : 0);
        // The load at i + 1 reads up to byte i + 16, hence the 17. With 40 bytes of text blocks
        // run at 0 and 16, and the plain loop goes on from 32.
        for (; i + 17 <= text.size() && i <= last; i += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
            __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, bit1), want1),
                                         _mm_cmpeq_epi8(_mm_or_si128(b, bit2), want2));
            unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(both));
            while (hits) {
                size_t at = i + static_cast<size_t>(__builtin_ctz(hits));
                // A block may reach past the last possible start. Hits come in ascending order, so
                // after one beyond last no later one can fit.
                if (at > last) return false;
                if (EqualFoldedAt(data + at, word)) return true;
                hits &= hits - 1;
            }
        }
    }
#endif
    for (; i <= last; ++i) {
        char c = data[i];
        if ((letter ? static_cast<char>(c | 0x20) : c) == first && EqualFoldedAt(data + i, word)) return true;
    }
    return false;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Fold(text[i]) != prefix[i]) return false;
    return true;
}

// Excluded words go first, as one hit settles the file; textScore is written only on success. For
// the query "door", "door.wav" gets 100 for the name, 50 and 80 as bonuses, less 8 * 0.02: 229.84.
bool FindTextScore(const LibraryFile& file, const FindWords& words, float* textScore) {
    for (const std::string& w : words.excluded)
        if (ContainsFolded(file.name, w) || ContainsFolded(file.path, w) || ContainsFolded(file.keywordText, w) ||
            ContainsFolded(file.description, w))
            return false;
    float score = 0.0f;
    for (const std::string& w : words.required) {
        const uint8_t field = FirstFieldHolding(file, w);
        if (!field) return false;
        score += FindFieldPoints(field);
    }
    bool starts = false, whole = false;
    if (!words.required.empty()) {
        const std::string& w = words.required.front();
        starts = StartsWithFolded(file.name, w);
        // The size test comes first, so the byte after the word is read only when the name is
        // longer.
        whole = starts && (file.name.size() == w.size() || file.name[w.size()] == '.');
    }
    *textScore = FinishFindScore(score, starts, whole, file.name.size());
    return true;
}

// The order follows the points, 100, 60, 30 and 30, so the first field found is also the best
// paid.
uint8_t FirstFieldHolding(const LibraryFile& file, std::string_view word) {
    if (ContainsFolded(file.name, word)) return kFindInName;
    if (ContainsFolded(file.path, word)) return kFindInPath;
    if (ContainsFolded(file.keywordText, word)) return kFindInKeywords;
    if (ContainsFolded(file.description, word)) return kFindInDescription;
    return 0;
}

bool IsFileBanned(const ProjectModel& project, const LibraryFile& file) {
    auto has = [](const std::vector<std::string>& list, const std::string& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    // An empty id is never looked up, or an empty entry in the list would ban every file without
    // an id. Paths are compared exactly, case included.
    return (!file.fileId.empty() && has(project.bannedFileIds, file.fileId)) || has(project.bannedFiles, file.path);
}
