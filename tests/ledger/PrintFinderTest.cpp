/*
 * Traces returned files to the print they came from and checks what is then read out of the
 * ledger. Tests write a delivered file, record it as a print, and look it up again through a
 * token, the broadcast extension, the identity hash or the hash of its samples. A lookup leads
 * from an index row to a JSON record, and either can be damaged to see what follows. Other tests
 * hand written-out records straight to the reader to pin down t0, the delivery layout and the
 * regrouping of layers. The last one checks where a new clip takes its source events from.
 */
#include "ledger/PrintFinder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "build/RecipeTag.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "ledger/LedgerStore.h"
#include "ledger/PrintRecord.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"

namespace {

namespace fs = std::filesystem;

PrintIdentity FinderIdentity(uint8_t first) {
    uint8_t bytes[kPrintIdentityBytes];
    // The bytes step by 7 and wrap at 256: a start of 0xA5 gives 0xA5, 0xAC, 0xB3 and so on. Two
    // different start values differ in every byte.
    for (size_t i = 0; i < kPrintIdentityBytes; ++i) bytes[i] = uint8_t(first + 7 * i);
    return MakePrintIdentity(bytes);
}

// A delivered mono WAV as the export writes it: the samples of seed, and,
// when reference is given, the print reference and token in the broadcast
// extension.
void WriteDeliveredWav(const std::string& path, int seed, const PrintIdentity* identity, int format = SF_FORMAT_WAV) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
    // function that returns void.
    ASSERT_NE(f, nullptr) << path;
    // This has to come before the samples: libsndfile refuses a new broadcast extension once audio
    // data has been written.
    if (identity != nullptr) {
        SF_BROADCAST_INFO bext{};
        // Fixed-width fields: a text that fills one has no terminator.
        std::memcpy(bext.originator_reference, identity->printRef.data(),
                    std::min(identity->printRef.size(), sizeof bext.originator_reference));
        // The token travels at the end of the coding history line, behind a semicolon, while the
        // reference has a field of its own.
        const std::string history = "A=PCM,F=48000,W=24,M=mono,T=Tessaloom;" + identity->printToken + "\r\n";
        std::memcpy(bext.coding_history, history.data(), std::min(history.size(), sizeof bext.coding_history));
        bext.coding_history_size = uint32_t(history.size());
        ASSERT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    }
    std::vector<float> samples(4800);
    // The seed sets the pitch of a sine of 0.1 s, 4800 frames at 48 kHz. Files with the same seed
    // and sample format hold the same samples whatever their container or metadata, and the lookup
    // by samples depends on that.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.4 * std::sin(0.002 * double(seed) * double(i + 1)));
    sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
}

class PrintFinderTest : public UserFolderEnv {
protected:
    void SetUp() override {
        // The base class goes first, because root_ is used right after it.
        UserFolderEnv::SetUp();
        dir = root_ + "/deliveries";
        fs::create_directories(dir);
        events.resize(1);
        // The event lies 0.5 s after the start of its layer. Several expected times come from this
        // pair: 13.0 - 12.5 = 0.5.
        events[0].time = 13.0f;
        layers.resize(1);
        layers[0].startTime = 12.5f;
        layers[0].filepath = "/mnt/SFX/slam.wav";
    }
    // Records the file as a print of the run's events and layers.
    void Record(const PrintIdentity& identity, const std::string& path, const std::string& operation) {
        DeliveredFileInfo info;
        info.operation = operation;
        info.outputPath = path;
        info.outputName = FileStemFromPath(path);
        info.events = &events;
        info.results = &layers;
        ASSERT_FALSE(RecordPrint(identity, info).empty()) << path;
    }
    std::string dir;
    std::vector<SyncEvent> events;
    std::vector<ResultBlock> layers;
};

