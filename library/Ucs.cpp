/*
 * Classifies a sound from the words of its name against the category table and builds display,
 * event and export names from the result. ParseUcsName scores each table row by the words it
 * shares with the name and reports a match only when one category clearly leads. The three name
 * builders start from that match and append words from DescriptorWords, which drops those the
 * category already says. Classification and descriptors take separate word lists, so a caller can
 * classify on more words than it shows.
 */
#include "library/Ucs.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/TextUtil.h"

namespace {

// Words that say nothing about what a sound is.
constexpr std::array<std::string_view, 31> kUcsStopWords = {
    "loop",   "lp",   "st",     "mono",     "stereo", "mix",   "final",  "take",
    "takes",  "edit", "master", "wav",      "aiff",   "aif",   "flac",   "seamless",
    "bounce", "render", "export", "sfx",    "fx",     "sound", "sounds", "audio",
    "the",    "and",  "layer",  "comp",     "raw",    "designed", "design"};

// Words about how a sound sounds; they classify but never name.
constexpr std::array<std::string_view, 40> kUcsToneWords = {
    "sub",  "deep",  "heavy", "body",  "bright", "air",   "light", "big",
    "small", "large", "huge", "tiny",  "soft",   "hard",  "loud",  "quiet",
    "high", "low",   "long",  "short", "fast",   "slow",  "thick", "thin",
    "wet",  "dry",   "warm",  "dark",  "full",   "wide",  "near",  "far",
    "close", "distant", "mid", "mids", "hi",     "lo",    "med",   "medium"};

bool IsStopWord(std::string_view word) {
    return std::find(kUcsStopWords.begin(), kUcsStopWords.end(), word) != kUcsStopWords.end();
}
bool IsToneWord(std::string_view word) {
    return std::find(kUcsToneWords.begin(), kUcsToneWords.end(), word) != kUcsToneWords.end();
}
bool HasDigit(std::string_view word) {
    return std::any_of(word.begin(), word.end(), IsDigitAscii);
}

// Category and subcategory words of every row, split once; the classifier
// scores every row for every token.
struct RowWords {
    std::vector<std::string> category;
    std::vector<std::string> subcategory;
};

// Entry r belongs to row r of UcsTable, and ParseUcsName indexes both with the same number, so the
// order must stay the same and no row may be skipped.
const std::vector<RowWords>& TableWords() {
    static const std::vector<RowWords> words = [] {
        std::vector<RowWords> all;
        all.reserve(UcsTable().size());
        for (const UcsCategory& row : UcsTable())
            all.push_back({SplitWords(row.category), SplitWords(row.subcategory)});
        return all;
    }();
    return words;
}

bool AnyWordMatches(std::string_view token, const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (WordsMatch(w, token)) return true;
    return false;
}

// Bars around the token force a whole-entry match: "rain" is not found in "|train|". The first and
// last synonyms are found only if the list also begins and ends with a bar.
bool SynonymsContain(std::string_view synonyms, std::string_view token) {
    std::string needle;
    needle.reserve(token.size() + 2);
    needle += '|';
    needle += token;
    needle += '|';
    return synonyms.find(needle) != std::string_view::npos;
}

// A token earns only its highest rank: one that matches both category and subcategory scores 6,
// not 9.
int ScoreToken(std::string_view token, const RowWords& words, std::string_view synonyms) {
    if (AnyWordMatches(token, words.category)) return 6;
    if (AnyWordMatches(token, words.subcategory)) return 3;
    if (SynonymsContain(synonyms, token)) return 1;
    return 0;
}


std::string JoinWithBlanks(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

}  // namespace

// Expects lower-case input. "boxes" loses "es" because of the x, and "doors" loses "s", while
// "glass", "cactus" and "debris" stay whole through the s, u and i checks. The "es" rule needs
// five letters, so "axes" falls through to the second rule and becomes "axe".
std::string Singularise(const std::string& word) {
    const size_t n = word.size();
    if (n >= 5 && word.compare(n - 2, 2, "es") == 0) {
        const char before = word[n - 3];
        if (before == 'h' || before == 's' || before == 'x' || before == 'z') return word.substr(0, n - 2);
    }
    if (n < 4) return word;
    if (word[n - 1] == 's') {
        const char before = word[n - 2];
        if (before != 's' && before != 'u' && before != 'i') return word.substr(0, n - 1);
    }
    return word;
}

const UcsCategory* FindUcsCategory(std::string_view catId) {
    if (catId.size() <= 2) return nullptr;
    // Asked for every file of a library when it is summarised: a hash lookup, not a table walk.
    static const std::unordered_map<std::string, const UcsCategory*> byLowerId = [] {
        std::unordered_map<std::string, const UcsCategory*> map;
        map.reserve(UcsTable().size());
        // The map stores pointers to the table's own rows, so those must live as long as the
        // program. When ids differ only in case, the first row wins.
        for (const UcsCategory& row : UcsTable()) map.try_emplace(ToLowerCopy(row.catId), &row);
        return map;
    }();
    const auto it = byLowerId.find(ToLowerCopy(catId));
    return it == byLowerId.end() ? nullptr : it->second;
}

std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    // Runs one step past the end so that the last word is stored too. Single characters are
    // dropped: "Car-Door B" gives "car" and "door".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && IsAlnumAscii(text[i])) {
            current += ToLowerAscii(text[i]);
            continue;
        }
        if (current.size() >= 2) words.push_back(current);
        current.clear();
    }
    return words;
}

