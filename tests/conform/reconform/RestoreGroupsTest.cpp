/*
 * Checks how the identified clips of a returned session become a plan: restore groups that bring a
 * print's events back with their moves, trims and slips, clip items for what is left over, and the
 * reports, counts and warnings beside them. The fixture's Build runs the steps in order:
 * provenance is indexed, link groups are formed, lead clips are classified, the test's placements
 * are put in, and the plan is built from all of it. Provenance is looked up by clip name and
 * placements by the clip's index in the session. The last tests call the layer clustering and the
 * event-set hash directly, without a session.
 */
#include "conform/reconform/RestoreGroups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "conform/reconform/ReconformPlanBuild.h"
#include "core/FixedText.h"
#include "tests/conform/reconform/ReconformFixtures.h"
#include "tests/library/TempDir.h"

namespace {

using namespace reconformfixture;

// The reference the clip names carry. Delivered clips are keyed by the name with it but without
// ".wav", while the returned clips and the known map use the full name.
constexpr const char* kRef = "~QX000G40R4";

// A print of a session export: its events and layers, and which layers each
// delivered clip carries.
ClipProvenance SessionPrint(std::vector<SyncEvent> events, std::vector<ResultBlock> layers,
                            std::map<std::string, std::vector<int32_t>> delivered) {
    // Identified and from a session export: together these make its clips form a restore group.
    // Tests that clear fromAafExport get clip items instead.
    ClipProvenance p;
    p.kind = ProvenanceIdentified;
    p.fromAafExport = true;
    p.printId = "print-1";
    p.events = std::move(events);
    p.layers = std::move(layers);
    p.deliveredClips = std::move(delivered);
    return p;
}

// An exact placement is sample-accurate with score 1; other kinds are so only when asked, and
// start with score 0. The move is given in seconds and rounded to whole samples at the default
// rate, so -0.2 s becomes -9600 at 48000.
ClipPlacement Placed(int32_t kind, double moveSec, bool sampleAccurate = false) {
    ClipPlacement p;
    p.kind = kind;
    p.sampleAccurate = sampleAccurate || kind == PlacementExact;
    p.score = kind == PlacementExact ? 1.0 : 0.0;
    p.moveSamples = std::llround(moveSec * p.rate);
    return p;
}

// Start and length are in samples at 48000: a start of 96000 lies 2 s in, and the default length
// is one second.
AafImportClip At(AafImportClip clip, int64_t start, int64_t length = 48000) {
    clip.timelineStart = start;
    clip.length = length;
    clip.editRate = 48000.0;
    return clip;
}

// A test fills session and known, calls Build and reads plan. Build can be called again with other
// placements, since it starts from a fresh plan and build and leaves the session and the known
// provenance alone.
class RestoreGroupsTest : public ::testing::Test {
protected:
    // Identifies the session's clips from known (by clip name), forms the
    // link groups and classes, and builds the items.
    const ReconformPlan& Build(std::map<int32_t, ClipPlacement> placements = {},
                               std::map<int32_t, PieceMeasure> measures = {}) {
        plan = ReconformPlan{};
        plan.sessionStart = session.startSeconds;
        build = ReconformBuild{};
        build.session = &session;
        // The build holds pointers to the session and to the plan's warnings. All three are
        // members of the fixture, so the pointers stay good for as long as a test reads the
        // results.
        build.deliveries.returned = &session;
        build.deliveries.warnings = &plan.warnings;
        IndexClipProvenance(build, [this](const std::string&, const std::string& name) {
            const auto found = known.find(name);
            // A name the test did not enter gets an empty provenance, and its clip then counts as
            // unidentified.
            return std::make_shared<const ClipProvenance>(found != known.end() ? found->second : ClipProvenance{});
        });
        FormLinkGroups(build);
        ClassifyLeadClips(build);
        // Supplied by the test and not measured from audio, each keyed by the clip's index in
        // session.clips. A restored clip without an entry counts as measured from its edges with
        // move 0.
        build.placements = std::move(placements);
        build.pieceMeasures = std::move(measures);
        BuildRestoreGroupsAndClipItems(build, plan);
        return plan;
    }
    AafImportSession session;
    std::map<std::string, ClipProvenance> known;
    ReconformBuild build;
    ReconformPlan plan;
};

// Keeps the entries' order, so a comparison checks that too. The moves are compared as exact
// floats, which suits the whole seconds used here.
std::vector<std::pair<int32_t, float>> EntryMoves(const ReconformItem& item) {
    std::vector<std::pair<int32_t, float>> moves;
    for (const RestoreEntry& e : item.restoreEntries) moves.emplace_back(e.eventIndex, e.moveSec);
    return moves;
}

TEST_F(RestoreGroupsTest, AClipMatchedExactlyAndMovedRestoresEveryEventWithAllItsLayers) {
    const std::string name = std::string("Door ") + kRef + ".wav";
    known[name] = SessionPrint({EventAt(2.0f), EventAt(5.0f)},
                               {LayerAt(0, "/sfx/door.wav", 2.0f), LayerAt(0, "/sfx/creak.wav", 2.1f),
                                LayerAt(1, "/sfx/latch.wav", 5.0f)},
                               {{std::string("Door ") + kRef, {0, 1, 2}}});
    // One returned clip carries all three layers of both events, so a single placement has to
    // yield two entries.
    session.clips = {At(ReturnedClip("FX 1", name, "/m/door.wav"), 96000)};
    Build({{0, Placed(PlacementExact, 1.0)}});

    ASSERT_EQ(plan.items.size(), 1u);
    const ReconformItem& group = plan.items[0];
    EXPECT_TRUE(group.isRestoreGroup);
    EXPECT_EQ(group.clip.clipName, name);
    EXPECT_EQ(group.provenance.printId, "print-1");
    EXPECT_EQ(group.extraClips, 0) << "one mono clip";
    EXPECT_EQ(EntryMoves(group), (std::vector<std::pair<int32_t, float>>{{0, 1.0f}, {1, 1.0f}}));
    for (const RestoreEntry& e : group.restoreEntries) {
        EXPECT_TRUE(e.layerSources.empty()) << "all of the event's layers";
        EXPECT_EQ(e.trackName, "FX 1");
    }
    // The clip lies 2 s in, yet the group's own start stays 0 and its fade stays -1: where a
    // group's events go is told by the moves of its entries.
    EXPECT_EQ(group.startSec, 0.0);
    EXPECT_EQ(group.fadeInSec, -1.0f);
    EXPECT_EQ(plan.clipReport, std::vector<std::string>{std::string("Door ") + kRef +
                                                        " on \"FX 1\": audio matched exactly, moved +1.00000 s, "
                                                        "carries 3 layer(s)"});
    // Counted per clip, while restoreEntryCount below counts entries: one clip, two events, two
    // entries.
    EXPECT_EQ(plan.exactMoves, 1);
    EXPECT_EQ(plan.correlatedMoves + plan.edgeMoves + plan.approximateLists, 0);
    EXPECT_EQ(plan.identifiedCount, 1);
    EXPECT_EQ(plan.restoreEntryCount, 2);
    EXPECT_TRUE(plan.notRestored.empty());
    EXPECT_TRUE(plan.warnings.empty());
    // Marks the clip as used up, which keeps it from becoming a clip item as well.
    EXPECT_TRUE(build.consumed[0]);
}

TEST_F(RestoreGroupsTest, EachKindOfPlacementIsReportedAndCounted) {
    const std::string cut = std::string("Door ") + kRef;
    // All four names lead to the one delivered clip: the channel suffix after ".wav" and the "_b"
    // and "_c" endings are looked past when its layers are looked up, but stay in the report.
    known[cut + ".wav.L"] = SessionPrint({EventAt(2.0f)}, {LayerAt(0, "/sfx/door.wav", 2.0f)}, {{cut, {0}}});
    known[cut + ".wav.R"] = known[cut + ".wav.L"];
    known[cut + "_b.wav"] = known[cut + ".wav.L"];
    known[cut + "_c.wav"] = known[cut + ".wav.L"];
    session.clips = {At(ReturnedClip("FX", cut + ".wav.L", "/m/l.wav"), 0),
                     At(ReturnedClip("FX", cut + ".wav.R", "/m/r.wav"), 0),
                     At(ReturnedClip("FX", cut + "_b.wav", "/m/b.wav"), 0),
                     At(ReturnedClip("FX", cut + "_c.wav", "/m/c.wav"), 0)};
    ClipPlacement correlated = Placed(PlacementCorrelated, -0.5, true);
    // Printed with two decimals, so 0.934 reads as 0.93.
    correlated.score = 0.934;
    ClipPlacement reversed = Placed(PlacementReversed, 0.25, true);
    reversed.score = 0.81;
    ClipPlacement edges = Placed(PlacementFromEdges, 0.0);
    edges.note = "the delivered file is gone";
    // The fourth clip is left without a placement on purpose.
    Build({{0, correlated}, {1, reversed}, {2, edges}});
    EXPECT_EQ(plan.clipReport,
              (std::vector<std::string>{
                  cut + ".L on \"FX\": processed audio located by correlation (0.93), moved -0.50000 s, carries 1 layer(s)",
                  cut + ".R on \"FX\": reversed audio located by correlation (0.81), moved +0.25000 s, carries 1 layer(s)",
                  cut + "_b on \"FX\": measured from its edges, moved +0.00000 s, carries 1 layer(s) - the delivered "
                        "file is gone",
                  cut + "_c on \"FX\": measured from its edges, moved +0.00000 s, carries 1 layer(s)"}))
        << "a clip without a placement counts from its edges with move 0";
    // Reversed audio is counted with the correlated: one of each makes two.
    EXPECT_EQ(plan.correlatedMoves, 2);
    EXPECT_EQ(plan.edgeMoves, 2);
    EXPECT_EQ(plan.exactMoves, 0);
    // Four clips of one print in one group: the first stands for it and the other three are extra.
    EXPECT_EQ(plan.items[0].extraClips, 3);
}

TEST_F(RestoreGroupsTest, ClipsOfOnePrintMovedDifferentlyGiveAnEntryEach) {
    // One event whose two layers were delivered as separate clips, so the editor could move them
    // apart.
    const ClipProvenance print = SessionPrint(
        {EventAt(2.0f)}, {LayerAt(0, "/sfx/door.wav", 2.0f), LayerAt(0, "/sfx/creak.wav", 2.0f)},
        {{std::string("Door_a ") + kRef, {0}}, {std::string("Door_b ") + kRef, {1}}});
    known[std::string("Door_a ") + kRef + ".wav"] = print;
    known[std::string("Door_b ") + kRef + ".wav"] = print;
    session.clips = {At(ReturnedClip("FX 1", std::string("Door_a ") + kRef + ".wav", "/m/a.wav"), 0),
                     At(ReturnedClip("FX 2", std::string("Door_b ") + kRef + ".wav", "/m/b.wav"), 0)};
    Build({{0, Placed(PlacementExact, 1.0)}, {1, Placed(PlacementExact, 3.0)}});
    ASSERT_EQ(plan.items.size(), 1u) << "one group per print";
    const ReconformItem& group = plan.items[0];
    ASSERT_EQ(group.restoreEntries.size(), 2u);
    EXPECT_FLOAT_EQ(group.restoreEntries[0].moveSec, 1.0f);
    // The source is listed because this entry brings back only one of the event's two layers; an
    // empty list would mean all of them.
    EXPECT_EQ(group.restoreEntries[0].layerSources, std::vector<std::string>{"/sfx/door.wav"});
    EXPECT_EQ(group.restoreEntries[0].trackName, "FX 1");
    EXPECT_FLOAT_EQ(group.restoreEntries[1].moveSec, 3.0f);
    EXPECT_EQ(group.restoreEntries[1].layerSources, std::vector<std::string>{"/sfx/creak.wav"});
    EXPECT_EQ(group.restoreEntries[1].trackName, "FX 2");
    EXPECT_EQ(group.extraClips, 1);
    EXPECT_EQ(plan.restoreEntryCount, 2);
    EXPECT_EQ(plan.identifiedCount, 1);
}

TEST_F(RestoreGroupsTest, EventsNothingCarriesAreListedAndClipsCarryingNothingWarn) {
    const std::string cut = std::string("Door ") + kRef;
    SyncEvent slam = EventAt(12.5f);
    // The spaces at the end are trimmed in the listing, and keywords of spaces only, as for the
    // next event, are replaced by the word "event".
    SetFixedText(slam.keywords, "door slam  ");
    SyncEvent blank = EventAt(3.25f);
    SetFixedText(blank.keywords, "   ");
    // The second delivered clip is known but carries no layers. That is what draws the warning,
    // while the two events without layers go to the list of those not restored.
    known[cut + ".wav"] = SessionPrint({EventAt(1.0f), slam, blank}, {LayerAt(0, "/sfx/door.wav", 1.0f)},
                                       {{cut, {0}}, {std::string("Empty ") + kRef, {}}});
    known[std::string("Empty ") + kRef + ".wav"] = known[cut + ".wav"];
    // Set on the second clip's copy alone, so the count below shows which clip's provenance the
    // group takes.
    known[std::string("Empty ") + kRef + ".wav"].linkedByName = true;
    session.clips = {At(ReturnedClip("FX", cut + ".wav", "/m/a.wav"), 0),
                     At(ReturnedClip("FX", std::string("Empty ") + kRef + ".wav", "/m/b.wav"), 0)};
    Build({{0, Placed(PlacementExact, 1.0)}});
    EXPECT_EQ(plan.notRestored, (std::vector<std::string>{"door slam @ 12.500 s", "event @ 3.250 s"}));
    EXPECT_EQ(plan.warnings,
              std::vector<std::string>{std::string("no layers identified for returned clip \"Empty ") + kRef + "\""});
    EXPECT_EQ(plan.linkedByNameCount, 0) << "the group's provenance is its first clip's";
    EXPECT_EQ(plan.items.size(), 1u);
}

TEST_F(RestoreGroupsTest, APlacementWithoutARateCountsAt48kAndAStartAtZeroIsKnown) {
    const std::string name = std::string("Something ") + kRef + ".wav";
    // No delivered clips are recorded and the name matches neither source file, so the delivered
    // start is what is left to tell which layer the clip carries.
    known[name] = SessionPrint({EventAt(0.0f), EventAt(7.0f)},
                               {LayerAt(0, "/sfx/at0.wav", 0.0f), LayerAt(1, "/sfx/at7.wav", 7.0f)}, {});
    session.clips = {At(ReturnedClip("FX", name, "/m/s.wav"), 0)};
    ClipPlacement placed = Placed(PlacementFromEdges, 0.0);
    // With a rate of 0 the samples are counted at 48000, so 96000 of them are a move of 2 s.
    placed.rate = 0;
    placed.moveSamples = 96000;
    // Zero has to count as a known start: it picks the layer at 0.0 s, and the event at 7 s stays
    // unrestored.
    placed.deliveredStart = 0;  // delivered at the session's start
    Build({{0, placed}});
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(EntryMoves(plan.items[0]), (std::vector<std::pair<int32_t, float>>{{0, 2.0f}}));
    EXPECT_EQ(plan.notRestored, std::vector<std::string>{"event @ 7.000 s"});
}

TEST_F(RestoreGroupsTest, ExtraClipsCountTheLinkedChannelsOfAllClipsOfThePrint) {
    const std::string cut = std::string("Amb ") + kRef;
    known[cut + ".wav"] = SessionPrint({EventAt(1.0f)}, {LayerAt(0, "/sfx/amb.wav", 1.0f)}, {{cut, {0}}});
    // Two link groups of three channels each, starting at 96000 and 192000. Their lead clips are
    // the ones at indexes 0 and 3, which is why the placements use those keys.
    for (int64_t group : {1, 2})
        for (int32_t ch = 0; ch < 3; ++ch)
            session.clips.push_back(At(ReturnedClip("Amb", cut + ".wav", "/m/amb.wav", ch, group), group * 96000));
    Build({{0, Placed(PlacementFromEdges, 1.0)}, {3, Placed(PlacementFromEdges, 1.0)}});
    ASSERT_EQ(plan.items.size(), 1u) << "every channel is consumed by the group";
    // Six clips less the one that stands for the group.
    EXPECT_EQ(plan.items[0].extraClips, 5);
    EXPECT_EQ(plan.edgeMoves, 2) << "one report per lead clip";
}

TEST_F(RestoreGroupsTest, ReverbStemsAreCountedAndDropped) {
    known["Door ~QX000G40R4.wav"] =
        SessionPrint({EventAt(1.0f)}, {LayerAt(0, "/sfx/d.wav", 1.0f)}, {{"Door ~QX000G40R4", {0}}});
    session.clips = {At(ReturnedClip("FX", "Door ~QX000G40R4.wav", "/m/d.wav"), 0),
                     At(ReturnedClip("Verb", "Reverb.L.wav", "/m/verb.wav", 0, 4), 0),
                     At(ReturnedClip("Verb", "Reverb.R.wav", "/m/verb.wav", 1, 4), 0)};
    Build({{0, Placed(PlacementExact, 1.0)}});
    // The two channels share link group 4 and count as one stem. Neither becomes an item, though
    // nothing is known of their provenance.
    EXPECT_EQ(plan.reverbStemsSkipped, 1);
    EXPECT_EQ(plan.items.size(), 1u);
}

TEST_F(RestoreGroupsTest, LeftoverClipsBecomeClipItems) {
    // Clip items are placed relative to this: a clip at 12 * 48000 samples starts at 12 - 10 = 2
    // s.
    session.startSeconds = 10.0;
    ClipProvenance recipe;
    recipe.kind = ProvenanceRecipeOnly;
    recipe.events = {EventAt(1.0f)};
    ClipProvenance byName = SessionPrint({EventAt(1.0f)}, {}, {});
    // Identified, but not from a session export, so its clip is placed as an item and not restored
    // through a group.
    byName.fromAafExport = false;
    byName.linkedByName = true;
    known["Hit"] = recipe;
    known["Named"] = byName;
    AafImportClip hit = At(ReturnedClip("FX 1", "Hit", "/m/hit.wav"), 12 * 48000, 24000);
    hit.sourceOffset = 4800;
    // One second before the session's start and without any length; both its start and its length
    // come out as 0.
    AafImportClip early = At(ReturnedClip("FX 1", "Hit", "/m/hit.wav"), 9 * 48000, 0);
    AafImportClip fade = At(ReturnedClip("FX 2", "Fade 2", "/m/fade.wav"), 11 * 48000);
    fade.editRate = 0.0;  // read as 48000
    session.clips = {hit,
                     At(ReturnedClip("FX 1", "Hit", "/m/hit.wav"), 12 * 48000),  // a second copy there
                     early,
                     At(ReturnedClip("", "", ""), 11 * 48000),
                     fade,
                     At(ReturnedClip("FX 3", "Named", ""), 10 * 48000),
                     At(ReturnedClip("FX 4", "Loop", "/m/loop.wav", 0, 0), 10 * 48000),  // group 0 is a group
                     At(ReturnedClip("FX 4", "Loop", "/m/loop.wav", 1, 0), 10 * 48000)};
    Build();
    // Eight clips give six items: the second copy of the hit and the second channel of the loop
    // are counted as extra clips of the items they belong to.
    ASSERT_EQ(plan.items.size(), 6u);
    const ReconformItem& first = plan.items[0];
    EXPECT_FALSE(first.isRestoreGroup);
    // The copy has another length and source offset than the hit and is folded all the same: what
    // is known of it and where it starts decide.
    EXPECT_EQ(first.extraClips, 1) << "the second copy at the same position";
    EXPECT_DOUBLE_EQ(first.startSec, 2.0);
    EXPECT_DOUBLE_EQ(first.startSecClamped, 2.0);
    // 4800 samples at 48000 are 0.1 s, and the length of 24000 is 0.5 s.
    EXPECT_DOUBLE_EQ(first.sourceOffsetSec, 0.1);
    EXPECT_DOUBLE_EQ(first.lengthSec, 0.5);
    EXPECT_EQ(first.provenance.kind, ProvenanceRecipeOnly);
    EXPECT_EQ(plan.items[1].startSec, 0.0) << "never before the session start";
    EXPECT_EQ(plan.items[1].startSecClamped, 0.0);
    EXPECT_EQ(plan.items[1].lengthSec, 0.0) << "shorter than one sample";
    EXPECT_EQ(plan.items[2].provenance.kind, ProvenanceUnresolved);
    EXPECT_EQ(plan.items[3].provenance.kind, ProvenanceUnidentified) << "a host piece left over";
    EXPECT_DOUBLE_EQ(plan.items[3].startSec, 1.0);
    EXPECT_EQ(plan.items[4].clip.clipName, "Named");
    EXPECT_EQ(plan.items[5].clip.channel, 0);
    EXPECT_EQ(plan.items[5].extraClips, 1) << "the link group's second channel";

    // The hit and the early clip; the folded copy is not counted again.
    EXPECT_EQ(plan.recipeOnlyCount, 2);
    EXPECT_EQ(plan.unresolvedCount, 1);
    // The fade and the loop. The fade is also the one counted as a host piece kept.
    EXPECT_EQ(plan.unidentifiedCount, 2);
    EXPECT_EQ(plan.hostPiecesKept, 1);
    EXPECT_EQ(plan.identifiedCount, 1);
    EXPECT_EQ(plan.linkedByNameCount, 1);
}

TEST_F(RestoreGroupsTest, DuplicatesAreKeyedByPrintOrEventSetAndPosition) {
    ClipProvenance printA = SessionPrint({EventAt(1.0f)}, {}, {});
    printA.fromAafExport = false;
    ClipProvenance printB = printA;
    // The same events under another print id: clips of the two prints must stay apart even at the
    // same position.
    printB.printId = "print-2";
    ClipProvenance recipe;
    recipe.kind = ProvenanceRecipeOnly;
    recipe.events = {EventAt(1.0f)};
    ClipProvenance otherRecipe = recipe;
    // Recipes are told apart by their events, so one changed intensity value is enough to make
    // this another recipe.
    otherRecipe.events[0].intensity[100] = 0.5f;
    known = {{"A1", printA}, {"A2", printA}, {"B", printB}, {"R1", recipe}, {"R2", recipe}, {"R3", otherRecipe}};
    // At position 100, A2 folds into A1 and R2 into R1, while B and R3 stay on their own. The A1
    // at 101 is a single sample away and already an item of its own, so nine clips give seven
    // items.
    session.clips = {At(ReturnedClip("T", "A1", "/m/a1.wav"), 100), At(ReturnedClip("T", "A2", "/m/a2.wav"), 100),
                     At(ReturnedClip("T", "B", "/m/b.wav"), 100),   At(ReturnedClip("T", "A1", "/m/a1.wav"), 101),
                     At(ReturnedClip("T", "R1", "/m/r1.wav"), 100), At(ReturnedClip("T", "R2", "/m/r2.wav"), 100),
                     At(ReturnedClip("T", "R3", "/m/r3.wav"), 100), At(ReturnedClip("T", "X", "/m/x.wav"), 100),
                     At(ReturnedClip("T", "X", "/m/x.wav"), 100)};
    Build();
    std::vector<std::pair<std::string, int32_t>> items;
    for (const ReconformItem& item : plan.items) items.emplace_back(item.clip.clipName, item.extraClips);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, int32_t>>{
                         {"A1", 1}, {"B", 0}, {"A1", 0}, {"R1", 1}, {"R3", 0}, {"X", 0}, {"X", 0}}))
        << "one print at one position is one item; files with nothing identified are never folded";
}