TEST_F(PrintFinderTest, AReturnedFileIsTracedByTheCheapestThingItStillCarries) {
    const PrintIdentity door = FinderIdentity(0xA5);
    const PrintIdentity quiet = FinderIdentity(0x11);
    const PrintIdentity session = FinderIdentity(0x3C);
    // The token needs a letter behind its three-character prefix, or lowering it for the copy
    // below would change nothing and that case would pass by its name.
    ASSERT_NE(door.printToken.find_first_of("ABCDEFGHJKMNPQRSTVWXYZ", 3), std::string::npos);

    const std::string delivered = dir + "/Door slam " + door.printToken + ".wav";
    WriteDeliveredWav(delivered, 1, &door);
    Record(door, delivered, "export_mixdown");
    // Neither the name nor the metadata holds a token, so only the file's content can identify it.
    const std::string confidential = dir + "/Rain.wav";
    WriteDeliveredWav(confidential, 2, nullptr);
    Record(quiet, confidential, "export_clip");
    const std::string aaf = dir + "/Reel " + session.printToken + ".aaf";
    const std::string ptx = dir + "/Reel " + session.printToken + ".ptx";
    libtest::WriteFile(aaf, "composition bytes");
    libtest::WriteFile(ptx, "session bytes");
    // One identity, two rows: the token alone cannot tell the composition from the session file.
    Record(session, aaf, "export_aaf");
    Record(session, ptx, "export_ptx");

    // The returned copies.
    const std::string renamed = dir + "/Door slam.wav";
    fs::copy_file(delivered, renamed);
    // Keeps the prefix ~QX and lowers the rest, so the name holds something close to a token that
    // does not count as one.
    const std::string lowered = dir + "/Door slam ~QX" + ToLowerCopy(door.printToken.substr(3)) + ".wav";
    fs::copy_file(delivered, lowered);
    const std::string stripped = dir + "/stripped.wav";
    // Seed 1 again: the samples of the delivered file without its extension. The identity hash
    // changes, the samples do not.
    WriteDeliveredWav(stripped, 1, nullptr);
    const std::string aiff = dir + "/rewrapped.aif";
    WriteDeliveredWav(aiff, 1, nullptr, SF_FORMAT_AIFF);
    // The token in its name and in its extension matches both session rows, and its own bytes were
    // not recorded, so nothing settles which row is meant.
    const std::string essence = dir + "/Audio Files/Reel " + session.printToken + "_A1.wav";
    fs::create_directories(dir + "/Audio Files");
    WriteDeliveredWav(essence, 3, &session);
    FileId original = 0, strippedId = 0;
    uint64_t size = 0;
    ASSERT_TRUE(ComputeFileId(delivered, &original, &size));
    ASSERT_TRUE(ComputeFileId(stripped, &strippedId, &size));
    EXPECT_NE(original, strippedId) << "stripping the metadata changes the identity hash";

    // The clues are tried from cheap to costly: name, broadcast extension, identity hash, samples.
    // The first path lies in a folder that does not exist, so finding its print proves that the
    // name was enough.
    struct Case {
        const char* what;
        std::string path;
        bool found;
        std::string outputPath;
    } cases[] = {
        {"token in the name, file never read", dir + "/gone/Door slam " + door.printToken + ".wav", true, delivered},
        {"renamed: the broadcast extension", renamed, true, delivered},
        {"lower-case token: on to the extension", lowered, true, delivered},
        {"no token, unchanged: the identity hash", confidential, true, confidential},
        {"stripped: the samples", stripped, true, delivered},
        {"re-wrapped as AIFF: the samples", aiff, true, delivered},
        {"essence of a session: two rows, ambiguous", essence, false, ""},
        {"the composition itself: its hash picks its row", aaf, true, aaf},
        {"the session file itself", ptx, true, ptx},
        {"nothing known", dir + "/unknown.wav", false, ""},
    };
    for (const Case& c : cases) {
        // Seed 9 belongs to no recorded print, so neither hash can match.
        if (c.path == dir + "/unknown.wav") WriteDeliveredWav(c.path, 9, nullptr);
        PrintManifest manifest;
        testing::internal::CaptureStdout();
        const bool found = RecoverPrintForFile(c.path, manifest, "");
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(found, c.found) << c.what << "\n" << log;
        // After a failed search the fresh manifest must still have an empty outputPath.
        EXPECT_EQ(manifest.outputPath, c.outputPath) << c.what;
        if (c.path == essence) {
            EXPECT_NE(log.find("[Ledger] 2 prints match " + session.printToken + " - ambiguous, not guessing"),
                      std::string::npos)
                << log;
        }
        // The checks below apply only to a manifest that was filled.
        if (!c.found) continue;
        EXPECT_EQ(manifest.results.size(), 1u) << c.what;
        EXPECT_NE(log.find("[Ledger] recovered "), std::string::npos) << c.what;
    }
}