// Accepts equal words or a plural in either order: "door" with "doors", "box" with "boxes". "car"
// and "cart" fail on the remainder "t", and a stem under three letters matches only itself.
bool WordsMatch(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const std::string_view s = a.size() < b.size() ? a : b;
    const std::string_view l = a.size() < b.size() ? b : a;
    if (s.size() < 3 || s.size() == l.size() || l.substr(0, s.size()) != s) return false;
    const std::string_view rest = l.substr(s.size());
    return rest == "s" || rest == "es";
}

int UcsWordScore(std::string_view token, const UcsCategory& row) {
    return ScoreToken(token, RowWords{SplitWords(row.category), SplitWords(row.subcategory)}, row.synonyms);
}

UcsMatch ParseUcsName(const std::vector<std::string>& words) {
    std::vector<std::string> tokens;
    for (const std::string& word : words) {
        std::string token = ToLowerCopy(word);
        // Tone words stay in here, unlike in DescriptorWords, because they may help to pick a row.
        if (token.size() < 2 || HasDigit(token) || IsStopWord(token)) continue;
        tokens.push_back(std::move(token));
    }
    if (tokens.empty()) return UcsMatch{};

    struct Group {
        int best = 0;
        int second = 0;
        size_t bestRow = 0;
    };
    // One entry per category, holding its two best row sums. If Doors has rows Wood and Metal,
    // "wood door" scores 6 + 3 = 9 on the first and 6 on the second.
    std::unordered_map<std::string_view, Group> groups;
    const std::span<const UcsCategory> table = UcsTable();
    const std::vector<RowWords>& rowWords = TableWords();
    for (size_t r = 0; r < table.size(); ++r) {
        int sum = 0;
        for (const std::string& token : tokens) sum += ScoreToken(token, rowWords[r], table[r].synonyms);
        if (sum <= 0) continue;
        Group& g = groups[table[r].catShort];
        // A row that equals the best goes to second place, so the earlier row is kept and the
        // margin becomes 0.
        if (sum > g.best) {
            g.second = g.best;
            g.best = sum;
            g.bestRow = r;
        } else if (sum > g.second) {
            g.second = sum;
        }
    }
    if (groups.empty()) return UcsMatch{};

    int top = 0;
    int reaching = 0;
    const Group* winner = nullptr;
    // The map has no fixed order, but the result does not depend on it: a new top resets the
    // count, and any tie for the top is rejected below.
    for (const auto& [shortCode, g] : groups) {
        if (g.best > top) {
            top = g.best;
            reaching = 1;
            winner = &g;
        } else if (g.best == top) {
            ++reaching;
        }
    }
    // A tie between categories or a weak best guess says nothing reliable.
    constexpr int kMinimumScore = 3;
    if (reaching > 1 || top < kMinimumScore) return UcsMatch{};

    const UcsCategory& row = table[winner->bestRow];
    UcsMatch m;
    m.catId = std::string(row.catId);
    m.catShort = std::string(row.catShort);
    m.category = std::string(row.category);
    m.subcategory = std::string(row.subcategory);
    m.score = top;
    // Measures the lead over the next row of the same category, not over other categories; 9
    // against 6 gives 3, which UcsEventName takes as a sure subcategory.
    m.margin = top - winner->second;
    m.matched = true;
    return m;
}