TEST_F(RestoreGroupsTest, AFoldedLinkGroupFollowsTheItemItWasFoldedInto) {
    ClipProvenance print = SessionPrint({EventAt(1.0f)}, {}, {});
    print.fromAafExport = false;
    known = {{"A", print}};
    session.clips = {At(ReturnedClip("T", "A", "/m/a.wav"), 100),
                     At(ReturnedClip("T", "A", "/m/a.wav", 0, 3), 100),  // a duplicate leading a link group
                     At(ReturnedClip("T", "A", "/m/a.wav", 1, 3), 100)};
    Build();
    ASSERT_EQ(plan.items.size(), 1u);
    // One for the duplicate that leads the link group and one for its second channel, both counted
    // on the first clip's item.
    EXPECT_EQ(plan.items[0].extraClips, 2);
}

TEST_F(RestoreGroupsTest, MeasuredHostPiecesWidenTheirClip) {
    session.startSeconds = 1.0;
    session.clips = {At(ReturnedClip("FX", "Door", "/m/door.wav"), 5 * 48000)};
    PieceMeasure m;
    // Lies before the session's start, so the item begins at 0. The clip's own place would have
    // been 5 - 1 = 4 s, so the measure replaces it.
    m.startSec = -0.25;
    m.sourceOffsetSec = 0.5;
    // Also takes the place of the clip's own length of one second.
    m.lengthSec = 3.0;
    m.fadeInSec = 0.1f;
    m.fadeOutSec = 0.2f;
    m.attachedPieces = 2;
    Build({}, {{0, m}});
    ASSERT_EQ(plan.items.size(), 1u);
    const ReconformItem& item = plan.items[0];
    EXPECT_EQ(item.startSec, 0.0);
    EXPECT_DOUBLE_EQ(item.sourceOffsetSec, 0.5);
    EXPECT_DOUBLE_EQ(item.lengthSec, 3.0);
    EXPECT_FLOAT_EQ(item.fadeInSec, 0.1f);
    EXPECT_FLOAT_EQ(item.fadeOutSec, 0.2f);
    EXPECT_EQ(item.attachedPieces, 2);
    EXPECT_EQ(plan.unidentifiedCount, 1);
}

