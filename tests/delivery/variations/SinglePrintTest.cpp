/*
 * Checks what RecordSinglePrint leaves in the print ledger by recording a print and then reading
 * it back. The fixture fills one PrintContext, two events and three layers, and the tests vary the
 * arguments around them. A print is looked up by its id in the ledger index, and the row found
 * there leads to the JSON record whose fields are compared. The last test covers the refusals,
 * where an empty id comes back and the index must hold no rows.
 */
#include "delivery/variations/SinglePrint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Json.h"
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "ledger/LedgerStore.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "tests/project/UserFolderEnv.h"

namespace {

// Fills the identity with bytes counting up from first, so 1 gives 1, 2, 3 and so on. Tests pass
// different first values to get different byte patterns.
PrintIdentity SinglePrintIdentity(uint8_t first) {
    uint8_t bytes[kPrintIdentityBytes];
    for (size_t i = 0; i < kPrintIdentityBytes; ++i) bytes[i] = uint8_t(first + i);
    return MakePrintIdentity(bytes);
}

class SinglePrintTest : public UserFolderEnv {
protected:
    ProjectModel model;
    LibraryCollection libraries;
    Preferences prefs;
    std::unique_ptr<AudioMixerState> mixer = std::make_unique<AudioMixerState>();
    PrintContext context;
    std::vector<SyncEvent> events;
    std::vector<ResultBlock> layers;

    void SetUp() override {
        UserFolderEnv::SetUp();
        // The context holds plain pointers into the fixture, including the mixer that the
        // unique_ptr owns, so it must not be used after the fixture is gone.
        context =
            PrintContext{&model, &libraries, mixer.get(), &prefs, "/projects/Reel 1.qxproj", "/pics/r1.mov", 2.0f};
        // Events 4 and 9 of the project, in selection order; layers of 9, 2 and 4.
        events.resize(2);
        events[0].time = 4.0f;
        events[1].time = 9.0f;
        // The layers are deliberately in another order than the events, and event 2 has no entry
        // among them, so mixing up layer order and event order shows in the results.
        for (int32_t e : {9, 2, 4}) {
            ResultBlock layer;
            layer.eventIdx = e;
            layer.name = "layer of " + std::to_string(e);
            layer.filepath = "/sfx/" + layer.name + ".wav";
            layers.push_back(layer);
        }
    }

