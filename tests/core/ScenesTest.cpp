/*
 * Tests the edits on a project's scene list and their effect on the events tied to it. Events
 * refer to scenes by index through sceneLink, with -1 for none, so each insertion, split or
 * removal has to shift the links behind it. Background events, marked by sceneFill, also carry the
 * scene's name as their folder, so renaming and renumbering must reach them. Adding, splitting and
 * making a bed report a refusal with -1.
 */
#include "core/Scenes.h"

#include <gtest/gtest.h>

#include "core/FixedText.h"

namespace {
// Text goes in through SetFixedText because names and keywords are fixed-size fields and not
// strings.
SceneMarker Scene(const char* name, float in, float out, const char* keywords = "") {
    SceneMarker s;
    SetFixedText(s.name, name);
    s.inTime = in;
    s.outTime = out;
    SetFixedText(s.keywords, keywords);
    return s;
}

std::string Name(const SceneMarker& s) { return std::string(FixedTextView(s.name)); }
}  // namespace

TEST(Scenes, CutSplitsSceneAndCopiesKeywords) {
    ProjectModel model;
    model.totalDuration = 60.0f;
    model.scenes.push_back(Scene("Scene 1", 0.0f, 30.0f, "rain night"));
    // The cut at 10 s ends the old scene there, and the new one takes over its old end of 30 s.
    // The returned index is that of the new scene.
    int idx = AddScene(model, 10.0f, 0.04f);
    EXPECT_EQ(idx, 1);
    ASSERT_EQ(model.scenes.size(), 2u);
    EXPECT_FLOAT_EQ(model.scenes[0].outTime, 10.0f);
    EXPECT_FLOAT_EQ(model.scenes[1].inTime, 10.0f);
    EXPECT_FLOAT_EQ(model.scenes[1].outTime, 30.0f);
    EXPECT_EQ(std::string(FixedTextView(model.scenes[1].keywords)), "rain night");
    EXPECT_EQ(Name(model.scenes[0]), "Scene 1");
    EXPECT_EQ(Name(model.scenes[1]), "Scene 2");
}

TEST(Scenes, CutBeforeScenesInsertsFirstAndMovesLinks) {
    ProjectModel model;
    model.totalDuration = 60.0f;
    model.scenes.push_back(Scene("Scene 1", 8.0f, 20.0f));
    model.scenes.push_back(Scene("Scene 2", 20.0f, 40.0f));
    model.events.resize(3);
    model.events[0].sceneLink = 0;
    model.events[1].sceneLink = 1;
    model.events[2].sceneLink = -1;
    // The cut lies before the first scene, so the new scene fills the gap from 5 s to 8 s and
    // leaves the old ones whole. Links 0 and 1 move up by one, while -1 must stay as it is.
    int idx = AddScene(model, 5.0f, 0.04f);
    EXPECT_EQ(idx, 0);
    EXPECT_FLOAT_EQ(model.scenes[0].outTime, 8.0f);
    EXPECT_EQ(model.events[0].sceneLink, 1);
    EXPECT_EQ(model.events[1].sceneLink, 2);
    EXPECT_EQ(model.events[2].sceneLink, -1);
    EXPECT_EQ(Name(model.scenes[0]), "Scene 1");
    // This was Scene 2. Default names follow the position in the list, so the insertion renumbers
    // it.
    EXPECT_EQ(Name(model.scenes[2]), "Scene 3");
}

TEST(Scenes, CutRefusedNearBoundariesAndOutside) {
    ProjectModel model;
    model.totalDuration = 60.0f;
    model.scenes.push_back(Scene("Scene 1", 10.0f, 20.0f));
    // 10.02 is only 0.02 s after a scene's start and 59.98 only 0.02 s before the end of the
    // project, both closer than the 0.04 s passed in. The middle one lies before zero.
    EXPECT_EQ(AddScene(model, 10.02f, 0.04f), -1);
    EXPECT_EQ(AddScene(model, -1.0f, 0.04f), -1);
    EXPECT_EQ(AddScene(model, 59.98f, 0.04f), -1);
    EXPECT_TRUE(CanAddSceneAt(model, 15.0f, 0.04f));
}

