/*
 * Exercises the ledger of prints from the JSON text of one record up to the files on disk. A print
 * becomes a record file first, and then a row in the index and rows in the sources table, written
 * at once or held in a batch. As the records come first, the two tables can be mended or rebuilt
 * from them, and much of the code here breaks the tables, or stops a writer halfway, to check that
 * each print ends with the right rows. The fixture's environment gives the ledger its folder, and
 * log lines are checked by capturing stdout.
 */
#include "ledger/PrintRecord.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "ledger/DeliveredLayout.h"
#include "ledger/LedgerStore.h"
#include "ledger/PrintFinder.h"
#include "library/FileIdentityCache.h"
#include "platform/FileSystem.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"

namespace {

namespace fs = std::filesystem;

// The bytes count up from first and wrap at 256, so IdentityOf(255) starts 255, 0, 1. The same
// argument gives the same identity each time, which lets a test work out an id again instead of
// keeping it, and different arguments give different ids.
PrintIdentity IdentityOf(uint8_t first) {
    uint8_t bytes[kPrintIdentityBytes];
    for (size_t i = 0; i < kPrintIdentityBytes; ++i) bytes[i] = uint8_t(first + i);
    return MakePrintIdentity(bytes);
}

// Positions of the keys in the text, which must rise.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& keys) {
    size_t at = 0;
    for (const std::string& key : keys) {
        // The quotes, colon and space make this match a whole key and not a value or the tail of a
        // longer key: "printId" is not found inside "parentPrintId". Nesting is not looked at, so
        // a key inside an object counts as well as one at the top.
        const size_t found = text.find("\"" + key + "\": ", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
}

// Holds one print's description, ready to record. info points at events, layers and settings, and
// settings points at layout and reverb, so nothing is copied: a test that changes one of these
// members changes what the next record says, even through a copy of info. The members have to
// outlive each call that is given info.
class PrintRecordTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        // These two variables supply the record's operator and machine, which the ledger form
        // holds and the sidecar form leaves out.
        Set("USERNAME", "mixer");
        Set("COMPUTERNAME", "STAGE-1");
        layout.groups[0].slotCount = 1;
        layout.groups[0].slots[0].fmt = 4;
        settings.trackLayout = &layout;
        settings.reverb = &reverb;
        settings.libraryRoots = {"/mnt/SFX"};
        settings.groupGains = {1.0f, 0.5f, 0.25f};
        // Both layers and the pinned event name the same file with the same id. The sources table
        // has one row for each print, role and source, so this print gets two: one as primary,
        // although two layers use it, and one as pin.
        layers.resize(2);
        layers[0].filepath = "/mnt/SFX/Doors/slam.wav";
        layers[0].fileId = "id-slam";
        layers[1].filepath = "/mnt/SFX/Doors/slam.wav";
        layers[1].fileId = "id-slam";
        events.resize(1);
        events[0].pinned = true;
        events[0].pinnedFile = "/mnt/SFX/Doors/slam.wav";
        events[0].pinnedFileId = "id-slam";
        info.operation = "bounce";
        info.outputName = "Door";
        // JSON has no infinity, so this start time is written as 0.
        info.startTC = std::numeric_limits<float>::infinity();
        info.projectName = "Film";
        info.projectUuid = "uuid-7";
        info.projectPath = "/home/me/film.qxproj";
        info.videoPath = "/home/me/pic.mov";
        info.events = &events;
        info.results = &layers;
        info.session = &settings;
    }
    void TearDown() override {
        Unset("USERNAME");
        UserFolderEnv::TearDown();
    }

    TrackLayout layout;
    ReverbParams reverb;
    PrintSessionSettings settings;
    std::vector<ResultBlock> layers;
    std::vector<SyncEvent> events;
    DeliveredFileInfo info;
};