TEST_F(RestoreGroupsTest, CarriedLayersAreReadByNameStartOrTheDeliveredFilesManifest) {
    libtest::TempDir dir;
    // A combined clip's delivered file, found through the print's original delivery.
    const std::vector<ResultBlock> layers = {LayerAt(0, "Glass01.wav", 4.0f), LayerAt(1, "Thud.wav", 7.0f),
                                             LayerAt(2, "Glass02.wav", 9.0f)};
    wavfixture::WavSpec spec;
    // Holds only the second and third layer with their events, so the clip's count of two layers
    // can come from this manifest and not from the print, which has three.
    spec.ixml = EmbedManifestInIxml("", {EventAt(7.0f), EventAt(9.0f)}, {layers[1], layers[2]}, 0.0f, "", {});
    const std::string combinedWav = dir.File("Crash +2 ~QX000G40R4.wav");
    ASSERT_TRUE(wavfixture::WriteWav(combinedWav, spec));
    const std::string original = dir.File("Reel 1 FX.aaf");
    libtest::WriteFile(original, "AAF");
    std::vector<std::string> asked;
    // Records each path it is asked for, which shows that the original delivery is loaded once and
    // only for the clip that needs it.
    const ReconformDeliveryLoader loader = [&](const std::string& path, AafImportSession& delivered) {
        asked.push_back(path);
        delivered.clips = {ReturnedClip("FX", "Crash +2 ~QX000G40R4.wav", combinedWav)};
        return true;
    };
    // No delivered clips are recorded here, so each clip's layers have to be found in another way.
    ClipProvenance print = SessionPrint({EventAt(4.0f), EventAt(7.0f), EventAt(9.0f)}, layers, {});
    print.outputPath = original;
    // The first name contains a layer's file name, the second is found by its start, the third by
    // nothing, and the last through its delivered file.
    for (const char* name : {"Crash_Glass01 ~QX000G40R4.wav", "Something ~QX000G40R4.wav", "Other ~QX000G40R4.wav",
                             "Crash +2 ~QX000G40R4.wav"})
        known[name] = print;
    session.sourcePath = dir.File("returned.txt");
    session.clips = {At(ReturnedClip("FX", "Crash_Glass01 ~QX000G40R4.wav"), 0),
                     At(ReturnedClip("FX", "Something ~QX000G40R4.wav"), 0),
                     At(ReturnedClip("FX", "Other ~QX000G40R4.wav"), 0),
                     At(ReturnedClip("FX", "Crash +2 ~QX000G40R4.wav"), 0)};
    ClipPlacement byStart = Placed(PlacementFromEdges, 1.0);
    // 7 s at 48000, the time of the second layer.
    byStart.deliveredStart = 7 * 48000;  // Thud's start
    // The steps are written out because Build begins with a fresh build, which would drop the
    // loader. The order is the same as there.
    build.session = &session;
    build.deliveries.returned = &session;
    build.deliveries.warnings = &plan.warnings;
    build.deliveries.loader = loader;
    IndexClipProvenance(build, [this](const std::string&, const std::string& name) {
        // Throws for a name that was not entered, so each clip of this session needs its
        // provenance in known.
        return std::make_shared<const ClipProvenance>(known.at(name));
    });
    FormLinkGroups(build);
    ClassifyLeadClips(build);
    // Clip 2 gets no placement: it has no delivered start to find a layer by, and its layer list
    // ends up empty.
    build.placements = {{0, Placed(PlacementFromEdges, 1.0)}, {1, byStart}, {3, Placed(PlacementFromEdges, 1.0)}};
    BuildRestoreGroupsAndClipItems(build, plan);

    EXPECT_EQ(asked, std::vector<std::string>{original}) << "the combined clip's file, through the delivery";
    ASSERT_EQ(plan.items.size(), 1u);
    std::vector<std::pair<int32_t, std::vector<std::string>>> entries;
    for (const RestoreEntry& e : plan.items[0].restoreEntries) entries.emplace_back(e.eventIndex, e.layerSources);
    // Each event has a single layer, so an entry that has it lists no sources. The second event is
    // carried by two clips, but both moved by 1 s, so they share one entry.
    EXPECT_EQ(entries, (std::vector<std::pair<int32_t, std::vector<std::string>>>{
                           {0, {}}, {1, {}}, {2, {}}}));
    ASSERT_EQ(plan.clipReport.size(), 4u);
    const char* carries[] = {"carries 1 layer(s)", "carries 1 layer(s)", "carries 0 layer(s) (list approximate)",
                             "carries 2 layer(s)"};
    // The reports follow the order of the clips in the session.
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(plan.clipReport[i].ends_with(carries[i])) << plan.clipReport[i];
    EXPECT_EQ(plan.approximateLists, 1) << "only the clip nothing named";
    EXPECT_EQ(plan.warnings,
              std::vector<std::string>{"no layers identified for returned clip \"Other ~QX000G40R4\""});
}