TEST_F(PrintFinderTest, AHintAloneFindsThePrintAndNothingAtAllFindsNothing) {
    const PrintIdentity door = FinderIdentity(0x42);
    const std::string delivered = dir + "/a.wav";
    WriteDeliveredWav(delivered, 4, nullptr);
    Record(door, delivered, "export_aaf");
    PrintManifest manifest;
    // The last argument is free text that may hold a token. With an empty path there is no file to
    // examine, so the hint is the only clue.
    EXPECT_TRUE(RecoverPrintForFile("", manifest, "Crash_Glass01 " + door.printToken));
    EXPECT_EQ(manifest.operation, "export_aaf");
    EXPECT_EQ(manifest.printId, door.printId);
    ASSERT_EQ(manifest.events.size(), 1u);
    EXPECT_FLOAT_EQ(manifest.events[0].time, 13.0f) << "an AAF print keeps its events' times";
    PrintManifest none;
    EXPECT_FALSE(RecoverPrintForFile("", none, ""));
    EXPECT_FALSE(RecoverPrintForFile("", none, "no token here"));
}

TEST_F(PrintFinderTest, AnUnreadableRecordEndsTheSearch) {
    const PrintIdentity door = FinderIdentity(0x50);
    const std::string delivered = dir + "/Door " + door.printToken + ".wav";
    WriteDeliveredWav(delivered, 5, nullptr);
    Record(door, delivered, "export_mixdown");
    LedgerIndexRow row;
    ASSERT_TRUE(FindLedgerRowByPrintId(door.printId, row));
    // Spoils the record but leaves its index row intact. The row stores the record's path relative
    // to the ledger folder.
    libtest::WriteFile(LedgerFolder() + "/" + row.recordPath, "not json");
    PrintManifest manifest;
    testing::internal::CaptureStdout();
    // The token in the name finds the row. The search ends there with a message, and does not go
    // on to the file's hashes, which would lead to the same row.
    EXPECT_FALSE(RecoverPrintForFile(delivered, manifest, ""));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("index row found but its record is unreadable (" +
                                                           row.recordPath + ")"),
              std::string::npos);
}

TEST_F(PrintFinderTest, AManifestInTheFileComesBeforeTheLedger) {
    // The empty index list keeps every layer, and t0 is given as the layer's start, 12.5.
    const std::string ixml = EmbedManifestInIxml("", events, layers, 12.5f, "", {});
    const std::string path = dir + "/with manifest.wav";
    wavfixture::WavSpec spec;
    spec.ixml = ixml;
    ASSERT_TRUE(wavfixture::WriteWav(path, spec));
    PrintManifest manifest;
    ASSERT_TRUE(ReadFileManifest(path, manifest));
    // A ledger record fills operation in, as the hint test shows. An embedded manifest leaves it
    // empty, which tells the two sources apart.
    EXPECT_EQ(manifest.operation, "") << "not from the ledger";
    EXPECT_FLOAT_EQ(manifest.t0, 12.5f);
    PrintManifest none;
    EXPECT_FALSE(ReadFileManifest("", none));
    // Neither an empty path nor a file that does not exist gives a manifest.
    EXPECT_FALSE(ReadFileManifest(dir + "/nothing.wav", none));
}

// A record as the ledger writes it, trimmed to what the rebuild reads.
std::string RecordText(const std::string& operation, const std::string& extra) {
    return "{ \"printId\": \"00aa\", \"operation\": \"" + operation + "\", \"appVersion\": \"2026.11.1\", " +
           "\"outputPath\": \"/out/a.wav\"" + extra +
           ", \"events\": [ { \"time\": 13, \"shape\": 0 } ], "
           "\"results\": [ { \"filepath\": \"a.wav\", \"startTime\": 12.5, \"muted\": true, \"eventIdx\": 0 } ] }";
}