TEST_F(PrintRecordTest, TheLedgerFormHoldsEveryMemberInOrder) {
    // The two zeros and the empty text are the output's hash, its size and its PCM hash. A hash of
    // zero leaves its key out, but a size of zero is still written, as the text "0".
    const std::string text = WritePrintRecordJson(IdentityOf(0), info, "2026-12-15T21:00:00Z", 0, 0, "", false);
    ExpectInOrder(text, {"qx_print_version", "minReaderVersion", "printId", "printToken", "printRef", "parentPrintId",
                         "createdUTC", "app", "appVersion", "platform", "operator", "machine", "operation",
                         "outputPath", "outputName", "sampleRate", "bitDepth", "channels", "channelLayout", "startTC",
                         "fps", "durationSec", "frames", "outputSize", "project", "audioFingerprint", "session",
                         "events", "results", "fileRefs"});
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\"t0\""), std::string::npos);  // NaN: not written
    EXPECT_EQ(text.find("\"outputHash\""), std::string::npos);
    EXPECT_EQ(text.find("\"deliveredClips\""), std::string::npos);
    EXPECT_EQ(text.find("\"delivery\""), std::string::npos);
    EXPECT_NE(text.find("\"outputSize\": \"0\""), std::string::npos);
    EXPECT_NE(text.find("\"startTC\": 0,"), std::string::npos);
    EXPECT_NE(text.find("{ \"n\": 2, \"fmt\": 4, \"fmtName\": \"?\" }"), std::string::npos);
    EXPECT_NE(text.find("\"operator\": \"mixer\""), std::string::npos);
    EXPECT_NE(text.find("\"machine\": \"STAGE-1\""), std::string::npos);
    EXPECT_NE(text.find("\"platform\": \"linux\""), std::string::npos);
    const JsonDocument doc = JsonParse(text);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc.Get("project").Get("path").Text(), "/home/me/film.qxproj");
    EXPECT_EQ(doc.Get("results").At(0).Get("filepath").Text(), "/mnt/SFX/Doors/slam.wav");
    EXPECT_EQ(doc.Get("session").Get("libraryRoots").At(0).Text(), "/mnt/SFX");
    EXPECT_EQ(doc.Get("session").Get("groupGains").Size(), 3);
    EXPECT_EQ(doc.Get("session").Get("reverb").Get("groupSends").Size(), kReverbGroupSends);

    DeliveredFileInfo set = info;
    // A t0 of 0 is a real time and gets written; only the NaN it starts with means that there is
    // none. The delivery template set on the next line reaches this record through the shared
    // session pointer, although set was copied before.
    set.t0 = 0.0f;
    settings.delivery.deliveryTemplate = "Stems";
    const std::string withT0 = WritePrintRecordJson(IdentityOf(0), set, "x", 0xab, 12, "00000000000000cd", false);
    EXPECT_NE(withT0.find("\"t0\": 0,"), std::string::npos);
    EXPECT_NE(withT0.find("\"outputHash\": \"00000000000000ab\""), std::string::npos);
    EXPECT_NE(withT0.find("\"pcmHash\": \"00000000000000cd\""), std::string::npos);
    EXPECT_NE(withT0.find("\"delivery\""), std::string::npos);
}

