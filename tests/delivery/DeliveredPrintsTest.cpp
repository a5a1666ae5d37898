/*
 * Checks that RecordDeliveredPrints turns the files of an export run into ledger records and, when
 * the preferences allow it, one JSON sidecar holding the run's records. The fixture writes small
 * files, describes them as ExportedFile entries and hands them over with a context that points at
 * its own model, mixer and preferences. Tests then read the result back from the ledger by print
 * id, from the sidecar, or from both. Pending delivery details are shared state outside the
 * fixture, so they are cleared before and after each test, and a test that needs them fills them
 * before recording.
 */
#include "delivery/DeliveredPrints.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Json.h"
#include "core/ProjectModel.h"
#include "delivery/ExportReports.h"
#include "engine/AudioMixerState.h"
#include "ledger/LedgerStore.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"

namespace {

namespace fs = std::filesystem;

// Builds a repeatable identity from a seed: byte i is first * 3 + i, cut to eight bits. Seed 1
// starts 3, 4, 5 and seed 2 starts 6, 7, 8, so they differ, while using a seed twice gives the
// same identity again.
PrintIdentity DeliveredIdentity(uint8_t first) {
    uint8_t bytes[kPrintIdentityBytes];
    for (size_t i = 0; i < kPrintIdentityBytes; ++i) bytes[i] = uint8_t(first * 3 + i);
    return MakePrintIdentity(bytes);
}

class DeliveredPrintsTest : public UserFolderEnv {
protected:
    std::string out;  // the destination folder
    Preferences prefs;
    ProjectModel model;
    LibraryCollection libraries;
    std::unique_ptr<AudioMixerState> mixer = std::make_unique<AudioMixerState>();
    // Holds pointers to the members above, so a test that changes prefs or model after SetUp
    // changes what the next recording sees.
    PrintContext context;

    void SetUp() override {
        // The base set-up runs first because the destination folder is built from root_, which
        // belongs to the base class.
        UserFolderEnv::SetUp();
        out = root_ + "/Out";
        fs::create_directories(out);
        context = PrintContext{&model, &libraries, mixer.get(), &prefs, "/projects/Reel 1.qxproj", "/pics/r1.mov",
                               2.0f};
        // The sidecar depends on this preference, so it is on for the tests that expect one; the
        // case table further down sets it per row.
        prefs.writeProvenanceFile = true;
        model.fps = 25.0f;
        // One event, two blocks and one banned file are the sizes and the id that the first test
        // looks for in the record.
        model.events.resize(1);
        model.blocks.resize(2);
        model.bannedFiles = {"/sfx/banned.wav"};
        model.bannedFileIds = {"id-banned"};
        GetPendingDeliveryDetails() = PendingDeliveryDetails{};
    }
    void TearDown() override {
        GetPendingDeliveryDetails() = PendingDeliveryDetails{};
        UserFolderEnv::TearDown();
    }
    // A written stem of the run, with its identity.
    ExportedFile Written(const std::string& path, uint8_t identity, const std::string& kind = "stem") {
        // The length test comes first because size() - 4 would wrap around for a shorter path and
        // compare would throw. Only .wav paths get real audio; other kinds get a few bytes of
        // text.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".wav") == 0) {
            // The identity is added to the length, so stems with different identities also differ
            // in content.
            EXPECT_TRUE(wavfixture::WriteSignal(path, 2, 48000, 4800 + identity,
                                                [](int64_t i, int c) { return float(0.2 * std::sin(0.01 * i + c)); }));
        } else {
            libtest::WriteFile(path, kind + " bytes");
        }
        const PrintIdentity id = DeliveredIdentity(identity);
        ExportedFile file;
        file.path = path;
        file.printId = id.printId;
        file.printRef = id.printRef;
        file.printToken = id.printToken;
        file.kind = kind;
        file.channelLayout = "stereo";
        file.channels = 2;
        file.sampleRate = 48000;
        file.bitDepth = 24;
        // At 48000 Hz these 2.5 seconds make the 120000 frames expected in the record. The audio
        // on disk is far shorter, which shows that the record follows these fields and not the
        // file.
        file.durationSeconds = 2.5;
        file.startSeconds = 3600.0;
        return file;
    }
    ExportRequest Request(const std::string& folder) const {
        ExportRequest request;
        request.destFolder = folder;
        return request;
    }
    // Writes the files anew on each call, so it can be used again after the destination folder has
    // been emptied.
    std::vector<ExportedFile> ThreeStems() {
        return {Written(out + "/Reel 3_FX.wav", 1), Written(out + "/Reel 3_AMB.wav", 2),
                Written(out + "/Reel 3_BG.wav", 3)};
    }
    // Searches subfolders too and returns paths relative to the folder, so a test sees where a
    // sidecar landed as well as its name.
    static std::vector<std::string> Sidecars(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".qxprints.json") != std::string::npos)
                names.push_back(fs::relative(entry.path(), folder).generic_string());
        }
        // Directory iteration has no fixed order; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Finds the nth ledger record with this print id, counting from 0, for the case where two
    // files share an identity. When none matches, the returned document is still empty.
    static JsonDocument RecordOf(const std::string& printId, int nth = 0) {
        std::vector<LedgerIndexRow> rows;
        EXPECT_TRUE(ReadLedgerIndex(rows));
        JsonDocument record;
        // The count goes down only on rows whose id matches, because the left side is tested
        // first. With nth 1 the first match is passed over and the second is read; afterwards nth
        // is negative, so no later row can replace it.
        for (const LedgerIndexRow& row : rows)
            if (row.printId == printId && nth-- == 0) { EXPECT_TRUE(ReadPrintRecord(row, record)); }
        return record;
    }
};