TEST_F(PrintFinderTest, ARecordsEventsFollowItsT0) {
    // Without a stored t0 the layers' start is taken: 12.5, which moves the event from 13 to 0.5.
    // A stored t0 wins, so 13 - 10 gives 3. An export_aaf record gets its t0 the same way, but its
    // events are not shifted.
    struct Case {
        std::string operation, extra;
        float t0, eventTime;
    } cases[] = {
        {"export_mixdown", "", 12.5f, 0.5f},  // no t0, only a muted layer: all layers count
        {"export_aaf", "", 12.5f, 13.0f},     // AAF prints keep project times
        {"bounce", ", \"t0\": 10", 10.0f, 3.0f},
    };
    for (const Case& c : cases) {
        const JsonDocument record = JsonParse(RecordText(c.operation, c.extra));
        PrintManifest manifest;
        ReadPrintIntoManifest(record, manifest);
        EXPECT_FLOAT_EQ(manifest.t0, c.t0) << c.operation;
        ASSERT_EQ(manifest.events.size(), 1u);
        EXPECT_FLOAT_EQ(manifest.events[0].time, c.eventTime) << c.operation;
        ASSERT_EQ(manifest.results.size(), 1u);
        EXPECT_FLOAT_EQ(manifest.results[0].startTime, 12.5f) << "layers keep project times";
        EXPECT_EQ(manifest.version, 1);
        EXPECT_TRUE(manifest.hasLayers);
        EXPECT_EQ(manifest.operation, c.operation);
        EXPECT_EQ(manifest.outputPath, "/out/a.wav");
        EXPECT_EQ(manifest.appVersion, "2026.11.1");
    }
    // An audible layer counts from where its sound starts, past its decon offset.
    PrintManifest audible;
    // 12.5 + 0.25 = 12.75. The muted layer at 9 starts earlier but is passed over, because there
    // is an audible one.
    ReadPrintIntoManifest(JsonParse("{ \"operation\": \"export_stem\", \"results\": [ { \"startTime\": 12.5, "
                                    "\"deconOffset\": 0.25 }, { \"startTime\": 9, \"muted\": true } ] }"),
                          audible);
    EXPECT_FLOAT_EQ(audible.t0, 12.75f);
    PrintManifest empty;
    // With no layers there is no start to take, so t0 is 0 and hasLayers stays false.
    ReadPrintIntoManifest(JsonParse("{ \"operation\": \"export_stem\" }"), empty);
    EXPECT_FLOAT_EQ(empty.t0, 0.0f);
    EXPECT_FALSE(empty.hasLayers);
}

TEST_F(PrintFinderTest, ARecordsDeliveryLayoutAndClipsComeBack) {
    const JsonDocument record = JsonParse(RecordText("export_aaf",
        ", \"deliveredClips\": [ { \"key\": \"Door\", \"results\": [1, \"x\", 3] }, { \"key\": \"\", \"results\": [9] },"
        " { \"key\": \"Door\", \"results\": [4] }, { \"key\": \"Rain\", \"results\": [2] } ],"
        " \"session\": { \"trackLayout\": { \"shapeHome\": [0, 2, null], \"groups\": ["
        " { \"name\": \"FX\", \"busId\": 3, \"targetLUFS\": -20, \"slots\": [ { \"n\": 2, \"fmt\": 0, \"fmtName\": "
        "\"5.1\" }, { \"n\": 1, \"fmt\": 1 }, { \"n\": 0, \"fmt\": 1 }, { \"n\": 1, \"fmt\": 7 }, { \"n\": 1, \"fmt\": 4 },"
        " { \"n\": 3, \"fmt\": 3, \"fmtName\": \"mono\" } ] },"
        " { \"name\": \"\", \"busId\": 4 }, { \"name\": \"Amb\" } ] } }"));
    PrintManifest manifest;
    ReadPrintIntoManifest(record, manifest);
    // Four entries leave two keys: the one with the empty key is dropped, and Door occurs twice.
    ASSERT_EQ(manifest.deliveredClips.size(), 2u);
    EXPECT_EQ(manifest.deliveredClips["Door"], std::vector<int32_t>{4}) << "a key seen again replaces the list";
    EXPECT_EQ(manifest.deliveredClips["Rain"], std::vector<int32_t>{2});
    // The second group has an empty name and the third has no busId, so only FX remains.
    ASSERT_EQ(manifest.groups.size(), 1u) << "groups need an id and a name";
    EXPECT_EQ(manifest.groups[0].busId, 3);
    EXPECT_EQ(manifest.groups[0].name, "FX");
    EXPECT_FLOAT_EQ(manifest.groups[0].targetLUFS, -20.0f);
    // Pairs of format code and count. {2, 2} is two of "5.1", whose name overrides fmt 0; {1, 1}
    // is one of code 1; {0, 3} is three of "mono", overriding fmt 3. The slot with n 0 and those
    // with codes 7 and 4 are left out.
    const std::vector<std::pair<int32_t, int32_t>> slots = {{2, 2}, {1, 1}, {0, 3}};
    EXPECT_EQ(manifest.groups[0].slots, slots) << "the name wins over the code; empty and unknown slots go";
    // null becomes -1 instead of being skipped, so the entries keep their positions.
    EXPECT_EQ(manifest.shapeHome, (std::vector<int32_t>{0, 2, -1}));

    const JsonDocument clips = JsonParse(RecordText("export_aaf", ", \"deliveredClips\": [ { \"key\": \"A\", "
                                                                  "\"results\": [1, \"x\"] } ]"));
    PrintManifest other;
    ReadPrintIntoManifest(clips, other);
    // An entry that is not a number likewise holds its place as -1. The record above cannot show
    // this, since its list with the text in it was replaced.
    EXPECT_EQ(other.deliveredClips["A"], (std::vector<int32_t>{1, -1}));
}

