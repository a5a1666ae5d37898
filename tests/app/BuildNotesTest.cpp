/*
 * Checks how the outcome of a build becomes activity notes and a status toast. ReportBuildNotes
 * reads the keyword misses and the placeholder layers from the model, sorts the placeholders by
 * cause and posts one note per key. It remembers the counts of the last report between calls, so
 * the order of reports within a test matters, and SetUp clears that memory along with the notes
 * and the toast.
 */
#include "app/BuildNotes.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Activity.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "library/LibraryCollection.h"
#include "platform/PlatformHooks.h"
#include "tests/library/TempDir.h"
#include "ui/UIState.h"

namespace {

class BuildNotesTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetActivityNotes().clear();
        ResetBuildNoteCounts();
        GetStatusToast() = StatusToast{};
        GetUIState().currentTab = 0;
        // The times are out of order on purpose: index 0 is at 5 s, index 1 at 1 s and index 2 at
        // 3 s. Sorting by time therefore differs from sorting by index.
        for (float time : {5.0f, 1.0f, 3.0f}) {
            SyncEvent& e = model_.events.emplace_back();
            e.shape = ShapeSpot;
            e.time = time;
        }
    }
    // One test installs a hook that writes to a local string, which is gone once the test ends.
    void TearDown() override { GetPlatformHooks().revealInExplorer = nullptr; }

    // Returns a pointer into the list of notes, which a later report can change. Look the note up
    // again after each report.
    const ActivityNote* Note(const std::string& key) const {
        for (const ActivityNote& note : GetActivityNotes())
            if (note.key == key) return &note;
        return nullptr;
    }
    // The path decides the cause that is counted: empty, missing on disk, or present but not
    // readable as audio.
    void AddPlaceholder(const std::string& path) {
        ResultBlock& layer = model_.blocks.emplace_back();
        layer.isSketch = true;
        layer.filepath = path;
    }

    ProjectModel model_;
    LibraryCollection collection_;
    libtest::TempDir dir_;
};

TEST_F(BuildNotesTest, KeywordMissesGatherInOneNoteOrderedByTime) {
    SetFixedText(model_.events[0].keywords, "  door slam ");
    SetFixedText(model_.events[0].presetName, "Slam");
    model_.keywordMissEvents = {0};
    ReportBuildNotes(model_, collection_);
    const ActivityNote* note = Note("kw");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->title, "Keywords not found");
    EXPECT_EQ(note->detail, "Slam was built from Weight alone - its keywords match nothing in your library");
    EXPECT_EQ(GetStatusToast().text, note->detail);
    EXPECT_EQ(GetStatusToast().seconds, 8.0f);
    // The report uses up the misses, so the next build starts with an empty list.
    EXPECT_TRUE(model_.keywordMissEvents.empty());

    // A second build misses the same event under a new label, and another one.
    SetFixedText(model_.events[0].presetName, "");
    SetFixedText(model_.events[0].keywords, "glass");
    // Index 7 names no event, as there are only three, and is dropped. Event 0 is already in the
    // note, so its entry is renewed instead of doubled, which leaves two items.
    model_.keywordMissEvents = {0, 2, 7};
    ReportBuildNotes(model_, collection_);
    note = Note("kw");
    ASSERT_EQ(note->items.size(), 2u);
    EXPECT_EQ(note->items[0].eventIdx, 2);  // at 3 s, before the event at 5 s
    EXPECT_EQ(note->items[1].eventIdx, 0);
    EXPECT_EQ(note->items[1].text, "glass");
    EXPECT_EQ(note->items[1].label, "Spot");  // no preset name: the shape's name
    EXPECT_EQ(note->detail, "2 events were built from Weight alone");
    EXPECT_EQ(GetActivityNotes().size(), 1u);
}

TEST_F(BuildNotesTest, WithoutALibraryEveryPlaceholderCountsAsNoFit) {
    AddPlaceholder("");
    // This path leads nowhere, but with no library at all it still counts as no fit and not as
    // offline.
    AddPlaceholder("/nowhere/gone.wav");
    ReportBuildNotes(model_, collection_);
    const ActivityNote* note = Note("empty:nofit");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->title, "No library");
    EXPECT_EQ(note->detail, "");
    EXPECT_EQ(Note("empty:offline"), nullptr);
    EXPECT_EQ(GetStatusToast().text, "No library");
    ASSERT_EQ(note->actions.size(), 1u);
    EXPECT_EQ(note->actions[0].label, "Library");
    note->actions[0].run();
    EXPECT_EQ(GetUIState().currentTab, kLibraryTab);
}

TEST_F(BuildNotesTest, PlaceholdersCountByCauseAndNotesFollowTheCounts) {
    // One library, even an empty one, is enough to have the causes told apart.
    collection_.libraries.emplace_back();
    const std::string unreadable = dir_.Write("broken.wav", "not audio");
    AddPlaceholder(dir_.File("gone.wav"));
    AddPlaceholder(dir_.File("gone2.wav"));
    AddPlaceholder(unreadable);
    AddPlaceholder("");
    ReportBuildNotes(model_, collection_);
    ASSERT_NE(Note("empty:offline"), nullptr);
    EXPECT_EQ(Note("empty:offline")->detail, "2");
    EXPECT_EQ(Note("empty:offline")->actions[0].label, "Relink");
    ASSERT_NE(Note("empty:unreadable"), nullptr);
    EXPECT_EQ(Note("empty:unreadable")->detail, "1");
    EXPECT_EQ(Note("empty:nofit")->title, "No matching sounds");
    EXPECT_EQ(Note("empty:nofit")->detail, "1 event");
    // Three notes were posted but only one toast shows, the one for the offline files.
    EXPECT_EQ(GetStatusToast().text, "Files offline");

    std::string revealed;
    GetPlatformHooks().revealInExplorer = [&revealed](const std::string& path) { revealed = path; };
    Note("empty:unreadable")->actions[0].run();
    EXPECT_EQ(revealed, unreadable);

    // Same counts again: nothing is posted, so a dismissed note stays away.
    RemoveActivityNote("empty:offline");
    GetStatusToast() = StatusToast{};
    ReportBuildNotes(model_, collection_);
    EXPECT_EQ(Note("empty:offline"), nullptr);
    EXPECT_EQ(GetStatusToast().text, "");

    // Removes both missing files and the unreadable one. Their counts fall to zero and their notes
    // go, while the layer with the empty path keeps its note.
    model_.blocks.erase(model_.blocks.begin(), model_.blocks.begin() + 3);
    ReportBuildNotes(model_, collection_);
    EXPECT_EQ(Note("empty:offline"), nullptr);
    EXPECT_EQ(Note("empty:unreadable"), nullptr);
    ASSERT_NE(Note("empty:nofit"), nullptr);
}

}  // namespace