TEST_F(PrintRecordTest, TheSidecarFormLeavesTheMachineAndFoldersOut) {
    info.outputPath = "/home/me/deliveries/Door.wav";
    const std::string text = WritePrintRecordJson(IdentityOf(0), info, "2026-12-15T21:00:00Z", 0, 0, "", true);
    // The whole text is searched, so a folder is caught wherever it turns up: "/home/me" covers
    // the output, the project and the video alike. Paths are cut to their file names rather than
    // dropped, and the project keeps its uuid but has an empty name.
    for (const char* absent : {"\"operator\"", "\"machine\"", "/home/me", "/mnt/SFX", "libraryRoots"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    const JsonDocument doc = JsonParse(text);
    EXPECT_EQ(doc.Get("outputPath").Text(), "Door.wav");
    EXPECT_EQ(doc.Get("project").Get("uuid").Text(), "uuid-7");
    EXPECT_EQ(doc.Get("project").Get("name").Text(), "");
    EXPECT_EQ(doc.Get("results").At(0).Get("filepath").Text(), "slam.wav");
}

// A session delivery's layout comes back from the ledger as it was recorded,
// to the last bit of its numbers; the sidecar leaves it (and its folders) out,
// and an older record without one reads as none.
TEST_F(PrintRecordTest, ASessionLayoutComesBackAsRecordedAndStaysOnThisMachine) {
    DeliveredLayout layout;
    // This is the double just below 3600, and it needs all 17 digits: written with 16 it would
    // read back as 3600. The position below is one sample past an hour at 48000, 3600 * 48000 + 1,
    // which a float could not hold. The quotes in the clip's name check the escaping.
    layout.sessionStart = 3599.9999999999995;
    layout.editRate = 48000.0;
    DeliveredLayoutClip door;
    door.name = "Door \"slam\" ~QX000G40R4.wav";
    door.path = "/home/me/deliveries/Reel/Audio Files/Door.wav";
    door.position = 172800001;
    door.length = 4800;
    door.sourceOffset = 2400;
    door.gain = 0.70710678118654757;
    door.fadeIn = 480;
    door.fadeOut = 96;
    door.gainPoints = {{0.0, 1.0}, {76.19047619047619, 0.5}, {4800.0, 0.001}};
    // The second clip shares the first one's numbers but has no gain points, so an empty list must
    // come back empty and not take over the points of the clip before it.
    DeliveredLayoutClip rain = door;
    rain.name = "Rain";
    rain.gainPoints.clear();
    rain.gain = 1.0;
    layout.clips = {door, rain};
    info.layout = std::make_shared<const DeliveredLayout>(layout);

    const JsonDocument record =
        JsonParse(WritePrintRecordJson(IdentityOf(0), info, "2026-12-15T21:00:00Z", 0, 0, "", false));
    PrintManifest manifest;
    ReadPrintIntoManifest(record, manifest);
    ASSERT_NE(manifest.deliveredLayout, nullptr);
    const DeliveredLayout& read = *manifest.deliveredLayout;
    EXPECT_EQ(read.sessionStart, layout.sessionStart);
    EXPECT_EQ(read.editRate, layout.editRate);
    ASSERT_EQ(read.clips.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const DeliveredLayoutClip& a = read.clips[i];
        const DeliveredLayoutClip& b = layout.clips[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.length, b.length);
        EXPECT_EQ(a.sourceOffset, b.sourceOffset);
        EXPECT_EQ(a.gain, b.gain);
        EXPECT_EQ(a.fadeIn, b.fadeIn);
        EXPECT_EQ(a.fadeOut, b.fadeOut);
        EXPECT_EQ(a.gainPoints, b.gainPoints);
    }

    const std::string sidecar = WritePrintRecordJson(IdentityOf(0), info, "2026-12-15T21:00:00Z", 0, 0, "", true);
    EXPECT_EQ(sidecar.find("deliveredLayout"), std::string::npos);
    PrintManifest older;
    ReadPrintIntoManifest(JsonParse(sidecar), older);
    EXPECT_EQ(older.deliveredLayout, nullptr);
}

// A damaged layout in the ledger is none: the plan then reads the delivered
// AAF, as for an older print, rather than place clips from bad numbers.
TEST(DeliveredLayoutRead, ADamagedLayoutIsNoneAndBadPointsAreLeftOut) {
    const auto read = [](const std::string& layout) {
        return ReadDeliveredLayoutJson(JsonParse("{\"deliveredLayout\": " + layout + "}"));
    };
    // A clip is an array read by place, not by key. Its last entry is a flat list that pairs each
    // gain point's offset with its gain, so [0, 1, 2400, 0.5] holds two points: gain 1 at 0 and
    // gain 0.5 at 2400.
    const std::string clip = R"(["Door", "/d/Door.wav", 48000, 4800, 0, 1, 0, 0, [0, 1, 2400, 0.5]])";
    ASSERT_NE(read(R"({"sessionStart": 0, "editRate": 48000, "clips": [)" + clip + "]}"), nullptr);
    // An edit rate of 0, a missing edit rate, a clip with too few entries and a clip written as an
    // object each void the whole layout. No partial layout is returned, so a caller need only test
    // for null.
    const char* const damaged[] = {
        R"({"sessionStart": 0, "editRate": 0, "clips": []})",
        R"({"sessionStart": 0, "clips": []})",
        R"({"sessionStart": 0, "editRate": 48000, "clips": [["Door", "/d/Door.wav", 48000]]})",
        R"({"sessionStart": 0, "editRate": 48000, "clips": [{"name": "Door"}]})",
    };
    for (const char* layout : damaged) EXPECT_EQ(read(layout), nullptr) << layout;

    // A point without its gain, or with a number no double holds, is left out.
    const auto kept = read(R"({"sessionStart": 0, "editRate": 48000, "clips": [["Door", "/d/Door.wav", 48000, 4800, )"
                           R"(0, 1, 0, 0, [0, 1, 100, 1e999, 1e999, 0.5, 2400]]]})");
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->clips.size(), 1u);
    EXPECT_EQ(kept->clips[0].gainPoints, (std::vector<std::pair<double, double>>{{0.0, 1.0}}));
}

// A normalised file's record says its loudness with the weighting it was
// measured by: meters that weigh channels otherwise read other figures.
TEST_F(PrintRecordTest, AMeasuredFileRecordsItsLoudnessAndItsWeighting) {
    for (const bool sidecar : {false, true}) {
        EXPECT_EQ(WritePrintRecordJson(IdentityOf(0), info, "2026-12-15T21:00:00Z", 0, 0, "", sidecar).find("\"loudness\""),
                  std::string::npos);
        // The copy leaves info unmeasured, so the second pass again starts by checking that a file
        // without a measurement has no loudness entry. Both figures are exact in binary, which is
        // why they can be compared for equality after the trip through text.
        DeliveredFileInfo measured = info;
        measured.measured = true;
        measured.loudnessLufs = -23.0f;
        measured.truePeakDb = -4.5f;
        measured.loudnessWeighting = "BS.1770-4, channels weighted by speaker angle";
        const JsonDocument doc =
            JsonParse(WritePrintRecordJson(IdentityOf(0), measured, "2026-12-15T21:00:00Z", 0, 0, "", sidecar));
        const JsonValue& loudness = doc.Get("loudness");
        ASSERT_TRUE(loudness.IsObject()) << sidecar;
        EXPECT_EQ(loudness.Get("integratedLUFS").AsFloat(0.0f), -23.0f);
        EXPECT_EQ(loudness.Get("truePeakDBTP").AsFloat(0.0f), -4.5f);
        EXPECT_EQ(loudness.Get("weighting").Text(), "BS.1770-4, channels weighted by speaker angle");
    }
}

TEST_F(PrintRecordTest, RecordPrintWritesTheRecordAndItsRows) {
    libtest::TempDir dir;
    const std::string wav = dir.File("Door.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(wav, 2, 48000, 4800, [](int64_t i, int) { return float(i % 7) / 8.0f; }));
    info.outputPath = wav;
    // RecordPrint fills this with the sidecar form of the same record, while the ledger's own file
    // gets the full form.
    std::string sidecar;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecordPrint(IdentityOf(0), info, &sidecar), IdentityOf(0).printId);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Ledger] recorded ~QX000G40R4 (bounce) - 2 sources"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    EXPECT_EQ(sidecar.find("\"operator\""), std::string::npos);

    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outputPath, wav);
    EXPECT_EQ(rows[0].pcmHash, Hex64(PcmHash(wav)));
    EXPECT_EQ(rows[0].outputHash.size(), 16u);
    // Record paths are kept relative to the ledger folder. An rfind from position 0 that returns 0
    // is a test for a prefix.
    EXPECT_EQ(rows[0].recordPath.rfind("records/", 0), 0u);
    JsonDocument record;
    ASSERT_TRUE(ReadPrintRecord(rows[0], record));
    EXPECT_EQ(record.Get("printId").Text(), IdentityOf(0).printId);
    const std::string sources = ReadFile(LedgerSourcesPath());
    EXPECT_EQ(sources.rfind(std::string(kLedgerSourcesHeader) + "\n", 0), 0u);
    EXPECT_EQ(std::count(sources.begin(), sources.end(), '\n'), 3);  // header, primary once, pin
    // The column after the role names the library root the file lies under, by its last folder:
    // /mnt/SFX gives SFX.
    EXPECT_NE(sources.find("\tprimary\tSFX\t"), std::string::npos);
    EXPECT_NE(sources.find("\tpin\tSFX\t"), std::string::npos);

    // The same identity again (a session's second output): a record and a row of its own.
    EXPECT_EQ(RecordPrint(IdentityOf(0), info), IdentityOf(0).printId);
    ASSERT_TRUE(ReadLedgerIndex(rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].recordPath, rows[1].recordPath);
    // The first record is named after the print id alone. The next one with that id gets "-2"
    // before its extension, so it does not overwrite the first, and each row points at its own
    // file.
    EXPECT_EQ(rows[1].recordPath.substr(rows[1].recordPath.size() - 7), "-2.json");
    EXPECT_TRUE(ReadPrintRecord(rows[1], record));
    EXPECT_FALSE(fs::exists(LedgerFolder() + "/index.lock"));
}

