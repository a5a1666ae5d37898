/*
 * Derives searchable text and category fields from the names and library texts of a variation's
 * sources and from its events' keywords, and writes them as iXML. BuildVariationMetadata gathers
 * everything into one VariationWords, in which a set or count map decides whether an entry is new
 * and a vector keeps the order of first sight. The category comes from the most frequent CatID, or
 * from a guess over the collected words. InsertRecipeTag works on finished iXML, since it looks
 * for the closing tag that BuildUcsIxml writes last.
 */
#include "delivery/variations/VariationMetadata.h"

#include <algorithm>

#include "build/RecipeTag.h"
#include "core/TextUtil.h"
#include "delivery/DescriptionIxml.h"
#include "library/FileIdentityCache.h"
#include "library/Ucs.h"

namespace {

constexpr const char* kVariationDescriptionLead = "Tessaloom variation";
constexpr const char* kVariationListSeparator = ", ";
constexpr const char* kVariationIxmlClose = "</BWFXML>";
constexpr size_t kVariationMinWordBytes = 2;
constexpr size_t kVariationMinKeywordBytes = 3;
constexpr size_t kVariationMinPhraseBytes = 2;

bool IsUcsCatId(std::string_view word) { return FindUcsCategory(word) != nullptr; }

bool VariationHasDigit(std::string_view text) { return std::any_of(text.begin(), text.end(), IsDigitAscii); }

// Runs of ASCII letters and digits.
template <typename Visit>
void ForEachAlnumRunOf(std::string_view text, Visit visit) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !IsAlnumAscii(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && IsAlnumAscii(text[i])) ++i;
        // Digits stay within a run: "door_Slam02" yields "door" and "Slam02".
        if (i > start) visit(text.substr(start, i - start));
    }
}

std::string JoinKeywordList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += kVariationListSeparator;
        out += item;
    }
    return out;
}

// Words and phrases of one source, from its library description or else its name.
void CollectVariationSource(detail::VariationWords& lists, const LibraryCollection& collection,
                            const ResultBlock& layer) {
    const std::string stem = FileStemFromPath(layer.name.empty() ? layer.filepath : layer.name);
    if (stem.empty()) return;
    // The part before the first blank, hyphen or underscore is tried as a category. If "DOORMetl"
    // is a known one, "DOORMetl_Slam" counts it and leaves "_Slam" for the word lists. A stem
    // without a separator is tried whole and leaves nothing.
    const size_t cut = stem.find_first_of(" -_");
    const std::string prefix = stem.substr(0, cut);
    std::string rest = stem;
    if (const UcsCategory* row = prefix.size() >= kVariationMinKeywordBytes ? FindUcsCategory(prefix) : nullptr) {
        const std::string catId(row->catId);
        if (lists.catIdCounts[catId]++ == 0) lists.catIds.push_back(catId);
        rest = cut == std::string::npos ? std::string() : stem.substr(cut);
    }
    const std::string text = FindLibraryFileText(collection, layer.fileId, layer.filepath);
    // A library text replaces the words of the file name, though a CatID found in the name has
    // already been counted. Each piece between commas becomes a phrase of its own: "metal door,
    // slam" gives "metal door" and "slam".
    if (!text.empty()) {
        detail::CollectLowerWords(lists, text);
        size_t from = 0;
        while (true) {
            const size_t comma = text.find(',', from);
            const std::string_view piece =
                std::string_view(text).substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            detail::AddPhrase(lists, piece);
            detail::CollectKeywordWords(lists, piece);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        return;
    }
    detail::CollectLowerWords(lists, rest);
    // CleanPhraseWords drops words containing an underscore, so the separators of a file name have
    // to become blanks first. "_Metal_Slam-02" then gives the phrase "Metal Slam".
    std::string spaced = rest;
    std::replace_if(
        spaced.begin(), spaced.end(), [](char c) { return c == '_' || c == '-'; }, ' ');
    detail::AddPhrase(lists, spaced);
    detail::CollectKeywordWords(lists, spaced);
}

}  // namespace

namespace detail {

// These words may contain digits, unlike the keywords, and serve as input for the category guess.
void CollectLowerWords(VariationWords& lists, std::string_view text) {
    ForEachAlnumRunOf(text, [&](std::string_view run) {
        if (run.size() < kVariationMinWordBytes) return;
        std::string word = ToLowerCopy(run);
        if (lists.wordSet.insert(word).second) lists.words.push_back(std::move(word));
    });
}

void CollectKeywordWords(VariationWords& lists, std::string_view text) {
    ForEachAlnumRunOf(text, [&](std::string_view run) {
        // CatIDs are left out here because BuildVariationMetadata puts them at the front of the
        // keyword list itself.
        if (run.size() < kVariationMinKeywordBytes || VariationHasDigit(run) || IsUcsCatId(run)) return;
        // The lower-case key makes "Door" and "door" one keyword.
        if (lists.keywordKeys.insert(ToLowerCopy(run)).second) lists.keywordWords.push_back(CapitaliseWord(run));
    });
}

std::string CleanPhraseWords(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::string word;
        bool marked = false;
        // An underscore marks the whole word, yet reading continues to the next blank so that no
        // remnant of it is taken for a new word. "metal big_hit slam 02" becomes "metal slam".
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
            if (text[i] == '_')
                marked = true;
            else
                word.push_back(text[i]);
            ++i;
        }
        if (word.empty() || marked || VariationHasDigit(word) || IsUcsCatId(word)) continue;
        if (!out.empty()) out.push_back(' ');
        out += word;
    }
    return out;
}