TEST_F(PrintFinderTest, OlderBounceLayersFindTheirEvents) {
    const auto Events = [](std::vector<float> times) {
        std::vector<SyncEvent> list(times.size());
        for (size_t i = 0; i < times.size(); ++i) list[i].time = times[i];
        return list;
    };
    // Gives a new list on each call, because grouping writes into the layers. Two layers share
    // event 7, at 2.0 and 2.5, and one belongs to event 11, at 9.0.
    const auto Layers = [] {
        std::vector<ResultBlock> list(3);
        list[0].eventIdx = 7, list[0].startTime = 2.0f;
        list[1].eventIdx = 11, list[1].startTime = 9.0f;
        list[2].eventIdx = 7, list[2].startTime = 2.5f;
        return list;
    };
    // Layers with the same eventIdx move together. With events at 2, 5 and 9, group 7 starts at
    // 2.0 and takes event 0, and its layer at 2.5 goes along. Group 11 starts at 9.0 and takes
    // event 2.
    struct Case {
        std::vector<float> times;
        std::vector<int32_t> expected;
    } cases[] = {
        {{2.0f, 9.0f}, {0, 1, 0}},          // as many events as layer events: by order
        {{2.0f, 5.0f, 9.0f}, {0, 2, 0}},    // more events: the nearest start
        {{9.0f}, {7, 11, 7}},               // fewer events: nothing changes
    };
    for (const Case& c : cases) {
        std::vector<ResultBlock> layers = Layers();
        GroupPlacementsByEvent(Events(c.times), layers);
        for (size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(layers[i].eventIdx, c.expected[i]) << i;
    }
    // Sync offsets count: an event at 4 s synced 2 s in starts at 2 s.
    std::vector<SyncEvent> synced = Events({4.0f, 9.5f, 9.0f});
    synced[0].syncOffset = 2.0f;
    std::vector<ResultBlock> layers = Layers();
    GroupPlacementsByEvent(synced, layers);
    EXPECT_EQ(layers[0].eventIdx, 0);
    // Group 11 starts at 9 s, so event 2 at 9.0 is nearer than event 1 at 9.5.
    EXPECT_EQ(layers[1].eventIdx, 2);

    // Event 0 counts like any other; layers of no event are left alone.
    std::vector<ResultBlock> first(3);
    // By order means by ascending event number, not by time or place in the list: 0 stays 0 and 3
    // becomes 1, although the layer of event 3 starts first. The -1 is not counted, which leaves
    // two layer events for two events.
    first[0].eventIdx = 3, first[0].startTime = 2.0f;
    first[1].eventIdx = 0, first[1].startTime = 9.0f;
    first[2].eventIdx = -1;
    GroupPlacementsByEvent(Events({2.0f, 9.0f}), first);
    EXPECT_EQ(first[0].eventIdx, 1);
    EXPECT_EQ(first[1].eventIdx, 0);
    EXPECT_EQ(first[2].eventIdx, -1);

    // A variation record is regrouped on reading unless it says its layers count locally.
    struct Flag {
        const char* member;
        int32_t first, second;
    } flags[] = {{"", 1, 0}, {", \"blockEventIdxLocal\": false", 1, 0}, {", \"blockEventIdxLocal\": true", 11, 7}};
    for (const Flag& f : flags) {
        const JsonDocument record = JsonParse(std::string("{ \"operation\": \"variation\"") + f.member +
                                              ", \"events\": [ { \"time\": 2 }, { \"time\": 9 } ], \"results\": [ "
                                              "{ \"eventIdx\": 11, \"startTime\": 9 }, { \"eventIdx\": 7, "
                                              "\"startTime\": 2 } ] }");
        PrintManifest manifest;
        ReadPrintIntoManifest(record, manifest);
        ASSERT_EQ(manifest.results.size(), 2u);
        EXPECT_EQ(manifest.results[0].eventIdx, f.first) << f.member;
        EXPECT_EQ(manifest.results[1].eventIdx, f.second) << f.member;
    }
}

TEST_F(PrintFinderTest, ALookupReadsAnIndexItHadToRebuild) {
    const PrintIdentity door = FinderIdentity(0x60);
    const std::string delivered = dir + "/x.wav";
    WriteDeliveredWav(delivered, 6, nullptr);
    Record(door, delivered, "export_mixdown");
    // Leaves nothing but a header of another version. The row found next can only come from the
    // records on disk, so the lookup has to rebuild the index before it searches.
    libtest::WriteFile(LedgerIndexPath(), "#qx_print_index\tv0\n");
    const std::vector<LedgerIndexRow> rows = FindPrintsByRef(door.printToken);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].printId, door.printId);
    // An empty or zero key finds nothing, although a print is on record.
    EXPECT_TRUE(FindPrintsByRef("").empty());
    EXPECT_TRUE(FindPrintsByOutputHash(0).empty());
    EXPECT_TRUE(FindPrintsByPcmHash("").empty());
    // The lookup takes the sample hash as hex text, hence Hex64. The rebuilt row must still carry
    // it.
    EXPECT_EQ(FindPrintsByPcmHash(Hex64(PcmHash(delivered))).size(), 1u);
}

