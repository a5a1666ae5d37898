/*
 * Follows print records out of the ledger into a sidecar file next to the audio and back again.
 * Recorded() writes a print to the ledger and hands back its text, WritePrintsSidecar bundles such
 * texts into one file, and the recovery tests then delete the ledger and let the import rebuild it
 * from that file. Other tests cover the steps between: splitting the bundle, finding sidecars
 * around an audio path, and refusing records that are ambiguous or badly named. The order matters,
 * since a ledger still in place would already know the print.
 */
#include "ledger/PrintsSidecar.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/FileUtil.h"
#include "core/Json.h"
#include "core/TextUtil.h"
#include "ledger/LedgerStore.h"
#include "ledger/PrintFinder.h"
#include "ledger/PrintRecord.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"

namespace {

namespace fs = std::filesystem;

// Byte i is first ^ (13 * i), cut to eight bits: 0x21 gives 0x21, 0x2C, 0x3B and so on. Two
// different values of first therefore differ in every byte, and the same value gives the same
// identity again.
PrintIdentity SidecarIdentity(uint8_t first) {
    uint8_t bytes[kPrintIdentityBytes];
    for (size_t i = 0; i < kPrintIdentityBytes; ++i) bytes[i] = uint8_t(first ^ (13 * i));
    return MakePrintIdentity(bytes);
}

// The caller passes only the container; the sample format is fixed at 24-bit PCM. The signal
// depends on the frame index alone, so files in different containers hold the same samples.
bool WriteTone(const std::string& path, int format) {
    return wavfixture::WriteSignal(path, 1, 48000, 6000, [](int64_t i, int) { return float(0.3 * std::sin(0.03 * i)); },
                                   {}, format | SF_FORMAT_PCM_24);
}

// Every file below the folder, relative, in order.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    // With an error code, a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), folder).generic_string());
    // Directory iteration has no defined order, so sorting is what lets the tests compare whole
    // lists.
    std::sort(files.begin(), files.end());
    return files;
}

class PrintsSidecarTest : public UserFolderEnv {
protected:
    void SetUp() override {
        // The base class goes first because root_ is used right after.
        UserFolderEnv::SetUp();
        dir = root_ + "/Out";
        fs::create_directories(dir);
        layers.resize(1);
        events.resize(1);
    }
    // The record's sidecar form, as an export run collects it.
    std::string Recorded(const PrintIdentity& identity, const std::string& path) {
        DeliveredFileInfo info;
        info.operation = "export_mixdown";
        info.outputPath = path;
        // The info only borrows the fixture's vectors, which is why they are members and not
        // locals here.
        info.results = &layers;
        info.events = &events;
        std::string sidecar;
        // An empty result means the record was not written. This must be EXPECT, as ASSERT cannot
        // be used in a function that returns a value.
        EXPECT_FALSE(RecordPrint(identity, info, &sidecar).empty());
        return sidecar;
    }
    std::string dir;
    std::vector<ResultBlock> layers;
    std::vector<SyncEvent> events;
};

TEST_F(PrintsSidecarTest, TheSidecarHoldsTheRecordsAsTheyWereWritten) {
    const std::string wav = dir + "/a.wav";
    ASSERT_TRUE(WriteTone(wav, SF_FORMAT_WAV));
    const std::vector<std::string> records = {Recorded(SidecarIdentity(1), wav), Recorded(SidecarIdentity(2), wav)};
    testing::internal::CaptureStdout();
    WritePrintsSidecar(dir, "Reel 3", records);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Ledger] sidecar: 2 record(s) \xE2\x86\x92 " + dir +
                                                           "/Reel 3.qxprints.json"),
              std::string::npos);
    const std::string text = libtest::ReadFile(dir + "/Reel 3.qxprints.json");
    // rfind with position 0 tests for a prefix. The comparison stops at the opening quote of
    // createdUTC because the time changes from run to run.
    EXPECT_EQ(text.rfind("{\n\"qx_prints_sidecar\": 1,\n\"app\": \"Tessaloom\",\n\"createdUTC\": \"", 0), 0u) << text;
    // Records go in byte for byte, each with its own closing newline, so the comma starts a new
    // line.
    EXPECT_NE(text.find("\"records\": [\n" + records[0] + ",\n" + records[1] + "]\n}\n"), std::string::npos);
    const JsonDocument parsed = JsonParse(text);
    ASSERT_TRUE(parsed.IsObject());
    EXPECT_EQ(parsed.Get("records").Size(), 2);
    const std::vector<std::string> split = SplitSidecarRecords(text);
    ASSERT_EQ(split.size(), 2u);
    // The splitter returns the text from the opening to the closing brace, without the newline
    // that ended the record when it was written.
    for (size_t i = 0; i < split.size(); ++i) EXPECT_TRUE(split[i] + "\n" == records[i]) << i;

    // An empty name, an empty folder and an empty record list are each passed over quietly; the
    // listing below must not have grown.
    WritePrintsSidecar(dir, "", records);
    WritePrintsSidecar("", "x", records);
    WritePrintsSidecar(dir, "empty", {});
    EXPECT_EQ(FilesBelow(dir), (std::vector<std::string>{"Reel 3.qxprints.json", "a.wav"}));
    testing::internal::CaptureStdout();
    // A failed write is only logged, so it cannot make the export fail.
    WritePrintsSidecar(dir + "/no such folder", "x", records);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Ledger] sidecar write failed (export unaffected): "),
              std::string::npos);
}

