/*
 * Checks how a clip that comes back from a host session is traced to the print it was rendered
 * from, and how names are read on the way. The fixture writes small WAV files, with or without
 * embedded tags, and records prints in the ledger. The tests then pass a path and a clip name to
 * IdentifyReturnedClip and compare the provenance with what went in. Evidence can sit in the
 * file's tags, in a token in its file name or in the clip name, and the tests fix which one counts
 * when several are present. The cached form must agree with the plain one while sharing results
 * between clips.
 */
#include "conform/reconform/ReturnedClips.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ledger/PrintFinder.h"
#include "tests/conform/reconform/ReconformFixtures.h"
#include "tests/project/UserFolderEnv.h"

namespace {

using namespace reconformfixture;

TEST(ReturnedClipNames, HostPiecesReverbStemsAndTrackKeys) {
    // The whole name has to match, with only white space and a number allowed after it.
    // "Fade\t12\r\n" passes, "Fade 2b" fails on the letter after the number, and "Door Fade" fails
    // on the word in front.
    const std::pair<const char*, bool> pieces[] = {
        {"Fade", true},          {"Fade 2", true},         {"Fade\t12\r\n", true},  {"Fader", false},
        {"Fade 2b", false},      {"fade", false},          {"Sample accurate edit", true},
        {"Sample accurate edit 3", true}, {"Sample accurate edi", false}, {"", false}, {"Door Fade", false},
    };
    for (const auto& [name, piece] : pieces) EXPECT_EQ(IsHostPieceName(name), piece) << name;

    // A channel suffix and a lower-case ".wav" are both optional, but the channel comes first, as
    // in "Reverb.R.wav". Case counts in the word and in the extension, so "Reverb.L.WAV" is
    // refused.
    const std::pair<const char*, bool> stems[] = {
        {"Reverb", true},       {"Reverb.L", true},      {"Reverb.R.wav", true},  {"Reverb.wav", true},
        {"Reverb.C", false},    {"reverb", false},       {"Reverb.L.WAV", false}, {"My Reverb.wav", false},
        {".wav", false},        {"", false},
    };
    for (const auto& [name, stem] : stems) EXPECT_EQ(IsReverbStemName(name), stem) << name;

    // The suffix after the dot goes first, then one trailing number with its separators: "Dialog
    // 2.wav" becomes "Dialog 2", then "Dialog". Only one number is taken, so "Rain 01 - 2" keeps
    // its 01, and a name that would end up empty, such as "123" or "-1", stays whole. A suffix of
    // three characters is dropped and one of four is kept. Characters are counted, not bytes: the
    // accented three-letter suffix takes five bytes and still goes.
    const std::pair<const char*, const char*> tracks[] = {
        {"Dialog 2.wav", "Dialog"}, {"FX-1", "FX"},   {"123", "123"},         {"FX 1", "FX"},
        {"Amb.L", "Amb"},           {"Amb.Left", "Amb.Left"}, {"Rain 01 - 2", "Rain 01"}, {"-1", "-1"},
        {"Music.", "Music"},        {"", ""},         {"12.wav", "12"},       {"Dialog", "Dialog"},
        {"Pluie.\xC3\xA9t\xC3\xA9", "Pluie"}, {"Pluie.\xC3\xA9t\xC3\xA9s", "Pluie.\xC3\xA9t\xC3\xA9s"},
    };
    for (const auto& [name, key] : tracks) EXPECT_EQ(NormaliseTrackName(name), key) << name;
}

// Gives each test a folder for delivered files and one set of events and layers, which a test can
// put into a file's tags, into a ledger record or into both.
class IdentifyReturnedClipTest : public UserFolderEnv {
protected:
    void SetUp() override {
        // The base set-up runs before dir is built from root_, and the folder is created here
        // because the tests write straight into it.
        UserFolderEnv::SetUp();
        dir = root_ + "/returned";
        std::filesystem::create_directories(dir);
        carried.events = {EventAt(12.0f), EventAt(15.0f, 2.0f, ShapeBloom)};
        carried.layers = {LayerAt(0, "/sfx/door.wav", 12.0f), LayerAt(1, "/sfx/glass.wav", 15.0f)};
        // The events are given on the project timeline, so the first one, at 12 s, lies 2 s after
        // this start. The manifest test relies on that difference.
        carried.t0 = 10.0f;
    }
    std::string dir;
    Carried carried;
};

TEST_F(IdentifyReturnedClipTest, WithoutMediaTheNameAloneAsksTheLedger) {
    const PrintIdentity print = Identity(0x21);
    RecordDelivered(print, dir + "/Door " + print.printToken + ".wav", "export_clip", carried);

    // The channel suffix after the token must not hide it: the clip name is searched for the
    // reference, not compared as a whole.
    const ClipProvenance known = IdentifyReturnedClip("", "Door " + print.printToken + ".L");
    EXPECT_EQ(known.kind, ProvenanceIdentified);
    EXPECT_TRUE(known.linkedByName);
    EXPECT_FALSE(known.fromManifest);
    EXPECT_FALSE(known.fromAafExport);
    EXPECT_EQ(known.printId, print.printId);
    EXPECT_EQ(known.events.size(), 2u);
    EXPECT_EQ(known.layers.size(), 2u);

    // With no path and no token there is nothing to look up. The result is then Unresolved, which
    // differs from the Unidentified given for a path that leads nowhere.
    for (const char* name : {"Door", ""}) {
        const ClipProvenance unknown = IdentifyReturnedClip("", name);
        EXPECT_EQ(unknown.kind, ProvenanceUnresolved) << name;
        EXPECT_FALSE(unknown.linkedByName) << name;
        EXPECT_TRUE(unknown.events.empty()) << name;
    }
}

TEST_F(IdentifyReturnedClipTest, MediaUnknownToTheLedgerOrUnreadableCarriesNothing) {
    // Three ways for a path to yield nothing: a WAV without tags, a text file with a sound file's
    // extension, and a path where no file exists. All three must end in the same result, and the
    // clip name holds no token that could help.
    const std::string bare = dir + "/bare.wav";
    WriteDeliveredWav(bare, Carried{});
    const std::string text = dir + "/notes.wav";
    WriteFile(text, "not a sound file");
    for (const std::string& path : {bare, text, dir + "/missing.wav"}) {
        const ClipProvenance p = IdentifyReturnedClip(path, "Rain");
        EXPECT_EQ(p.kind, ProvenanceUnidentified) << path;
        EXPECT_TRUE(p.events.empty()) << path;
        EXPECT_TRUE(p.printId.empty()) << path;
    }
}

TEST_F(IdentifyReturnedClipTest, ARecipeTagAloneNeverAsksTheLedger) {
    const PrintIdentity print = Identity(0x33);
    const std::string path = dir + "/Door " + print.printToken + ".wav";
    // The layers are still in the struct handed to the writer, so the empty layers further down
    // show that a recipe brings back events only.
    Carried recipe = carried;
    recipe.recipe = true;
    WriteDeliveredWav(path, recipe);
    // The ledger knows this very path, and both the file name and the clip name hold the token.
    // Had the ledger been asked, the print would have been found, so the empty printId proves that
    // the recipe ended the search.
    RecordDelivered(print, path, "export_clip", carried);

    const ClipProvenance p = IdentifyReturnedClip(path, "Door " + print.printToken);
    EXPECT_EQ(p.kind, ProvenanceRecipeOnly);
    EXPECT_EQ(p.events.size(), 2u);
    EXPECT_TRUE(p.layers.empty());
    EXPECT_TRUE(p.printId.empty()) << "the ledger's print would have given its id";
    EXPECT_FALSE(p.fromManifest);
}

TEST_F(IdentifyReturnedClipTest, AManifestWinsUnlessTheLedgerPrintIsASessionExport) {
    struct Case {
        const char* operation;
        bool fromManifest;
    } cases[] = {{"export_clip", true}, {"export_aaf", false}};
    // Each case gets its own identity, 0x40 and then 0x41, so the second lookup cannot land on the
    // print recorded for the first.
    uint8_t seed = 0x40;
    for (const Case& c : cases) {
        const PrintIdentity print = Identity(seed++);
        const std::string path = dir + "/Door " + print.printToken + "_" + c.operation + ".wav";
        Carried both = carried;
        // The file carries both tags, so this also shows that a manifest is preferred to a recipe,
        // which alone would give ProvenanceRecipeOnly.
        both.recipe = both.manifest = true;
        WriteDeliveredWav(path, both);
        RecordDelivered(print, path, c.operation, carried);

        const ClipProvenance p = IdentifyReturnedClip(path, "Door");
        EXPECT_EQ(p.kind, ProvenanceIdentified) << c.operation;
        EXPECT_EQ(p.fromManifest, c.fromManifest) << c.operation;
        EXPECT_EQ(p.fromAafExport, !c.fromManifest) << c.operation;
        EXPECT_EQ(p.printId.empty(), c.fromManifest) << c.operation << ": a manifest without a print id";
        EXPECT_FALSE(p.linkedByName) << c.operation;
        // The start is 10 s whichever source wins; only the base of the event times changes. The
        // event recorded at 12 s reads 12 - 10 = 2 from the manifest and 12 from the ledger.
        EXPECT_FLOAT_EQ(p.t0, 10.0f) << c.operation;
        ASSERT_EQ(p.events.size(), 2u) << c.operation;
        EXPECT_EQ(p.layers.size(), 2u) << c.operation;
        // A session export's events stay on the project timeline; a file's manifest counts from t0.
        EXPECT_FLOAT_EQ(p.events[0].time, c.fromManifest ? 2.0f : 12.0f) << c.operation;
    }
}

TEST_F(IdentifyReturnedClipTest, ALedgerPrintIsLinkedByNameOnlyWhenTheFileNameHoldsNoReference) {
    const PrintIdentity print = Identity(0x55);
    const std::string named = dir + "/Door " + print.printToken + ".wav";
    WriteDeliveredWav(named, Carried{});
    RecordDelivered(print, named, "export_mixdown", carried);
    const std::string renamed = dir + "/Door.wav";
    // The copy has neither tags nor a token in its file name, so the clip name is the only way
    // left to reach the print.
    std::filesystem::copy_file(named, renamed);

    const ClipProvenance byFile = IdentifyReturnedClip(named, "Door");
    EXPECT_EQ(byFile.kind, ProvenanceIdentified);
    EXPECT_FALSE(byFile.linkedByName);
    EXPECT_EQ(byFile.printId, print.printId);
    // The path comes from the ledger's record, which was made with this same file.
    EXPECT_EQ(byFile.outputPath, named);

    const ClipProvenance byHint = IdentifyReturnedClip(renamed, "Door " + print.printToken);
    EXPECT_EQ(byHint.kind, ProvenanceIdentified);
    EXPECT_TRUE(byHint.linkedByName);
    EXPECT_EQ(byHint.printId, print.printId);
}

TEST_F(IdentifyReturnedClipTest, ALedgerPrintWithoutEventsIdentifiesNothing) {
    const PrintIdentity print = Identity(0x66);
    // A print needs events to identify a clip; layers alone are not enough. The outcome still
    // depends on the input: Unresolved for a name alone, Unidentified when a file was given.
    Carried layersOnly;
    layersOnly.layers = {LayerAt(0, "/sfx/door.wav", 12.0f)};
    const std::string path = dir + "/Door " + print.printToken + ".wav";
    WriteDeliveredWav(path, Carried{});
    RecordDelivered(print, path, "export_clip", layersOnly);
    EXPECT_EQ(IdentifyReturnedClip("", "Door " + print.printToken).kind, ProvenanceUnresolved);
    EXPECT_EQ(IdentifyReturnedClip(path, "Door").kind, ProvenanceUnidentified);
}

TEST_F(IdentifyReturnedClipTest, ASessionExportsPrintIsLinkedByNameOnlyWithoutReferenceOrManifest) {
    const PrintIdentity print = Identity(0x88);
    const std::string named = dir + "/Door " + print.printToken + ".wav";
    WriteDeliveredWav(named, Carried{});
    RecordDelivered(print, named, "export_aaf", carried);
    const std::string carrying = dir + "/Door carrying.wav";
    Carried manifest = carried;
    manifest.manifest = true;
    WriteDeliveredWav(carrying, manifest);
    const std::string bare = dir + "/Door bare.wav";
    WriteDeliveredWav(bare, Carried{});
    // All three files are asked about with the same clip name, so any difference in linkedByName
    // comes from the file itself.
    const std::string hint = "Door " + print.printToken;
    // The first file has the token in its name and the second carries a manifest, so neither
    // counts as linked by name. The third has only the clip name to go by.
    const std::pair<std::string, bool> cases[] = {{named, false}, {carrying, false}, {bare, true}};
    for (const auto& [path, linked] : cases) {
        const ClipProvenance p = IdentifyReturnedClip(path, hint);
        EXPECT_TRUE(p.fromAafExport) << path;
        EXPECT_EQ(p.linkedByName, linked) << path;
    }
}

// The files of an AAF delivery that the plan compares keep their audio from
// the open that read their tags; the others, and another print's, are not read.
TEST_F(IdentifyReturnedClipTest, ComparedFilesOfASessionExportKeepTheirAudioFromTheOneOpen) {
    // The left and right files share the session's token, while the stem belongs to a mixdown
    // print.
    const PrintIdentity session = Identity(0x66), mix = Identity(0x55);
    const std::string left = dir + "/Door " + session.printToken + ".L.wav";
    const std::string right = dir + "/Door " + session.printToken + ".R.wav";
    const std::string stem = dir + "/Door " + mix.printToken + ".wav";
    for (const std::string& path : {left, right, stem}) WriteDeliveredWav(path, Carried{});
    RecordDelivered(session, left, "export_aaf", carried);
    RecordDelivered(mix, stem, "export_mixdown", carried);
    Reconform::AudioComparisonCache audio;
    ReturnedClipCache cache;
    cache.audio = &audio;
    // Each file left out fails one condition: the right one belongs to the session export but is
    // not compared, and the stem is compared but comes from a mixdown. Only the left one meets
    // both.
    cache.comparedFiles = {left, stem};
    for (const std::string& path : {left, right, stem})
        EXPECT_EQ(IdentifyReturnedClip(path, FileStemFromPath(path), cache)->kind, ProvenanceIdentified) << path;
    ASSERT_EQ(audio.entries.size(), 1u);
    // Asserted before the lookups below, because operator[] on a map would insert an empty entry
    // for a missing key.
    ASSERT_EQ(audio.entries.count(left), 1u);
    EXPECT_EQ(audio.entries[left].samples.size(), 480u);
    EXPECT_EQ(audio.entries[left].rate, 48000);
}

TEST_F(IdentifyReturnedClipTest, ClipsOfOnePrintShareOneProvenanceReadOnce) {
    const PrintIdentity print = Identity(0x77);
    const std::string named = dir + "/Door " + print.printToken + ".wav";
    WriteDeliveredWav(named, Carried{});
    RecordDelivered(print, named, "export_mixdown", carried);
    const std::string renamed = dir + "/Door.wav";
    std::filesystem::copy_file(named, renamed);
    const std::string hint = "Door " + print.printToken;
    // Cases 0 and 2 reach the print through the clip name, cases 1 and 3 through the file name.
    // The pointer checks after the loop depend on this order.
    struct Case {
        std::string path, name;
        bool linkedByName;
    } cases[] = {{"", hint + ".L", true}, {named, "Door", false}, {renamed, hint, true}, {named, "Door 2", false}};

    ReturnedClipCache cache;
    std::vector<std::shared_ptr<const ClipProvenance>> shared;
    for (const Case& c : cases) {
        // The call without a cache is the reference: caching may change how often the ledger is
        // read, but not the answer.
        const ClipProvenance alone = IdentifyReturnedClip(c.path, c.name);
        shared.push_back(IdentifyReturnedClip(c.path, c.name, cache));
        const ClipProvenance& p = *shared.back();
        EXPECT_EQ(p.kind, ProvenanceIdentified) << c.path << "|" << c.name;
        EXPECT_EQ(p.linkedByName, c.linkedByName) << c.path << "|" << c.name;
        EXPECT_EQ(p.linkedByName, alone.linkedByName) << c.path << "|" << c.name;
        EXPECT_EQ(p.printId, alone.printId) << c.path << "|" << c.name;
        EXPECT_EQ(p.outputPath, alone.outputPath) << c.path << "|" << c.name;
        EXPECT_EQ(p.events.size(), alone.events.size()) << c.path << "|" << c.name;
        EXPECT_EQ(p.layers.size(), alone.layers.size()) << c.path << "|" << c.name;
    }
    // Comparing shared_ptrs compares addresses, so this asks for the same object and not just
    // equal contents. The two groups need separate objects because linkedByName differs between
    // them.
    EXPECT_EQ(shared[0], shared[2]) << "one print, linked by name: one provenance";
    EXPECT_EQ(shared[1], shared[3]);
    EXPECT_NE(shared[0], shared[1]);

    // The record is read once per cache: gone from disk, the cache still knows it.
    const std::vector<LedgerIndexRow> rows = FindPrintsByRef(print.printToken);
    ASSERT_EQ(rows.size(), 1u);
    // The removal must succeed, or the checks after it would pass or fail for the wrong reason:
    // the cached answer would prove nothing with the record still on disk.
    ASSERT_TRUE(std::filesystem::remove(LedgerFolder() + "/" + rows[0].recordPath));
    EXPECT_EQ(IdentifyReturnedClip(renamed, hint, cache), shared[0]);
    EXPECT_EQ(IdentifyReturnedClip(renamed, hint).kind, ProvenanceUnidentified) << "a fresh search reads it again";
}

TEST(ProvenanceFromPrint, CarriesThePrintWhole) {
    PrintManifest print;
    print.printId = "abc";
    print.operation = "export_aaf";
    print.t0 = 3.5f;
    print.events = {EventAt(1.0f)};
    print.results = {LayerAt(0, "/a.wav", 1.0f)};
    print.outputPath = "/out/a.aaf";
    print.deliveredClips["a"] = {0};
    print.groups.resize(2);
    print.shapeHome = {1, 2, 3};
    ClipProvenance p;
    // Set before the call to show that the conversion does not reset it. How the print was found
    // is known only to the code that looked it up.
    p.linkedByName = true;
    ProvenanceFromPrint(p, print);
    EXPECT_EQ(p.kind, ProvenanceIdentified);
    EXPECT_TRUE(p.fromAafExport);
    EXPECT_FALSE(p.fromManifest);
    EXPECT_TRUE(p.linkedByName) << "left to the caller";
    EXPECT_EQ(p.printId, "abc");
    EXPECT_FLOAT_EQ(p.t0, 3.5f);
    EXPECT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.layers.size(), 1u);
    EXPECT_EQ(p.outputPath, "/out/a.aaf");
    EXPECT_EQ(p.deliveredClips.at("a"), std::vector<int32_t>{0});
    // The print's groups arrive as the provenance's busses, so the two counts have to match.
    EXPECT_EQ(p.busses.size(), 2u);
    EXPECT_EQ(p.shapeHome, (std::vector<int32_t>{1, 2, 3}));
    // The longer name shows that the operation is compared whole and not by its beginning. Reusing
    // p, whose flag is already true, also shows that the flag is written on each call and not only
    // switched on.
    print.operation = "export_aaf2";
    ProvenanceFromPrint(p, print);
    EXPECT_FALSE(p.fromAafExport);
}

}  // namespace