TEST_F(RestoreGroupsTest, EventsThatCameBackWhereTheyWereDeliveredAreNotRestoredAgain) {
    const std::string door = std::string("Door ") + kRef;
    const std::string rain = std::string("Rain ") + kRef;
    // Each event has its own delivered clip, so one can stay in place while the other moves.
    known[door + ".wav"] = SessionPrint({EventAt(1.0f), EventAt(5.0f)},
                                        {LayerAt(0, "/sfx/door.wav", 1.0f), LayerAt(1, "/sfx/rain.wav", 5.0f)},
                                        {{door, {0}}, {rain, {1}}});
    known[rain + ".wav"] = known[door + ".wav"];
    session.clips = {At(ReturnedClip("FX", door + ".wav", "/m/door.wav"), 0),
                     At(ReturnedClip("FX", rain + ".wav", "/m/rain.wav"), 0)};
    // Within half a sample of where it was delivered, the door has not moved; the rain has.
    ClipPlacement still = Placed(PlacementExact, 0.0);
    Build({{0, still}, {1, Placed(PlacementExact, 2.0)}});
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(EntryMoves(plan.items[0]), (std::vector<std::pair<int32_t, float>>{{1, 2.0f}}));
    EXPECT_EQ(plan.unmovedEvents, 1);
    // An event that stayed in place is counted as unmoved, not listed as lost.
    EXPECT_TRUE(plan.notRestored.empty());

    // Nothing moved: an empty plan.
    Build({{0, still}, {1, still}});
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(plan.unmovedEvents, 2);
    // The print is still counted as identified, although its group had nothing to restore and was
    // left out.
    EXPECT_EQ(plan.identifiedCount, 1);

    // Moved by more than its tolerance, it is restored.
    ClipPlacement slight = Placed(PlacementExact, 0.0);
    // One sample at 48000, about 0.00002 s, is already more than the half sample allowed for an
    // exact match.
    slight.moveSamples = 1;
    Build({{0, slight}, {1, still}});
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].restoreEntries.size(), 1u);
    EXPECT_EQ(plan.unmovedEvents, 1);
}