TEST_F(PrintsSidecarTest, SplittingKeepsWhatStringsHold) {
    // Braces and brackets inside strings must not count: in {"a": "} ]"} the record ends at the
    // second closing brace, not the first. An escaped quote does not end its string either.
    // Without an array under "records" the result is empty.
    struct Case {
        std::string text;
        std::vector<std::string> records;
    } cases[] = {
        {"{\"records\": [{\"a\": \"} ]\"}, {\"b\": {\"c\": 1}}]}", {"{\"a\": \"} ]\"}", "{\"b\": {\"c\": 1}}"}},
        {"{\"records\": [{\"a\": \"say \\\"}\\\" {\"}]}", {"{\"a\": \"say \\\"}\\\" {\"}"}},
        {"{\"other\": [{\"a\": 1}]}", {}},
        {"{\"records\": {\"a\": 1}}", {}},
        {"{\"records\"}", {}},
        {"{\"records\": [{\"a\": 1}] , {\"b\": 2}}", {"{\"a\": 1}"}},  // the array's end ends the scan
        {"{\"records\": [{\"a\": 1", {}},                             // cut short: no whole record
    };
    for (const Case& c : cases) EXPECT_EQ(SplitSidecarRecords(c.text), c.records) << c.text;
}

TEST_F(PrintsSidecarTest, SidecarsAreLookedForBesideAboveAndInAudioFiles) {
    const std::string session = dir + "/Session";
    fs::create_directories(session + "/Audio Files");
    // b is created before a so that the expected order proves sorting. A bare suffix without a
    // name, a suffix in capitals and a file two folders up must all be left out.
    for (const std::string& name : {session + "/b.qxprints.json", session + "/a.qxprints.json",
                                    session + "/.qxprints.json", session + "/c.QXPRINTS.JSON", dir + "/up.qxprints.json",
                                    session + "/Audio Files/in.qxprints.json", root_ + "/two up.qxprints.json"})
        libtest::WriteFile(name, "{}");
    // Names are sorted within a folder, while the folders keep their search order: the audio
    // file's own, the one above, then "Audio Files" inside its own.
    const std::vector<std::string> expected = {session + "/a.qxprints.json", session + "/b.qxprints.json",
                                               dir + "/up.qxprints.json", session + "/Audio Files/in.qxprints.json"};
    EXPECT_EQ(FindPrintsSidecars(session + "/Reel.wav"), expected);
    // Neither the audio file nor its folder has to exist; the search works from the path and still
    // reaches the folder above.
    EXPECT_EQ(FindPrintsSidecars(dir + "/none/x.wav"), (std::vector<std::string>{dir + "/up.qxprints.json"}));
}

TEST_F(PrintsSidecarTest, OnlyRegularSidecarsUpTo64MiBAreListed) {
    const std::string folder = dir + "/Big";
    // A directory carrying a sidecar's name, which must not be listed.
    fs::create_directories(folder + "/folder.qxprints.json");
    // The limit is inclusive: 67108864 bytes pass, 67108865 do not. The low 32 bits of the 1 << 40
    // case are zero, so a size cut to 32 bits would look like 0 and slip through.
    const uintmax_t cap = uintmax_t(64) << 20;
    // Sparse: no disk space is taken.
    for (const auto& [name, size] : {std::pair<std::string, uintmax_t>{"at cap.qxprints.json", cap},
                                     {"over cap.qxprints.json", cap + 1},
                                     {"huge.qxprints.json", uintmax_t(1) << 40}}) {
        libtest::WriteFile(folder + "/" + name, "");
        std::error_code ec;
        fs::resize_file(folder + "/" + name, size, ec);
        if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
    }
    EXPECT_EQ(FindPrintsSidecars(folder + "/Reel.wav"), (std::vector<std::string>{folder + "/at cap.qxprints.json"}));
}

