// Scene colours and the edge lookups the scene lane and its guides use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FixedText.h"
#include "core/Hash.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/widgets/SmallWidgets.h"

namespace {
// The time range defaults to 0 to 1 s because the colour tests read only the name, while the edge
// tests pass their own times.
SceneMarker NamedScene(const char* name, float in = 0.0f, float out = 1.0f) {
    SceneMarker s;
    SetFixedText(s.name, name);
    s.inTime = in;
    s.outTime = out;
    return s;
}

// Builds the expected colour for a name that is coloured by its text. The low four bits of the
// hash choose one of sixteen palette entries, 100 to 115. The key is hashed byte for byte, so it
// has to be given in its reduced form: lower case, with trailing spaces and any short bracket
// suffix already gone.
uint32_t PaletteColorOf(const std::string& key) {
    return GroupColor(100 + static_cast<int>(HashBytesFnv1a32(kFnv1a32OffsetBasis, key.data(), key.size()) & 15u));
}

TEST(SceneColor, DefaultNamesTakeTheirIndexOthersTheirText) {
    EXPECT_EQ(SceneColor(NamedScene("Scene 12"), 3), GroupColor(3));
    EXPECT_EQ(SceneColor(NamedScene("Scene 12"), 4), GroupColor(4));
    EXPECT_EQ(SceneColor(NamedScene("Rain"), 0), SceneColor(NamedScene("RAIN (B)"), 5));
    EXPECT_EQ(SceneColor(NamedScene("Rain"), 0), PaletteColorOf("rain"));
    struct Case {
        const char* name;
        const char* key;
    } cases[] = {
        {"Rain  ", "rain"},                   // trailing spaces go
        {"Rain (Night)", "rain (night)"},     // eight characters from " (" on: kept
        {"Rain (Ext)", "rain"},               // six: dropped
        {"A (B)", "a"},                       // longer than four
        {"(B)", "(b)"},                       // no " ("
        {"Rain (B) x", "rain (b) x"},         // must end in ")"
        {"Scene 7b", "scene 7b"},             // not a default name
        {"Scene ", "scene"},
    };
    // The index is 2 for each row, so a name wrongly taken for a default one would get
    // GroupColor(2) rather than the colour of its key.
    for (const Case& c : cases) EXPECT_EQ(SceneColor(NamedScene(c.name), 2), PaletteColorOf(c.key)) << c.name;
}

// The third argument picks the edge to look from, 0 for in and 1 for out. Half a frame at 25 fps
// is 0.02 s, so A and B, 0.01 s apart, meet, while B and C, 0.05 s apart, do not.
TEST(SceneEdges, AdjacentScenesMeetWithinHalfAFrame) {
    const std::vector<SceneMarker> scenes = {NamedScene("A", 0.0f, 4.0f), NamedScene("B", 4.01f, 8.0f),
                                             NamedScene("C", 8.05f, 9.0f)};
    EXPECT_EQ(FindAdjacentScene(scenes, 0, 1, 25.0f), 1);
    EXPECT_EQ(FindAdjacentScene(scenes, 1, 0, 25.0f), 0);
    EXPECT_EQ(FindAdjacentScene(scenes, 1, 1, 25.0f), -1) << "0.05 s is more than half a frame";
    EXPECT_EQ(FindAdjacentScene(scenes, 1, 1, 0.0f), -1) << "25 fps when the rate is unset";
    // At 8 fps half a frame is 0.0625 s, so the same 0.05 s gap now counts as touching.
    EXPECT_EQ(FindAdjacentScene(scenes, 1, 1, 8.0f), 2);
    EXPECT_EQ(FindAdjacentScene(scenes, 0, 0, 25.0f), -1);
    // An index past the end of the list finds nothing.
    EXPECT_EQ(FindAdjacentScene(scenes, 5, 0, 25.0f), -1);
}

TEST(SceneEdges, TheNearestEdgeWinsAndInEdgesWinTies) {
    const std::vector<SceneMarker> scenes = {NamedScene("A", 0.0f, 10.0f), NamedScene("B", 10.0f, 20.0f)};
    // Ten pixels per second: the shared edge at 10 s lies at x 100 and B's out edge at x 200.
    auto toX = [](float t) { return t * 10.0f; };
    struct Case {
        float x;
        int scene, edge;
    } cases[] = {
        {100.0f, 1, 0},  // A's out and B's in coincide: the in edge
        {98.0f, 1, 0},
        {3.0f, 0, 0},
        {197.0f, 1, 1},
        {195.0f, -1, 0},  // beyond 4 px
        {104.0f, 1, 0},
    };
    // The reach of 4 px is inclusive: 104 still hits the edge at 100, while 195 is 5 px short of
    // 200 and misses.
    for (const Case& c : cases) {
        const SceneEdgeHit hit = HitSceneEdge(scenes, c.x, 4.0f, toX);
        EXPECT_EQ(hit.scene, c.scene) << c.x;
        if (c.scene >= 0) { EXPECT_EQ(hit.edge, c.edge) << c.x; }
    }
    // An out edge strictly nearer than an in edge wins.
    const std::vector<SceneMarker> apart = {NamedScene("A", 0.0f, 10.0f), NamedScene("B", 10.3f, 20.0f)};
    // A's out edge at x 100 is 0.5 px away and B's in edge at x 103 is 2.5 px away.
    EXPECT_EQ(HitSceneEdge(apart, 100.5f, 4.0f, toX).scene, 0);
    EXPECT_EQ(HitSceneEdge(apart, 100.5f, 4.0f, toX).edge, 1);
}
}  // namespace
