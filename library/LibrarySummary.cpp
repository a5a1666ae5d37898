/*
 * Builds a library's descriptive texts by tallying its files. SummariseLibrary fills the layout
 * counts first, then joins the file count, tone words, length words and names into one line. Names
 * come from categories looked up by file name prefix, then from words counted in names and
 * descriptions. Results go straight into the library passed in; the only state kept between calls
 * is two word sets, each built on first use.
 */
#include "library/LibrarySummary.h"

#include "core/TextUtil.h"
#include "library/ChannelRoles.h"
#include "library/Ucs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_set>

namespace {

// If the loudest band's mean is not above this, no tone word is written.
constexpr float kToneFloor = 0.000001f;
// Every band at least this close to the loudest reads "balanced".
constexpr float kBalancedShare = 0.7f;
// A second band this loud, and not next to the first, is named too.
constexpr float kSecondBandShare = 0.6f;
constexpr const char* kToneWords[5] = {"sub-heavy", "low-end", "mid-range", "bright", "airy"};

constexpr float kTransientSeconds = 0.5f;
constexpr float kMediumSeconds = 3.0f;
constexpr double kMostlyShare = 0.65;
constexpr double kSecondLengthShare = 0.25;

constexpr size_t kMinCategoryBytes = 3;
constexpr size_t kMinWordBytes = 3;
constexpr std::string_view kDesignedCatShort = "DSGN";
constexpr int kTopCategories = 3;
constexpr int kCategoryShareDivisor = 20;
constexpr int kWordShareDivisor = 25;
constexpr int kMinNameCount = 2;

constexpr std::string_view kStopWords[] = {
    "the",   "and",  "for",  "with",   "from", "out",   "off", "this", "that",
    "designed", "misc", "wav", "aiff", "aif", "flac", "mono", "stereo", "mix",
    "final", "take", "master", "edit", "pse",  "boom",  "sfx", "fx"};
static_assert(std::size(kStopWords) == 26);


// Splits each row's synonyms at '|' and keeps pieces of three bytes or more. Pieces stay as
// written while AddSummaryWords looks up lower-case words without separators, so only synonyms of
// that form can match.
const std::unordered_set<std::string>& UcsWords() {
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> set;
        for (const UcsCategory& row : UcsTable()) {
            std::string_view syn = row.synonyms;
            size_t start = 0;
            // With start equal to the size, the last piece is empty and gets skipped; start then
            // passes the size and the loop ends.
            while (start <= syn.size()) {
                size_t bar = syn.find('|', start);
                if (bar == std::string_view::npos) bar = syn.size();
                if (bar - start > 2) set.emplace(syn.substr(start, bar - start));
                start = bar + 1;
            }
        }
        return set;
    }();
    return words;
}

// The views point into string literals, which outlive the set.
const std::unordered_set<std::string_view>& StopWords() {
    static const std::unordered_set<std::string_view> words(std::begin(kStopWords), std::end(kStopWords));
    return words;
}

// Layout code of a file without one, from its channel count alone.
int LayoutFromCount(int channels) {
    return ChannelLayoutForCount(channels, ReadChannelMap(nullptr, channels, ChannelOrderFallback(), kInterpretAuto));
}

// Needs at least one file, since it divides by the file count. Band means are scaled so the
// loudest is 1: means 0.4, 0.1, 0.1, 0.5, 0.45 become 0.8, 0.2, 0.2, 1, 0.9 and give "bright and
// sub-heavy". The last band is louder than the first but is next to the top one, so it is passed
// over.
void AppendToneWords(const SFXLibrary& library, std::string& summary) {
    double avg[5] = {0, 0, 0, 0, 0};
    for (const LibraryFile& f : library.files)
        for (int k = 0; k < 5; ++k) avg[k] += f.bands[k];
    float v[5];
    for (int k = 0; k < 5; ++k) v[k] = float(avg[k] / double(library.files.size()));
    const float m = *std::max_element(v, v + 5);
    // Negated so that a NaN maximum returns here too; it also keeps the scaling below from
    // dividing by zero.
    if (!(m > kToneFloor)) return;
    for (float& x : v) x /= m;
    if (std::all_of(v, v + 5, [](float x) { return x > kBalancedShare; })) {
        summary += ", balanced";
        return;
    }
    const int top = int(std::max_element(v, v + 5) - v);  // the first on a tie
    summary += ", ";
    summary += kToneWords[top];
    // Goes from the lowest band up and stops at the first that qualifies, which need not be the
    // second loudest.
    for (int k = 0; k < 5; ++k)
        if (k != top && std::abs(k - top) > 1 && v[k] > kSecondBandShare) {
            summary += " and ";
            summary += kToneWords[k];
            break;
        }
}