    bool Recorded(const std::string& printId, JsonDocument& record) {
        // The record is read only once a row is found; without one, record stays as the caller
        // passed it.
        LedgerIndexRow row;
        return FindLedgerRowByPrintId(printId, row) && ReadPrintRecord(row, record);
    }
};

TEST_F(SinglePrintTest, ASelectionRecordsItsEventsInOrderWithLocalLayerIndices) {
    // The set runs in ascending order, 4 then 9, which matches the order of events, so event 4 has
    // local index 0 and event 9 has local index 1.
    const std::set<int32_t> selection{4, 9};
    const std::string id = RecordSinglePrint(context, SinglePrintIdentity(1), "/out/Bounces/Door Slam.wav", "bounce",
                                             events, layers, 48000, 2, 24, 2.5, "", 4.0f, &selection);
    ASSERT_EQ(id, SinglePrintIdentity(1).printId);
    JsonDocument record;
    ASSERT_TRUE(Recorded(id, record));
    EXPECT_EQ(record.Get("operation").Text(), "bounce");
    // The output name is the file name without its folder and extension, and the project name
    // below is cut from its path in the same way.
    EXPECT_EQ(record.Get("outputName").Text(), "Door Slam");
    EXPECT_TRUE(record.Get("blockEventIdxLocal").AsBool(false));
    // 2.5 seconds at 48000 frames per second make 120000 frames, stored as text.
    EXPECT_EQ(record.Get("frames").Text(), "120000");
    EXPECT_FLOAT_EQ(record.Get("t0").AsFloat(-1.0f), 4.0f);
    EXPECT_EQ(record.Get("project").Get("name").Text(), "Reel 1");
    EXPECT_EQ(record.Get("project").Get("videoPath").Text(), "/pics/r1.mov");
    EXPECT_TRUE(record.Get("session").IsObject());
    const JsonValue& recordedEvents = record.Get("events");
    ASSERT_EQ(recordedEvents.Size(), 2);
    EXPECT_FLOAT_EQ(recordedEvents.At(0).Get("time").AsFloat(0.0f), 4.0f);
    EXPECT_FLOAT_EQ(recordedEvents.At(1).Get("time").AsFloat(0.0f), 9.0f);
    const JsonValue& results = record.Get("results");
    // Three layers go in and two come out, because event 2 is not selected. The layer of 9 comes
    // first and points at place 1, the layer of 4 follows and points at place 0.
    ASSERT_EQ(results.Size(), 2);
    // Layer-list order, each pointing at its event's place in the list.
    EXPECT_EQ(results.At(0).Get("eventIdx").AsInt(-1), 1);
    EXPECT_EQ(results.At(1).Get("eventIdx").AsInt(-1), 0);
}

TEST_F(SinglePrintTest, TheChannelLayoutNamesOnlyMonoAndStereo) {
    struct Case {
        int32_t channels;
        const char* layout;
    } cases[] = {{1, "mono"}, {2, "stereo"}, {6, "stereo"}, {4, "stereo"}};
    // Goes up with each case, so a case looks up its own record and not that of the case before.
    uint8_t n = 10;
    for (const Case& c : cases) {
        const std::string id = RecordSinglePrint(context, SinglePrintIdentity(n++), "/out/v.wav", "variation", events,
                                                 layers, 44100, c.channels, 16, 1.0, "", 0.0f, nullptr);
        JsonDocument record;
        ASSERT_TRUE(Recorded(id, record)) << c.channels;
        EXPECT_EQ(record.Get("channels").AsInt(0), c.channels);
        EXPECT_EQ(record.Get("channelLayout").Text(), c.layout);
        EXPECT_EQ(record.Get("bitDepth").AsInt(0), 16);
        EXPECT_EQ(record.Get("sampleRate").AsInt(0), 44100);
        // Without a selection there are no local indices, so the flag is absent and eventIdx keeps
        // the project index, such as 9 for the first layer.
        EXPECT_FALSE(record.HasMember("blockEventIdxLocal"));
        EXPECT_EQ(record.Get("results").Size(), 3);  // without a selection every layer, as it is
        EXPECT_EQ(record.Get("results").At(0).Get("eventIdx").AsInt(-1), 9);
    }
}

// NaN is how a caller says that there is no start time. The test asks for the member itself, since
// a default value could not tell a missing t0 from a stored one.
TEST_F(SinglePrintTest, AnUnsetStartTimeIsLeftOut) {
    const std::string id =
        RecordSinglePrint(context, SinglePrintIdentity(30), "/out/v.wav", "variation", events, layers, 48000, 2, 24,
                          1.0, "parent", std::numeric_limits<float>::quiet_NaN(), nullptr);
    JsonDocument record;
    ASSERT_TRUE(Recorded(id, record));
    EXPECT_FALSE(record.HasMember("t0"));
    EXPECT_EQ(record.Get("parentPrintId").Text(), "parent");
}

TEST_F(SinglePrintTest, NothingIsRecordedWithoutAPathOrAValidIdentity) {
    // An id one character short of a full one. It is passed with a usable path, and the empty path
    // with a full id, so each refusal has a single cause.
    PrintIdentity shortId = SinglePrintIdentity(40);
    shortId.printId.pop_back();
    EXPECT_EQ(RecordSinglePrint(context, SinglePrintIdentity(40), "", "variation", events, layers, 48000, 2, 24, 1.0,
                                "", 0.0f, nullptr),
              "");
    EXPECT_EQ(RecordSinglePrint(context, shortId, "/out/v.wav", "variation", events, layers, 48000, 2, 24, 1.0, "",
                                0.0f, nullptr),
              "");
    std::vector<LedgerIndexRow> rows;
    // Passes both when the index cannot be read and when it reads as empty, so it does not matter
    // whether a ledger was ever created.
    EXPECT_FALSE(ReadLedgerIndex(rows) && !rows.empty());
}

}  // namespace