TEST_F(PrintRecordTest, RefusalsWriteNothing) {
    // A print id is 32 hex digits; 31 and 33 are both refused. The check comes before anything is
    // created, so even the ledger folder must be missing afterwards. The case without a data
    // folder has to come last, as it unsets the variables that the folder checks above depend on.
    PrintIdentity shortId = IdentityOf(0);
    shortId.printId.pop_back();
    PrintIdentity longId = IdentityOf(0);
    longId.printId += "0";
    for (const PrintIdentity& id : {shortId, longId}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(RecordPrint(id, info), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Ledger] refusing to record: invalid print identity\n");
        EXPECT_FALSE(fs::exists(LedgerFolder()));
    }
    for (const char* v : kVars) Unset(v);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecordPrint(IdentityOf(0), info), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Ledger] no app data dir - print not recorded\n");
}

TEST_F(PrintRecordTest, ABatchWritesItsRowsAtThe256thPrint) {
    // Prints without events or results can still be recorded; here they keep 256 records cheap to
    // write.
    info.events = nullptr;
    info.results = nullptr;
    LedgerAppendBatch batch;
    testing::internal::CaptureStdout();
    // Each call writes its record but leaves the row in the batch, so after 255 prints there is
    // still no index file. The 256th call writes out all the waiting rows and sets the batch back
    // to empty, without a call to FlushLedgerAppends.
    for (int i = 0; i < 255; ++i) ASSERT_FALSE(RecordPrint(IdentityOf(uint8_t(i)), info, nullptr, &batch).empty());
    EXPECT_EQ(batch.pendingPrints, 255);
    EXPECT_FALSE(fs::exists(LedgerIndexPath()));
    RecordPrint(IdentityOf(255), info, nullptr, &batch);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(batch.pendingPrints, 0);
    EXPECT_TRUE(batch.indexText.empty());
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    EXPECT_EQ(rows.size(), 256u);
}