void AppendLengthWords(const SFXLibrary& library, std::string& summary) {
    struct Bucket {
        const char* word;
        int64_t count;
    };
    Bucket b[3] = {{"transient", 0}, {"medium", 0}, {"sustained", 0}};
    for (const LibraryFile& f : library.files) {
        if (f.duration < kTransientSeconds)
            ++b[0].count;
        else if (f.duration < kMediumSeconds)
            ++b[1].count;
        else
            ++b[2].count;  // 3 s and more, or not a number
    }
    // Sorts by count, highest first. A tie for first place goes to the shorter class, but a tie
    // behind it may not: 5, 5, 9 ends as sustained, medium, transient.
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (b[j].count > b[i].count) std::swap(b[i], b[j]);
    const double n = double(library.files.size());
    if (b[0].count <= 0) return;
    summary += ", ";
    // Of 100 files, 70 transient and 26 medium give "mostly transient, medium"; exactly 65 or 25
    // would not be enough.
    if (double(b[0].count) > kMostlyShare * n) summary += "mostly ";
    summary += b[0].word;
    if (double(b[1].count) > kSecondLengthShare * n) {
        summary += ", ";
        summary += b[1].word;
    }
}

}  // namespace

namespace detail {

std::string FormatFileCount(int64_t n) {
    char buf[64];
    if (n < 1000)
        std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(n));
    else if (n < 1000000)
        std::snprintf(buf, sizeof(buf), "%lld,%03lld", static_cast<long long>(n / 1000),
                      static_cast<long long>(n % 1000));
    else
        std::snprintf(buf, sizeof(buf), "%lld,%03lld,%03lld", static_cast<long long>(n / 1000000),
                      static_cast<long long>(n / 1000 % 1000), static_cast<long long>(n % 1000));
    return buf;
}

}  // namespace detail

std::string ChannelLayoutName(int code, int channels) {
    switch (code) {
    case kLayoutMono: return "mono";
    case kLayoutStereo: return "stereo";
    case kLayoutLCR: return "LCR";
    case kLayoutQuad: return "quad";
    case kLayout50: return "5.0";
    case kLayout51: return "5.1";
    case kLayout71: return "7.1";
    case kLayout712: return "7.1.2";
    case kLayout714: return "7.1.4";
    case kLayoutAmbisonic: return "ambisonic";
    default: return std::to_string(channels > 0 ? channels : 0) + "ch";
    }
}

// Counts are indexed by layout code, so kLayoutAmbisonic has to stay the highest code. The text
// lists layouts in code order, not by count.
void SummariseChannelLayouts(SFXLibrary& library) {
    library.summaryLayouts.clear();
    int64_t counts[kLayoutAmbisonic + 1] = {};
    int64_t multi = 0;
    for (const LibraryFile& f : library.files) {
        int code = f.layoutCode;
        if (code == kLayoutUndetermined) code = LayoutFromCount(f.channels);
        if (code >= kLayoutMono && code <= kLayoutAmbisonic)
            ++counts[code];
        else if (f.channels <= 2)
            ++counts[kLayoutMono];
        else
            ++multi;
    }
    std::string& out = library.summaryLayouts;
    for (int code = kLayoutMono; code <= kLayoutAmbisonic; ++code) {
        if (counts[code] <= 0) continue;
        if (!out.empty()) out += ", ";
        out += std::to_string(counts[code]) + " " + ChannelLayoutName(code, 0);
    }
    if (multi > 0) {
        if (!out.empty()) out += ", ";
        out += std::to_string(multi) + " multi";
    }
}

