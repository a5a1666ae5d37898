#pragma once
// Universal Category System: the built-in category table, classification of word
// lists into categories, and UCS-style display, event and export names.
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One row of the built-in table. synonyms begins and ends with '|' and has '|'
// between its lower-case words.
struct UcsCategory {
    std::string_view catId;
    std::string_view catShort;
    std::string_view category;
    std::string_view subcategory;
    std::string_view synonyms;
};

struct UcsMatch {
    std::string catId = "DSGNMisc";
    std::string catShort = "DSGN";
    std::string category = "designed";
    std::string subcategory = "misc";
    int score = 0;
    int margin = 0;
    bool matched = false;
};

// The whole table in its published order (generated: UcsTable.generated.cpp).
std::span<const UcsCategory> UcsTable();

// The row whose CatID equals catId ignoring letter case; nullptr for none or for
// a CatID of two characters or fewer.
const UcsCategory* FindUcsCategory(std::string_view catId);

UcsMatch ParseUcsName(const std::vector<std::string>& words);
std::string UcsDisplayName(const std::vector<std::string>& words,
                           const std::vector<std::string>& descriptorWords);
std::string UcsEventName(const std::vector<std::string>& words,
                         const std::vector<std::string>& descriptorWords);
std::string UcsExportName(const std::vector<std::string>& words,
                          const std::vector<std::string>& descriptorWords,
                          std::string_view forcedCatId, int maxWords);

// First byte upper case, every other byte lower case (ASCII letters only).
std::string CapitaliseWord(std::string_view word);

// Runs of ASCII letters and digits, lower-cased; runs shorter than two dropped.
std::vector<std::string> SplitWords(std::string_view text);
// The singular of an English plural by its ending ("doors" door, "boxes"
// box); short words and endings in -ss, -us and -is stay as they are.
std::string Singularise(const std::string& word);
// Equal, or the longer is the shorter (three or more characters) plus "s" or "es".
bool WordsMatch(std::string_view a, std::string_view b);
int UcsWordScore(std::string_view token, const UcsCategory& row);
std::vector<std::string> DescriptorWords(const std::vector<std::string>& words,
                                         const UcsMatch& match, bool withSubcategory,
                                         int maxWords);
std::string TitleCaseWords(std::string_view text, bool singular);
