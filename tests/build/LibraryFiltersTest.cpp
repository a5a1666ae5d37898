/*
 * Checks how the comma-separated library filter of events and recipes follows a library that gets
 * a new name. ReconcileLibraryFilters looks each term up in the previousNames of the given
 * libraries, while RenameInLibraryFilter replaces one known name in a single buffer and
 * RenameLibraryInFilters does so across a model and a recipe list. The filters are fixed-size
 * buffers, so two tests pin down where an overlong result is cut.
 */
#include "build/LibraryFilters.h"
#include "build/Recipes.h"
#include "core/FixedText.h"
#include "library/LibraryFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SFXLibrary Library(const std::string& name, std::vector<std::string> previous) {
    SFXLibrary lib;
    lib.name = name;
    lib.previousNames = std::move(previous);
    return lib;
}

}  // namespace

TEST(LibraryFiltersTest, OldNamesBecomeCurrentOnes) {
    struct Case {
        const char* filter;
        const char* expected;
    };
    const Case cases[] = {
        {"FoleyOld, Ambience", "Foley,Ambience"},
        {"Foley , Ambience", "Foley , Ambience"},  // nothing replaced: the spaces stay
        {"foleyold", "foleyold"},                  // case matters
        {"X,Y", "A,B"},
        {"Shared", "A"},                           // the first library listing it wins
        {"Unknown, X", "Unknown,A"},
        {"", ""},
    };
    std::vector<SFXLibrary> libraries = {Library("Foley", {"FoleyOld"}), Library("Ambience", {}),
                                         Library("A", {"X", "Shared"}), Library("B", {"Y", "Shared"})};
    ProjectModel model;
    for (const Case& c : cases) {
        SyncEvent e;
        SetFixedText(e.libFilter, c.filter);
        model.events.push_back(e);
    }
    // One call rewrites all events, which were pushed in case order, so event i answers case i. A
    // filter with a replacement comes back with its terms trimmed ("FoleyOld, Ambience" loses its
    // space).
    ReconcileLibraryFilters(libraries, model);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_STREQ(model.events[i].libFilter, cases[i].expected) << cases[i].filter;
}

TEST(LibraryFiltersTest, AReconciledFilterIsCutBeforeASplitCharacter) {
    // 508 bytes of names, then a renamed term whose current name is two
    // two-byte characters: the second would run past byte 511, so it goes whole.
    const std::string kept(508, 'k');
    // 508 + 1 + 2 = 511 bytes just fit in front of the terminator; the second character would make
    // 513.
    std::vector<SFXLibrary> libraries = {Library("\xC3\xA9\xC3\xA9", {"X"})};
    ProjectModel model;
    SyncEvent& e = model.events.emplace_back();
    SetFixedText(e.libFilter, kept + ",X");
    ReconcileLibraryFilters(libraries, model);
    EXPECT_EQ(std::string(e.libFilter), kept + ",\xC3\xA9");
}

TEST(LibraryFiltersTest, RenamingALibraryRewritesEveryItemNamingIt) {
    struct Case {
        const char* filter;
        const char* expected;
    };
    // Terms are matched whole and case-sensitively after trimming. Once a term is replaced, empty
    // terms at either end go, while one between two names stays.
    const Case cases[] = {
        {"Rain, Wind", "Storm,Wind"}, {" Rain ", "Storm"},        {",Rain", "Storm"},
        {"Rain,,Wind", "Storm,,Wind"}, {"Rain,", "Storm"},        {"Rainy", "Rainy"},
        {"Wind,Rain", "Wind,Storm"},   {"rain", "rain"},          {"", ""},
    };
    for (const Case& c : cases) {
        char filter[kEventLibFilterSize] = {};
        SetFixedText(filter, c.filter);
        RenameInLibraryFilter(filter, static_cast<int>(sizeof(filter)), "Rain", "Storm");
        EXPECT_STREQ(filter, c.expected) << c.filter;
    }
}

TEST(LibraryFiltersTest, ARenamedFilterIsCutWholeCharactersFirst) {
    char filter[kEventLibFilterSize] = {};
    const std::string other(507, 'x');
    // 507 + ',' + "Ra" fits; renaming "Ra" to two 2-byte characters makes 512 bytes, one too many.
    SetFixedText(filter, other + ",Ra");
    RenameInLibraryFilter(filter, static_cast<int>(sizeof(filter)), "Ra", "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(std::string(filter), other + ",\xC3\xA9");
    // An ASCII tail is cut at 511 bytes exactly.
    SetFixedText(filter, other + ",Ra");
    RenameInLibraryFilter(filter, static_cast<int>(sizeof(filter)), "Ra", "Storm");
    // 507 + 1 + 3 = 511, so three letters of "Storm" remain.
    EXPECT_EQ(std::string(filter), other + ",Sto");
}

TEST(LibraryFiltersTest, ARenameReachesEventsAndRecipes) {
    ProjectModel model;
    model.events.resize(2);
    SetFixedText(model.events[0].libFilter, "Rain, Wind");
    SetFixedText(model.events[1].libFilter, "Wind");
    std::vector<EventPreset> recipes(1);
    SetFixedText(recipes[0].libFilter, "Rain");
    // The recipes are a list apart from the model, so the rename has to be given both; a filter
    // without the name stays as it was.
    RenameLibraryInFilters(model, recipes, "Rain", "Storm");
    EXPECT_STREQ(model.events[0].libFilter, "Storm,Wind");
    EXPECT_STREQ(model.events[1].libFilter, "Wind");
    EXPECT_STREQ(recipes[0].libFilter, "Storm");
}