TEST(Scenes, DefaultNames) {
    struct Case {
        const char* name;
        bool isDefault;
    };
    // A default name is the word with its capital, exactly one space, and then digits only, at
    // least one.
    const Case cases[] = {{"Scene 1", true}, {"Scene 12", true}, {"Scene 7x", false},
                          {"Scene ", false}, {"scene 1", false},  {"Scene  1", false}};
    for (const Case& c : cases) EXPECT_EQ(IsDefaultSceneName(Scene(c.name, 0, 1)), c.isDefault) << c.name;

    ProjectModel model;
    model.scenes.push_back(Scene("Scene 12", 0.0f, 5.0f));
    model.scenes.push_back(Scene("Scene 7x", 5.0f, 6.0f));
    model.scenes.push_back(Scene("Scene 9", 6.0f, 7.0f));
    model.events.resize(1);
    model.events[0].sceneFill = true;
    model.events[0].sceneLink = 2;
    // Numbers come from the position in the list, and renamed scenes are counted too: the third
    // scene becomes Scene 3 even though Scene 7x before it keeps its name.
    RenumberDefaultScenes(model);
    EXPECT_EQ(Name(model.scenes[0]), "Scene 1");
    EXPECT_EQ(Name(model.scenes[1]), "Scene 7x");
    EXPECT_EQ(Name(model.scenes[2]), "Scene 3");
    EXPECT_EQ(std::string(FixedTextView(model.events[0].folder)), "Scene 3");
}

TEST(Scenes, InsertOrderWithEqualAndNaNStarts) {
    ProjectModel model;
    model.scenes.push_back(Scene("a", 5.0f, 6.0f));
    // SceneInsertIndex also puts the scene into the list, so each call builds on the one before. A
    // start equal to an existing one goes behind it, giving a, b. The NaN start goes to the end at
    // 2, and then 6.0 has to land at 2 as well, behind b and in front of the NaN.
    EXPECT_EQ(SceneInsertIndex(model, Scene("b", 5.0f, 7.0f)), 1);
    EXPECT_EQ(SceneInsertIndex(model, Scene("c", std::nanf(""), 7.0f)), 2);
    EXPECT_EQ(SceneInsertIndex(model, Scene("d", 6.0f, 7.0f)), 2);
}

TEST(Scenes, RenameUpdatesBackgroundFolders) {
    ProjectModel model;
    model.scenes.push_back(Scene("Scene 1", 0.0f, 5.0f));
    model.events.resize(2);
    model.events[0].sceneFill = true;
    model.events[0].sceneLink = 0;
    model.events[1].sceneLink = 0;  // linked, not a background
    RenameScene(model, 0, "Rooftop");
    EXPECT_EQ(Name(model.scenes[0]), "Rooftop");
    EXPECT_EQ(std::string(FixedTextView(model.events[0].folder)), "Rooftop");
    EXPECT_EQ(std::string(FixedTextView(model.events[1].folder)), "");
    // An empty name and an index past the end are both ignored.
    RenameScene(model, 0, "");
    RenameScene(model, 3, "x");
    EXPECT_EQ(Name(model.scenes[0]), "Rooftop");
}

TEST(Scenes, BedAndFillSpanTheScene) {
    ProjectModel model;
    model.scenes.push_back(Scene("Scene 1", 2.0f, 12.0f, "wind"));
    int bed = AddBedForScene(model, 0);
    int fill = AddFillForScene(model, 0);
    ASSERT_EQ(bed, 0);
    ASSERT_EQ(fill, 1);
    // Bed and fill share all of this: the scene runs from 2 s to 12 s, and with a sync offset of
    // zero the event's time is also its start.
    for (const SyncEvent& e : model.events) {
        EXPECT_FLOAT_EQ(e.time, 2.0f);
        EXPECT_FLOAT_EQ(e.duration, 10.0f);
        EXPECT_FLOAT_EQ(e.syncOffset, 0.0f);
        EXPECT_TRUE(e.sceneFill);
        EXPECT_EQ(e.sceneLink, 0);
        EXPECT_FLOAT_EQ(e.intensity[128], 1.0f);
        EXPECT_EQ(std::string(FixedTextView(e.folder)), "Scene 1");
    }
    EXPECT_TRUE(model.events[0].locked);
    EXPECT_EQ(model.events[1].intensityMode, 1);
    // The scene's keywords go to the fill alone; the bed stays without any.
    EXPECT_EQ(std::string(FixedTextView(model.events[1].keywords)), "wind");
    EXPECT_EQ(std::string(FixedTextView(model.events[0].keywords)), "");
    EXPECT_EQ(AddBedForScene(model, 1), -1);
}