TEST_F(DeliveredPrintsTest, EachWrittenFileIsAPrintAndTheRunsSidecarGoesBesideIt) {
    const std::vector<ExportedFile> files = ThreeStems();
    EXPECT_EQ(RecordDeliveredPrints(files, "export", Request(out), "Reel 3", context), 3);
    EXPECT_EQ(Sidecars(out), std::vector<std::string>{"Reel 3.qxprints.json"});
    const JsonDocument sidecar = JsonParse(libtest::ReadFile(out + "/Reel 3.qxprints.json"));
    ASSERT_EQ(sidecar.Get("records").Size(), 3);
    // The sidecar keeps the order in which the files were handed over.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sidecar.Get("records").At(i).Get("printId").Text(), files[size_t(i)].printId);

    const JsonDocument record = RecordOf(files[1].printId);
    EXPECT_EQ(record.Get("operation").Text(), "export_stem");
    EXPECT_EQ(record.Get("outputPath").Text(), files[1].path);
    EXPECT_EQ(record.Get("outputName").Text(), "Reel 3_AMB");
    // The frame count is stored as text, not as a number.
    EXPECT_EQ(record.Get("frames").Text(), "120000");
    EXPECT_FLOAT_EQ(record.Get("startTC").AsFloat(0.0f), 3600.0f);
    EXPECT_FLOAT_EQ(record.Get("durationSec").AsFloat(0.0f), 2.5f);
    EXPECT_FALSE(record.HasMember("t0"));
    // The project name is the project file's name without folder and extension. It is separate
    // from the delivery name "Reel 3", which names the sidecar.
    EXPECT_EQ(record.Get("project").Get("name").Text(), "Reel 1");
    EXPECT_EQ(record.Get("project").Get("videoPath").Text(), "/pics/r1.mov");
    EXPECT_FLOAT_EQ(record.Get("fps").AsFloat(0.0f), 25.0f);
    EXPECT_EQ(record.Get("events").Size(), 1);
    // The two results correspond to the model's two blocks.
    EXPECT_EQ(record.Get("results").Size(), 2);
    EXPECT_TRUE(record.Get("session").IsObject());
    EXPECT_EQ(record.Get("fileRefs").At(0).Get("id").Text(), "id-banned") << "banned files travel with the print";
    EXPECT_FALSE(record.HasMember("deliveredClips")) << "only session outputs carry the clip table";
}

// The normalised mix's loudness reaches its record and the delivery's
// sidecar with the weighting it was measured by; the other files have none.
TEST_F(DeliveredPrintsTest, AMeasuredMixCarriesItsLoudnessAndWeightingIntoItsRecords) {
    std::vector<ExportedFile> files = ThreeStems();
    files[0].kind = "mixdown";
    files[0].measured = true;
    // Both levels, -23 and -6.25, are exact in binary floating point, so they can be compared with
    // EXPECT_EQ after the trip through JSON.
    files[0].loudnessLufs = -23.0f;
    files[0].truePeakDb = -6.25f;
    files[0].loudnessWeighting = "BS.1770-4, channels weighted by speaker angle";
    EXPECT_EQ(RecordDeliveredPrints(files, "export", Request(out), "Reel 3", context), 3);
    const JsonDocument sidecar = JsonParse(libtest::ReadFile(out + "/Reel 3.qxprints.json"));
    const JsonDocument ledgerRecord = RecordOf(files[0].printId);
    // The cast gives both list entries the same pointer type; without it the type of the braced
    // list could not be deduced.
    for (const JsonValue* record : {static_cast<const JsonValue*>(&ledgerRecord), &sidecar.Get("records").At(0)}) {
        const JsonValue& loudness = record->Get("loudness");
        EXPECT_EQ(loudness.Get("integratedLUFS").AsFloat(0.0f), -23.0f);
        EXPECT_EQ(loudness.Get("truePeakDBTP").AsFloat(0.0f), -6.25f);
        EXPECT_EQ(loudness.Get("weighting").Text(), "BS.1770-4, channels weighted by speaker angle");
    }
    // A file that was not measured has no loudness member at all, rather than one with zeros.
    EXPECT_FALSE(RecordOf(files[1].printId).HasMember("loudness"));
}