TEST_F(RestoreGroupsTest, ATrimIsReportedAndKeptWithItsLayerAndALayerLeftOutIsNamed) {
    // The door event has a door and a slam layer, each its own delivered clip;
    // the editor trimmed the door's tail by half a second and took the slam out.
    const std::string door = std::string("Door ") + kRef;
    const std::string slam = std::string("Slam ") + kRef;
    const std::string hit = std::string("Hit ") + kRef;
    SyncEvent doorEvent = EventAt(2.0f);
    SetFixedText(doorEvent.keywords, "door");
    known[door + ".wav"] = SessionPrint(
        {doorEvent, EventAt(5.0f)},
        {LayerAt(0, "/sfx/door.wav", 2.0f), LayerAt(0, "/sfx/slam.wav", 2.0f), LayerAt(1, "/sfx/hit.wav", 5.0f)},
        {{door, {0}}, {slam, {1}}, {hit, {2}}});
    // Both returned clips share the print. The slam's delivered clip has no returned clip at all,
    // which is how its deletion shows.
    known[hit + ".wav"] = known[door + ".wav"];
    session.clips = {At(ReturnedClip("FX", door + ".wav", "/m/door.wav"), 0),
                     At(ReturnedClip("FX", hit + ".wav", "/m/hit.wav"), 0)};
    ClipPlacement trimmed = Placed(PlacementExact, 0.0);
    trimmed.trimKnown = true;
    // 24000 samples at 48000 are the half second expected in the entry.
    trimmed.tailTrimSamples = 24000;
    ClipPlacement headTrimmed = Placed(PlacementExact, 0.0);
    headTrimmed.trimKnown = true;
    // A negative trim is a lengthening: -4800 samples come out as -0.1 s in the entry and as
    // "lengthened 0.10000 s" in the report.
    headTrimmed.headTrimSamples = -4800;  // lengthened into its handle
    Build({{0, trimmed}, {1, headTrimmed}});

    ASSERT_EQ(plan.items.size(), 1u);
    const ReconformItem& group = plan.items[0];
    ASSERT_EQ(group.restoreEntries.size(), 2u) << "trimmed, though not moved";
    const RestoreEntry& doorEntry = group.restoreEntries[0];
    EXPECT_EQ(doorEntry.layerSources, std::vector<std::string>{"/sfx/door.wav"}) << "the slam did not come back";
    ASSERT_EQ(doorEntry.layers.size(), 1u);
    EXPECT_EQ(doorEntry.layers[0].layerIndex, 0);
    EXPECT_TRUE(doorEntry.layers[0].trimKnown);
    EXPECT_FLOAT_EQ(doorEntry.layers[0].headTrimSec, 0.0f);
    EXPECT_FLOAT_EQ(doorEntry.layers[0].tailTrimSec, 0.5f);
    ASSERT_EQ(group.restoreEntries[1].layers.size(), 1u);
    EXPECT_FLOAT_EQ(group.restoreEntries[1].layers[0].headTrimSec, -0.1f);
    // A trim is enough to restore an event, so neither of the two counts as unmoved although both
    // moves are 0.
    EXPECT_EQ(plan.unmovedEvents, 0);
    // A layer is named by its file name without the folder, then by the event's keywords and time.
    EXPECT_EQ(plan.layersNotReturned, std::vector<std::string>{"slam.wav of door @ 2.000 s"});
    ASSERT_EQ(plan.notCarried.size(), 1u);
    const ChangeNotCarried& deleted = plan.notCarried[0];
    EXPECT_EQ(deleted.text, "slam.wav of door @ 2.000 s: deleted in the return, left as it was");
    EXPECT_TRUE(deleted.deletedLayer && deleted.hasEvent);
    EXPECT_STREQ(deleted.event.keywords, "door") << "the print event, to find the project's by";
    // The print has three layers, but the hit belongs to the other event.
    EXPECT_EQ(deleted.layers.size(), 2u);
    EXPECT_TRUE(plan.notRestored.empty()) << "the door event came back";
    EXPECT_EQ(plan.clipReport,
              (std::vector<std::string>{
                  door + " on \"FX\": audio matched exactly, moved +0.00000 s, trimmed 0.50000 s at its tail, carries 1 "
                         "layer(s)",
                  hit + " on \"FX\": audio matched exactly, moved +0.00000 s, lengthened 0.10000 s at its head, carries 1 "
                        "layer(s)"}));
}

