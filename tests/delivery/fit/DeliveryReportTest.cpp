#include "delivery/fit/DeliveryReport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/EventGroups.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "tests/delivery/fit/FitTestSupport.h"

using namespace fittest;

namespace {

// Compares with a golden file; TL_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& report, const char* name) {
    const std::string path = std::string(TL_TEST_DATA_DIR) + "/fit/golden/" + name;
    if (std::getenv("TL_UPDATE_GOLDEN")) { ASSERT_TRUE(WriteFileAtomically(path, report)); }
    std::string expected;
    ASSERT_TRUE(ReadWholeFile(path, &expected)) << path;
    EXPECT_EQ(report, expected) << name;
}

// Bus FX A declares 2 stereo + 1 5.1: three overlapping stereo layers fold
// into two tracks and two pinned 5.1 layers share one, so one is left out.
// FX B is free with one layer, FX C free without layers, and a long name.
struct ReportScene {
    ReportScene() {
        SetFixedText(layout.groups[2].name, "Ambiences and Backgrounds");
        Declare(layout, 0, {{2, 1}, {1, 2}});
        layers = {Layer("Door Slam", 0, 1.0f, 1.0f),   Layer("Door Creak", 0, 1.25f, 1.5f),
                  Layer("Latch", 0, 1.5f, 0.25f),      Layer("Rumble", 1, 0.0f, 4.0f, 0, 2),
                  Layer("Pinned Sub", 1, 0.5f, 2.0f, 0, 2), Layer("Room Tone", 2, 0.0f, 12.5f, 1)};
        layers[3].foldPin = 1;
        layers[4].foldPin = 1;
        layers[1].groupTrack = 1;
        layers[2].groupTrack = 2;
        layers[3].groupTrack = 3;
        layers[4].groupTrack = 4;
        CountGroupTracks(layout, layers);
    }
    TrackLayout layout;
    std::vector<ResultBlock> layers;
    std::vector<SyncEvent> events = std::vector<SyncEvent>(3);
};

TEST(DeliveryReport, KeptSourceChannels) {
    ReportScene scene;
    ExpectGolden(Fit(scene.layers, scene.events, scene.layout, true).report, "keep_source_channels.txt");
}

TEST(DeliveryReport, LayoutWithoutDeclarations) {
    ReportScene scene;
    for (BusGroup& g : scene.layout.groups) g.slotCount = 0;
    ExpectGolden(Fit(scene.layers, scene.events, scene.layout).report, "no_declarations.txt");
}

TEST(DeliveryReport, ConformedPlanWithFoldsAndAWarning) {
    ReportScene scene;
    const DeliveryPlan plan = Fit(scene.layers, scene.events, scene.layout);
    ASSERT_EQ(plan.folds.size(), 1u);
    ASSERT_EQ(plan.deferred, 1);
    ExpectGolden(plan.report, "conformed.txt");
}

TEST(DeliveryReport, CountsAndPluralsFollowThePlan) {
    ReportScene scene;
    Declare(scene.layout, 1, {{1, 7}});  // a second declaring bus, of an unknown format
    scene.layers.pop_back();
    scene.layers[3].foldPin = 0;
    scene.layers[4].foldPin = 0;
    scene.layers[4].bandEnergy = {1, 0, 0, 0, 0};
    const DeliveryPlan plan = Fit(scene.layers, scene.events, scene.layout);
    EXPECT_EQ(plan.report.rfind("Delivery: 2 busses declare tracks\n", 0), 0u) << plan.report;
    EXPECT_NE(plan.report.find("declares 1 ?                       0 used\n"), std::string::npos) << plan.report;
    EXPECT_NE(plan.report.find(", 2 folds\n"), std::string::npos) << plan.report;
    EXPECT_EQ(plan.report.find("WARNING"), std::string::npos);

    std::vector<TrackPool> none;
    DeliveryPlan bare;
    bare.layout = scene.layout;
    bare.layout.busCount = 1;
    bare.deferred = 2;
    const std::string text = ConformedDeliveryReport(bare, none);
    EXPECT_EQ(text.rfind("Delivery: 1 bus declares tracks\nSession 0 tracks -> delivery 0 tracks, 0 folds\n\n", 0), 0u);
    EXPECT_EQ(text.find("Folds"), std::string::npos);
    EXPECT_NE(text.find("*** WARNING: 2 layers could not"), std::string::npos);
}

TEST(DeliveryReport, ALongNameIsCutAtTheLineLimit) {
    ReportScene scene;
    scene.layers[0].name = std::string(600, 'x');
    const DeliveryPlan plan = Fit(scene.layers, scene.events, scene.layout);
    // The comp's line ("  " and the name) is cut to 511 bytes.
    EXPECT_NE(plan.report.find(std::string(509, 'x')), std::string::npos);
    EXPECT_EQ(plan.report.find(std::string(510, 'x')), std::string::npos);

    // A cut never splits a character: 2 + 254 two-byte letters fit in 511 bytes.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    scene.layers[0].name = accents;
    const std::string report = Fit(scene.layers, scene.events, scene.layout).report;
    EXPECT_TRUE(IsValidUtf8(report));
    EXPECT_NE(report.find("  " + accents.substr(0, 508) + "      "), std::string::npos);
}

}  // namespace