// Words end at a character that is not alphanumeric or before a capital that follows a small
// letter. "DoorSlam_Big02" counts "door" and "slam" and drops "Big02" whole for its digits;
// "SFXDoor" stays one word.
void AddSummaryWords(std::string_view text, SummaryWordTables& tables) {
    const std::unordered_set<std::string>& ucs = UcsWords();
    const std::unordered_set<std::string_view>& stop = StopWords();
    auto take = [&](size_t from, size_t to) {
        if (to - from < kMinWordBytes) return;
        const std::string word = ToLowerCopy(text.substr(from, to - from));
        if (std::any_of(word.begin(), word.end(), IsDigitAscii) || stop.count(word)) return;
        // Repeats count each time, so one file can add several to the same word.
        ++(ucs.count(word) ? tables.ucs : tables.other)[word];
    };
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsAlnumAscii(text[i])) {
            take(start, i);
            start = i + 1;
        } else if (i > 0 && IsUpperAscii(text[i]) && IsLowerAscii(text[i - 1])) {
            take(start, i);
            start = i;
        }
    }
    if (start < text.size()) take(start, text.size());
}

std::vector<std::pair<std::string, int32_t>> TopCounts(const SummaryCountTable& table, int k) {
    std::vector<std::pair<std::string, int32_t>> all(table.begin(), table.end());
    const size_t take = std::min(all.size(), size_t(std::max(k, 0)));
    std::partial_sort(all.begin(), all.begin() + take, all.end(),
                      [](const auto& a, const auto& b) { return a.second > b.second; });
    all.resize(take);
    return all;
}

void SummariseLibrary(SFXLibrary& library) {
    library.summary.clear();
    library.summaryWords.clear();
    SummariseChannelLayouts(library);
    if (library.files.empty()) return;

    const int64_t n = int64_t(library.files.size());
    std::string summary = detail::FormatFileCount(n) + " files";
    AppendToneWords(library, summary);
    AppendLengthWords(library, summary);

    SummaryCountTable categories;
    std::unordered_map<std::string, std::string> categoryNames;  // CatShort -> display text
    SummaryWordTables words;
    for (const LibraryFile& f : library.files) {
        // Without a separator cut is npos, and the whole name becomes the prefix.
        const size_t cut = f.name.find_first_of(" -._");
        const std::string_view prefix = std::string_view(f.name).substr(0, cut);
        if (prefix.size() >= kMinCategoryBytes) {
            const UcsCategory* row = FindUcsCategory(prefix);
            // Files in this category add no category name, but their words still count below.
            if (row && row->catShort != kDesignedCatShort) {
                const std::string key(row->catShort);
                ++categories[key];
                categoryNames.try_emplace(key, TitleCaseWords(row->category, true));
            }
        }
        AddSummaryWords(f.name, words);
        if (!f.description.empty()) AddSummaryWords(f.description, words);
    }

    std::vector<std::string> names;
    std::unordered_set<std::string> taken;  // lower case
    // Compares in lower case, so a word equal to a category name already taken uses no second
    // slot.
    auto addName = [&](const std::string& name) {
        if (name.empty() || int(names.size()) >= kMaxSummaryNames) return;
        if (taken.insert(ToLowerCopy(name)).second) names.push_back(name);
    };
    // Integer division, with a floor of two for small libraries: 1204 files need a count of 60 for
    // a category and 48 for a word, 30 files need two for either.
    const int64_t categoryMin = std::max<int64_t>(kMinNameCount, n / kCategoryShareDivisor);
    for (const auto& [catShort, count] : TopCounts(categories, kTopCategories))
        if (count >= categoryMin) addName(categoryNames[catShort]);
    const int64_t wordMin = std::max<int64_t>(kMinNameCount, n / kWordShareDivisor);
    // A single UCS word anywhere is enough to shut out the other table, even if that word then
    // misses the minimum.
    const SummaryCountTable& wordTable = words.ucs.empty() ? words.other : words.ucs;
    // Asks for the full six although categories may hold slots, because duplicates drop out in
    // addName.
    for (const auto& [word, count] : TopCounts(wordTable, kMaxSummaryNames)) {
        if (int(names.size()) >= kMaxSummaryNames) break;
        if (count >= wordMin) addName(CapitaliseWord(word));
    }

    for (const std::string& name : names) {
        if (!library.summaryWords.empty()) library.summaryWords += ", ";
        library.summaryWords += name;
    }
    if (!library.summaryWords.empty()) summary += ", " + library.summaryWords;
    library.summary = std::move(summary);
}