TEST_F(RestoreGroupsTest, ASlipKeepsTheLayersPlaceAndPlaysItFurtherIntoItsFile) {
    const std::string door = std::string("Door ") + kRef;
    known[door + ".wav"] = SessionPrint({EventAt(2.0f)}, {LayerAt(0, "/sfx/door.wav", 2.0f)}, {{door, {0}}});
    known[door + "_b.wav"] = known[door + ".wav"];
    session.clips = {At(ReturnedClip("FX", door + ".wav", "/m/door.wav"), 0)};
    // Frame 0 of the delivered file now sits 0.2 s earlier: the clip plays 0.2 s further in.
    ClipPlacement slipped = Placed(PlacementExact, -0.2);
    slipped.trimKnown = true;
    // 0.2 s. The move of the file's first frame and the slip are added to get the move of the
    // layer's place: -9600 + 9600 = 0.
    slipped.slipSamples = 9600;
    Build({{0, slipped}});
    ASSERT_EQ(plan.items.size(), 1u);
    ASSERT_EQ(plan.items[0].restoreEntries.size(), 1u);
    const RestoreEntry& entry = plan.items[0].restoreEntries[0];
    EXPECT_FLOAT_EQ(entry.moveSec, 0.0f) << "a slip is no move";
    ASSERT_EQ(entry.layers.size(), 1u);
    EXPECT_FLOAT_EQ(entry.layers[0].slipSec, 0.2f);
    EXPECT_FLOAT_EQ(entry.layers[0].headTrimSec, 0.0f);
    EXPECT_FLOAT_EQ(entry.layers[0].tailTrimSec, 0.0f);
    EXPECT_EQ(plan.unmovedEvents, 0);
    EXPECT_EQ(plan.clipReport, std::vector<std::string>{door + " on \"FX\": audio matched exactly, moved +0.00000 s, "
                                                              "slipped 0.20000 s into its file, carries 1 layer(s)"});

    // Slipped back and moved: its place moved by the move less the slip.
    ClipPlacement back = Placed(PlacementExact, 1.1);
    back.trimKnown = true;
    // With the move of 52800 samples this gives 52800 - 4800 = 48000, a move of exactly 1 s. The
    // report gives the slip without its sign and says "back" instead.
    back.slipSamples = -4800;
    Build({{0, back}});
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_FLOAT_EQ(plan.items[0].restoreEntries[0].moveSec, 1.0f);
    EXPECT_FLOAT_EQ(plan.items[0].restoreEntries[0].layers[0].slipSec, -0.1f);
    EXPECT_NE(plan.clipReport[0].find("moved +1.00000 s, slipped 0.10000 s back in its file"), std::string::npos)
        << plan.clipReport[0];

    // Two clips of one layer slipped apart say nothing of where it plays: it stays as it is.
    session.clips.push_back(At(ReturnedClip("FX", door + "_b.wav", "/m/b.wav"), 0));
    ClipPlacement other = slipped;
    // This clip's place has not moved either, -4800 + 4800 = 0, so the two clips disagree only
    // about the slip: 0.1 s against 0.2 s.
    other.slipSamples = 4800;
    other.moveSamples = -4800;
    Build({{0, slipped}, {1, other}});
    // With no slip agreed on and no move, nothing is left to restore, and the event counts as
    // unmoved.
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(plan.unmovedEvents, 1);
}

