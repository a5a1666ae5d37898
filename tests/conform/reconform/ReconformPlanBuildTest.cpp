/*
 * Runs the steps of a plan build separately on small sessions, so that the effect of each on the
 * shared ReconformBuild can be checked. The state starts with a pointer to the session, and
 * provenance is then filled per media and name, by the indexing step or by hand. Merging by print
 * reference replaces some of those entries, so it comes before the link groups and clip classes
 * that build on them. Counting bus classes stands apart and needs only the session and a plan. One
 * test writes WAV files with manifests; the others make up their clips and prints in memory.
 */
#include "conform/reconform/ReconformPlanBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "conform/reconform/ReturnedClips.h"
#include "tests/conform/reconform/ReconformFixtures.h"
#include "tests/project/UserFolderEnv.h"

namespace {

using namespace reconformfixture;

AafImportSession SessionOf(std::vector<std::string> tracks, std::vector<AafImportClip> clips) {
    AafImportSession s;
    s.sourcePath = "/stage/returned.aaf";
    s.trackNames = std::move(tracks);
    s.clips = std::move(clips);
    return s;
}

std::vector<std::pair<int32_t, int32_t>> Rows(const ReconformPlan& plan, const std::string& key) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    // A key the plan lacks makes at() throw, so a missing track fails the test instead of passing
    // as an empty list. Rows keep the plan's order, which the expectations therefore check as
    // well.
    for (const TrackBusClass& r : plan.trackBusClasses.at(key)) rows.emplace_back(r.layoutClass, r.count);
    return rows;
}