// Keeps the input order and stops at maxWords, so zero gives an empty list. Excluded words also
// match as plurals through WordsMatch, but repeats are caught only when identical, so "bell" and
// "bells" can both stay.
std::vector<std::string> DescriptorWords(const std::vector<std::string>& words, const UcsMatch& match,
                                         bool withSubcategory, int maxWords) {
    std::vector<std::string> excluded = SplitWords(match.category);
    if (withSubcategory) {
        std::vector<std::string> sub = SplitWords(match.subcategory);
        excluded.insert(excluded.end(), sub.begin(), sub.end());
    }
    std::vector<std::string> taken;
    for (const std::string& word : words) {
        if (int(taken.size()) >= maxWords) break;
        std::string w = ToLowerCopy(word);
        if (w.size() < 2 || HasDigit(w) || IsStopWord(w) || IsToneWord(w)) continue;
        if (AnyWordMatches(w, excluded)) continue;
        if (std::find(taken.begin(), taken.end(), w) != taken.end()) continue;
        taken.push_back(std::move(w));
    }
    return taken;
}

std::string CapitaliseWord(std::string_view word) {
    std::string out(word);
    for (size_t i = 0; i < out.size(); ++i) out[i] = i == 0 ? ToUpperAscii(out[i]) : ToLowerAscii(out[i]);
    return out;
}

std::string TitleCaseWords(std::string_view text, bool singular) {
    std::vector<std::string> parts;
    for (const std::string& w : SplitWords(text)) parts.push_back(CapitaliseWord(singular ? Singularise(w) : w));
    return JoinWithBlanks(parts);
}

std::string UcsDisplayName(const std::vector<std::string>& words, const std::vector<std::string>& descriptorWords) {
    constexpr int kDisplayDescriptors = 2;
    const UcsMatch m = ParseUcsName(words);
    std::vector<std::string> parts;
    if (m.matched && m.category != "designed") parts.push_back(TitleCaseWords(m.category, true));
    for (const std::string& w : DescriptorWords(descriptorWords, m, false, kDisplayDescriptors))
        parts.push_back(CapitaliseWord(w));
    // With a match, this is reached only when the category is "designed" and no descriptor was
    // left; the category then serves as the name after all.
    if (parts.empty()) return m.matched ? TitleCaseWords(m.category, true) : std::string();
    return JoinWithBlanks(parts);
}

std::string UcsEventName(const std::vector<std::string>& words, const std::vector<std::string>& descriptorWords) {
    constexpr int kEventDescriptors = 2;
    // Below this margin the subcategory is a guess: name by the category only.
    constexpr int kStrongMargin = 3;
    const UcsMatch m = ParseUcsName(words);
    // A weak match uses the short code and lets subcategory words through as descriptors; a strong
    // one uses the full id and filters them out, since the id already stands for the subcategory.
    const bool weak = m.margin < kStrongMargin;
    std::string name = ToLowerCopy(weak ? m.catShort : m.catId);
    for (const std::string& w : DescriptorWords(descriptorWords, m, !weak, kEventDescriptors)) name += "_" + w;
    return name;
}

std::string UcsExportName(const std::vector<std::string>& words, const std::vector<std::string>& descriptorWords,
                          std::string_view forcedCatId, int maxWords) {
    UcsMatch m = ParseUcsName(words);
    if (!forcedCatId.empty()) {
        // An unknown forced id leaves the parsed match in place. A known one must replace the
        // category before DescriptorWords runs, because the words to drop are taken from it.
        if (const UcsCategory* row = FindUcsCategory(forcedCatId)) {
            m.catId = std::string(row->catId);
            m.category = std::string(row->category);
            m.subcategory = std::string(row->subcategory);
            m.matched = true;
        }
    }
    std::string name = m.catId;
    for (const std::string& w : DescriptorWords(descriptorWords, m, false, maxWords)) name += "_" + CapitaliseWord(w);
    return name;
}
