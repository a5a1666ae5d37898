/*
 * Tests keyword patterns against a file's texts, ranking a hit in the name above one elsewhere; a
 * star lifts the word-boundary check on its side.
 */
#include "build/KeywordPatterns.h"

#include "core/TextUtil.h"

namespace {
constexpr int kNameRank = 3;
constexpr int kOtherTextRank = 2;

// Only ASCII letters continue a word, so "door" matches in "door2" and "door_open".
bool IsFoldedLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

bool MatchKeywordPattern(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return false;
    bool lead = pattern.front() == '*';
    // A lone "*" counts as leading only; its core is then empty and fails the length check.
    bool trail = pattern.size() > 1 && pattern.back() == '*';
    std::string_view core = pattern;
    if (lead) core.remove_prefix(1);
    if (trail && !core.empty()) core.remove_suffix(1);
    if (core.size() < kKeywordMinCoreBytes) return false;
    if (lead && trail) return FindNoCase(text, core) != std::string_view::npos;
    // Later occurrences must be tried too: in "indoor door" the hit at 2 follows a letter, but the
    // one at 7 stands alone.
    for (size_t p = FindNoCase(text, core); p != std::string_view::npos; p = FindNoCase(text, core, p + 1)) {
        size_t end = p + core.size();
        bool left = lead || p == 0 || !IsFoldedLetter(text[p - 1]);
        bool right = trail || end == text.size() || !IsFoldedLetter(text[end]);
        if (left && right) return true;
    }
    return false;
}

int KeywordMatchRank(const LibraryFile& file, const KeywordTerm& term) {
    if (term.word.size() < kKeywordMinCoreBytes) return 0;
    if (MatchKeywordPattern(file.name, term.word)) return kNameRank;
    if (MatchKeywordPattern(file.path, term.word) || MatchKeywordPattern(file.description, term.word) ||
        MatchKeywordPattern(file.keywordText, term.word))
        return kOtherTextRank;
    return 0;
}
