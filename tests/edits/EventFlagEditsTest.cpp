/*
 * Checks the edits that set or clear flags on a list of events. The table test writes each event's
 * flags as a short text, runs one edit, compares the texts, then undoes and redoes it. SetFlags
 * and Flags translate between text and event and have to agree on the letters. The other tests
 * cover what the texts can't show: the voices' mute state, the request for a new layout and the
 * choice of a free group name.
 */
#include "edits/EventFlagEdits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/FixedText.h"
#include "tests/edits/EditFixture.h"

namespace {
class EventFlagEdits : public EditFixture {};

// One letter per event: m muted, l locked, h hero, w weight bypassed, c conform
// flagged, g in a group; "." for none.
std::string Flags(const SyncEvent& e) {
    // The letters come out in this fixed order and the texts are compared as they are, so a row
    // has to say "ml" and not "lm".
    std::string s;
    if (e.muted) s += 'm';
    if (e.locked) s += 'l';
    if (e.hero) s += 'h';
    if (e.weightAny) s += 'w';
    // Either value is enough for the letter, so the "conform ok" row passes only if the edit
    // clears both.
    if (e.conformFlags != 0 || e.conformSig != 0) s += 'c';
    if (!FixedTextView(e.folder).empty()) s += 'g';
    return s.empty() ? "." : s;
}

void SetFlags(SyncEvent& e, const std::string& flags) {
    e.muted = flags.find('m') != std::string::npos;
    e.locked = flags.find('l') != std::string::npos;
    e.hero = flags.find('h') != std::string::npos;
    e.weightAny = flags.find('w') != std::string::npos;
    e.conformFlags = flags.find('c') != std::string::npos ? 1 : 0;
    e.conformSig = e.conformFlags;
    SetFixedText(e.folder, flags.find('g') != std::string::npos ? "Old" : "");
}

TEST_F(EventFlagEdits, EachEditSetsItsFlagOnTheValidEventsAsOneUndoStep) {
    using Edit = std::function<EditResult(ProjectContext&, const std::vector<int>&)>;
    // Muted events have no say in the lock toggle and aren't changed by it. In "l", ".", "m" the
    // second event is unlocked, so the first two end up locked; in "l", "ml", "m" only the first
    // one counts, and it is locked, so it alone is unlocked. SetEventsLocked does reach muted
    // events: "ml" becomes "m". Bypassing the weight also takes the lock off.
    struct Case {
        const char* what;
        Edit edit;
        std::vector<std::string> before;
        std::vector<int> indices;
        std::vector<std::string> after;
    } cases[] = {
        {"mute: any unmuted mutes all", [](auto& c, auto& i) { return ToggleEventsMuted(c, i); },
         {"m", ".", "."}, {0, 1, 9}, {"m", "m", "."}},
        {"mute: all muted unmutes", [](auto& c, auto& i) { return ToggleEventsMuted(c, i); },
         {"m", "m", "."}, {0, 1}, {".", ".", "."}},
        {"lock: an unlocked unmuted one locks the unmuted",
         [](auto& c, auto& i) { return ToggleEventsLocked(c, i); }, {"l", ".", "m"}, {0, 1, 2},
         {"l", "l", "m"}},
        {"lock: all locked or muted unlocks, muted keep theirs",
         [](auto& c, auto& i) { return ToggleEventsLocked(c, i); }, {"l", "ml", "m"}, {0, 1, 2},
         {".", "ml", "m"}},
        {"set locked", [](auto& c, auto& i) { return SetEventsLocked(c, i, false); }, {"l", "ml", "l"}, {0, 1},
         {".", "m", "l"}},
        {"hero", [](auto& c, auto& i) { return SetEventsHero(c, i, true); }, {".", "h", "."}, {0, 1},
         {"h", "h", "."}},
        {"conform ok", [](auto& c, auto& i) { return ClearConformFlags(c, i); }, {"c", "c", "c"}, {2},
         {"c", "c", "."}},
        {"weight bypassed unlocks", [](auto& c, auto& i) { return SetWeightBypassed(c, i, true); },
         {"l", "l", "."}, {1, 2}, {"l", "w", "w"}},
        {"ungroup", [](auto& c, auto& i) { return UngroupEvents(c, i); }, {"g", "g", "g"}, {0, 2},
         {".", "g", "."}},
        {"nothing valid", [](auto& c, auto& i) { return SetEventsHero(c, i, true); }, {".", ".", "."},
         {-1, 3}, {".", ".", "."}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({0, 1, 2});
        for (size_t i = 0; i < c.before.size(); ++i) SetFlags(model().events[i], c.before[i]);
        const EditResult result = c.edit(ctx(), c.indices);
        std::vector<std::string> after;
        for (const SyncEvent& e : model().events) after.push_back(Flags(e));
        EXPECT_EQ(after, c.after) << c.what;
        // Looks at the first index alone, so a row that holds a valid index has to start with one;
        // {0, 1, 9} counts as valid, {-1, 3} does not.
        const bool valid = c.indices.front() >= 0 && c.indices.front() < 3;
        EXPECT_EQ(result.changed, valid) << c.what;
        EXPECT_EQ(UndoDepth(), valid ? 1u : 0u) << c.what;
        if (!valid) continue;
        UndoLastStep(ctx());
        for (size_t i = 0; i < c.before.size(); ++i) EXPECT_EQ(Flags(model().events[i]), c.before[i]) << c.what;
        RedoLastStep(ctx());
        for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(Flags(model().events[i]), c.after[i]) << c.what;
    }
}

TEST_F(EventFlagEdits, MutingReachesTheVoicesAndHeroesLayOutAgain) {
    AddEvents({0, 1});
    // The layer's mute is set directly, so voice 1 doesn't know of it until an edit brings the
    // voices up to date.
    model().blocks[1].muted = true;
    // Voices that name no event or no layer are left alone.
    for (auto [event, layer] : {std::pair{-1, 0}, std::pair{0, 2}, std::pair{0, -1}}) {
        // The pairs are no event, a layer past the two that exist, and no layer. They must not be
        // used as indices, and their voices stay unmuted even while event 0 is muted.
        CachedAudio stray;
        stray.eventIndex = event;
        stray.blockIndex = layer;
        mixer().voices.push_back(stray);
    }
    ToggleEventsMuted(ctx(), {0});
    EXPECT_TRUE(mixer().voices[0].muted);
    // A voice is muted when its event or its layer is. Event 1 was not toggled, so this shows that
    // an edit of event 0 updates the voices of other events too.
    EXPECT_TRUE(mixer().voices[1].muted) << "its layer is muted of its own";
    for (size_t v = 2; v < mixer().voices.size(); ++v) EXPECT_FALSE(mixer().voices[v].muted) << v;
    ToggleEventsMuted(ctx(), {0});
    EXPECT_FALSE(mixer().voices[0].muted);
    ToggleEventsMuted(ctx(), {1});
    // The second toggle undoes the first for the event, but the voice has to stay muted because of
    // its layer.
    ToggleEventsMuted(ctx(), {1});
    EXPECT_FALSE(model().events[1].muted);
    EXPECT_TRUE(mixer().voices[1].muted) << "its layer is still muted";
    for (size_t v = 2; v < mixer().voices.size(); ++v) EXPECT_FALSE(mixer().voices[v].muted) << v;
    EXPECT_TRUE(SetEventsHero(ctx(), {0}, true).relayout);
}

TEST_F(EventFlagEdits, GroupingNamesANewFreeGroup) {
    AddEvents({0, 1, 2});
    // "Group" is taken by an event outside the list, so the search for a free name has to look at
    // the whole project and goes on to "Group 2".
    SetFixedText(model().events[2].folder, "Group");
    const EditResult result = GroupEvents(ctx(), {0, 1});
    EXPECT_EQ(result.madeName, "Group 2");
    EXPECT_EQ(FixedTextView(model().events[0].folder), "Group 2");
    EXPECT_EQ(FixedTextView(model().events[1].folder), "Group 2");
    EXPECT_EQ(UndoDepth(), 1u);
    // Index 4 names no event, so no group is made and the name stays empty.
    EXPECT_TRUE(GroupEvents(ctx(), {4}).madeName.empty());
}
}  // namespace
