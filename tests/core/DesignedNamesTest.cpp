#include "core/DesignedNames.h"

#include <gtest/gtest.h>

TEST(DesignedNames, NamesFromTermsOrSourceNames) {
    struct Case {
        const char* keywords;
        const char* env;
        const char* mid;
        const char* expected;
    };
    const Case cases[] = {
        {"metal +hit", "x", "", "HIT_Metal Hit_01"},
        {"", "Glass_Break_03.wav", "Wood-Snap", "DSGNMisc_Glass Wood Designed_01"},
        {"-metal glass", "x", "", "CRASH_Glass_01"},
        {"+crash +metal", "x", "", "CRASH_Crash Metal_01"},       // a tie keeps the earlier row
        {"", "____", "", "DSGNMisc_Sound Designed_01"},
        {"", "Thud.wav", "Thud_02", "DSGNMisc_Thud Designed_01"},  // Mid's word equal to Env's
        {"-metal", "Thud.wav", "", "DSGNMisc_Thud Designed_01"},   // only excluded terms
        {"zzz", "x", "", "DSGNMisc_Zzz_01"},
        {"fi", "x", "", "SCI_Fi_01"},  // inside keywords: once in FIRE and GUN, twice in SCI
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeDesignedLayerName(ParseKeywordTerms(c.keywords), c.env, c.mid, 0), c.expected) << c.keywords;
    EXPECT_EQ(MakeDesignedLayerName({}, "Boom", "", 11), "DSGNMisc_Boom Designed_12");
}

TEST(DesignedNames, FirstNameWord) {
    EXPECT_EQ(FirstNameWord("Thud.wav"), "Thud");
    EXPECT_EQ(FirstNameWord("  -_Door Slam"), "Door");
    EXPECT_EQ(FirstNameWord(""), "Sound");
    EXPECT_EQ(FirstNameWord("._- "), "Sound");
}

TEST(DesignedNames, CatIdScoresRequiredTermsHigher) {
    EXPECT_EQ(DesignedCatIdFor({}), "DSGNMisc");
    // "ring" scores 2 in META; "+wave" 3 in WATR.
    EXPECT_EQ(DesignedCatIdFor(ParseKeywordTerms("ring +wave")), "WATR");
    EXPECT_EQ(DesignedCatIdFor(ParseKeywordTerms("RING")), "META");
}
