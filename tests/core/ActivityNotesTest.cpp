/*
 * Checks how the shared note list grows, trims and drops entries. The tests post through
 * PostActivityNote or AddActivityNote and read the result back from GetActivityNotes, where the
 * newest note is at the front. That list outlives a single test, so the fixture empties it on both
 * sides of each one.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Activity.h"

namespace {

class ActivityNotesTest : public ::testing::Test {
protected:
    void SetUp() override { GetActivityNotes().clear(); }
    void TearDown() override { GetActivityNotes().clear(); }
};

TEST_F(ActivityNotesTest, KeepsTheThirtyNewest) {
    // Notes 0 to 30 are 31 different keys, one over the limit of 30, so just "note 0" drops off
    // the back.
    for (int i = 0; i < 31; ++i) PostActivityNote("note " + std::to_string(i), 0);
    auto& notes = GetActivityNotes();
    ASSERT_EQ(notes.size(), 30u);
    EXPECT_EQ(notes.front().title, "note 30");
    EXPECT_EQ(notes.back().title, "note 1");
}

TEST_F(ActivityNotesTest, KeepsThreeActionsAndFreshFields) {
    std::vector<NoteAction> actions(5);
    for (int i = 0; i < 5; ++i) actions[i].label = "a" + std::to_string(i);
    ActivityNote& note = AddActivityNote("Auto-save available", 1, actions, "recovery");
    ASSERT_EQ(note.actions.size(), 3u);
    EXPECT_EQ(note.actions[2].label, "a2");
    EXPECT_EQ(note.key, "recovery");
    EXPECT_EQ(note.selected, -1);
    EXPECT_FALSE(note.selectionChanged);
    EXPECT_GT(note.when, 0);
    // With an empty key argument the title becomes the key.
    EXPECT_EQ(AddActivityNote("Plain", 0, {}, "").key, "Plain");
}

TEST_F(ActivityNotesTest, SplitsAtTheFirstSeparator) {
    struct Case {
        const char* text;
        const char* title;
        const char* detail;
    } cases[] = {
        {"one - two - three", "one", "two - three"},
        {"no separator", "no separator", ""},
        {" - ", "", ""},
        {"-", "-", ""},
    };
    for (const Case& c : cases) {
        PostActivityNote(c.text, 0);
        EXPECT_EQ(GetActivityNotes().front().title, c.title) << c.text;
        EXPECT_EQ(GetActivityNotes().front().detail, c.detail) << c.text;
        // The key stays the whole unsplit text, so two notes with the same title but different
        // details do not replace each other.
        EXPECT_EQ(GetActivityNotes().front().key, c.text);
    }
}

TEST_F(ActivityNotesTest, SameKeyMovesToTheFrontAndRemoveMatchesExactly) {
    PostActivityNote("A", 0);
    PostActivityNote("B", 0);
    PostActivityNote("A", 0);
    ASSERT_EQ(GetActivityNotes().size(), 2u);
    EXPECT_EQ(GetActivityNotes().front().title, "A");
    // Neither call removes anything: "a" differs from "A" in case, and an unknown key is ignored.
    RemoveActivityNote("a");
    RemoveActivityNote("missing");
    EXPECT_EQ(GetActivityNotes().size(), 2u);
    RemoveActivityNote("B");
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_EQ(GetActivityNotes().front().key, "A");
}

} // namespace
