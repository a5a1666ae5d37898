/*
 * Checks that a proposed group name is built from the words of the selected events and gets a
 * number when it is already taken.
 */
#include "library/GroupNames.h"

#include <gtest/gtest.h>

#include "core/EventNameWords.h"
#include "core/FixedText.h"
#include "library/Ucs.h"

TEST(GroupNames, NumbersTakenNames) {
    ProjectModel model;
    model.events.resize(2);
    SetFixedText(model.events[0].keywords, "door");
    SetFixedText(model.events[1].keywords, "door slam");
    SelectionNameWords words = CollectSelectionNameWords(model, {0, 1});
    const std::string base = UcsDisplayName(words.all, words.shared);
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(MakeUniqueGroupName(model, {0, 1}, {}), base);
    EXPECT_EQ(MakeUniqueGroupName(model, {0, 1}, {base, base + " 2"}), base + " 3");

    // With the base and every number from 2 to 999 taken, the search gives up and returns the bare
    // base, so callers can receive a name already in use.
    std::set<std::string> all = {base};
    for (int n = 2; n <= 999; ++n) all.insert(base + " " + std::to_string(n));
    EXPECT_EQ(MakeUniqueGroupName(model, {0, 1}, all), base);
}

TEST(GroupNames, EmptySelectionIsGroup) {
    ProjectModel model;
    EXPECT_EQ(MakeUniqueGroupName(model, {}, {}), "Group");
    EXPECT_EQ(MakeUniqueGroupName(model, {}, {"Group", "Group 2"}), "Group 3");
}