TEST_F(RestoreGroupsTest, ChangesEveryClipOfADeliveredClipSaysAreNamedWithTheirEvent) {
    const std::string door = std::string("Door ") + kRef;
    SyncEvent doorEvent = EventAt(2.0f);
    SetFixedText(doorEvent.keywords, "door");
    known[door + ".wav"] = SessionPrint({doorEvent}, {LayerAt(0, "/sfx/door.wav", 2.0f)}, {{door, {0}}});
    // Both names lead to the same delivered clip, so what the two returned clips say of their
    // shared layer can be compared.
    known[door + ".copy.wav"] = known[door + ".wav"];
    // The edit and a duplicate of it beside: both clips of the one delivered clip.
    session.clips = {At(ReturnedClip("FX", door + ".wav", "/m/door.wav"), 0),
                     At(ReturnedClip("FX copy", door + ".copy.wav", "/m/door.wav"), 0)};
    ClipPlacement gained = Placed(PlacementExact, 1.0);
    // 2 s at 48000, where the print has the layer.
    gained.deliveredStart = 96000;
    // The text goes into the message as it stands, after the layer and its event and before "not
    // carried".
    gained.changes = {"gain -6.0 dB in the return"};
    ClipPlacement plain = gained;
    // Equal to the other clip in all but the change, so only the missing change can suppress the
    // message.
    plain.changes.clear();
    Build({{0, gained}, {1, plain}});
    EXPECT_TRUE(plan.notCarried.empty()) << "the duplicate lacks it: no change of the editor's";

    Build({{0, gained}, {1, gained}});
    ASSERT_EQ(plan.notCarried.size(), 1u) << "said by both, named once";
    const ChangeNotCarried& change = plan.notCarried[0];
    EXPECT_EQ(change.text, "door.wav of door @ 2.000 s: gain -6.0 dB in the return, not carried");
    EXPECT_FALSE(change.deletedLayer);
    EXPECT_TRUE(change.hasEvent);
    EXPECT_FLOAT_EQ(change.event.time, 2.0f);
    EXPECT_FLOAT_EQ(change.moveSec, 1.0f) << "the return has the event 1 s later";
    // The change is tied to an event and not to a placed clip.
    EXPECT_EQ(change.clipItem, -1);
}

TEST_F(RestoreGroupsTest, APieceMovedApartFromTheOthersIsNamedAndItsLayerStaysWithThem) {
    const std::string bloom = std::string("Bloom ") + kRef;
    SyncEvent bloomEvent = EventAt(4.0f, 1.4f, ShapeBloom);
    SetFixedText(bloomEvent.keywords, "bloom");
    // One delivered clip carries both layers, and the two returned clips are pieces of it.
    known[bloom + ".wav"] = SessionPrint({bloomEvent}, {LayerAt(0, "/sfx/bloom.wav", 4.0f), LayerAt(0, "/sfx/air.wav", 4.0f)},
                                         {{bloom, {0, 1}}});
    known[bloom + "_p3.wav"] = known[bloom + ".wav"];
    session.clips = {At(ReturnedClip("FX", bloom + "_p3.wav", "/m/p3.wav"), 0),
                     At(ReturnedClip("FX", bloom + ".wav", "/m/p4.wav"), 48000)};
    ClipPlacement third = Placed(PlacementExact, 0.0);
    third.piece = 3;
    // A piece's own move is what it moved beyond piecesMovedSec. With that unset here, the whole
    // 0.23 s is its own.
    ClipPlacement fourth = Placed(PlacementExact, 0.23);
    fourth.piece = 4;
    fourth.deliveredStart = 48000;
    Build({{0, third}, {1, fourth}});
    EXPECT_TRUE(plan.items.empty()) << "the bloom stays where its other pieces are";
    // The move of one piece does not move the event: its layers stay with the piece that did not
    // move.
    EXPECT_EQ(plan.unmovedEvents, 1);
    ASSERT_EQ(plan.notCarried.size(), 1u);
    EXPECT_EQ(plan.notCarried[0].text, "piece 4 of 'bloom.wav' moved +0.23 s in the return, not carried");
    EXPECT_FLOAT_EQ(plan.notCarried[0].moveSec, 0.0f);

    // Moved with its pieces it is carried as they are.
    fourth.piecesMovedSec = 0.23;
    Build({{0, third}, {1, fourth}});
    EXPECT_TRUE(plan.notCarried.empty());
    // A piece placed by its edges says nothing of a move of its own.
    third.kind = PlacementFromEdges;
    // The edges say 0.2 s here, while the exactly matched fourth piece has not moved. A difference
    // measured this way is not reported.
    third.moveSamples = 9600;
    fourth.piecesMovedSec = 0.0;
    fourth.moveSamples = 0;
    Build({{0, third}, {1, fourth}});
    EXPECT_TRUE(plan.notCarried.empty());
}

TEST_F(RestoreGroupsTest, AReturnedPanReachesOnlyAPlacedClipAndTheRestIsSaid) {
    const std::string door = std::string("Door ") + kRef;
    known[door + ".wav"] = SessionPrint({EventAt(1.0f)}, {LayerAt(0, "/sfx/door.wav", 1.0f)}, {{door, {0}}});
    AafImportClip restored = At(ReturnedClip("FX", door + ".wav", "/m/door.wav"), 0);
    restored.panned = true;
    AafImportClip placed = At(ReturnedClip("FX 2", "Take 4.wav", "/m/take.wav"), 0);
    placed.panned = true;
    // Centre is still a returned pan: the panned flag tells that there is one, not the value.
    placed.pan = 0.0;
    session.clips = {restored, placed};
    Build({{0, Placed(PlacementExact, 1.0)}});
    ASSERT_EQ(plan.items.size(), 2u);
    EXPECT_TRUE(plan.items[1].clip.panned) << "the placed clip keeps its pan for the applier";
    // Both clips are panned, but only the one restored through its print is counted here.
    EXPECT_EQ(plan.warnings, std::vector<std::string>{
                                 "the returned pan of 1 clip(s) is ignored: their restored events keep the print's pan"});
}

// Leaves the trims and the slip of the pick at their defaults.
LayerPick Pick(int32_t layer, double move, double tolerance, const char* track = "FX") {
    return LayerPick{layer, move, false, tolerance, track};
}

