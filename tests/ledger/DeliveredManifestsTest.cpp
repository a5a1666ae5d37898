/*
 * Traces returned clips to the delivered layers they stand for. CutAtPrintRef trims a name back to
 * its time mark or print reference, TimeFromPrintName turns a trailing mark into seconds, and
 * ReadDeliveredManifests yields layer indexes plus a flag for doubt. The fixture holds the layers,
 * the table of delivered clips and the lookups that feed it. A WAV file with an embedded manifest
 * serves the case where several layers were combined into one clip.
 */
#include "ledger/DeliveredManifests.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ledger/Manifest.h"
#include "ledger/PrintRefCut.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

namespace {

// A time mark is -t with at least six digits, a print reference ~QX with eight letters or digits.
// The cut falls right after the match, so a suffix such as .L goes and the mark itself stays; with
// neither, the result is empty.
TEST(CutAtPrintRef, TimeMarksFirstThenTheLastPrintReference) {
    const std::pair<const char*, const char*> cases[] = {
        {"Rain_001-t000012345.L", "Rain_001-t000012345"},
        {"Door ~QX000G40R4-t000012345.wav", "Door ~QX000G40R4-t000012345"},  // the time mark wins
        {"a-t123456-t654321.wav", "a-t123456-t654321"},
        {"a-t12345 ~QX000G40R4.wav", "a-t12345 ~QX000G40R4"},  // 5 digits: on to the reference
        {"Crash_Glass01 ~QX000G40R4", "Crash_Glass01 ~QX000G40R4"},
        {"x ~QXabcdefgh tail", "x ~QXabcdefgh"},  // any letters or digits
        {"x ~QX000G40R4 ~QX12.45678", ""},         // only the last reference is looked at
        {"x ~QX1234567", ""},
        {"x ~QX1234_678.wav", ""},
        {"-t123456", "-t123456"},
        {"plain.wav", ""},
        {"", ""},
        {"~", ""},
    };
    for (const auto& [name, cut] : cases) EXPECT_EQ(CutAtPrintRef(name), cut) << name;
}

// The digits count milliseconds: 000012345 gives 12.345. -1.0 stands for no time, and a number too
// long for a signed 64-bit integer stops at 9223372036854775807 ms instead of wrapping.
TEST(TimeFromPrintName, OnlyATrailingTimeMarkGivesATime) {
    const std::pair<const char*, double> cases[] = {
        {"Rain_001-t000012345", 12.345},
        {"Rain_001-t000012345.L", -1.0},   // does not end in digits
        {"-t123456", 123.456},
        {"a-t12345", -1.0},                // 5 digits
        {"a-x123456", -1.0},               // not "-t"
        {"t123456", -1.0},                 // one character before the digits
        {"123456789", -1.0},
        {"a-t99999999999999999999999", 9223372036854775.807},  // saturates
        {"", -1.0},
        {"7", -1.0},
    };
    for (const auto& [name, seconds] : cases) EXPECT_DOUBLE_EQ(TimeFromPrintName(name), seconds) << name;
    EXPECT_DOUBLE_EQ(TimeFromPrintName(CutAtPrintRef("Rain_001-t000012345.L")), 12.345);
}

ResultBlock DeliveredLayer(const std::string& path, float start, float decon = 0.0f) {
    ResultBlock layer;
    layer.filepath = path;
    layer.startTime = start;
    layer.deconOffset = decon;
    return layer;
}

class DeliveredManifestsTest : public ::testing::Test {
protected:
    // Glass01 starts at 4.0 with an offset of 0.5, and the tests expect it at 4.5: the two are
    // added before a returned clip's start is compared.
    DeliveredManifestsTest() {
        layers = {DeliveredLayer("/lib/Glass01.wav", 4.0f, 0.5f), DeliveredLayer("/lib/Thud.wav", 7.0f),
                  DeliveredLayer("/lib/Glass02.wav", 9.0f)};
        clips["Table ~QX000G40R4"] = {1, 2};
        clips["Stale ~QX000G40R4"] = {-1, 0, 3, 2, 99};  // from a record of other layers
        // These point at the fixture's members, so a test that assigns new layers afterwards
        // changes what the delivery sees.
        delivery.layers = &layers;
        delivery.deliveredClips = &clips;
    }
    // A start of -1.0 in the tests below means that no time is known, so the name or a manifest
    // has to settle the clip.
    std::vector<int32_t> Read(const std::string& name, double start, bool& uncertain,
                              const std::string& source = "") const {
        return ReadDeliveredManifests(ReturnedClip{name, source, start}, delivery, lookups, uncertain);
    }
    std::vector<ResultBlock> layers;
    std::map<std::string, std::vector<int32_t>> clips;
    OriginalDelivery delivery;
    DeliveryLookups lookups;
};

TEST_F(DeliveredManifestsTest, AReturnedClipNamesTheLayersItStandsFor) {
    struct Case {
        const char* name;
        double start;
        std::vector<int32_t> layers;
        bool uncertain;
    } cases[] = {
        {"Table ~QX000G40R4.L", -1.0, {1, 2}, false},       // a delivered clip of the table
        {"Stale ~QX000G40R4", -1.0, {0, 2}, false},         // only indexes of the delivery's layers
        {"Crash_Glass01 ~QX000G40R4", -1.0, {0}, false},    // by the layer's file name
        {"Crash_Glass01 ~QX000G40R4", 4.5, {0}, false},     // ... and its start agrees
        {"Crash_Glass01 ~QX000G40R4", 4.501, {0}, false},   // within 1.5 ms
        {"Crash_Glass01 ~QX000G40R4", 4.6, {}, true},       // the start says otherwise
        {"Something ~QX000G40R4", 7.0, {1}, false},         // by the start alone
        {"Something ~QX000G40R4", -1.0, {}, true},
        {"Crash +2 ~QX000G40R4", 7.0, {1}, true},           // combined: always uncertain
        {"Crash_Glass02 +2 ~QX000G40R4", -1.0, {2}, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the wanted value, so the check fails if the call leaves the
        // flag unwritten.
        bool uncertain = !c.uncertain;
        EXPECT_EQ(Read(c.name, c.start, uncertain), c.layers) << c.name << " " << c.start;
        EXPECT_EQ(uncertain, c.uncertain) << c.name << " " << c.start;
    }
}

TEST_F(DeliveredManifestsTest, ACombinedClipsManifestResolvesIt) {
    libtest::TempDir dir;
    std::vector<SyncEvent> events(1);
    // Thud.wav is in the manifest twice, yet index 1 must come back once.
    std::vector<ResultBlock> made = {DeliveredLayer("/lib/Thud.wav", 7.0f), DeliveredLayer("/lib/Glass02.wav", 9.0f),
                                     DeliveredLayer("/lib/Thud.wav", 7.0f)};
    wavfixture::WavSpec spec;
    spec.ixml = EmbedManifestInIxml("", events, made, 6.0f, "", {});
    const std::string file = dir.File("Crash +2 ~QX000G40R4.wav");
    ASSERT_TRUE(wavfixture::WriteWav(file, spec));
    // The manifest names files by their names only: the delivery's layers are found by the same.
    layers = {DeliveredLayer("Glass01.wav", 4.0f), DeliveredLayer("Thud.wav", 7.0f),
              DeliveredLayer("Glass02.wav", 9.0f)};

    std::string askedKey, askedName;
    // Strips the key from the front: Crash +2 ~QX000G40R4.L leaves .L, which the file lookup below
    // must then receive.
    lookups.clipNameFromDeliveredName = [](const std::string& name, const std::string& key) {
        return name.substr(key.size());
    };
    lookups.findDeliveredFile = [&](const std::string& key, const std::string& clipName) {
        askedKey = key;
        askedName = clipName;
        return file;
    };
    bool uncertain = true;
    EXPECT_EQ(Read("Crash +2 ~QX000G40R4.L", -1.0, uncertain), (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(uncertain);
    EXPECT_EQ(askedKey, "Crash +2 ~QX000G40R4");
    EXPECT_EQ(askedName, ".L");

    lookups.findDeliveredFile = [](const std::string&, const std::string&) { return std::string(); };
    EXPECT_EQ(Read("Crash +2 ~QX000G40R4", -1.0, uncertain, file), (std::vector<int32_t>{1, 2}))
        << "without the delivery's file, the clip's own source";
    EXPECT_FALSE(uncertain);
    // Neither file can be read and no start is given, so nothing names a layer: the result is
    // empty and the flag goes back to true.
    EXPECT_TRUE(Read("Crash +2 ~QX000G40R4", -1.0, uncertain, dir.File("gone.wav")).empty());
    EXPECT_TRUE(uncertain);
}

}  // namespace