TEST_F(PrintsSidecarTest, AnEmptyLedgerLearnsTheOneMatchingPrintFromItsSidecar) {
    const std::string wav = dir + "/Door.wav";
    ASSERT_TRUE(WriteTone(wav, SF_FORMAT_WAV));
    const PrintIdentity door = SidecarIdentity(0x21);
    const std::string other = dir + "/Other.wav";
    ASSERT_TRUE(wavfixture::WriteSignal(other, 1, 48000, 3000, [](int64_t i, int) { return float(i % 7) * 0.01f; }));
    // Only the record of this very file matches: the run's other prints are no rivals.
    WritePrintsSidecar(dir, "Reel 3", {Recorded(SidecarIdentity(0x22), other), Recorded(door, wav)});
    // Recorded() filled the ledger as well, so it is removed once the sidecar exists; otherwise
    // the print could be found without any import.
    fs::remove_all(LedgerFolder());  // another machine

    PrintManifest manifest;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(RecoverPrintForFile(wav, manifest, ""));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Ledger] imported print " + door.printId + " from sidecar Reel 3.qxprints.json"),
              std::string::npos)
        << log;
    EXPECT_EQ(manifest.printId, door.printId);
    LedgerIndexRow row;
    ASSERT_TRUE(FindLedgerRowByPrintId(door.printId, row));
    // The index stores the path relative to the ledger folder, and it must agree with the one
    // derived from print id and creation time.
    EXPECT_EQ(row.recordPath, LedgerRecordPath(door.printId, row.createdUTC));
    EXPECT_TRUE(fs::is_regular_file(LedgerFolder() + "/" + row.recordPath));
    // Importing a known print again still counts as success, so callers may repeat it.
    EXPECT_TRUE(ImportPrintsSidecar(wav, door.printToken, std::nullopt, "")) << "known already: nothing to write";
    EXPECT_FALSE(ImportPrintsSidecar(wav, "", std::nullopt, "")) << "nothing to match by";
}

TEST_F(PrintsSidecarTest, TwoMatchingRecordsAreAmbiguous) {
    const std::string wav = dir + "/Door.wav";
    ASSERT_TRUE(WriteTone(wav, SF_FORMAT_WAV));
    WritePrintsSidecar(dir, "Reel", {Recorded(SidecarIdentity(0x31), wav), Recorded(SidecarIdentity(0x32), wav)});
    fs::remove_all(LedgerFolder());
    // Same samples in another container: path and file bytes differ from what was recorded, yet
    // both records still match. With two candidates nothing may be imported.
    const std::string aiff = dir + "/Door.aif";
    ASSERT_TRUE(WriteTone(aiff, SF_FORMAT_AIFF));

    PrintManifest manifest;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RecoverPrintForFile(aiff, manifest, ""));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Ledger] sidecar Reel.qxprints.json: 2 records match - ambiguous, not guessing"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(LedgerFolder() + "/records"));
}

TEST_F(PrintsSidecarTest, ARecordNamesNoFolderOfItsOwn) {
    const std::string wav = dir + "/x.wav";
    ASSERT_TRUE(WriteTone(wav, SF_FORMAT_WAV));
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The print id becomes a file name, so anything but 32 lowercase hex digits is refused, be it
    // a path, capitals or a 33rd digit. The time only picks the folder: "2026-12-16..." gives
    // 2026/12, while a year of "../x" or a month of "1/" falls back to unknown/00 and the record
    // is still imported.
    struct Case {
        std::string printId, createdUTC;
        bool imported;
        std::string recordPath;
    } cases[] = {
        {"../../x", "2026-12-16T00:00:00Z", false, ""},
        {"0123456789ABCDEF0123456789ABCDEF", "2026-12-16T00:00:00Z", false, ""},
        {id + "0", "2026-12-16T00:00:00Z", false, ""},
        {id, "../x-12-16T00:00:00Z", true, "records/unknown/00/" + id + ".json"},
        {id, "2026-1/-16T00:00:00Z", true, "records/unknown/00/" + id + ".json"},
        {id, "2026-12-16T00:00:00Z", true, "records/2026/12/" + id + ".json"},
    };
    for (const Case& c : cases) {
        // Each case needs an empty ledger, because the accepted ones share an id and would count
        // as known already.
        fs::remove_all(LedgerFolder());
        libtest::WriteFile(dir + "/Hand.qxprints.json",
                           "{\"records\": [{\"printId\": \"" + c.printId + "\", \"printToken\": \"~QX12345678\", "
                           "\"createdUTC\": \"" + c.createdUTC + "\", \"operation\": \"export_stem\"}]}");
        EXPECT_EQ(ImportPrintsSidecar(wav, "~QX12345678", std::nullopt, ""), c.imported) << c.printId;
        // The import must not leave files beside the audio, whatever the id or time contains.
        EXPECT_EQ(FilesBelow(root_ + "/Out"), (std::vector<std::string>{"Hand.qxprints.json", "x.wav"}));
        if (!c.imported) {
            // A refused record does not even create the ledger folder.
            EXPECT_FALSE(fs::exists(LedgerFolder())) << c.printId;
            continue;
        }
        // The expected list is in sorted order, with "records/..." falling between the two tables.
        EXPECT_EQ(FilesBelow(LedgerFolder()),
                  (std::vector<std::string>{"index.tsv", c.recordPath, "sources.tsv"}))
            << c.createdUTC;
    }
}

}  // namespace
