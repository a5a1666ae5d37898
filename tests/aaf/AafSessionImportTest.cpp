/*
 * Writes small AAF files into a temporary folder, imports each through ImportAafSession and
 * compares the resulting session with values worked out by hand. Most tests build a composition
 * with AafFixtureFile inside an inner block, so that the writer is gone before ImportFile reads
 * the path; others damage an object graph, repack the container, let a Python script edit the
 * file, or use the program's own export. Failure hooks, storage hooks and the loaded state of the
 * run-time are shared by the whole process, so the fixture installs and clears them around each
 * test.
 */
#include "aaf/AafSessionImport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "aaf/AafImportFixture.h"
#include "aaf/AafRunTime.h"
#include "aaf/AafSampleGraph.h"
#include "aaf/GsfCompound.h"
#include "aaf/sdk/AafCompound.h"
#include "aaf/sdk/AafStorage.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"

namespace {

using aafimport::AafFixtureFile;
using aafimport::Piece;
using aafimport::TempFolder;

// Keeps the return value next to the session because a failed import still fills in parts of the
// session, such as sourcePath, notes and refusal, which the failure tests inspect.
struct ImportedAaf {
    bool ok = false;
    AafImportSession session;
};

// The media argument goes straight to ImportAafSession; left empty, the import is given no media
// folder. The result comes back by value, so a test can hold two imports side by side and compare
// them.
ImportedAaf ImportFile(const std::string& path, const std::string& media = "") {
    ImportedAaf out;
    out.ok = ImportAafSession(path, media, out.session);
    return out;
}

// Folds the fields the walk computes into one string, so that a mismatch prints the whole clip.
// std::to_string writes a gain with six decimals, so one half reads g0.500000 and smaller
// differences vanish; tests that need the exact gain compare the field itself. ch-1 and grp-1 mark
// a clip that belongs to no combined group.
std::string ClipText(const AafImportClip& c) {
    return std::to_string(c.trackIndex) + ":" + c.trackName + "@" + std::to_string(c.timelineStart) + "+" +
           std::to_string(c.length) + " g" + std::to_string(c.gain) + " ch" + std::to_string(c.channel) + " grp" +
           std::to_string(c.groupId);
}

// Keeps the order of s.clips, so a comparison with an expected list checks the order of the walk
// as well as the clips.
std::vector<std::string> ClipTexts(const AafImportSession& s) {
    std::vector<std::string> out;
    for (const AafImportClip& c : s.clips) out.push_back(ClipText(c));
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder
// member and freshly installed hooks.
class AafSessionImportTest : public ::testing::Test {
protected:
    // The failure hook is cleared before the storage is installed, so that nothing left by an
    // earlier test can make a call fail here.
    void SetUp() override {
        SetAafFailureHook({});
        InstallAafFileStorage();  // as the program's start-up does
    }
    // Undoes what a test may have replaced, for instance the storage with a lowered size limit. It
    // also runs after a fatal assertion has ended the test body early, so later tests don't
    // inherit the change.
    void TearDown() override {
        SetAafFailureHook({});
        SetAafStorageHooks({});
    }
    TempFolder folder{"aaf_session_import"};
    std::string Path(const std::string& name) const { return folder.Path(name); }
};

// Covers the walk's basic arithmetic on three tracks: a transition pulls the next clip back by its
// length, a combiner starts its inputs together, nested gains multiply, and an effect with two
// inputs that is no combiner yields both as ungrouped clips.
TEST_F(AafSessionImportTest, SequencesTransitionsEffectsAndCombinersReachTheirClips) {
    const std::string path = Path("walk.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"Reel 2");
        // A, a 20-long transition, B: B starts inside the transition.
        f.Slot(comp.Get(), f.Sequence({f.Clip(100), f.Transition(20), f.Clip(100)}), u"Dialogue");
        // A combiner of [clip, filler, clip] after a filler of 50.
        f.Slot(comp.Get(), f.Sequence({f.Filler(50), f.Combiner({f.Clip(30), f.Filler(30), f.Clip(30)}, 30)}),
               u"Stereo");
        // A gain of 1/2, one nested in another, and a two-input effect that is no combiner.
        f.Slot(comp.Get(),
               f.Sequence({f.Gain(f.Clip(10), 10, 1, 2), f.Gain(f.Gain(f.Clip(10), 10, 1, 2), 10, 1, 2),
                           f.Effect(f.defs.dissolve.Get(), {f.Clip(40), f.Clip(40)}, 40)}),
               u"FX");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.session.sourcePath, path);
    EXPECT_EQ(r.session.sessionName, "Reel 2");
    EXPECT_EQ(r.session.trackNames, (std::vector<std::string>{"Dialogue", "Stereo", "FX"}));
    EXPECT_TRUE(r.session.generatedTrackNames.empty());
    // A group id holds the slot in its upper 32 bits and the combiner's index within that slot in
    // the lower ones. The first combiner of the second slot is therefore 2 * 2^32 + 0 =
    // 8589934592.
    const int64_t stereoGroup = int64_t{2} << 32;
    // Dialogue: A covers 0 to 100 and the transition steps back 20, so B starts at 80. Stereo: the
    // filler puts the combiner at 50, and the filler inside it uses up channel 1, leaving channels
    // 0 and 2. FX: 1/2 gives 0.5, 1/2 inside 1/2 gives 0.25, and both inputs of the dissolve start
    // at 20.
    EXPECT_EQ(ClipTexts(r.session), (std::vector<std::string>{
                                        "0:Dialogue@0+100 g1.000000 ch-1 grp-1",
                                        "0:Dialogue@80+100 g1.000000 ch-1 grp-1",
                                        "1:Stereo@50+30 g1.000000 ch0 grp" + std::to_string(stereoGroup),
                                        "1:Stereo@50+30 g1.000000 ch2 grp" + std::to_string(stereoGroup),
                                        "2:FX@0+10 g0.500000 ch-1 grp-1",
                                        "2:FX@10+10 g0.250000 ch-1 grp-1",
                                        "2:FX@20+40 g1.000000 ch-1 grp-1",
                                        "2:FX@20+40 g1.000000 ch-1 grp-1",
                                    }));
    // No slot above was given a rate, so these clips show the fixture's default of 48000. They
    // carry no media path and no embedded sound because the clips are made without either.
    for (const AafImportClip& c : r.session.clips) {
        EXPECT_EQ(c.editRate, 48000.0);
        EXPECT_TRUE(c.mediaPath.empty());
        EXPECT_FALSE(c.embedded);
    }
}

// Channel numbers follow the position among the combiner's inputs, however deep the clip lies
// beneath one, and the group index goes up with each combiner in the slot.
TEST_F(AafSessionImportTest, CombinersCountWithinTheirSlotAndFindClipsInsideSequencesAndGains) {
    const std::string path = Path("combiners.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"Combined");
        f.Slot(comp.Get(), f.Clip(10), u"Mono");
        // Two combiners on slot 2: a channel behind a gain of 1/4, a channel in a sequence.
        f.Slot(comp.Get(),
               f.Sequence({f.Combiner({f.Gain(f.Sequence({f.Filler(5), f.Clip(20)}), 20, 1, 4), f.Sequence({f.Clip(20)})},
                                      20),
                           f.Combiner({f.Filler(20), f.Clip(20)}, 20)}),
               u"Wide");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    // The Mono slot ahead of it has no combiner, yet the id still starts from slot 2. The second
    // combiner in the same slot takes first + 1, which keeps the two groups apart although they
    // share a track.
    const int64_t first = int64_t{2} << 32;
    // The clip behind the gain lies after a filler of 5 but is expected at 0, the start of its
    // combiner, with the combiner's length of 20. In the second combiner the filler is channel 0,
    // so the clip at 20 is channel 1.
    EXPECT_EQ(ClipTexts(r.session), (std::vector<std::string>{
                                        "0:Mono@0+10 g1.000000 ch-1 grp-1",
                                        "1:Wide@0+20 g0.250000 ch0 grp" + std::to_string(first),
                                        "1:Wide@0+20 g1.000000 ch1 grp" + std::to_string(first),
                                        "1:Wide@20+20 g1.000000 ch1 grp" + std::to_string(first + 1),
                                    }));
}

// A length of zero on the effect must not be imposed on the clip inside. The gain group says 0 and
// the clip 10; the result keeps 10 and still takes the gain of 1/2.
TEST_F(AafSessionImportTest, AClipUnderAnEffectWithoutLengthKeepsItsOwn) {
    const std::string path = Path("nolength.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"No length");
        f.Slot(comp.Get(), f.Gain(f.Clip(10), 0, 1, 2), u"A");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(ClipTexts(r.session), (std::vector<std::string>{"0:A@0+10 g0.500000 ch-1 grp-1"}));
}

// A generated name uses the position among the sound slots. The unnamed slot is third in the
// composition but second among the sound slots, hence "Track 2" with index 1. Generated names are
// also listed in generatedTrackNames, which tells them from a name that was written in the file.
TEST_F(AafSessionImportTest, UnnamedSoundSlotsAreNumberedAmongSoundSlotsOnly) {
    const std::string path = Path("names.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"Names");
        f.Slot(comp.Get(), f.Timecode(0, 25, false), u"TC");
        f.Slot(comp.Get(), f.Clip(10), u"Left");
        f.Slot(comp.Get(), f.Clip(10), nullptr);
        f.Slot(comp.Get(), f.Clip(10), u"Right");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.session.trackNames, (std::vector<std::string>{"Left", "Track 2", "Right"}));
    EXPECT_EQ(r.session.generatedTrackNames, (std::set<std::string>{"Track 2"}));
    ASSERT_EQ(r.session.clips.size(), 3u);
    EXPECT_EQ(r.session.clips[1].trackName, "Track 2");
    EXPECT_EQ(r.session.clips[1].trackIndex, 1);
    // The timecode starts at frame 0, so the session start stays at zero and the clips aren't
    // shifted.
    EXPECT_EQ(r.session.startSeconds, 0.0);
}

// Choosing the session means finding which compositions others refer to. Subclip comes first in
// the file but is used by Edit, so it is passed over; Edit and Other are both unused, and the
// earlier one wins.
TEST_F(AafSessionImportTest, TheCompositionNoOtherUsesIsRead) {
    // A subclip first, then the edit that uses it, then a second edit: the
    // first composition that no other one uses is the session.
    const std::string path = Path("two.aaf");
    {
        AafFixtureFile f(path);
        auto sub = f.Composition(u"Subclip");
        f.Slot(sub.Get(), f.Clip(10), u"S");
        // The edit can refer to the subclip only by its mob id, so the id is fetched before the
        // edit is built.
        AafMobId subId;
        ASSERT_GE(sub->GetMobID(&subId), 0);
        auto edit = f.Composition(u"Edit");
        // The edit uses the subclip under a gain, as editors keep a clip's level.
        f.Slot(edit.Get(), f.Sequence({f.Filler(5), f.Gain(f.ClipOf(subId, 10), 10, 1, 2)}), u"B");
        f.Slot(edit.Get(), f.Clip(10), u"C");
        auto other = f.Composition(u"Other");
        f.Slot(other.Get(), f.Clip(10), u"D");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.session.sessionName, "Edit");
    EXPECT_EQ(r.session.trackNames, (std::vector<std::string>{"B", "C"}));
    ASSERT_EQ(r.session.clips.size(), 2u);
    // The filler of 5 ahead of the gain places the subclip's use at 5.
    EXPECT_EQ(r.session.clips[0].timelineStart, 5);

    // Compositions that all use one another: the first is read.
    const std::string loop = Path("loop.aaf");
    {
        AafFixtureFile f(loop);
        auto a = f.Composition(u"A");
        auto b = f.Composition(u"B");
        AafMobId aId, bId;
        ASSERT_GE(a->GetMobID(&aId), 0);
        ASSERT_GE(b->GetMobID(&bId), 0);
        f.Slot(a.Get(), f.ClipOf(bId, 10), u"A1");
        f.Slot(b.Get(), f.ClipOf(aId, 10), u"B1");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf l = ImportFile(loop);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.session.sessionName, "A");
}

// The time warp is recognised by the flag on its operation definition, as its id is made up for
// this test. The mark belongs to the clip under the effect alone: the second clip, which follows
// in the same sequence, stays unmarked and has no effects.
TEST_F(AafSessionImportTest, AClipUnderATimeWarpIsMarkedSpeedChangedAndNamesItsEffects) {
    const std::string path = Path("warp.aaf");
    {
        AafFixtureFile f(path);
        // A vendor's motion effect, known only as a time warp by its definition.
        AafRef<IAAFOperationDef> warp = f.Create<IAAFOperationDef>(AUID_AAFOperationDefinition, IID_IAAFOperationDef);
        const AafAuid id{0x5EED0001, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
        ASSERT_GE(warp->Initialize(id, u"Motion Effect", u"a vendor's speed change"), 0);
        ASSERT_GE(warp->SetDataDef(f.context.sound), 0);
        ASSERT_GE(warp->SetNumberInputs(1), 0);
        ASSERT_GE(warp->SetIsTimeWarp(true), 0);
        // The definition goes into the file's dictionary before the effect below is built from it.
        ASSERT_GE(f.context.dictionary->RegisterOperationDef(warp.Get()), 0);
        auto comp = f.Composition(u"Warp");
        f.Slot(comp.Get(), f.Sequence({f.Effect(warp.Get(), {f.Gain(f.Clip(20), 20, 1, 2)}, 20), f.Clip(10)}), u"FX");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.session.clips.size(), 2u);
    const AafImportClip& warped = r.session.clips[0];
    EXPECT_TRUE(warped.speedChanged);
    EXPECT_EQ(warped.gain, 0.5) << "the gain inside it still counts";
    // The warp and the gain inside it are both listed, from the outside in, so the gain appears
    // among the effects although its value has also gone into the clip's gain.
    ASSERT_EQ(warped.effects.size(), 2u);
    EXPECT_EQ(warped.effects[0], "Motion Effect") << "outermost first";
    EXPECT_FALSE(r.session.clips[1].speedChanged);
    EXPECT_TRUE(r.session.clips[1].effects.empty());
    // The notes are searched for the exact sentence, since other notes may stand beside it. The
    // count is 1 because one of the two clips is warped.
    EXPECT_NE(std::find(r.session.notes.begin(), r.session.notes.end(),
                        "1 clip(s) play at a changed speed: the reconform cannot measure them"),
              r.session.notes.end());
}

// An operation definition of an editor's own, registered in f's dictionary.
AafRef<IAAFOperationDef> VendorOperation(AafFixtureFile& f, uint32_t tag, const char16_t* name, bool timeWarp) {
    AafRef<IAAFOperationDef> op = f.Create<IAAFOperationDef>(AUID_AAFOperationDefinition, IID_IAAFOperationDef);
    EXPECT_GE(op->Initialize({0x5EED0000 + tag, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}}, name, u"vendor"), 0);
    EXPECT_GE(op->SetDataDef(f.context.sound), 0);
    EXPECT_GE(op->SetNumberInputs(1), 0);
    EXPECT_GE(op->SetIsTimeWarp(timeWarp), 0);
    EXPECT_GE(f.context.dictionary->RegisterOperationDef(op.Get()), 0);
    return op;
}

// Under a time warp the length inside is input consumed, not time on the timeline. The clip has to
// take the effect's length, or later clips and the reconform would see a span that doesn't match
// what is heard.
TEST_F(AafSessionImportTest, AClipUnderASpeedChangeKeepsTheLengthItPlaysFor) {
    const std::string path = Path("speed.aaf");
    {
        AafFixtureFile f(path);
        auto warp = VendorOperation(f, 0x10, u"Audio Warp", true);
        auto comp = f.Composition(u"Speed");
        // 121 units of input played in 100, as a sequence or a clip alone.
        f.Slot(comp.Get(), f.Sequence({f.Filler(10), f.Effect(warp.Get(), {f.Sequence({f.Clip(121)})}, 100)}), u"A");
        f.Slot(comp.Get(), f.Effect(warp.Get(), {f.Clip(121)}, 100), u"B");
        // Two pieces inside: each keeps its share of the span.
        f.Slot(comp.Get(), f.Effect(warp.Get(), {f.Sequence({f.Clip(60), f.Clip(60)})}, 240), u"C");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    // On A the filler puts the effect at 10 and its 121 units of input fill 100. On C the inputs
    // add up to 120 in a span of 240, a factor of 2, so each piece of 60 plays for 120 and the
    // second starts at 120.
    EXPECT_EQ(ClipTexts(r.session), (std::vector<std::string>{"0:A@10+100 g1.000000 ch-1 grp-1",
                                                               "1:B@0+100 g1.000000 ch-1 grp-1",
                                                               "2:C@0+120 g1.000000 ch-1 grp-1",
                                                               "2:C@120+120 g1.000000 ch-1 grp-1"}));
    for (const AafImportClip& c : r.session.clips) EXPECT_TRUE(c.speedChanged);
}

// The counterpart to the warp tests: an operation that isn't flagged as a time warp leaves
// position, length and gain alone. It only adds its name to the effects, so such clips can still
// be measured.
TEST_F(AafSessionImportTest, AClipUnderAnEffectOfNoKnownKindStaysMeasurable) {
    const std::string path = Path("other effect.aaf");
    {
        AafFixtureFile f(path);
        auto eq = VendorOperation(f, 0x20, u"EQ", false);
        auto comp = f.Composition(u"Other");
        f.Slot(comp.Get(), f.Sequence({f.Effect(eq.Get(), {f.Clip(50)}, 50), f.Effect(eq.Get(), {f.Clip(30)}, 30)}),
               u"A");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(ClipTexts(r.session), (std::vector<std::string>{"0:A@0+50 g1.000000 ch-1 grp-1",
                                                               "0:A@50+30 g1.000000 ch-1 grp-1"}));
    for (const AafImportClip& c : r.session.clips) {
        EXPECT_FALSE(c.speedChanged);
        EXPECT_FALSE(c.panned);
        EXPECT_TRUE(c.gainPoints.empty());
        EXPECT_EQ(c.effects, std::vector<std::string>{"EQ"});
    }
    // No note may speak of a changed speed, so this searches each note for the phrase and doesn't
    // rely on the list being empty.
    for (const std::string& note : r.session.notes) EXPECT_EQ(note.find("changed speed"), std::string::npos) << note;
}

// Tells three shapes of gain parameter apart: several points become gainPoints, a constant becomes
// the clip's gain, and a varying value with a single point also counts as a constant gain.
TEST_F(AafSessionImportTest, LevelAutomationUnderAnEditorsOwnParameterIsNotedAsNotCarried) {
    const std::string path = Path("own level.aaf");
    const double dip = 4842.0 / 1000000.0;  // -46.3 dB
    {
        AafFixtureFile f(path);
        // Makes a parameter definition of rational type and registers it. The tag keeps the ids
        // apart, as two such definitions live in the same dictionary.
        auto own = [&](uint32_t tag, const char16_t* name) {
            AafRef<IAAFParameterDef> def = f.Create<IAAFParameterDef>(AUID_AAFParameterDefinition, IID_IAAFParameterDef);
            AafRef<IAAFTypeDef> rational;
            EXPECT_GE(f.context.dictionary->LookupTypeDef(kAAFTypeID_Rational, rational.Out()), 0);
            EXPECT_GE(def->Initialize({0x5EED1000 + tag, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}}, name, u"vendor",
                                      rational.Get()),
                      0);
            EXPECT_GE(f.context.dictionary->RegisterParameterDef(def.Get()), 0);
            return def;
        };
        // Builds a linearly interpolated value from pairs of time and millionths. Time is a
        // fraction of the effect's length, not a count of units. The result is returned as
        // IAAFParameter, the interface that AddParameter takes.
        auto varying = [&](IAAFParameterDef* def, const std::vector<std::pair<AafRational, int32_t>>& points) {
            auto value = f.Create<IAAFVaryingValue>(AUID_AAFVaryingValue, IID_IAAFVaryingValue);
            EXPECT_GE(value->Initialize(def, f.defs.linear.Get()), 0);
            for (const auto& [time, millionths] : points) {
                auto point = f.Create<IAAFControlPoint>(AUID_AAFControlPoint, IID_IAAFControlPoint);
                const std::vector<uint8_t> bytes = AafRationalBytes({millionths, 1000000});
                EXPECT_GE(point->Initialize(value.Get(), time, uint32_t(bytes.size()), bytes.data()), 0);
                EXPECT_GE(value->AddControlPoint(point.Get()), 0);
            }
            return AafFixtureFile::As<IAAFParameter>(value.Get(), IID_IAAFParameter);
        };
        // Same encoding as the varying value, without a time: 250000 millionths is stored as the
        // rational 250000/1000000, which reads back as 0.25.
        auto constant = [&](IAAFParameterDef* def, int32_t millionths) {
            auto value = f.Create<IAAFConstantValue>(AUID_AAFConstantValue, IID_IAAFConstantValue);
            const std::vector<uint8_t> bytes = AafRationalBytes({millionths, 1000000});
            EXPECT_GE(value->Initialize(def, uint32_t(bytes.size()), bytes.data()), 0);
            return AafFixtureFile::As<IAAFParameter>(value.Get(), IID_IAAFParameter);
        };
        auto ratio = own(1, u"AvidControlClipRatio");
        auto lfe = own(2, u"AvidLFEGain");
        // Wraps a clip in a gain group that carries just the parameters passed in. They come as
        // plain pointers, so the references returned by varying and constant have to stay alive in
        // the calling block until the group has been built.
        auto gainOver = [&](const Piece& clip, int64_t length, const std::vector<IAAFParameter*>& parameters) {
            auto group = f.Group(f.defs.gain.Get(), length);
            EXPECT_GE(group->AppendInputSegment(AafFixtureFile::Segment(clip).Get()), 0);
            for (IAAFParameter* p : parameters) EXPECT_GE(group->AddParameter(p), 0);
            return Piece(AafFixtureFile::As<IAAFComponent>(group.Get(), IID_IAAFComponent));
        };
        // Full level at both ends with a dip halfway: 4842 millionths is 0.004842, and 20 *
        // log10(0.004842) is about -46.3 dB.
        const std::vector<std::pair<AafRational, int32_t>> dipping = {
            {{0, 1}, 1000000}, {{1, 2}, 4842}, {{1, 1}, 1000000}};
        // The same three points are written under both definitions, so the two parameters differ
        // only in the definition they belong to. One must turn into gainPoints and the other must
        // not.
        const auto dip1 = varying(ratio.Get(), dipping), lfeDip = varying(lfe.Get(), dipping);
        const auto quarter = constant(ratio.Get(), 250000);
        // Media Composer's level: its own ratio, varying over one point.
        const auto onePoint = varying(ratio.Get(), {{{0, 1}, 2511886}});
        const auto lfeOnePoint = varying(lfe.Get(), {{{0, 1}, 500000}});
        auto comp = f.Composition(u"Levels");
        f.Slot(comp.Get(),
               f.Sequence({gainOver(f.Clip(100), 100, {dip1.Get()}),
                           // The editor's constant is the clip's level; an LFE send is no level.
                           gainOver(f.Clip(40), 40, {quarter.Get(), lfeDip.Get()}),
                           gainOver(f.Clip(30), 30, {onePoint.Get(), lfeOnePoint.Get()})}),
               u"A");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.session.clips.size(), 3u);
    // The constant gain stays at 1 while the points carry the change. The middle point lies at 1/2
    // of an effect 100 long, so its offset is 50 in the slot's units.
    const AafImportClip& dipped = r.session.clips[0];
    EXPECT_EQ(dipped.gain, 1.0);
    ASSERT_EQ(dipped.gainPoints.size(), 3u);
    EXPECT_DOUBLE_EQ(dipped.gainPoints[1].offset, 50.0);
    EXPECT_DOUBLE_EQ(dipped.gainPoints[1].gain, dip);
    // The LFE parameter beside the constant also varies over three points, yet it neither alters
    // the gain of 0.25 nor leaves gainPoints on this clip.
    EXPECT_DOUBLE_EQ(r.session.clips[1].gain, 0.25);
    EXPECT_TRUE(r.session.clips[1].gainPoints.empty());
    // One point can't describe a change, so 2511886 millionths becomes the gain 2.511886, and the
    // 0.5 in the LFE parameter isn't multiplied in.
    EXPECT_DOUBLE_EQ(r.session.clips[2].gain, 2.511886) << "+8.0 dB";
    EXPECT_TRUE(r.session.clips[2].gainPoints.empty());
    // std::count with 1 checks that the note appears once for the whole import, with the number of
    // clips inside its text, and isn't repeated for each clip.
    EXPECT_EQ(std::count(r.session.notes.begin(), r.session.notes.end(),
                         "level automation on 1 clip(s) is not carried: each keeps its constant gain"),
              1);
}

// A clip's fades as the walk gives them: (fade in, fade out, in is a crossfade, out is a crossfade).
std::string FadeText(const AafImportClip& c) {
    return std::to_string(c.timelineStart) + ": in " + std::to_string(c.fadeIn) + (c.crossfadeIn ? "x" : "") +
           " out " + std::to_string(c.fadeOut) + (c.crossfadeOut ? "x" : "");
}

// What a transition means depends on what stands on either side of it, while its effect on
// position is the same throughout: the next component starts earlier by the transition's length.
TEST_F(AafSessionImportTest, TransitionsBesideFillersAreFadesAndBetweenClipsCrossfades) {
    const std::string path = Path("fades.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"Fades");
        // As editors lay them out: a transition after a filler fades the clip in,
        // one before a filler (or the end) fades it out, one between two clips crosses them.
        f.Slot(comp.Get(),
               f.Sequence({f.Filler(5), f.Transition(5), f.Clip(30), f.Transition(5), f.Filler(15), f.Clip(20),
                           f.Transition(5), f.Gain(f.Clip(25), 25, 1, 2), f.Transition(4), f.Clip(15), f.Filler(20),
                           f.Clip(10), f.Transition(3)}),
               u"A");
        // A fade over both channels of a combined clip, and a transition longer than the clip it fades.
        f.Slot(comp.Get(),
               f.Sequence({f.Transition(6), f.Combiner({f.Clip(40), f.Clip(40)}, 40), f.Filler(10), f.Clip(4),
                           f.Transition(9), f.Filler(20)}),
               u"B");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    std::vector<std::string> got;
    for (const AafImportClip& c : r.session.clips) got.push_back(c.trackName + "@" + FadeText(c));
    // On A the first filler ends at 5 and the transition steps back to 0. The clip ends at 30,
    // then -5 and +15 give 40; 40 + 20 - 5 = 55; 55 + 25 - 4 = 76; 76 + 15 + 20 = 111. On B the
    // leading transition of 6 starts the combiner at -6, so negative starts occur. The clip of 4
    // before the transition of 9 has its fade cut to 4.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "A@0: in 5 out 5",
                       "A@40: in 0 out 5x",
                       "A@55: in 5x out 4x",
                       "A@76: in 4x out 0",
                       "A@111: in 0 out 3",
                       "B@-6: in 6 out 0",
                       "B@-6: in 6 out 0",
                       "B@44: in 0 out 4",
                   }));
}

// One timecode slot and the session start expected from it. fps is the nominal whole-number rate
// stored in the timecode; slotRate is the edit rate of the slot that holds it and decides whether
// a 30 that isn't drop-frame runs at 30000/1001.
struct StartCase {
    int64_t startFrame;
    uint16_t fps;
    bool drop;
    AafRational slotRate;
    double seconds;
};

// Each case puts the sound slot before the timecode slot, so the session start is not yet known
// when the clip is met and has to be applied to it afterwards.
TEST_F(AafSessionImportTest, TheFirstTimecodeGivesTheSessionStart) {
    // Drop-frame numbering skips 108 numbers an hour, so one hour at 30 is 108000 - 108 = 107892.
    // At 30000/1001 frames a second that is 3599.9964 s; counted at a true 30 it is 3596.4 s. The
    // plain cases give 86400 / 24 = 3600 and 90000 / 25 = 3600.
    const StartCase cases[] = {
        {86400, 24, false, {48000, 1}, 3600.0},
        {107892, 30, true, {48000, 1}, 107892.0 * 1001.0 / 30000.0},
        {107892, 30, false, {48000, 1}, 107892.0 / 30.0},          // audio-rate slot: not NTSC
        {107892, 30, false, {30000, 1001}, 107892.0 * 1001.0 / 30000.0},
        {107892, 30, false, {30, 1}, 107892.0 / 30.0},
        {90000, 25, false, {-25, -1}, 3600.0},  // a rate of two negatives is no rate
    };
    int n = 0;
    for (const StartCase& c : cases) {
        SCOPED_TRACE(n);
        // Each case gets its own file name, and SCOPED_TRACE adds the case number to a failure
        // message. The number goes up only after the trace has taken it.
        const std::string path = Path("tc" + std::to_string(n++) + ".aaf");
        {
            AafFixtureFile f(path);
            auto comp = f.Composition(u"TC");
            f.Slot(comp.Get(), f.Clip(10), u"Sound");
            f.Slot(comp.Get(), f.Timecode(c.startFrame, c.fps, c.drop), u"TC", c.slotRate);
            ASSERT_TRUE(f.Save());
        }
        const ImportedAaf r = ImportFile(path);
        ASSERT_TRUE(r.ok);
        EXPECT_NEAR(r.session.startSeconds, c.seconds, 1e-9);
        ASSERT_EQ(r.session.clips.size(), 1u);
        // The clip lies at 0 in its slot, so its start is the session start in units of 48000. For
        // 3600 s that is 172800000; for 3599.9964 s it is 172799827.2, rounded to 172799827.
        EXPECT_EQ(r.session.clips[0].timelineStart, std::llround(c.seconds * 48000.0))
            << "on the session clock, though the timecode slot came after the sound";
    }
    // Ties the fraction in the table to its decimal value, so a slip in the formula can't pass
    // unnoticed on both sides of the comparison.
    EXPECT_NEAR(107892.0 * 1001.0 / 30000.0, 3599.9964, 1e-9);
}

// A timecode of zero doesn't settle the start, so the search goes on to the next slot. There the
// timecode stands behind a filler in a sequence: 48 frames at 24 make 2 s, and the filler's 5
// units add nothing. The third slot, at 240 / 24 = 10 s, is not reached as the answer.
TEST_F(AafSessionImportTest, AZeroStartLetsALaterTimecodeInASequenceDecide) {
    const std::string path = Path("later.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"TC");
        f.Slot(comp.Get(), f.Timecode(0, 24, false), u"TC1");
        auto tc2 = f.Sequence({f.Filler(5), f.Timecode(48, 24, false)}, kAAFDataDef_Timecode);
        f.Slot(comp.Get(), tc2, u"TC2");
        f.Slot(comp.Get(), f.Timecode(240, 24, false), u"TC3");
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    EXPECT_DOUBLE_EQ(r.session.startSeconds, 2.0);
    // The file has timecode slots only, and these produce no tracks; the import still succeeds.
    EXPECT_TRUE(r.session.trackNames.empty());
}

// Rates come per slot and aren't converted to a common one: 24000/1001 stays a fraction, about
// 23.976. A slot whose rate is 0/1 can't give a duration, so its clips fall back to 48000.
TEST_F(AafSessionImportTest, SlotsGiveTheirEditRates) {
    const std::string path = Path("rates.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"Rates");
        f.Slot(comp.Get(), f.Clip(10), u"44k", {44100, 1});
        f.Slot(comp.Get(), f.Clip(10), u"video", {24000, 1001});
        f.Slot(comp.Get(), f.Clip(10), u"none", {0, 1});
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.session.clips.size(), 3u);
    EXPECT_DOUBLE_EQ(r.session.clips[0].editRate, 44100.0);
    EXPECT_DOUBLE_EQ(r.session.clips[1].editRate, 24000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(r.session.clips[2].editRate, 48000.0);
}

// Pins down the depth limit from both sides. With 63 sequences the clip is the 64th level and is
// still read; with 64 it is the 65th and is dropped. The track remains in both cases and the
// import doesn't fail.
TEST_F(AafSessionImportTest, NestingPastTheLimitIsDropped) {
    for (int levels : {63, 64}) {
        SCOPED_TRACE(levels);
        const std::string path = Path("deep" + std::to_string(levels) + ".aaf");
        {
            AafFixtureFile f(path);
            auto comp = f.Composition(u"Deep");
            Piece piece = f.Clip(10);
            // Each round wraps what has been built so far, so the clip stays innermost and the
            // depth grows by one.
            for (int i = 0; i < levels; ++i) piece = f.Sequence({std::move(piece)});
            f.Slot(comp.Get(), piece, u"Deep");
            ASSERT_TRUE(f.Save());
        }
        const ImportedAaf r = ImportFile(path);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.session.trackNames.size(), 1u);
        EXPECT_EQ(r.session.clips.size(), levels == 63 ? 1u : 0u);
    }
}

// Two kinds of failure carry different words: a path with no file behind it, and a file that is
// there but can't be read. In both, notes hold the technical account and refusal the sentence for
// the user.
TEST_F(AafSessionImportTest, FilesThatDoNotOpenSayWhich) {
    const std::string text = Path("notes.aaf");
    // The text is 23 bytes long, less than the 512-byte header of a compound file, so the reader
    // stops at the length check before it looks at any content.
    ASSERT_TRUE(WriteFileAtomically(text, std::string("not an AAF file at all\n")));
    const std::string missing = Path("missing.aaf");
    for (const std::string& path : {missing, Path("")}) {
        const ImportedAaf r = ImportFile(path);
        EXPECT_FALSE(r.ok);
        // sourcePath is filled in even when nothing could be opened, so a caller can still name
        // the file.
        EXPECT_EQ(r.session.sourcePath, path);
        EXPECT_EQ(r.session.notes, (std::vector<std::string>{"could not open AAF: " + path}));
        EXPECT_EQ(r.session.refusal, "there is no file to read at " + path);
        EXPECT_TRUE(r.session.clips.empty());
    }
    // A file that is there but no AAF: the reader's reason goes to the notes, and in plain words to the user.
    const ImportedAaf r = ImportFile(text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.session.notes, (std::vector<std::string>{"could not open AAF: " + text,
                                                         "the AAF reader refused the file: file too short for a "
                                                         "compound file"}));
    EXPECT_EQ(r.session.refusal, "this file is not an AAF Tessaloom can read (file too short for a compound file)");
}

// Takes the real size of a written file as the limit, so the test doesn't depend on how large the
// fixture's files happen to be. A file of exactly that size passes and one byte less in the limit
// refuses it.
TEST_F(AafSessionImportTest, AFileOverTheReadersLimitSaysSo) {
    const std::string path = Path("big.aaf");
    {
        AafFixtureFile f(path);
        f.Slot(f.Composition(u"Big").Get(), f.Clip(10), u"FX");
        ASSERT_TRUE(f.Save());
    }
    int64_t size = 0;
    int64_t time = 0;
    ASSERT_TRUE(GetFileSizeAndTime(path, &size, &time));
    AafStoredReadLimits limits;
    limits.container.maxFileBytes = static_cast<uint64_t>(size);
    // Installing the storage again replaces the limits set by SetUp; TearDown clears the hooks,
    // which keeps the small limit out of other tests.
    InstallAafFileStorage(limits);
    EXPECT_TRUE(ImportFile(path).ok);  // the limit itself is allowed
    limits.container.maxFileBytes = static_cast<uint64_t>(size) - 1;
    InstallAafFileStorage(limits);
    const ImportedAaf r = ImportFile(path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.session.notes,
              (std::vector<std::string>{"could not open AAF: " + path, "AAF too large to read: " + path}));
}

// An earlier test in the same process may already have loaded the run-time, so that state is reset
// first; otherwise the load might not be attempted and the hook would have nothing to refuse.
TEST_F(AafSessionImportTest, AFailedLoadOfTheRunTimeIsNoted) {
    ResetAafRunTimeLoadedForTests();
    // Returning true makes the named call fail. The hook is matched on one name, so other calls
    // proceed, and it is removed right after the import.
    SetAafFailureHook([](const char* call) { return std::string(call) == "AAFLoad"; });
    const ImportedAaf r = ImportFile(Path("any.aaf"));
    SetAafFailureHook(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.session.sourcePath, Path("any.aaf"));
    // The file doesn't exist either, but the load fails first, so the note speaks of the run-time
    // and not of a missing file.
    EXPECT_EQ(r.session.notes, (std::vector<std::string>{"AAFLoad failed - SDK unavailable"}));
}

// Separates two kinds of empty: without a composition there is no session, so the result is false
// though no note is written; a composition without slots is a session with a name and no tracks.
TEST_F(AafSessionImportTest, AFileWithoutACompositionOrSlotsReadsAsEmpty) {
    const std::string none = Path("none.aaf");
    {
        AafFixtureFile f(none);
        ASSERT_TRUE(f.Save());
    }
    ImportedAaf r = ImportFile(none);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.session.notes.empty());

    const std::string empty = Path("empty.aaf");
    {
        AafFixtureFile f(empty);
        f.Composition(u"Empty");
        ASSERT_TRUE(f.Save());
    }
    r = ImportFile(empty);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.session.sessionName, "Empty");
    EXPECT_TRUE(r.session.trackNames.empty());
}

// U+1F3B5 takes four bytes in UTF-8 and a surrogate pair in UTF-16, so it shows whether names and
// paths survive the conversion both ways. It stands in the folder, the file name, the composition
// and the track.
TEST_F(AafSessionImportTest, NamesBeyondTheBasicPlaneReadBackAndSuchFoldersOpen) {
    const std::string note = "\xF0\x9F\x8E\xB5";  // U+1F3B5
    TempFolder music("aaf_import_" + note);
    const std::string path = music.Path(note + " returned.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"\U0001F3B5 Reel");
        f.Slot(comp.Get(), f.Clip(10), u"\U0001F3B5 FX");
        ASSERT_TRUE(f.Save());
    }
    // u8path is used because a std::filesystem::path made from a plain std::string takes the
    // platform's narrow encoding, which on Windows need not be UTF-8.
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(path)));
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok) << (r.session.notes.empty() ? "" : r.session.notes[0]);
    EXPECT_EQ(r.session.sessionName, note + " Reel");
    ASSERT_EQ(r.session.trackNames.size(), 1u);
    EXPECT_EQ(r.session.trackNames[0], note + " FX");
    EXPECT_TRUE(IsValidUtf8(r.session.trackNames[0]));
    ASSERT_EQ(r.session.clips.size(), 1u);
    EXPECT_EQ(r.session.clips[0].trackName, note + " FX");
}