// A program starting while a batch's records wait for their rows indexes
// them; the batch's rows then must not add them again.
TEST_F(PrintRecordTest, APrintIndexedByAStartingProgramBeforeItsWriterAppendsKeepsOneRow) {
    testing::internal::CaptureStdout();
    // This print goes in without a batch, so its number of source rows is the measure for the
    // other three. Prints 41 and 42 then wait in the batch when the heal finds their records and
    // adds their rows, and the flush has to notice that. Print 43 checks that the same batch still
    // works afterwards.
    ASSERT_FALSE(RecordPrint(IdentityOf(40), info).empty());
    LedgerAppendBatch batch;
    const std::string waiting = RecordPrint(IdentityOf(41), info, nullptr, &batch);
    ASSERT_FALSE(RecordPrint(IdentityOf(42), info, nullptr, &batch).empty());
    ASSERT_FALSE(waiting.empty());
    // The other program's start: it finds both records without rows.
    EXPECT_EQ(HealLedger(), 2);
    FlushLedgerAppends(batch);
    ASSERT_FALSE(RecordPrint(IdentityOf(43), info, nullptr, &batch).empty());
    FlushLedgerAppends(batch);
    testing::internal::GetCapturedStdout();
    std::string index, sources;
    ASSERT_TRUE(ReadWholeFile(LedgerIndexPath(), &index));
    ASSERT_TRUE(ReadWholeFile(LedgerSourcesPath(), &sources));
    // The newline and the tab around the id count it only as the first field of a line. The header
    // line comes first in both files, so the first row has a newline before it too.
    const auto count = [](const std::string& text, const std::string& printId) {
        int n = 0;
        for (size_t at = text.find("\n" + printId + "\t"); at != std::string::npos;
             at = text.find("\n" + printId + "\t", at + 1))
            ++n;
        return n;
    };
    const int sourcesPerPrint = count(sources, IdentityOf(40).printId);
    ASSERT_GT(sourcesPerPrint, 0);
    for (uint8_t first : {40, 41, 42, 43}) {
        const std::string printId = IdentityOf(first).printId;
        EXPECT_EQ(count(index, printId), 1) << int(first);
        EXPECT_EQ(count(sources, printId), sourcesPerPrint) << int(first);
    }
}

// Set in the writer's process: the commit of its record's folder waits for this file.
std::string gReleaseHeldWriter;

// Runs at the stages of a file write and stalls just one of them, the sync of a folder below
// records, when the record already has its final name. Other stages and paths pass straight
// through. Returning 0 lets the write go on, and the limit on polls stops the writer from hanging
// for good if the release file never comes.
int HoldRecordCommit(const char* path, Platform::detail::WriteStage stage) {
    constexpr int kPolls = 6000;  // 30 s at most
    if (stage != Platform::detail::WriteStage::kFolderSync || std::string(path).find("/records/") == std::string::npos)
        return 0;
    for (int i = 0; i < kPolls && !fs::exists(gReleaseHeldWriter); ++i) ::usleep(5000);
    return 0;
}

// The record file of a print, once it is in place; empty before.
std::string RecordFileOf(const std::string& printId) {
    // The tree may be missing, or may change while the other process writes, so errors go to ec
    // and end the search instead of throwing; the caller polls again. The name has to match in
    // full, which leaves out a temporary file such as "<id>.json.tmp...".
    std::error_code ec;
    for (fs::recursive_directory_iterator it(LedgerFolder() + "/records", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == printId + ".json") return it->path().string();
    return std::string();
}

// A writer whose record is in place but whose commit is held past the lock's
// wait: a healer (another program starting) and a second writer give up on
// the lock. They used to append anyway, the healer adding the held print's
// row that its writer then added again; now the rows wait for the next heal,
// and every print keeps one row.
TEST_F(PrintRecordTest, APrintKeepsOneRowWhenItsWriterHoldsTheLockPastTheWait) {
    testing::internal::CaptureStdout();
    ASSERT_FALSE(RecordPrint(IdentityOf(60), info).empty());
    // Set before the fork so that both processes know the same path. The first print has already
    // created the ledger folder that it lies in.
    gReleaseHeldWriter = LedgerFolder() + "/release";
    // The child inherits a copy of whatever stdout still buffers, and that text would appear twice
    // if the child flushed it.
    std::fflush(stdout);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The hook is set only in the child, so the parent's own writes are not held. _exit leaves at
    // once, without running the rest of the test or its cleanup in the child, and its status tells
    // whether the print was recorded.
    if (writer == 0) {
        Platform::detail::SetWriteFaultHookForTests(HoldRecordCommit);
        ::_exit(RecordPrint(IdentityOf(61), info).empty() ? 1 : 0);
    }
    // Waits until the record has its final name. From then on the writer is stalled with the lock
    // in its hands, which is the state the next calls need to meet.
    for (int i = 0; i < 6000 && RecordFileOf(IdentityOf(61).printId).empty(); ++i) ::usleep(5000);
    ASSERT_FALSE(RecordFileOf(IdentityOf(61).printId).empty());
    // Both calls give up on the lock. The heal adds nothing, while print 62 still returns its id
    // because its record is written and only its rows wait. The writer may be released only after
    // both, or they would get the lock.
    EXPECT_EQ(HealLedger(), 0);
    EXPECT_FALSE(RecordPrint(IdentityOf(62), info).empty());
    WriteFile(gReleaseHeldWriter, "");
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The next use of the ledger adds what waited.
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndexOrRebuild(rows));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Ledger] index lock busy"), std::string::npos) << log;
    EXPECT_EQ(rows.size(), 3u);
    std::string index;
    ASSERT_TRUE(ReadWholeFile(LedgerIndexPath(), &index));
    for (uint8_t first : {60, 61, 62}) {
        const std::string row = "\n" + IdentityOf(first).printId + "\t";
        size_t n = 0;
        for (size_t at = index.find(row); at != std::string::npos; at = index.find(row, at + 1)) ++n;
        EXPECT_EQ(n, 1u) << int(first);
    }
}

