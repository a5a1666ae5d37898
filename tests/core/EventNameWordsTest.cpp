/*
 * Checks how search words are drawn from an event and from a selection of events. One event gives
 * its keywords if it has some, or else the names of its pinned files or layers; a selection
 * gathers these lists into all words and shared words. Order matters throughout, since the lists
 * are compared in the order the words were first met.
 */
#include "core/EventNameWords.h"

#include <gtest/gtest.h>

#include "core/FixedText.h"

using Words = std::vector<std::string>;

TEST(EventNameWords, AddNameWords) {
    Words w;
    AddNameWords(w, "Door_Slam_01 door-creak");
    // Words are lower-cased and split at underscores, hyphens and spaces; the second "door" is
    // dropped as a repeat.
    EXPECT_EQ(w, (Words{"door", "slam", "01", "creak"}));
    Words none;
    AddNameWords(none, "a b c");
    // Single letters are too short to count as words.
    EXPECT_TRUE(none.empty());
}

TEST(EventNameWords, KeywordsThenFilesThenLayers) {
    ProjectModel model;
    model.events.resize(3);
    SetFixedText(model.events[0].keywords, "-bird wind, rain");
    // A word with a minus in front is left out.
    EXPECT_EQ(ListEventNameWords(model, model.events[0], 0), (Words{"wind", "rain"}));

    model.events[1].shape = ShapeBed;
    model.events[1].pinnedFiles = {"/lib/Room_Tone.wav"};
    // Only the file name counts, without its folder or extension.
    EXPECT_EQ(ListEventNameWords(model, model.events[1], 1), (Words{"room", "tone"}));

    ResultBlock named, byPath, muted;
    named.eventIdx = byPath.eventIdx = muted.eventIdx = 2;
    named.name = "Door_Slam_01.wav";
    byPath.filepath = "/x/door-creak.wav";
    muted.name = "ignored";
    muted.muted = true;
    model.blocks = {named, muted, byPath};
    // The muted layer is skipped, and the nameless one is read from its path.
    EXPECT_EQ(ListEventNameWords(model, model.events[2], 2), (Words{"door", "slam", "01", "creak"}));
    // Layers are found by event index, so -1 matches none.
    EXPECT_TRUE(ListEventNameWords(model, model.events[2], -1).empty());
}

TEST(EventNameWords, SelectionSharedWordsAndHeroes) {
    ProjectModel model;
    model.events.resize(3);
    SetFixedText(model.events[0].keywords, "wind howl");
    SetFixedText(model.events[1].keywords, "wind rain");
    SetFixedText(model.events[2].keywords, "thunder");
    // Index 7 names no event and is passed over, so "wind" still counts as shared by the whole
    // selection.
    SelectionNameWords s = CollectSelectionNameWords(model, {0, 1, 7});
    EXPECT_EQ(s.all, (Words{"wind", "howl", "rain"}));
    EXPECT_EQ(s.shared, (Words{"wind"}));

    model.events[2].hero = true;
    s = CollectSelectionNameWords(model, {0, 1, 2});
    // Once a hero is selected, only its words are used.
    EXPECT_EQ(s.all, (Words{"thunder"}));
    EXPECT_EQ(s.shared, (Words{"thunder"}));
    EXPECT_TRUE(CollectSelectionNameWords(model, {}).all.empty());
}