// Names are cut at 1024 UTF-16 units. Units 0 to 1022 are the letter a and the pair takes 1023 and
// 1024, so a plain cut would keep the first half alone, which can't be written as valid UTF-8. The
// result is therefore 1023 letters.
TEST_F(AafSessionImportTest, LongNamesAreCutWithoutSplittingACharacter) {
    // The cut falls between the halves of U+1F3B5, which goes whole.
    const std::u16string name = std::u16string(1023, u'a') + u"\U0001F3B5" + std::u16string(3000, u'b');
    const std::string path = Path("long.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(name.c_str());
        f.Slot(comp.Get(), f.Clip(10), name.c_str());
        ASSERT_TRUE(f.Save());
    }
    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    const std::string expected(1023, 'a');
    EXPECT_EQ(r.session.sessionName, expected);
    ASSERT_EQ(r.session.trackNames.size(), 1u);
    EXPECT_EQ(r.session.trackNames[0], expected);
    ASSERT_EQ(r.session.clips.size(), 1u);
    EXPECT_EQ(r.session.clips[0].trackName, expected);
}

// The sector size belongs to the container and not to the composition, so the same tree written
// with large sectors has to give the same session.
TEST_F(AafSessionImportTest, AFileRepackedWithLargeSectorsImportsTheSame) {
    const std::string path = Path("small.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"Repacked");
        f.Slot(comp.Get(), f.Timecode(86400, 24, false), u"TC");
        f.Slot(comp.Get(), f.Sequence({f.Filler(48000), f.Clip(96000), f.Transition(480), f.Clip(1000)}), u"A");
        f.Slot(comp.Get(), f.Combiner({f.Clip(500), f.Gain(f.Clip(500), 500, 1, 2)}, 500), nullptr);
        ASSERT_TRUE(f.Save());
    }
    CompoundEntry tree;
    std::string error;
    ASSERT_TRUE(ReadCompoundFile(path, {}, &tree, &error)) << error;
    const std::string large = gsftest::WriteWithGsf(tree, kCompoundLargeSector);
    ASSERT_FALSE(large.empty());
    uint32_t sector = 0;
    // Reads the sector size back from the new header. Without this the test could pass on a file
    // that had been written with small sectors again.
    ASSERT_TRUE(CheckCompoundHeader(large, &sector, &error)) << error;
    EXPECT_EQ(sector, kCompoundLargeSector);
    const std::string repacked = Path("large.aaf");
    ASSERT_TRUE(WriteFileAtomically(repacked, large));

    const ImportedAaf a = ImportFile(path);
    const ImportedAaf b = ImportFile(repacked);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.session.sessionName, a.session.sessionName);
    // A literal is expected here (86400 / 24 = 3600), so that two imports that both missed the
    // timecode wouldn't count as equal.
    EXPECT_EQ(b.session.startSeconds, 3600.0);
    EXPECT_EQ(b.session.trackNames, a.session.trackNames);
    EXPECT_EQ(b.session.generatedTrackNames, a.session.generatedTrackNames);
    EXPECT_EQ(ClipTexts(b.session), ClipTexts(a.session));
    // Guards against comparing two empty lists: two clips come from the sequence and two from the
    // combiner's channels.
    EXPECT_EQ(a.session.clips.size(), 4u);
}