// Rows a print got twice from an older version go at the next heal; the file
// keeps everything else as it was.
TEST_F(PrintRecordTest, HealingDropsRowsThatRepeatARecordsRow) {
    testing::internal::CaptureStdout();
    ASSERT_FALSE(RecordPrint(IdentityOf(70), info).empty());
    ASSERT_FALSE(RecordPrint(IdentityOf(71), info).empty());
    std::string index;
    ASSERT_TRUE(ReadWholeFile(LedgerIndexPath(), &index));
    // This is the position of the newline before the second row, so first holds the header and the
    // first row with its newline. The damaged file is then the whole index, the first row again, a
    // note, and the second row again.
    const size_t secondRow = index.find('\n' + IdentityOf(71).printId);
    ASSERT_NE(secondRow, std::string::npos);
    const std::string first = index.substr(0, secondRow + 1);
    const std::string repeated = index + first.substr(first.find('\n') + 1) + "# a note\n" + index.substr(secondRow + 1);
    WriteFile(LedgerIndexPath(), repeated);
    // The result counts added rows only, so dropping two repeats still gives 0. The note is not a
    // row and must stay where it was.
    EXPECT_EQ(HealLedger(), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Ledger] removed index rows that repeated a record's row"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(LedgerIndexPath()), index + "# a note\n");
}

TEST_F(PrintRecordTest, ALostIndexIsRebuiltFromTheRecords) {
    layers[1].procMode = ProcScatter;
    layers[1].fileId = "id-other";
    layers[1].scatterSources = {{"/mnt/SFX/grain.wav", "id-grain", "grain"}};
    testing::internal::CaptureStdout();
    // -1 tells a ledger without a records folder apart from one whose folder is empty, which gives
    // 0. Nothing may be created in this case.
    EXPECT_EQ(RebuildLedgerIndex(), -1);  // no records folder
    EXPECT_FALSE(fs::exists(LedgerFolder()));
    ASSERT_FALSE(RecordPrint(IdentityOf(16), info).empty());
    ASSERT_FALSE(RecordPrint(IdentityOf(0), info).empty());
    ASSERT_FALSE(RecordPrint(IdentityOf(0), info).empty());
    testing::internal::GetCapturedStdout();
    std::vector<LedgerIndexRow> recorded;
    ASSERT_TRUE(ReadLedgerIndex(recorded));
    const std::string recordedSources = ReadFile(LedgerSourcesPath());
    EXPECT_NE(recordedSources.find("\tscatter\t"), std::string::npos);

    fs::remove(LedgerIndexPath());
    LedgerIndexRow found;
    testing::internal::CaptureStdout();
    // The lookup finds no index and rebuilds it from the records before it searches.
    ASSERT_TRUE(FindLedgerRowByPrintId(IdentityOf(16).printId, found));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Ledger] rebuilt index from 3 records\n");
    EXPECT_EQ(found.recordPath, recorded[0].recordPath);
    std::vector<LedgerIndexRow> rebuilt;
    ASSERT_TRUE(ReadLedgerIndex(rebuilt));
    ASSERT_EQ(rebuilt.size(), 3u);
    // Byte order of the paths: "<id>-2.json" sorts before "<id>.json".
    EXPECT_EQ(FormatLedgerIndexRow(rebuilt[0]), FormatLedgerIndexRow(recorded[2]));
    EXPECT_EQ(FormatLedgerIndexRow(rebuilt[1]), FormatLedgerIndexRow(recorded[1]));
    EXPECT_EQ(FormatLedgerIndexRow(rebuilt[2]), FormatLedgerIndexRow(recorded[0]));
    const std::string sources = ReadFile(LedgerSourcesPath());
    // The rebuild writes no scatter rows, although recording the same prints did. Each of the 3
    // records gives 3 source rows, which makes 10 lines with the header.
    EXPECT_EQ(sources.find("\tscatter\t"), std::string::npos);
    EXPECT_EQ(std::count(sources.begin(), sources.end(), '\n'), 1 + 3 * 3);  // two primaries and a pin each
    EXPECT_FALSE(FindLedgerRowByPrintId("", found));
    EXPECT_FALSE(FindLedgerRowByPrintId("nope", found));
}