TEST(ClusterLayerPicks, MovesWithinTheToleranceFormOneClusterAtTheUpperMedian) {
    // Layer 2 repeats the file of layer 0, layer 3 has no path and layer 4 belongs to the other
    // event. Layers 0 to 2 together therefore count as all of event 0, shown by an empty source
    // list.
    const std::vector<ResultBlock> layers = {LayerAt(0, "/sfx/a.wav", 0.0f), LayerAt(0, "/sfx/b.wav", 0.0f),
                                             LayerAt(0, "/sfx/a.wav", 0.5f), LayerAt(0, "", 0.0f),
                                             LayerAt(1, "/sfx/c.wav", 0.0f)};
    // Moves and sources run side by side, one of each for an expected entry. Moves of 1.0, 1.001
    // and 1.0015 give 1.001, and of two the later is taken. A pick at 1.003 begins a new entry
    // although it is within 0.002 of 1.0015, because it is 0.003 from the cluster's first pick at
    // 1.0.
    struct Case {
        const char* what;
        std::vector<LayerPick> picks;
        std::vector<float> moves;
        std::vector<std::vector<std::string>> sources;
    } cases[] = {
        {"all layers, one move", {Pick(0, 1.0, 0.002), Pick(1, 1.0, 0.002), Pick(2, 1.0, 0.002)}, {1.0f}, {{}}},
        {"within the tolerance: the upper median",
         {Pick(1, 1.0015, 0.002, "B"), Pick(0, 1.0, 0.002, "A"), Pick(2, 1.001, 0.002, "C")},
         {1.001f},
         {{}}},
        {"two picks: the later", {Pick(0, 1.0, 0.002), Pick(1, 1.0015, 0.002)}, {1.0015f}, {{"/sfx/a.wav", "/sfx/b.wav"}}},
        {"the larger tolerance of the pair counts",
         {Pick(0, 1.0, 0.002), Pick(1, 1.0035, 0.004)},
         {1.0035f},
         {{"/sfx/a.wav", "/sfx/b.wav"}}},
        {"measured from the cluster's first pick",
         {Pick(0, 1.0, 0.002), Pick(1, 1.0015, 0.002), Pick(2, 1.003, 0.002)},
         {1.0015f, 1.003f},
         {{"/sfx/a.wav", "/sfx/b.wav"}, {"/sfx/a.wav"}}},
        {"apart: an entry each", {Pick(1, 3.0, 0.002), Pick(0, 1.0, 0.002)}, {1.0f, 3.0f}, {{"/sfx/a.wav"}, {"/sfx/b.wav"}}},
        {"layers out of range or without a path are skipped, each path listed once",
         {Pick(3, 1.0, 0.002), Pick(9, 1.0, 0.002), Pick(-1, 1.0, 0.002), Pick(2, 1.0, 0.002), Pick(0, 1.0, 0.002),
          Pick(1, 5.0, 0.002)},
         {1.0f, 5.0f},
         {{"/sfx/a.wav"}, {"/sfx/b.wav"}}},
        {"not finite moves go last", {Pick(0, NAN, 0.002), Pick(1, -2.0, 0.002)}, {-2.0f, NAN}, {{"/sfx/b.wav"}, {"/sfx/a.wav"}}},
    };
    for (const Case& c : cases) {
        const std::vector<RestoreEntry> entries = ClusterLayerPicks(0, c.picks, layers);
        // The loop below indexes the expected lists by entry, so the counts have to agree first.
        ASSERT_EQ(entries.size(), c.moves.size()) << c.what;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].eventIndex, 0) << c.what;
            // NaN equals nothing, itself included, so it needs a check of its own.
            if (std::isnan(c.moves[i]))
                EXPECT_TRUE(std::isnan(entries[i].moveSec)) << c.what;
            else
                EXPECT_FLOAT_EQ(entries[i].moveSec, c.moves[i]) << c.what;
            EXPECT_EQ(entries[i].layerSources, c.sources[i]) << c.what << " " << i;
        }
    }
    const std::vector<RestoreEntry> tracked =
        ClusterLayerPicks(1, {Pick(4, 1.0, 0.002, "Late"), Pick(4, 0.9995, 0.002, "Early")}, layers);
    ASSERT_EQ(tracked.size(), 1u);
    // The picks are sorted by move before the track is taken: 0.9995 comes before 1.0, although it
    // was passed second.
    EXPECT_EQ(tracked[0].trackName, "Early") << "the cluster's first pick names the track";
    EXPECT_EQ(tracked[0].eventIndex, 1);
    // Layer 4 is the only layer of event 1, so the entry has all of them, even with two picks
    // naming it.
    EXPECT_TRUE(tracked[0].layerSources.empty());
}

TEST(ClusterLayerPicks, ALayersTrimsAreKnownOnlyWhenEveryPieceCarryingItAgrees) {
    const std::vector<ResultBlock> layers = {LayerAt(0, "/sfx/a.wav", 0.0f), LayerAt(0, "/sfx/b.wav", 0.0f)};
    LayerPick a{0, 1.0, true, 0.001, "FX", true, 0.25, 0.0};
    // The two pieces carry the same layer and differ only in the tail trim, 0 against 0.5 s.
    LayerPick piece1{1, 1.0, true, 0.001, "FX", true, 0.0, 0.0};
    LayerPick piece2{1, 1.0, true, 0.001, "FX", true, 0.0, 0.5};
    const std::vector<RestoreEntry> entries = ClusterLayerPicks(0, {a, piece1, piece2}, layers);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].layers.size(), 2u);
    EXPECT_EQ(entries[0].layers[0].layerIndex, 0);
    EXPECT_TRUE(entries[0].layers[0].trimKnown);
    EXPECT_FLOAT_EQ(entries[0].layers[0].headTrimSec, 0.25f);
    EXPECT_EQ(entries[0].layers[1].layerIndex, 1);
    EXPECT_FALSE(entries[0].layers[1].trimKnown) << "pieces trimmed apart";
    // Neither piece's tail trim is kept once they disagree; the value goes back to 0.
    EXPECT_FLOAT_EQ(entries[0].layers[1].tailTrimSec, 0.0f);
    LayerPick unmeasured = a;
    // The pick still holds a head trim of 0.25 s, but a single unmeasured pick is enough to leave
    // the layer's trims unknown.
    unmeasured.trimKnown = false;
    EXPECT_FALSE(ClusterLayerPicks(0, {unmeasured}, layers)[0].layers[0].trimKnown);
}

TEST(EventSetSignature, HashesCountShapeTimesScaleAndIntensity) {
    // The value is pinned, so a change to how the hash begins or takes in the count shows here.
    EXPECT_EQ(EventSetSignature({}), 0x315446a086a23133ull) << "the count alone";
    SyncEvent e = EventAt(1.5f, 2.0f, ShapeBloom);
    const uint64_t base = EventSetSignature({e});
    EXPECT_EQ(EventSetSignature({e}), base);
    SyncEvent keywords = e;
    // Two sets that differ only in their keywords have to give the same signature, because the
    // text is not part of it.
    SetFixedText(keywords.keywords, "not hashed");
    EXPECT_EQ(EventSetSignature({keywords}), base);
    // Five copies of the event, each changed in one field below, so every hashed field is tested
    // on its own.
    std::vector<SyncEvent> changed(5, e);
    changed[0].shape = ShapeSpot;
    changed[1].time = 1.25f;
    changed[2].duration = 2.5f;
    changed[3].intensityScale = 0.5f;
    changed[4].intensity[255] = 0.25f;
    for (const SyncEvent& c : changed) EXPECT_NE(EventSetSignature({c}), base);
    // The same event twice is another set than the event once.
    EXPECT_NE(EventSetSignature({e, e}), base);
}

}  // namespace