TEST_F(PrintFinderTest, ANewClipTakesItsSourceFromTheRecipeTheManifestOrTheLedger) {
    const PrintIdentity door = FinderIdentity(0x70);
    const std::string printed = dir + "/printed.wav";
    WriteDeliveredWav(printed, 7, nullptr);
    Record(door, printed, "bounce");
    SyncEvent clip;
    clip.shape = ShapeClip;
    // The file has no metadata of its own, so its source can only come from the ledger: the one
    // event of the record.
    EXPECT_TRUE(RecoverClipProvenance(clip, printed));
    ASSERT_EQ(clip.bounceSource.size(), 1u);
    EXPECT_FALSE(RecoverClipProvenance(clip, printed)) << "an event that has its source keeps it";

    const std::string withManifest = dir + "/manifest.wav";
    wavfixture::WavSpec spec;
    spec.ixml = EmbedManifestInIxml("", events, layers, 12.5f, "", {});
    ASSERT_TRUE(wavfixture::WriteWav(withManifest, spec));
    SyncEvent second;
    EXPECT_TRUE(RecoverClipProvenance(second, withManifest));
    ASSERT_EQ(second.bounceSource.size(), 1u);
    // 13.0 - 12.5 = 0.5: the event comes from the manifest, counted from t0. This file was not
    // recorded, so the ledger could not supply it.
    EXPECT_FLOAT_EQ(second.bounceSource[0].time, 0.5f);

    // A recipe tag comes first, even beside a manifest.
    const std::string withRecipe = dir + "/recipe.wav";
    // Two events against the manifest's one: the size of bounceSource shows which of them was
    // used.
    std::vector<SyncEvent> recipe(2);
    spec.ixml = EmbedManifestInIxml("<BWFXML>\n  " + EmbedRecipeTag(recipe) + "\n</BWFXML>\n", events, layers, 12.5f,
                                    "", {});
    ASSERT_TRUE(wavfixture::WriteWav(withRecipe, spec));
    SyncEvent fromRecipe;
    EXPECT_TRUE(RecoverClipProvenance(fromRecipe, withRecipe));
    EXPECT_EQ(fromRecipe.bounceSource.size(), 2u);

    // The same event goes through both failures, an empty path and a file without metadata or a
    // recorded print, and must end up with no source.
    SyncEvent third;
    EXPECT_FALSE(RecoverClipProvenance(third, ""));
    WriteDeliveredWav(dir + "/plain.wav", 8, nullptr);
    EXPECT_FALSE(RecoverClipProvenance(third, dir + "/plain.wav"));
    EXPECT_TRUE(third.bounceSource.empty());
}

}  // namespace