TEST(Scenes, SplitKeepsLinksAndNamesTheSecondHalf) {
    ProjectModel model;
    model.scenes = {Scene("Rain", 0.0f, 10.0f, "storm"), Scene("Scene 2", 10.0f, 20.0f)};
    model.events.resize(3);
    model.events[0].sceneLink = 0;  // a background of Rain
    model.events[1].sceneLink = 1;
    model.events[2].sceneLink = -1;
    // The return value is the index of the first half, whereas AddScene returns that of the new
    // scene.
    EXPECT_EQ(SplitScene(model, 0, 4.0f), 0);
    ASSERT_EQ(model.scenes.size(), 3u);
    EXPECT_EQ(Name(model.scenes[0]), "Rain");
    EXPECT_FLOAT_EQ(model.scenes[0].outTime, 4.0f);
    EXPECT_EQ(Name(model.scenes[1]), "Rain (B)");
    EXPECT_FLOAT_EQ(model.scenes[1].inTime, 4.0f);
    EXPECT_FLOAT_EQ(model.scenes[1].outTime, 10.0f);
    EXPECT_EQ(std::string(FixedTextView(model.scenes[1].keywords)), "storm");
    EXPECT_EQ(model.events[0].sceneLink, 0) << "the backgrounds stay with the first half";
    EXPECT_EQ(model.events[1].sceneLink, 2) << "still Scene 2";
    EXPECT_EQ(model.events[2].sceneLink, -1);

    // The name with its suffix is cut to the field, at a character boundary.
    model.scenes[2] = Scene((std::string(kSceneNameSize - 4, 'x') + "\xC3\xA9").c_str(), 20.0f, 30.0f);
    // The name takes kSceneNameSize - 2 bytes, as its last character is two bytes long. With one
    // byte kept for the terminator there is room for one more, so only the space of the suffix
    // fits.
    EXPECT_EQ(SplitScene(model, 2, 25.0f), 2);
    EXPECT_EQ(Name(model.scenes[3]), std::string(kSceneNameSize - 4, 'x') + "\xC3\xA9 ");
    EXPECT_EQ(SplitScene(model, 9, 1.0f), -1);
    // The scene's own edges, 20 and 25, are refused like the times outside it, since one half
    // would have no length.
    for (float t : {20.0f, 19.0f, 25.0f, 26.0f}) EXPECT_EQ(SplitScene(model, 2, t), -1) << t;  // 20..25 now
    EXPECT_EQ(model.scenes.size(), 4u);
}

TEST(Scenes, EraseUnlinksItsEventsAndKeepsLaterLinks) {
    ProjectModel model;
    model.scenes = {Scene("A", 0.0f, 5.0f), Scene("B", 5.0f, 9.0f), Scene("C", 9.0f, 12.0f)};
    model.events.resize(4);
    const int links[] = {0, 1, 2, -1};
    for (int i = 0; i < 4; ++i) model.events[i].sceneLink = links[i];
    EraseScene(model, 1);
    ASSERT_EQ(model.scenes.size(), 2u);
    EXPECT_EQ(Name(model.scenes[1]), "C");
    // The link to the erased scene becomes -1 and the one behind it moves from 2 to 1, so it still
    // means C.
    const int want[] = {0, -1, 1, -1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(model.events[i].sceneLink, want[i]) << i;
    // Two scenes are left, so index 2 is out of range and nothing is erased.
    EraseScene(model, 2);
    EXPECT_EQ(model.scenes.size(), 2u);
}

TEST(Scenes, FitEventToSceneSpansItWithoutOffset) {
    SyncEvent e;
    e.time = 3.0f;
    e.syncOffset = 0.7f;
    e.duration = 1.0f;
    // Clearing the offset matters as much as setting the time: with 0.7 left in place the event
    // would start before the scene.
    FitEventToScene(e, Scene("A", 2.5f, 8.0f));
    EXPECT_FLOAT_EQ(e.time, 2.5f);
    EXPECT_FLOAT_EQ(e.syncOffset, 0.0f);
    EXPECT_FLOAT_EQ(e.duration, 5.5f);
}