TEST_F(PrintRecordTest, RebuiltSourceRowsAreTheRecordedOnes) {
    const std::string tag = "rebuilt-rows-" + std::to_string(::getpid());
    // The registered entry supplies the hash, size and path of the source row, so the layer's own
    // path is not used when its id is known. The tab in this name must be escaped, or it would
    // split the row into one column too many.
    RegisterFile(FileRef{tag + "-slam", "/mnt/SFX/Foley/slam\tA.wav", 0x5eedcafeull, 640});
    RegisterFile(FileRef{tag + "-mid", "/mnt/SFX/mid.wav", 0, 7707});
    // One root lies inside the other, and the deeper one must win: the slam file is listed under
    // Foley, not SFX.
    settings.libraryRoots = {"/mnt/SFX", "/mnt/SFX/Foley"};
    layers.resize(3);
    layers[0].fileId = tag + "-slam";
    layers[1].fileId = tag + "-lost";  // not known: empty hash, size 0, its own path
    layers[1].filepath = "/elsewhere/lost.wav";
    layers[2].procMode = ProcAlloy;
    layers[2].fileId = tag + "-slam";  // again as primary: no second row
    layers[2].alloyMid = {"/old/mid.wav", tag + "-mid"};
    layers[2].alloyEnv = {"/mnt/SFX/env.wav", ""};
    events[0].pinnedFileId = tag + "-slam";
    events[0].pinnedFiles = {"/p/one.wav", "/p/two.wav"};
    // There are two pinned files but only one id, so the second file is known by its path alone.
    // The seven rows are two primaries, the alloy's mid and env files, the event's single pin and
    // these two pins.
    events[0].pinnedFileIds = {tag + "-mid"};
    testing::internal::CaptureStdout();
    ASSERT_FALSE(RecordPrint(IdentityOf(3), info).empty());
    const std::string recorded = ReadFile(LedgerSourcesPath());
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1 + 7) << recorded;
    EXPECT_NE(recorded.find("\t000000005eedcafe\t640\tprimary\tFoley\t/mnt/SFX/Foley/slam\\tA.wav\n"),
              std::string::npos)
        << recorded;
    // Only the sources table is removed, yet the rebuild writes it anew from the records, and it
    // must match the recorded one byte for byte.
    fs::remove(LedgerSourcesPath());
    ASSERT_EQ(RebuildLedgerIndex(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(LedgerSourcesPath()), recorded);

    // A record from elsewhere: its reference's texts go in as they stand, the later of two counts.
    const std::string loose = LedgerFolder() + "/records/loose.json";
    // The later entry for "a" wins, and its size stays the text "007" instead of being read as a
    // number. Its path replaces the result's own /q.wav. The sources without an id get an empty
    // hash and size 0, and /r.wav, which is named twice, gets one row.
    WriteFile(loose, R"({"printId": "x", "fileRefs": [{"id": "a", "size": "9"},
        {"id": "a", "hash": "h\tx", "size": "007", "path": "/mnt/SFX/p.wav"}],
        "session": {"libraryRoots": ["/mnt/SFX"]},
        "results": [{"fileId": "a", "filepath": "/q.wav", "alloyHigh": {"fileId": "", "filepath": "/h.wav"}},
                    {"filepath": "/r.wav"}, {"filepath": "/s.wav"}, {"filepath": "/r.wav"}]})");
    testing::internal::CaptureStdout();
    ASSERT_EQ(RebuildLedgerIndex(), 2);
    testing::internal::GetCapturedStdout();
    const std::string rebuilt = ReadFile(LedgerSourcesPath());
    // Sources without an id are told apart by their paths.
    EXPECT_NE(rebuilt.find("\nx\ta\th\\tx\t007\tprimary\tSFX\t/mnt/SFX/p.wav\nx\t\t\t0\talloyHigh\t\t/h.wav\n"
                           "x\t\t\t0\tprimary\t\t/r.wav\nx\t\t\t0\tprimary\t\t/s.wav\n"),
              std::string::npos)
        << rebuilt;
    EXPECT_EQ(rebuilt.find("/r.wav", rebuilt.find("/r.wav") + 1), std::string::npos) << rebuilt;
}