// Needs pyaaf2, a Python library, and is reported as skipped when that isn't available. It checks
// that a file changed and saved by other software still opens and shows the changes.
TEST_F(AafSessionImportTest, AReturnSavedByAnotherAafLibraryReadsWithItsEdits) {
    if (!aafimport::Pyaaf2Available()) GTEST_SKIP() << "pyaaf2 is not beside the checkout";
    const std::string path = Path("round trip.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"Mix");
        f.Slot(comp.Get(), f.Sequence({f.Filler(100), f.Clip(200), f.Gain(f.Clip(50), 50, 1, 2)}), u"A");
        f.Slot(comp.Get(), f.Sequence({f.Clip(300)}), u"B");
        ASSERT_TRUE(f.Save());
    }
    // The editor pushes every track 48000 units later and renames the edit, saving in place.
    ASSERT_EQ(aafimport::RunPyaaf2Script("shift_returned_aaf.py", {path, "48000", "Mix edited"}), 0);
    std::string header;
    ASSERT_TRUE(ReadWholeFile(path, &header));
    // The checks below read byte 26 and bytes 40 to 43, so at least 44 bytes are needed.
    ASSERT_GE(header.size(), 44u);
    // Byte 26 is the low byte of the compound file's major version; version 3 goes with 512-byte
    // sectors. Bytes 40 to 43 count directory sectors, a field that version 3 leaves at zero, so a
    // filled one is a deviation the reader has to accept.
    EXPECT_EQ(header[26], 3) << "still a file of 512-byte sectors";
    EXPECT_NE(header.substr(40, 4), std::string(4, '\0')) << "the save counts the directory's sectors";

    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok) << r.session.refusal;
    EXPECT_EQ(r.session.refusal, "");
    EXPECT_EQ(r.session.sessionName, "Mix edited");
    // Track A: 100 + 48000 = 48100, and the gain clip follows 200 later at 48300. Track B moves
    // from 0 to 48000. Lengths and the gain of 1/2 are untouched by the script.
    EXPECT_EQ(ClipTexts(r.session), (std::vector<std::string>{"0:A@48100+200 g1.000000 ch-1 grp-1",
                                                               "0:A@48300+50 g0.500000 ch-1 grp-1",
                                                               "1:B@48000+300 g1.000000 ch-1 grp-1"}));
}

}  // namespace