TEST(ReconformPlanBuild, ASessionWithoutClipsGivesOneRowPerTrackName) {
    // Names are reduced to keys before counting: "FX 1" and "FX 2" lose their numbers and share
    // the key "FX" with count 2, and "Dialog.wav" loses its extension. "Track 3" is also listed as
    // generated and drops out, leaving two keys.
    AafImportSession s = SessionOf({"FX 1", "FX 2", "Dialog.wav", "Track 3"}, {});
    s.startSeconds = 3600.0;
    s.generatedTrackNames = {"Track 3"};
    const ReconformPlan plan = BuildReconformPlan(s, nullptr);
    EXPECT_TRUE(plan.items.empty());
    EXPECT_DOUBLE_EQ(plan.sessionStart, 3600.0);
    EXPECT_EQ(plan.generatedTrackNames, s.generatedTrackNames);
    ASSERT_EQ(plan.trackBusClasses.size(), 2u) << "made-up track names get no row";
    EXPECT_EQ(Rows(plan, "FX"), (std::vector<std::pair<int32_t, int32_t>>{{0, 2}}));
    EXPECT_EQ(Rows(plan, "Dialog"), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
    EXPECT_EQ(plan.identifiedCount + plan.recipeOnlyCount + plan.unidentifiedCount + plan.unresolvedCount, 0);
    EXPECT_TRUE(plan.warnings.empty());
}

TEST(ReconformPlanBuild, ATracksWidthIsItsWidestChannelAndGivesItsClass) {
    std::vector<AafImportClip> clips;
    // A width is the highest channel index plus one. "Amb" reaches channel 5 and is 6 wide, class
    // 2; "Amb 2" reaches 7 and is 8 wide, class 3. Both share the key "Amb", which is why it gets
    // two rows of one track each.
    for (int32_t ch = 0; ch < 6; ++ch) clips.push_back(ReturnedClip("Amb", "a", "", ch, 1));
    for (int32_t ch = 0; ch < 8; ++ch) clips.push_back(ReturnedClip("Amb 2", "b", "", ch, 2));
    for (int32_t ch = 0; ch < 2; ++ch) clips.push_back(ReturnedClip("Wide", "c", "", ch, 3));
    clips.push_back(ReturnedClip("Wide", "d", "", 6, 4));  // 7 wide
    clips.push_back(ReturnedClip("Stereo", "e", "", 1, 5));
    clips.push_back(ReturnedClip("Mono", "f"));
    // One more than INT32_MAX does not fit in 32 bits, so the width must not be added up in that
    // type; the track still has to land in class 3, with the 8-wide one.
    clips.push_back(ReturnedClip("Huge", "g", "", INT32_MAX, 6));  // as a session-info text's channel may read
    ReconformPlan plan;
    CountTrackBusClasses(SessionOf({"Amb", "Amb 2", "Wide", "Stereo", "Mono", "Empty 5", "Huge"}, clips), plan);
    EXPECT_EQ(Rows(plan, "Huge"), (std::vector<std::pair<int32_t, int32_t>>{{3, 1}}));
    EXPECT_EQ(Rows(plan, "Amb"), (std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {3, 1}}));
    EXPECT_EQ(Rows(plan, "Wide"), (std::vector<std::pair<int32_t, int32_t>>{{2, 1}}));
    EXPECT_EQ(Rows(plan, "Stereo"), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    EXPECT_EQ(Rows(plan, "Mono"), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
    // A track that no clip names still counts, in class 0 like one whose clip has channel -1.
    EXPECT_EQ(Rows(plan, "Empty"), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
}

TEST(ReconformPlanBuild, EachMediaAndNamePairIsIdentifiedOnceAndHostPiecesNever) {
    const std::string ref = Identity(0x41).printToken;
    // Names without a reference are identified once per media file, so "Door 2" on door.wav causes
    // no call of its own. Without media only the name is left to go by, so the same two names are
    // asked for separately. The two names with a reference are each asked for, although they play
    // the same file.
    std::vector<AafImportClip> clips = {ReturnedClip("A", "Door", "/m/door.wav"),
                                        ReturnedClip("A", "Door", "/m/door.wav"),
                                        ReturnedClip("A", "Door 2", "/m/door.wav"),
                                        ReturnedClip("A", "Door", ""),
                                        ReturnedClip("A", "Door 2", ""),
                                        ReturnedClip("A", "Door " + ref + ".L", "/m/door.wav"),
                                        ReturnedClip("A", "Door " + ref + ".R", "/m/door.wav"),
                                        ReturnedClip("A", "Fade 2", "/m/fade.wav"),
                                        ReturnedClip("A", "Sample accurate edit", ""),
                                        ReturnedClip("A", "", ""),
                                        ReturnedClip("A", "Door", "/m/door.wav")};
    // Many clips of one long file without print references: the file is identified once.
    for (int i = 0; i < 200; ++i) clips.push_back(ReturnedClip("B", "Take " + std::to_string(i), "/m/long.wav"));
    const AafImportSession s = SessionOf({"A", "B"}, clips);
    ReconformBuild build;
    build.session = &s;
    std::vector<std::string> asked;
    IndexClipProvenance(build, [&](const std::string& media, const std::string& name) {
        asked.push_back(media + "|" + name);
        auto p = std::make_shared<ClipProvenance>();
        // The print id repeats the name asked for, so a later lookup reveals which call supplied a
        // clip's entry.
        p->printId = name;
        return std::shared_ptr<const ClipProvenance>(std::move(p));
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"/m/door.wav|Door", "|Door", "|Door 2",
                                               "/m/door.wav|Door " + ref + ".L", "/m/door.wav|Door " + ref + ".R",
                                               "/m/long.wav|Take 0"}));
    ASSERT_NE(FindIndexedClip(build, s.clips[1]), nullptr);
    EXPECT_EQ(FindIndexedClip(build, s.clips[2])->printId, "Door") << "a name without a reference shares its file's";
    EXPECT_EQ(FindIndexedClip(build, s.clips[4])->printId, "Door 2");
    EXPECT_EQ(FindIndexedClip(build, s.clips[6])->printId, "Door " + ref + ".R");
    EXPECT_EQ(FindIndexedClip(build, s.clips[7]), nullptr);
    ASSERT_NE(FindIndexedClip(build, s.clips.back()), nullptr);
    EXPECT_EQ(FindIndexedClip(build, s.clips.back())->printId, "Take 0");
    // Sharing an answer does not share a key: six distinct pairs among the first clips and 200
    // takes give 206 entries, though the callback ran only six times.
    EXPECT_EQ(build.provenance.size(), 206u);
    // Media path and name are joined by a zero byte, 11 + 1 + 4 = 16 characters. The length is
    // passed because the string constructor would otherwise stop at that byte.
    EXPECT_EQ(ClipIndexKey(s.clips[0]), std::string("/m/door.wav\0Door", 16));
}

TEST(ReconformPlanBuild, LinkGroupsLeadFromTheirFirstClip) {
    // Group 7 holds clips 0, 2 and 4 and group 9 holds 3 and 5, interleaved to show that members
    // need not be neighbours. Clip 1 has group id -1 and leads itself.
    const AafImportSession s = SessionOf({"A"}, {ReturnedClip("A", "x", "", 0, 7), ReturnedClip("A", "y"),
                                                 ReturnedClip("A", "x", "", 1, 7), ReturnedClip("A", "z", "", 0, 9),
                                                 ReturnedClip("A", "x", "", 2, 7), ReturnedClip("A", "z", "", 1, 9)});
    ReconformBuild build;
    build.session = &s;
    FormLinkGroups(build);
    EXPECT_EQ(build.lead, (std::vector<int32_t>{0, 1, 0, 3, 0, 3}));
    EXPECT_EQ(build.leadClips, (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(build.consumed, std::vector<bool>(6, false));
    MarkLinkGroupConsumed(build, 0);
    EXPECT_EQ(build.consumed, (std::vector<bool>{true, false, true, false, true, false}));
}

ClipProvenance Print(bool aaf, const std::string& printId) {
    ClipProvenance p;
    p.kind = ProvenanceIdentified;
    p.fromAafExport = aaf;
    p.printId = printId;
    return p;
}

TEST(ReconformPlanBuild, ClassesOfLeadClips) {
    struct Case {
        const char* what;
        std::vector<ClipProvenance> known;  // for the clips, in order; kind 2 stands for none
        std::vector<int32_t> classes;
    } cases[] = {
        {"no session-export print: a reverb name is another clip",
         {Print(false, "p"), Print(false, ""), Print(false, "")},
         {ClipClassOther, ClipClassOther, ClipClassHostPiece}},
        {"its own print a session export", {Print(true, "p"), Print(true, "q"), Print(false, "")},
         {ClipClassDelivered, ClipClassReverbStem, ClipClassHostPiece}},
        {"another clip's print a session export", {Print(true, "p"), Print(false, ""), Print(false, "")},
         {ClipClassDelivered, ClipClassReverbStem, ClipClassHostPiece}},
        {"a session export without a print id counts as none", {Print(true, ""), Print(true, ""), Print(false, "")},
         {ClipClassOther, ClipClassOther, ClipClassHostPiece}},
    };
    // The clips stay the same in each row while their prints change. The reverb name gives a stem
    // only when some clip has a session export's print with an id: in the third row the door's
    // print is enough, and in the second the name outranks the reverb clip's own print. The fade
    // is a host piece throughout.
    for (const Case& c : cases) {
        const AafImportSession s = SessionOf({"A"}, {ReturnedClip("A", "Door", "/m/door.wav"),
                                                     ReturnedClip("A", "Reverb.L.wav", "/m/reverb.wav"),
                                                     ReturnedClip("A", "Fade", "/m/door.wav")});
        ReconformBuild build;
        build.session = &s;
        for (size_t i = 0; i < s.clips.size(); ++i) build.provenance[ClipIndexKey(s.clips[i])] = std::make_shared<const ClipProvenance>(c.known[i]);
        // Leads are formed before they are classified; without group ids each clip is its own
        // lead, so the classes line up with the clips.
        FormLinkGroups(build);
        ClassifyLeadClips(build);
        EXPECT_EQ(build.clipClass, c.classes) << c.what;
    }
}

class ReconformMergeTest : public UserFolderEnv {};

TEST_F(ReconformMergeTest, FilesOfOnePrintReferenceShareTheirEventsOnce) {
    const std::string dir = root_ + "/returned";
    std::filesystem::create_directories(dir);
    const std::string ref = Identity(0x61).printToken;
    // Three files of one delivery starting at 10, 12 and 20 s; event 12 s is in the first two, 20 s in the last two.
    Carried a, b, c;
    // These times are on the project timeline. The manifest holds them relative to t0, so b's
    // event at 12 s reads back as 0, and the merge has to add each file's t0 again before events
    // can be compared.
    a.events = {EventAt(12.0f), EventAt(15.0f)};
    a.layers = {LayerAt(0, "/sfx/door.wav", 12.0f), LayerAt(1, "/sfx/glass.wav", 15.0f)};
    a.t0 = 10.0f;
    b.events = {EventAt(12.0f), EventAt(20.0f, 3.0f)};
    b.layers = {LayerAt(0, "/sfx/door.wav", 12.0f), LayerAt(1, "/sfx/rain.wav", 20.0f)};
    b.t0 = 12.0f;
    // Time and length agree but the shape does not, so these must stay two events. The wind layer
    // points to the second, index 1 here and 3 after the merge.
    c.events = {EventAt(20.0f, 3.0f), EventAt(20.0f, 3.0f, ShapeBloom)};
    c.layers = {LayerAt(0, "/sfx/rain.wav", 20.0f), LayerAt(1, "/sfx/wind.wav", 20.0f)};
    c.t0 = 20.0f;
    std::vector<AafImportClip> clips;
    int n = 0;
    for (Carried* carried : {&a, &b, &c}) {
        carried->manifest = true;
        const std::string path = dir + "/Reel" + std::to_string(++n) + ".wav";
        WriteDeliveredWav(path, *carried);
        clips.push_back(ReturnedClip("A" + std::to_string(n), "Reel " + ref + ".A" + std::to_string(n), path));
    }
    clips.push_back(ReturnedClip("B", "Other", dir + "/Reel1.wav"));  // same file, no reference: kept apart
    const AafImportSession s = SessionOf({"A1", "A2", "A3", "B"}, clips);
    ReconformBuild build;
    build.session = &s;
    ReturnedClipCache identified;
    IndexClipProvenance(build, [&identified](const std::string& media, const std::string& name) {
        return IdentifyReturnedClip(media, name, identified);
    });
    ASSERT_TRUE(FindIndexedClip(build, clips[0])->fromManifest);
    EXPECT_FLOAT_EQ(FindIndexedClip(build, clips[1])->events[0].time, 0.0f) << "a manifest counts from its t0";
    MergeProvenanceByPrintRef(build);

    for (size_t i = 0; i < 3; ++i) {
        const ClipProvenance& p = *FindIndexedClip(build, clips[i]);
        EXPECT_EQ(p.kind, ProvenanceIdentified) << i;
        EXPECT_TRUE(p.fromAafExport && p.fromManifest) << i;
        EXPECT_EQ(p.printId, "file:" + ref) << i;
        EXPECT_EQ(p.outputPath, "/stage/returned.aaf") << i;
        std::vector<std::pair<float, int32_t>> events;
        for (const SyncEvent& e : p.events) events.emplace_back(e.time, e.shape);
        EXPECT_EQ(events, (std::vector<std::pair<float, int32_t>>{
                              {12.0f, ShapeSpot}, {15.0f, ShapeSpot}, {20.0f, ShapeSpot}, {20.0f, ShapeBloom}}))
            << i;
        std::vector<std::pair<std::string, int32_t>> layers;
        for (const ResultBlock& l : p.layers) layers.emplace_back(l.filepath, l.eventIdx);
        // Each file numbers its own events, so layer indexes are translated to the merged list:
        // rain belongs to event 1 in b and 0 in c, and both become 2, leaving one rain layer.
        EXPECT_EQ(layers, (std::vector<std::pair<std::string, int32_t>>{
                              {"door.wav", 0}, {"glass.wav", 1}, {"rain.wav", 2}, {"wind.wav", 3}}))
            << i << ": a manifest keeps file names";
    }
    // This clip plays Reel1.wav, whose other entry was merged. It keeps a's two events and gets no
    // print id, because entries are held per name and the merge goes by the reference in the name.
    const ClipProvenance& apart = *FindIndexedClip(build, clips[3]);
    EXPECT_TRUE(apart.printId.empty());
    EXPECT_EQ(apart.events.size(), 2u);

    FormLinkGroups(build);
    EXPECT_TRUE(build.anyAafPrint) << "a merged print counts as a session export's";
    ClassifyLeadClips(build);
    EXPECT_EQ(build.clipClass, (std::vector<int32_t>{ClipClassDelivered, ClipClassDelivered, ClipClassDelivered,
                                                     ClipClassOther}));
}

// Events and layers of several files merge when they agree within half a
// millisecond, wherever that falls between whole multiples of it, and stay
// apart just beyond it or under another shape or length; an event near two
// kept ones joins the first.
TEST_F(ReconformMergeTest, FilesAgreeingWithinTheToleranceMergeAcrossItsMultiples) {
    const std::string ref = Identity(0x72).printToken;
    struct Part {
        float time;
        float duration;
        int32_t shape;
        float t0;
        const char* file;
    };
    // 0.9999 s and 1.00021 s lie on either side of a multiple of the tolerance.
    const Part parts[] = {
        {0.9999f, 1.0f, ShapeSpot, 0.0f, "/sfx/door.wav"},  {0.00021f, 1.0f, ShapeSpot, 1.0f, "/sfx/door.wav"},
        {1.0005f, 1.0f, ShapeSpot, 0.0f, "/sfx/door.wav"},  {1.0003f, 1.0f, ShapeBloom, 0.0f, "/sfx/door.wav"},
        {1.0003f, 1.2f, ShapeSpot, 0.0f, "/sfx/door.wav"},  {0.0002f, 1.0f, ShapeSpot, 1.0f, "/sfx/knock.wav"},
    };
    std::vector<AafImportClip> clips;
    for (size_t i = 0; i < std::size(parts); ++i)
        clips.push_back(ReturnedClip("A", "Door " + ref + ".P" + std::to_string(i), "/m/p" + std::to_string(i) + ".wav"));
    const AafImportSession s = SessionOf({"A"}, clips);
    ReconformBuild build;
    build.session = &s;
    for (size_t i = 0; i < std::size(parts); ++i) {
        ClipProvenance p;
        p.kind = ProvenanceIdentified;
        p.fromManifest = true;
        p.t0 = parts[i].t0;
        p.events = {EventAt(parts[i].time, parts[i].duration, parts[i].shape)};
        // The event time stays relative to t0 while the layer start is on the project timeline, so
        // t0 is added for the layer alone.
        p.layers = {LayerAt(0, parts[i].file, parts[i].time + parts[i].t0)};
        build.provenance[ClipIndexKey(s.clips[i])] = std::make_shared<const ClipProvenance>(std::move(p));
    }
    // With t0 added the second part is at 1.00021, 0.00031 from the kept 0.9999, and joins it. The
    // third, 1.0005, is 0.0006 from 0.9999 and is kept; it is not measured against 1.00021, which
    // was merged away. The fourth and fifth are near enough but differ in shape or length. The
    // last, 1.0002, is 0.0003 from both kept spots and takes index 0.
    MergeProvenanceByPrintRef(build);
    const ClipProvenance& merged = *FindIndexedClip(build, s.clips[0]);
    std::vector<std::tuple<float, float, int32_t>> events;
    for (const SyncEvent& e : merged.events) events.emplace_back(e.time, e.duration, e.shape);
    // Events stand in order of first appearance, not of time, and a kept event's values are not
    // averaged with those that join it, so exact comparison works.
    EXPECT_EQ(events, (std::vector<std::tuple<float, float, int32_t>>{{0.9999f, 1.0f, ShapeSpot},
                                                                      {1.0005f, 1.0f, ShapeSpot},
                                                                      {1.0003f, 1.0f, ShapeBloom},
                                                                      {1.0003f, 1.2f, ShapeSpot}}));
    // A layer merges by its file and start alone.
    std::vector<std::tuple<std::string, float, int32_t>> layers;
    for (const ResultBlock& l : merged.layers) layers.emplace_back(l.filepath, l.startTime, l.eventIdx);
    // The door layers of the fourth and fifth parts start 0.0004 from the first and are absorbed
    // by it with its event index 0, so events 2 and 3 have no layer. The knock layer follows its
    // event to index 0 but stays, being another file; its start is written as the same float sum
    // to match exactly.
    EXPECT_EQ(layers, (std::vector<std::tuple<std::string, float, int32_t>>{
                          {"/sfx/door.wav", 0.9999f, 0}, {"/sfx/door.wav", 1.0005f, 1}, {"/sfx/knock.wav", 0.0002f + 1.0f, 0}}));
}

TEST_F(ReconformMergeTest, OnlyManifestsOfNamesThatCutAtTheirReferenceMerge) {
    const std::string ref = Identity(0x71).printToken;
    const AafImportSession s = SessionOf({"A"}, {ReturnedClip("A", "Door " + ref + ".L", "/m/a.wav"),
                                                 ReturnedClip("A", "Door " + ref + ".R", "/m/b.wav"),
                                                 ReturnedClip("A", "Door " + ref + " ~QX12", "/m/c.wav"),
                                                 ReturnedClip("A", "Door", "/m/d.wav")});
    ReconformBuild build;
    build.session = &s;
    ClipProvenance manifest;
    manifest.kind = ProvenanceIdentified;
    manifest.fromManifest = true;
    manifest.events = {EventAt(1.0f)};
    ClipProvenance ledger = manifest;
    ledger.fromManifest = false;
    // In clip order, the first meets every condition, the second's print is not from a manifest,
    // the third's name goes on with another "~QX" text after the reference, and the fourth has no
    // reference. Each of the last three fails one condition, which alone must keep it out.
    const ClipProvenance known[] = {manifest, ledger, manifest, manifest};
    for (size_t i = 0; i < s.clips.size(); ++i) build.provenance[ClipIndexKey(s.clips[i])] = std::make_shared<const ClipProvenance>(known[i]);
    MergeProvenanceByPrintRef(build);
    // A reference with a single qualifying file still becomes a "file:" print, so merging needs no
    // partner.
    EXPECT_EQ(FindIndexedClip(build, s.clips[0])->printId, "file:" + ref);
    for (size_t i = 1; i < s.clips.size(); ++i) EXPECT_TRUE(FindIndexedClip(build, s.clips[i])->printId.empty()) << i;
}

}  // namespace
