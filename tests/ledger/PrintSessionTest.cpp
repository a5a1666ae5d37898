/*
 * Checks how session settings and project fields reach the record of a print. PrintSessionDefaults
 * builds a snapshot from the fixture's model, libraries, mixer and preferences, and adds a
 * delivery summary that is published beforehand instead of being passed in. The snapshot then goes
 * by pointer into a DeliveredFileInfo, from which the record's JSON is written. Project name,
 * path, video and frame rate take a separate route through FillPrintProjectInfo.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Json.h"
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "ledger/PrintRecord.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"

namespace {

class PrintSessionTest : public ::testing::Test {
protected:
    // The published summary outlives a single test, so it is cleared on both sides: one left
    // behind would turn up in the next snapshot.
    void SetUp() override { ClearDeliverySummary(); }
    void TearDown() override { ClearDeliverySummary(); }

    ProjectModel model;
    LibraryCollection libraries;
    AudioMixerState mixer;
    Preferences prefs;
};

TEST_F(PrintSessionTest, TheSnapshotCopiesTheCurrentSettings) {
    model.scaleType = 3;
    model.scaleRoot = 7;
    model.pitchShiftProb = 11;
    model.freqShiftIntensity = 12;
    model.reverseProb = 13;
    model.normalizeLUFS = false;
    model.maxEventDuration = 4.5f;
    model.alloyAlgorithm = 1;
    model.alloyTransferDepth = 0.4f;
    model.alloyAttackGraft = 0.05f;
    model.alloyMicroPitch = 0.06f;
    model.alloyFilterBands = 16;
    model.trackLayout.busCount = 2;
    mixer.masterGain = 0.5f;
    // Fills every group with its own gain (0.1, 0.2, ...) although the layout has two buses, so
    // the size check below shows that the bus count decides how many are copied.
    for (int i = 0; i < kMixerGroups; ++i) mixer.groupGains[size_t(i)] = 0.1f * float(i + 1);
    prefs.spatialAmount = 0.3f;
    prefs.spatialDiffuse = 0.7f;
    prefs.exportWavLayout = 2;
    libraries.libraries.resize(2);
    libraries.libraries[0].folder = "/mnt/SFX";
    libraries.libraries[1].folder = "/mnt/Foley";

    const PrintSessionSettings s = PrintSessionDefaults(model, libraries, mixer, prefs);
    EXPECT_EQ(s.scaleType, 3);
    EXPECT_EQ(s.scaleRoot, 7);
    EXPECT_EQ(s.pitchShiftProb, 11);
    EXPECT_EQ(s.freqShiftIntensity, 12);
    EXPECT_EQ(s.reverseProb, 13);
    EXPECT_FALSE(s.normalizeLUFS);
    EXPECT_FLOAT_EQ(s.maxEventDuration, 4.5f);
    EXPECT_EQ(s.alloyAlgorithm, 1);
    EXPECT_FLOAT_EQ(s.alloyTransferDepth, 0.4f);
    EXPECT_FLOAT_EQ(s.alloyAttackGraft, 0.05f);
    EXPECT_FLOAT_EQ(s.alloyMicroPitch, 0.06f);
    EXPECT_EQ(s.alloyFilterBands, 16);
    EXPECT_FLOAT_EQ(s.masterGain, 0.5f);
    EXPECT_FLOAT_EQ(s.spatialAmount, 0.3f);
    EXPECT_FLOAT_EQ(s.spatialDiffuse, 0.7f);
    EXPECT_EQ(s.spatialTargetLayout, 2);
    // Layout and reverb are held as pointers to the live objects, not as copies, so model and
    // mixer must outlive the snapshot.
    EXPECT_EQ(s.trackLayout, &model.trackLayout);
    EXPECT_EQ(s.reverb, &mixer.reverb);
    ASSERT_EQ(s.groupGains.size(), 2u);  // one per bus of the layout
    EXPECT_FLOAT_EQ(s.groupGains[0], 0.1f);
    EXPECT_FLOAT_EQ(s.groupGains[1], 0.2f);
    EXPECT_EQ(s.libraryRoots, (std::vector<std::string>{"/mnt/SFX", "/mnt/Foley"}));
    EXPECT_TRUE(s.delivery.deliveryTemplate.empty());
    EXPECT_EQ(s.delivery.folds, 0);
}

TEST_F(PrintSessionTest, ThePublishedDeliverySummaryReachesTheRecordUntilCleared) {
    // Filled by position: template, report, source tracks 9, delivered tracks 6, folds 2, deferred
    // 1. The numbers differ so that swapped fields would show.
    PublishDeliverySummary({"bus declarations", "3 buses", 9, 6, 2, 1});
    PrintSessionSettings s = PrintSessionDefaults(model, libraries, mixer, prefs);
    EXPECT_EQ(s.delivery.deliveryTemplate, "bus declarations");
    EXPECT_EQ(s.delivery.report, "3 buses");
    EXPECT_EQ(s.delivery.sourceTracks, 9);
    EXPECT_EQ(s.delivery.deliveredTracks, 6);
    EXPECT_EQ(s.delivery.folds, 2);
    EXPECT_EQ(s.delivery.deferred, 1);

    DeliveredFileInfo info;
    // Only the address is stored, so s has to stay alive and unchanged until the JSON is written.
    info.session = &s;
    uint8_t bytes[kPrintIdentityBytes] = {1, 2, 3};
    const JsonDocument record =
        JsonParse(WritePrintRecordJson(MakePrintIdentity(bytes), info, "2026-12-15T21:00:00Z", 0, 0, "", false));
    const JsonValue& delivery = record.Get("session").Get("delivery");
    EXPECT_EQ(delivery.Get("template").Text(), "bus declarations");
    EXPECT_EQ(delivery.Get("report").Text(), "3 buses");
    EXPECT_EQ(delivery.Get("deliveredTracks").AsInt(0), 6);

    ClearDeliverySummary();
    // Clearing does not reach into a snapshot already taken; a new one is needed to see the empty
    // summary.
    s = PrintSessionDefaults(model, libraries, mixer, prefs);
    EXPECT_TRUE(s.delivery.deliveryTemplate.empty());
    EXPECT_TRUE(s.delivery.report.empty());
    EXPECT_EQ(s.delivery.sourceTracks, 0);
    EXPECT_EQ(s.delivery.deferred, 0);
}

TEST_F(PrintSessionTest, ProjectFieldsComeFromTheOpenProject) {
    struct Case {
        std::string path;
        std::string name;
    };
    // The name is the last path part without its final extension, and both slash kinds separate:
    // "C:\\Films\\Dune.v2.qxproj" loses only ".qxproj". An unsaved project has no path and is
    // called Untitled.
    const Case cases[] = {
        {"/home/me/Reel 1/Reel 1.qxproj", "Reel 1"},
        {"", "Untitled"},
        {"C:\\Films\\Dune.v2.qxproj", "Dune.v2"},
    };
    model.fps = 25.0f;
    for (const Case& c : cases) {
        DeliveredFileInfo info;
        // A leftover value must be overwritten even when the project has no uuid to give.
        info.projectUuid = "stale";
        FillPrintProjectInfo(info, model, c.path, "/pics/reel1.mov", 3600.0f);
        EXPECT_EQ(info.projectPath, c.path);
        EXPECT_EQ(info.projectName, c.name) << c.path;
        EXPECT_TRUE(info.projectUuid.empty());
        EXPECT_EQ(info.videoPath, "/pics/reel1.mov");
        EXPECT_FLOAT_EQ(info.videoStartTime, 3600.0f);
        EXPECT_FLOAT_EQ(info.fps, 25.0f);
    }
}

}  // namespace