namespace {

// The composition of the storage tests (unnamed slots of [filler, clip] pairs,
// no timecode), damaged one way per case.
struct DamageCase {
    const char* what;
    void (*damage)(AafGraph& g, const std::vector<AafObjectRef>& sequences);
    std::vector<std::string> clips;
};

// Returns the segment of each slot, in slot order, so s[0] belongs to the first track. The
// properties are dereferenced without a null check, so it needs an intact graph and has to run
// before the damage.
std::vector<AafObjectRef> CompositionSequences(const AafGraph& g) {
    std::vector<AafObjectRef> out;
    const AafProperty* mobs = FindAafProperty(g.objects[AafContentStorageOf(g)], kPidContentStorageMobs);
    for (AafObjectRef m : mobs->objects) {
        if (g.objects[m].classId != AUID_AAFCompositionMob) continue;
        for (AafObjectRef slot : FindAafProperty(g.objects[m], kPidMobSlots)->objects)
            out.push_back(FindAafProperty(g.objects[slot], kPidMobSlotSegment)->objects[0]);
    }
    return out;
}

// Counts fillers as well: in the sample's [filler, clip] pairs, index 0 is a filler and index 1
// the first clip. An index past the end throws through at().
AafObjectRef ComponentOf(const AafGraph& g, AafObjectRef sequence, size_t index) {
    return FindAafProperty(g.objects[sequence], kPidSequenceComponents)->objects.at(index);
}

TEST_F(AafSessionImportTest, DamagedObjectsYieldNothingForThemselvesAndTheRestReads) {
    // Each track is filler, clip, filler, clip, all 48000 long, so clips start at 48000 and
    // 144000. A clip without a length adds nothing and the next one moves up to 96000; a clip
    // turned into a filler keeps its length and the next stays at 144000. When the first slot is
    // skipped, the second becomes Track 1 with index 0, as numbering counts only the slots that
    // were read.
    const DamageCase cases[] = {
        {"as written", [](AafGraph&, const std::vector<AafObjectRef>&) {},
         {"0:Track 1@48000+48000", "1:Track 2@48000+48000", "0:Track 1@144000+48000", "1:Track 2@144000+48000"}},
        {"a clip without a length takes none",
         [](AafGraph& g, const std::vector<AafObjectRef>& s) {
             RemoveAafProperty(g.objects[ComponentOf(g, s[0], 1)], kPidComponentLength);
         },
         {"0:Track 1@48000+0", "0:Track 1@96000+48000", "1:Track 2@48000+48000", "1:Track 2@144000+48000"}},
        {"a data definition key of the wrong size is no sound",
         [](AafGraph& g, const std::vector<AafObjectRef>& s) {
             FindAafProperty(g.objects[s[1]], kPidComponentDataDefinition)->Refs().keys[0].resize(3);
         },
         {"0:Track 1@48000+48000", "0:Track 1@144000+48000"}},
        {"a component of another kind keeps its place and yields nothing",
         [](AafGraph& g, const std::vector<AafObjectRef>& s) {
             g.objects[ComponentOf(g, s[0], 1)].classId = AUID_AAFFiller;
         },
         {"0:Track 1@144000+48000", "1:Track 2@48000+48000", "1:Track 2@144000+48000"}},
        {"a slot of a class the reader does not know is skipped, not taken for the end",
         [](AafGraph& g, const std::vector<AafObjectRef>& s) {
             AafAuid vendor;
             vendor.data1 = 0x7E57C1A5;
             // The owner of a slot's sequence is the slot, so this changes the class of the slot
             // and leaves the sequence as it was.
             g.objects[g.objects[s[0]].owner].classId = vendor;
         },
         {"0:Track 1@48000+48000", "0:Track 1@144000+48000"}},
        {"a sequence without components is empty",
         [](AafGraph& g, const std::vector<AafObjectRef>& s) {
             // The components are detached from their owner before the property that lists them is
             // removed, so that none of them still names an owner that no longer holds it.
             for (AafObjectRef c : FindAafProperty(g.objects[s[1]], kPidSequenceComponents)->objects)
                 g.objects[c].owner = kAafNoObject;
             RemoveAafProperty(g.objects[s[1]], kPidSequenceComponents);
         },
         {"0:Track 1@48000+48000", "0:Track 1@144000+48000"}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The graph is built afresh for each case because damage changes it in place. The file is
        // written under the same name each time, so a case reads its own graph and not that of the
        // one before.
        AafGraph g = MakeAafSampleComposition(4, 2);
        c.damage(g, CompositionSequences(g));
        const std::string path = Path("damaged.aaf");
        std::string error;
        ASSERT_TRUE(WriteAafGraphFile(path, g, kCompoundSmallSector, &error)) << error;
        const ImportedAaf r = ImportFile(path);
        ASSERT_TRUE(r.ok);
        std::vector<std::string> clips;
        for (const AafImportClip& clip : r.session.clips)
            clips.push_back(std::to_string(clip.trackIndex) + ":" + clip.trackName + "@" +
                            std::to_string(clip.timelineStart) + "+" + std::to_string(clip.length));
        // The order in which the tracks' clips arrive isn't the point here, so both lists are
        // sorted as text and compared as sets of clips.
        std::sort(clips.begin(), clips.end());
        std::vector<std::string> expected = c.clips;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(clips, expected);
    }
}

// Compares the count of live AAF objects before and after an import that passes through a
// timecode, a transition, a combiner, a gain and a filler. r is still alive at the second count,
// so the session itself holds no AAF object either.
TEST_F(AafSessionImportTest, EveryObjectTakenIsReleased) {
    const std::string path = Path("released.aaf");
    {
        AafFixtureFile f(path);
        auto comp = f.Composition(u"Released");
        f.Slot(comp.Get(), f.Timecode(86400, 24, false), u"TC");
        f.Slot(comp.Get(),
               f.Sequence({f.Clip(10), f.Transition(4), f.Combiner({f.Gain(f.Clip(10), 10, 1, 2), f.Filler(10)}, 10)}),
               u"A");
        ASSERT_TRUE(f.Save());
    }
    const int64_t before = AafLiveObjectCount();
    const ImportedAaf r = ImportFile(path);
    EXPECT_TRUE(r.ok);
    // Two of the three leaves in the sequence are clips; the filler in the combiner gives none.
    // The check shows that the walk did reach the objects whose release is counted.
    EXPECT_EQ(r.session.clips.size(), 2u);
    EXPECT_EQ(AafLiveObjectCount(), before);
}

}  // namespace

namespace {

// The program's own session export, as the reconform reads the original delivery.
TEST_F(AafSessionImportTest, ASessionExportReadsBackAsItWasLaidOut) {
    constexpr int32_t kRate = 48000;
    // One hour in samples, 3600 * 48000 = 172800000. Rows are placed on the session clock, so
    // their starts include it, and the same hour is passed to the writer as the session start.
    const int64_t origin = int64_t{3600} * kRate;
    EssenceTable table;
    EssenceGroups groups;
    // Names and paths take the table's size before the row is added, so they are numbered from 0
    // and each row has its own.
    auto add = [&](int32_t track, int64_t start, int64_t length, float gain, int64_t key, int32_t channel) {
        EssenceRow row;
        row.path = Path("Audio Files/clip" + std::to_string(table.size()) + ".wav");
        row.name = "clip" + std::to_string(table.size()) + ".wav";
        row.start = origin + start;
        row.length = length;
        row.fileLength = length;
        row.track = track;
        row.gain = gain;
        row.groupKey = key;
        row.groupChannel = channel;
        table.push_back(row);
    };
    add(0, 0, 48000, 0.5f, 1, 0);
    add(0, 96000, 48000, 1.0f, 2, 0);
    // Two rows with the same track, start, length and group key but channels 0 and 1 describe one
    // two-channel clip. The two rows on track 0 have keys of their own and stay single.
    add(1, 48000, 24000, 1.0f, 3 * kEssenceGroupStride, 0);
    add(1, 48000, 24000, 1.0f, 3 * kEssenceGroupStride, 1);
    // The writer is told separately that track 1 has two channels and that combined clips occur;
    // the rows alone carry only keys and channel numbers.
    groups.trackChannels[1] = 2;
    groups.anyCombined = true;
    const std::string path = Path("export.aaf");
    InstallAafFileStorage();
    ASSERT_TRUE(WriteAAFComposition(path, table, groups, {"FX", "Amb"}, {}, kRate, 24.0f, 3600.0f, false));

    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    EXPECT_DOUBLE_EQ(r.session.startSeconds, 3600.0);
    EXPECT_EQ(r.session.trackNames, (std::vector<std::string>{"FX", "Amb"}));
    ASSERT_EQ(r.session.clips.size(), 4u);
    // The import numbers groups by slot and combiner, so the id read back is 2 * 2^32 and not the
    // key 3 * kEssenceGroupStride from the table.
    const int64_t amb = int64_t{2} << 32;
    std::vector<std::string> clips;
    for (const AafImportClip& c : r.session.clips) {
        clips.push_back(std::to_string(c.trackIndex) + "@" + std::to_string(c.timelineStart) + "+" +
                        std::to_string(c.length) + " ch" + std::to_string(c.channel) + " grp" + std::to_string(c.groupId));
        EXPECT_EQ(c.editRate, double(kRate));
    }
    // On the session clock, as the table placed them.
    EXPECT_EQ(clips, (std::vector<std::string>{"0@" + std::to_string(origin) + "+48000 ch-1 grp-1",
                                               "0@" + std::to_string(origin + 96000) + "+48000 ch-1 grp-1",
                                               "1@" + std::to_string(origin + 48000) + "+24000 ch0 grp" + std::to_string(amb),
                                               "1@" + std::to_string(origin + 48000) + "+24000 ch1 grp" + std::to_string(amb)}));
    // The gain left the table as a float and is compared with a small tolerance; a gain of 1 has
    // to come back exactly.
    EXPECT_NEAR(r.session.clips[0].gain, 0.5, 1e-6);
    EXPECT_EQ(r.session.clips[1].gain, 1.0);
}

// What the program writes beyond the Basic Multilingual Plane it reads back
// as it was: the surrogate pairs of its own files decode to the characters.
TEST_F(AafSessionImportTest, ASessionExportsNamesBeyondTheBasicPlaneReadBackWhole) {
    // Mixes characters of two, three and four UTF-8 bytes, the last of which needs a surrogate
    // pair in the file. A hex escape in C++ swallows each hex digit after it, so the text
    // following one must not start with such a digit; here an r and spaces follow.
    const std::string name = "T\xC3\xBCr \xE4\xBD\x8E\xE9\x9F\xB3 \xF0\x9F\x94\x8A bang";  // "Tür 低音 🔊 bang"
    EssenceTable table(1);
    table[0].path = Path("Audio Files/" + name + ".wav");
    table[0].name = name + ".wav";
    table[0].start = 48000;
    table[0].length = 48000;
    table[0].fileLength = 48000;
    const std::string path = Path("astral.aaf");
    InstallAafFileStorage();
    ASSERT_TRUE(WriteAAFComposition(path, table, {}, {name}, {{48000, name}}, 48000, 25.0f, 0.0f, false));

    const ImportedAaf r = ImportFile(path);
    ASSERT_TRUE(r.ok);
    // Stops the test before trackNames[0] is read from an empty list.
    ASSERT_FALSE(r.session.trackNames.empty());
    EXPECT_EQ(r.session.trackNames[0], name);
    ASSERT_EQ(r.session.clips.size(), 1u);
    EXPECT_EQ(r.session.clips[0].trackName, name);
    // The clip takes the row's name with its extension, while the track has the bare name, so the
    // two can't be mistaken for each other.
    EXPECT_EQ(r.session.clips[0].clipName, name + ".wav");
}

}  // namespace