TEST_F(PrintRecordTest, TheRebuildReadsOnlyRecordFiles) {
    const std::string records = LedgerFolder() + "/records";
    fs::create_directories(records);
    struct Step {
        std::string file;  // added before the rebuild; empty: none
        std::string text;
        int count;
        const char* log;
    };
    // The files pile up, so each step rebuilds from its own file and those before it. Only
    // loose.json ever gives a row: an upper-case extension, a temporary name and a record without
    // an id are passed over silently, while text that is not an object or is cut short is logged
    // again at every rebuild, in path order.
    const Step steps[] = {
        {"", "", 0, "[Ledger] rebuilt index from 0 records\n"},
        {"/loose.json", R"({"printId": "a", "sampleRate": "48000", "startTC": 2.5})", 1,
         "[Ledger] rebuilt index from 1 record\n"},
        {"/2026/12/UPPER.JSON", R"({"printId": "b"})", 1, "[Ledger] rebuilt index from 1 record\n"},
        {"/2026/12/c.json.tmp123", R"({"printId": "c"})", 1, "[Ledger] rebuilt index from 1 record\n"},
        {"/2026/12/noid.json", R"({"operation": "bounce"})", 1, "[Ledger] rebuilt index from 1 record\n"},
        {"/2026/12/bad.json", "[1]", 1,
         "[Ledger] rebuild: unparseable record skipped - RECORDS/2026/12/bad.json\n"
         "[Ledger] rebuilt index from 1 record\n"},
        // Cut short by a kill: no row of empty fields.
        {"/2026/12/cut.json", R"({"printId": "d", "operation": "mixdown", "project": {"name": "Re)", 1,
         "[Ledger] rebuild: unparseable record skipped - RECORDS/2026/12/bad.json\n"
         "[Ledger] rebuild: truncated record skipped - RECORDS/2026/12/cut.json\n"
         "[Ledger] rebuilt index from 1 record\n"},
        {"/2026/12/cut2.json", R"({"printId": "e", "project": {"name": "Reel"})", 1,
         "[Ledger] rebuild: unparseable record skipped - RECORDS/2026/12/bad.json\n"
         "[Ledger] rebuild: truncated record skipped - RECORDS/2026/12/cut.json\n"
         "[Ledger] rebuild: truncated record skipped - RECORDS/2026/12/cut2.json\n"
         "[Ledger] rebuilt index from 1 record\n"},
    };
    for (const Step& step : steps) {
        if (!step.file.empty()) {
            fs::create_directories(fs::path(records + step.file).parent_path());
            WriteFile(records + step.file, step.text);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(RebuildLedgerIndex(), step.count) << step.file;
        std::string want = step.log;
        // RECORDS in the expected text stands for the records folder, whose path is known only
        // when the test runs.
        for (size_t mark = want.find("RECORDS"); mark != std::string::npos; mark = want.find("RECORDS", mark))
            want.replace(mark, 7, records);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), want) << step.file;
    }
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].recordPath, "records/loose.json");
    // The sample rate was given as text, which is not converted and reads as 0, while startTC was
    // a number and comes through.
    EXPECT_EQ(rows[0].sampleRate, 0);
    EXPECT_EQ(rows[0].startTC, 2.5f);
    JsonDocument record;
    EXPECT_TRUE(ReadPrintRecord(rows[0], record));
    EXPECT_EQ(ReadFile(LedgerSourcesPath()), std::string(kLedgerSourcesHeader) + "\n");
}

// The id of a process that has ended.
pid_t EndedProcessId() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    // Until its parent has waited for it, an ended child still holds its process id, so without
    // this wait the id would look like that of a live process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST_F(PrintRecordTest, OpeningMendsWhatKilledWritersLeft) {
    testing::internal::CaptureStdout();
    ASSERT_FALSE(RecordPrint(IdentityOf(1), info).empty());
    ASSERT_FALSE(RecordPrint(IdentityOf(2), info).empty());
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    ASSERT_EQ(rows.size(), 2u);
    // Killed after the second record, in the middle of its row.
    const std::string secondRow = FormatLedgerIndexRow(rows[1]);
    // The index ends in half a row without a newline. The heal has to treat that print as having
    // no row and add a whole one.
    WriteFile(LedgerIndexPath(), std::string(kLedgerIndexHeader) + "\n" + FormatLedgerIndexRow(rows[0]) + "\n" +
                                     secondRow.substr(0, secondRow.size() / 2));
    const std::string folder = fs::path(LedgerFolder() + "/" + rows[0].recordPath).parent_path().string();
    // A temporary's name carries the id of the process that writes it. The first belongs to an
    // ended process and the second to this live one. The third is this process's too, but is dated
    // one second past the age limit, so age alone must be enough to remove it.
    const std::string deadTemp = folder + "/x.json.tmp" + std::to_string(EndedProcessId()) + "_0";
    const std::string liveTemp = folder + "/y.json.tmp" + std::to_string(::getpid()) + "_0";
    const std::string oldTemp = folder + "/z.json.tmp" + std::to_string(::getpid()) + "_1";
    WriteFile(deadTemp, "{\"printId\": ");
    WriteFile(liveTemp, "{\"printId\": ");
    WriteFile(oldTemp, "{\"printId\": ");
    fs::last_write_time(oldTemp, fs::last_write_time(oldTemp) - std::chrono::seconds(kStaleTempSeconds + 1));
    LedgerIndexRow found;
    EXPECT_FALSE(FindLedgerRowByPrintId(rows[1].printId, found)) << "its row is cut short";

    EXPECT_EQ(HealLedger(), 1);
    EXPECT_EQ(HealLedger(), 0) << "nothing more to add";
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Ledger] removed a record write left unfinished - " + deadTemp + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[Ledger] added 1 record without an index row\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(deadTemp));
    EXPECT_FALSE(fs::exists(oldTemp)) << "older than any write takes";
    EXPECT_TRUE(fs::exists(liveTemp)) << "a young temporary of a live writer stays";
    ASSERT_TRUE(FindLedgerRowByPrintId(rows[1].printId, found));
    EXPECT_EQ(FormatLedgerIndexRow(found), secondRow);
    std::vector<LedgerIndexRow> healed;
    ASSERT_TRUE(ReadLedgerIndex(healed));
    EXPECT_EQ(healed.size(), 2u);
    // The row the writer would still have appended is read once.
    AppendLedgerText(LedgerIndexPath(), secondRow);
    ASSERT_TRUE(ReadLedgerIndex(healed));
    EXPECT_EQ(healed.size(), 2u);
}

}  // namespace