std::string TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t a = 0, b = text.size();
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    return std::string(text.substr(a, b - a));
}

void AddPhrase(VariationWords& lists, std::string_view text) {
    std::string phrase = TrimBlanks(CleanPhraseWords(text));
    if (phrase.size() < kVariationMinPhraseBytes) return;
    // Repeats are recognised regardless of case, and the spelling met first is the one kept.
    if (lists.phraseKeys.insert(ToLowerCopy(phrase)).second) lists.phrases.push_back(std::move(phrase));
}

}  // namespace detail

VariationMetadata BuildVariationMetadata(const LibraryCollection& collection,
                                         const std::vector<SyncEvent>& projectEvents,
                                         const std::vector<ResultBlock>& layers, const std::set<int32_t>& events) {
    detail::VariationWords lists;
    std::set<std::string> seenSources;
    for (const ResultBlock& layer : layers) {
        if (!events.count(layer.eventIdx) || layer.muted) continue;
        // A file used by several layers is collected once, so the CatID counts are counts of
        // distinct sources, not of layers.
        const std::string& key = layer.fileId.empty() ? layer.name : layer.fileId;
        if (key.empty() || !seenSources.insert(key).second) continue;
        CollectVariationSource(lists, collection, layer);
    }
    // Event keywords follow those of the files. They add no phrases, so they appear in the keyword
    // list but not in the description.
    for (int32_t idx : events) {
        if (!IsValidEventIndex(projectEvents, idx)) continue;
        for (const KeywordTerm& term : ParseKeywordTerms(projectEvents[size_t(idx)].keywords)) {
            if (term.mode == KeywordTerm::Excluded) continue;
            detail::CollectKeywordWords(lists, term.word);
            detail::CollectLowerWords(lists, term.word);
        }
    }

    VariationMetadata meta;
    meta.words = lists.words;
    // atBest counts how many CatIDs share the highest count. Counts of 3 and 1 leave one leader;
    // counts of 2, 2 and 1 leave two, and the dominant CatID is cleared.
    int best = 0, atBest = 0;
    for (const std::string& catId : lists.catIds) {
        const int count = lists.catIdCounts[catId];
        if (count > best) {
            best = count;
            atBest = 1;
            meta.dominantCatId = catId;
        } else if (count == best) {
            ++atBest;
        }
    }
    if (atBest != 1) meta.dominantCatId.clear();

    const UcsCategory* row = meta.dominantCatId.empty() ? nullptr : FindUcsCategory(meta.dominantCatId);
    if (row) {
        meta.catId = std::string(row->catId);
        meta.category = ToLowerCopy(row->category);
        meta.subCategory = ToLowerCopy(row->subcategory);
    } else {
        // Without a clear leader the category is guessed from the words. dominantCatId stays empty
        // in that case even if catId is filled, which keeps the two cases apart.
        const UcsMatch guess = ParseUcsName(lists.words);
        meta.catId = guess.catId;
        meta.category = ToLowerCopy(guess.category);
        meta.subCategory = ToLowerCopy(guess.subcategory);
    }

    meta.description = kVariationDescriptionLead;
    // CatIDs come before phrases, so they are the last to go when the text is shortened.
    // CutBextDescription cuts at this same separator.
    for (const std::string& catId : lists.catIds) meta.description += kVariationListSeparator + catId;
    for (const std::string& phrase : lists.phrases) meta.description += kVariationListSeparator + phrase;
    std::vector<std::string> keywords = lists.catIds;
    keywords.insert(keywords.end(), lists.keywordWords.begin(), lists.keywordWords.end());
    meta.keywords = JoinKeywordList(keywords);
    return meta;
}

std::string BuildUcsIxml(const std::string& description, const std::string& keywords, const std::string& catId,
                         const std::string& category, const std::string& subCategory) {
    // The head has to leave the USER element open, as it is closed further down.
    std::string x = IxmlDocumentHead(description);
    const auto element = [&x](const char* name, const std::string& value) {
        if (value.empty()) return;
        x += std::string("    <") + name + ">" + EscapeXml(value) + "</" + name + ">\n";
    };
    element("Keywords", keywords);
    element("CatID", catId);
    // Category and subcategory are stored in lower case in VariationMetadata and written in
    // capitals.
    element("Category", ToUpperText(category));
    element("SubCategory", ToUpperText(subCategory));
    x += "    <Designer>Tessaloom</Designer>\n";
    x += "  </USER>\n";
    x += "</BWFXML>\n";
    return x;
}

std::string InsertRecipeTag(const std::string& ixml, const std::vector<SyncEvent>& events) {
    const std::string tag = EmbedRecipeTag(events);
    if (tag.empty()) return ixml;
    // In a document from BuildUcsIxml this position lies after the closed USER element, so the tag
    // becomes a direct child of the root. It is inserted as it is, without escaping.
    const size_t at = ixml.rfind(kVariationIxmlClose);
    if (at == std::string::npos) return ixml;
    std::string out = ixml;
    out.insert(at, "  " + tag + "\n");
    return out;
}