TEST_F(DeliveredPrintsTest, TheSidecarIsWrittenOnlyWhenAskedAndNotConfidential) {
    // The destination is appended to root_. Without a delivery name the folder names the sidecar:
    // "Out" gives Out.qxprints.json, while "Out/" ends in an empty part and gets a fixed name. An
    // empty destination gives no sidecar even when a delivery name is set.
    struct Case {
        bool provenance, confidential;
        std::string destination, name, sidecar;
    } cases[] = {
        {true, true, "Out", "Reel 3", ""},
        {false, false, "Out", "Reel 3", ""},
        {true, false, "Out/", "", "Tessaloom.qxprints.json"},
        {true, false, "Out", "", "Out.qxprints.json"},
        {true, false, "", "Reel 3", ""},
    };
    for (const Case& c : cases) {
        // Emptying the folder for each row keeps a sidecar of an earlier row from being counted.
        fs::remove_all(out);
        fs::create_directories(out);
        prefs.writeProvenanceFile = c.provenance;
        prefs.confidentialDelivery = c.confidential;
        const std::string folder = c.destination.empty() ? "" : root_ + "/" + c.destination;
        // The result stays 3 in each row: these settings decide about the sidecar, not about
        // whether prints are recorded.
        EXPECT_EQ(RecordDeliveredPrints(ThreeStems(), "export", Request(folder), c.name, context), 3);
        const std::vector<std::string> expected =
            c.sidecar.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sidecar};
        EXPECT_EQ(Sidecars(out), expected) << c.destination << " / " << c.name;
    }
}

TEST_F(DeliveredPrintsTest, FilesWithoutAnIdentityAreLeftOutAndCounted) {
    std::vector<ExportedFile> files = ThreeStems();
    // An empty print id marks a file without an identity; it is skipped while its neighbours are
    // still recorded.
    files[1].printId.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecordDeliveredPrints(files, "export", Request(out), "Reel 3", context), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Ledger] recorded 2 of 3 written file(s)\n"),
              std::string::npos);
    EXPECT_EQ(JsonParse(libtest::ReadFile(out + "/Reel 3.qxprints.json")).Get("records").Size(), 2);

    // An empty run returns 0 and prints no summary line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecordDeliveredPrints({}, "export", Request(out), "Empty", context), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // An id that is present but malformed is refused like a missing one. The only sidecar found is
    // the one from the first call, so "Refused" and "Empty" wrote none.
    for (ExportedFile& file : files) file.printId = "short";
    EXPECT_EQ(RecordDeliveredPrints(files, "export", Request(out), "Refused", context), 0);
    EXPECT_EQ(Sidecars(out), std::vector<std::string>{"Reel 3.qxprints.json"}) << "no prints, no sidecar";
}

TEST_F(DeliveredPrintsTest, ASessionExportsSidecarGoesBesideTheSessionAndKeepsBothRecords) {
    fs::create_directories(out + "/Session/Audio Files");
    // Must be set before recording, which picks the clip table up from here and not from its
    // arguments.
    GetPendingDeliveryDetails().deliveredClips = {{"Door ~QX000G40R4", {0, 1}}};
    // The aaf and ptx files share identity 8 and so one print id, yet both must get a record of
    // their own.
    std::vector<ExportedFile> files = {Written(out + "/Session/Audio Files/Door_A1.wav", 7, "clip"),
                                       Written(out + "/Session/Reel 3.aaf", 8, "aaf"),
                                       Written(out + "/Session/Reel 3.ptx", 8, "ptx")};
    EXPECT_EQ(RecordDeliveredPrints(files, "export", Request(out), "Reel 3", context), 3);
    // The request names Out as destination, but the sidecar follows the session files into their
    // folder.
    EXPECT_EQ(Sidecars(out), std::vector<std::string>{"Session/Reel 3.qxprints.json"});
    EXPECT_EQ(JsonParse(libtest::ReadFile(out + "/Session/Reel 3.qxprints.json")).Get("records").Size(), 3);

    // Both lookups use the same print id; the index returns the two records in the order the files
    // were passed.
    const JsonDocument aaf = RecordOf(files[1].printId, 0);
    const JsonDocument ptx = RecordOf(files[1].printId, 1);
    EXPECT_EQ(aaf.Get("operation").Text(), "export_aaf");
    EXPECT_EQ(ptx.Get("operation").Text(), "export_ptx");
    EXPECT_EQ(ptx.Get("deliveredClips").At(0).Get("key").Text(), "Door ~QX000G40R4");
    EXPECT_EQ(ptx.Get("deliveredClips").At(0).Get("results").Size(), 2);
    EXPECT_FALSE(RecordOf(files[0].printId).HasMember("deliveredClips"));
}

TEST_F(DeliveredPrintsTest, AContextWithoutTheProjectStillRecords) {
    const std::vector<ExportedFile> files = ThreeStems();
    // Only the preferences are given. The print must still be recorded, with a default project
    // name, no session member and no events.
    EXPECT_EQ(RecordDeliveredPrints(files, "export", Request(out), "Reel 3", PrintContext{nullptr, nullptr, nullptr,
                                                                                          &prefs, "", "", 0.0f}),
              3);
    const JsonDocument record = RecordOf(files[0].printId);
    EXPECT_EQ(record.Get("project").Get("name").Text(), "Untitled");
    EXPECT_FALSE(record.HasMember("session"));
    EXPECT_EQ(record.Get("events").Size(), 0);
}

}  // namespace
