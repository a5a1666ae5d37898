#include "library/FindQuery.h"

#include <algorithm>
#include <cstring>

#include "core/TextUtil.h"

namespace {
constexpr float kNameHit = 100.0f;
constexpr float kPathHit = 60.0f;
constexpr float kKeywordHit = 30.0f;
constexpr float kDescriptionHit = 30.0f;
constexpr float kNameStartBonus = 50.0f;
constexpr float kWholeNameBonus = 80.0f;
constexpr float kCostPerNameByte = 0.02f;

bool IsQuerySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFoldedAt(const char* text, std::string_view word) {
    for (size_t i = 1; i < word.size(); ++i)
        if (Fold(text[i]) != word[i]) return false;
    return true;
}
}  // namespace

FindWords ParseFindQuery(std::string_view query) {
    FindWords words;
    const std::string lower = ToLowerCopy(query);
    size_t i = 0;
    while (i < lower.size()) {
        while (i < lower.size() && IsQuerySpace(lower[i])) ++i;
        size_t start = i;
        while (i < lower.size() && !IsQuerySpace(lower[i])) ++i;
        if (i == start) break;
        std::string word = lower.substr(start, i - start);
        if (word.size() == 1)
            words.required.push_back(word);
        else if (word[0] == '-')
            words.excluded.push_back(word.substr(1));
        else if (word[0] == '+')
            words.required.push_back(word.substr(1));
        else
            words.required.push_back(word);
    }
    return words;
}

bool ContainsFolded(std::string_view text, std::string_view word) {
    if (word.empty()) return true;
    if (text.size() < word.size()) return false;
    // Scan for the first byte in either case with memchr, then compare the rest folded.
    const char lo = word[0];
    const char up = (lo >= 'a' && lo <= 'z') ? static_cast<char>(lo - 'a' + 'A') : lo;
    const char* p = text.data();
    const char* last = text.data() + (text.size() - word.size());
    const char* nextLo = static_cast<const char*>(std::memchr(p, lo, static_cast<size_t>(last - p) + 1));
    const char* nextUp = up == lo ? nullptr : static_cast<const char*>(std::memchr(p, up, static_cast<size_t>(last - p) + 1));
    while (nextLo || nextUp) {
        const char* at = !nextUp || (nextLo && nextLo < nextUp) ? nextLo : nextUp;
        if (EqualFoldedAt(at, word)) return true;
        const char* from = at + 1;
        if (from > last) return false;
        size_t rest = static_cast<size_t>(last - from) + 1;
        if (at == nextLo) nextLo = static_cast<const char*>(std::memchr(from, lo, rest));
        if (at == nextUp) nextUp = static_cast<const char*>(std::memchr(from, up, rest));
    }
    return false;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Fold(text[i]) != prefix[i]) return false;
    return true;
}

bool FindTextScore(const LibraryFile& file, const FindWords& words, float* textScore) {
    for (const std::string& w : words.excluded)
        if (ContainsFolded(file.name, w) || ContainsFolded(file.path, w) || ContainsFolded(file.keywordText, w) ||
            ContainsFolded(file.description, w))
            return false;
    float score = 0.0f;
    for (const std::string& w : words.required) {
        if (ContainsFolded(file.name, w))
            score += kNameHit;
        else if (ContainsFolded(file.path, w))
            score += kPathHit;
        else if (ContainsFolded(file.keywordText, w))
            score += kKeywordHit;
        else if (ContainsFolded(file.description, w))
            score += kDescriptionHit;
        else
            return false;
    }
    if (!words.required.empty()) {
        const std::string& w = words.required.front();
        if (StartsWithFolded(file.name, w)) {
            score += kNameStartBonus;
            if (file.name.size() == w.size() || file.name[w.size()] == '.') score += kWholeNameBonus;
        }
    }
    *textScore = score - kCostPerNameByte * static_cast<float>(file.name.size());
    return true;
}

bool IsFileBanned(const ProjectModel& project, const LibraryFile& file) {
    auto has = [](const std::vector<std::string>& list, const std::string& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    return (!file.fileId.empty() && has(project.bannedFileIds, file.fileId)) || has(project.bannedFiles, file.path);
}
