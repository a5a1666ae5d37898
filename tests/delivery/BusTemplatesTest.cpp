// The bus template store beside the preferences file and the one-time move
// of the older delivery templates into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "delivery/BusTemplates.h"
#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"

namespace {

// The templates, default name and version are shared state reached through functions that return
// references, so each test starts and ends with them emptied. The files live in the folders that
// the base class sets up.
class BusTemplatesTest : public UserFolderEnv {
protected:
    // The base class goes first here and last in TearDown, so the shared state is cleared while
    // the test's folders are in place.
    void SetUp() override {
        UserFolderEnv::SetUp();
        Forget();
    }
    void TearDown() override {
        Forget();
        UserFolderEnv::TearDown();
    }
    // Clears only what is in memory, never the store on disk. Tests also call it halfway, to be
    // sure that what they check next was read from the file. Version -1 stands for no store.
    static void Forget() {
        GetBusTemplates().clear();
        DefaultBusTemplateName().clear();
        BusTemplatesVersion() = -1;
    }
    static std::string Store() { return BusTemplatesPath(); }
    // Swaps the file name at the end of the store's path for the older one, so both files lie in
    // the same folder. This holds only while the path ends in the store's file name.
    static std::string OldFile() {
        std::string path = BusTemplatesPath();
        return path.substr(0, path.size() - std::string(kBusTemplatesFileName).size()) +
               kOlderDeliveryTemplatesFileName;
    }
    // Replaces the complete store on disk and reads it back in, so a test sees just what its text
    // leads to.
    static void LoadText(const std::string& text) {
        WriteFile(Store(), text);
        LoadBusTemplates();
    }
    // Loads the store (absent unless given) and migrates; returns the log.
    static std::string Start(const std::string& old) {
        // Only the old file is written here; a store that the test wants must already be on disk.
        // The capture spans both calls, so an empty result means that neither loading nor moving
        // logged a line.
        WriteFile(OldFile(), old);
        testing::internal::CaptureStdout();
        LoadBusTemplates();
        MigrateDeliveryTemplates();
        return testing::internal::GetCapturedStdout();
    }
};

// Wraps the members in a store holding one template named "T". They follow straight after the
// name, so they have to open with a comma, as in , "busCount": 40.
std::string OneTemplate(const std::string& members) {
    return R"({"qx_bus_templates_version": 1, "templates": [{"name": "T")" + members + "}]}";
}

TEST_F(BusTemplatesTest, ThePathLiesBesideThePreferences) {
    const std::string prefs = PrefsFilePath();
    // The cut keeps the last slash, so only the file name is exchanged.
    EXPECT_EQ(BusTemplatesPath(), prefs.substr(0, prefs.rfind('/') + 1) + "qx_bus_templates.json");
    Unset("APPDATA");  // with USERPROFILE set, the preferences live nowhere
    EXPECT_EQ(BusTemplatesPath(), "");
    LoadBusTemplates();
    EXPECT_EQ(BusTemplatesVersion(), -1);
}

// Each case gives one template some odd members and checks the result. Numbers out of range are
// moved to the nearest limit, texts are cut to their buffers, and a list too short to be complete
// is ignored as a whole.
TEST_F(BusTemplatesTest, LoadingCutsAndClampsWhatItReads) {
    // Nine slots numbered 1 to 9, one more than a bus can hold. The eighth must survive with its
    // own number, which shows that the end is cut off and not the start.
    std::string nineSlots = "[";
    for (int i = 0; i < 9; ++i) nineSlots += std::string(i ? "," : "") + "{\"n\": " + std::to_string(i + 1) + "}";
    nineSlots += "]";
    std::string fiveBuses = "[{}, {}, {}, {}, {\"name\": \"E\"}]";
    struct Case {
        const char* what;
        std::string members;
        std::function<void(const BusTemplate&)> check;
    };
    const Case cases[] = {
        {"40 busses", R"(, "busCount": 40)", [](const BusTemplate& t) { EXPECT_EQ(t.busCount, 16); }},
        {"no busses", R"(, "busCount": 0)", [](const BusTemplate& t) { EXPECT_EQ(t.busCount, 1); }},
        {"huge count", R"(, "busCount": 1e12)", [](const BusTemplate& t) { EXPECT_EQ(t.busCount, 16); }},
        {"short order", R"(, "busCount": 3, "busOrder": [2, 1])",
         [](const BusTemplate& t) { EXPECT_EQ(t.busOrder[0], 0); EXPECT_EQ(t.busOrder[2], 2); }},
        {"order", R"(, "busCount": 3, "busOrder": [2, "x", 40, 7])",
         [](const BusTemplate& t) {
             // The text at index 1 falls back to its own index, and 40 is held at the last index,
             // 15. The 7 stands past the three busses, so index 3 keeps its own value.
             EXPECT_EQ(t.busOrder[0], 2);
             EXPECT_EQ(t.busOrder[1], 1);
             EXPECT_EQ(t.busOrder[2], 15);
             EXPECT_EQ(t.busOrder[3], 3);
         }},
        {"homes too far", R"(, "busCount": 3, "shapeHome": [5, 5, 5, 5, 5, 5, 5])",
         [](const BusTemplate& t) { for (int h : t.shapeHome) EXPECT_EQ(h, 2); }},
        {"homes negative or text", R"(, "busCount": 3, "shapeHome": [-1, "a", 1, 0, 2, 1, 1.9])",
         [](const BusTemplate& t) {
             // Minus one is raised to 0 and 1.9 is cut to 1. The text "a" reads as 0, not as the
             // default home, which for this shape would be 1 with three busses.
             const int want[] = {0, 0, 1, 0, 2, 1, 1};
             for (int s = 0; s < kShapeTypeCount; ++s) EXPECT_EQ(t.shapeHome[s], want[s]) << s;
         }},
        {"homes of three", R"(, "busCount": 3, "shapeHome": [1, 1])",
         [](const BusTemplate& t) {
             // Two homes are too few for all the shapes, so both are ignored and the defaults for
             // three busses apply. The first home is 0 although the list says 1.
             const int want[] = {0, 1, 1, 2, 0, 0, 2};
             for (int s = 0; s < kShapeTypeCount; ++s) EXPECT_EQ(t.shapeHome[s], want[s]) << s;
         }},
        {"homes of one", R"(, "busCount": 1)",
         [](const BusTemplate& t) { for (int h : t.shapeHome) EXPECT_EQ(h, 0); }},
        {"colour by index", R"(, "busCount": 5, "buses": )" + fiveBuses,
         [](const BusTemplate& t) {
             // The first four busses are empty objects and the fifth has only a name, so its
             // colour comes from its index and its loudness is the default.
             EXPECT_EQ(t.buses[4].colorIdx, 4);
             EXPECT_STREQ(t.buses[4].name, "E");
             EXPECT_FLOAT_EQ(t.buses[4].targetLUFS, -24.0f);
         }},
        {"buses beyond the count", R"(, "busCount": 2, "buses": )" + fiveBuses,
         [](const BusTemplate& t) { EXPECT_STREQ(t.buses[4].name, ""); EXPECT_EQ(t.buses[4].colorIdx, 0); }},
        {"slots", R"(, "buses": [{"slots": [{"n": 0}, {"n": 40, "fmt": 9, "label": ")" + std::string(30, 'L') +
                      R"("}, {"fmt": 0}, {"n": 2.7}]}])",
         [](const BusTemplate& t) {
             // Of four slots two remain: the one with n 0 and the one without n are dropped, and
             // the rest close up. In the first kept slot 40 becomes 32, format 9 becomes 3, and
             // the label of 30 letters is cut to 23. In the second 2.7 becomes 2, and the missing
             // format becomes 1.
             ASSERT_EQ(t.buses[0].slotCount, 2);
             EXPECT_EQ(t.buses[0].slots[0].n, 32);
             EXPECT_EQ(t.buses[0].slots[0].fmt, 3);
             EXPECT_EQ(std::string(t.buses[0].slots[0].label), std::string(23, 'L'));
             EXPECT_EQ(t.buses[0].slots[1].n, 2);
             EXPECT_EQ(t.buses[0].slots[1].fmt, 1);
         }},
        {"nine slots", R"(, "buses": [{"slots": )" + nineSlots + "}]",
         [](const BusTemplate& t) {
             EXPECT_EQ(t.buses[0].slotCount, 8);
             EXPECT_EQ(t.buses[0].slots[7].n, 8);
         }},
        {"loud and quiet", R"(, "busCount": 3, "buses": [{"targetLUFS": -70}, {"targetLUFS": -3}, {"targetLUFS": -23.5}])",
         [](const BusTemplate& t) {
             // The loudness target is held between -60 and -6, so -70 and -3 land on the limits
             // and -23.5 passes unchanged.
             EXPECT_FLOAT_EQ(t.buses[0].targetLUFS, -60.0f);
             EXPECT_FLOAT_EQ(t.buses[1].targetLUFS, -6.0f);
             EXPECT_FLOAT_EQ(t.buses[2].targetLUFS, -23.5f);
         }},
        {"long name", R"(, "buses": [{"name": ")" + std::string(40, 'n') + R"("}])",
         [](const BusTemplate& t) { EXPECT_EQ(std::string(t.buses[0].name), std::string(31, 'n')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading replaces the earlier templates, so the single template checked here belongs to
        // this case.
        LoadText(OneTemplate(c.members));
        ASSERT_EQ(GetBusTemplates().size(), 1u);
        EXPECT_EQ(GetBusTemplates()[0].name, "T");
        c.check(GetBusTemplates()[0]);
    }
}

TEST_F(BusTemplatesTest, StoreNameVersionAndDroppedTemplates) {
    LoadText(R"({"qx_bus_templates_version": 3.9, "defaultLayout": "B",
                "templates": [{"busCount": 2}, {"name": "A"}, {"name": 5}, {"name": "B"}, 7]})");
    // The fraction of 3.9 is dropped. A version above 1 is taken as it stands, and the templates
    // are still read.
    EXPECT_EQ(BusTemplatesVersion(), 3);
    EXPECT_EQ(DefaultBusTemplateName(), "B");
    ASSERT_EQ(GetBusTemplates().size(), 2u);  // nameless ones dropped
    EXPECT_EQ(GetBusTemplates()[1].name, "B");
    // The default name picks the current template. The result points into the shared list, so it
    // holds only as long as that list does not change.
    EXPECT_EQ(FindCurrentBusTemplate(), &GetBusTemplates()[1]);

    // Text that is not JSON empties what the previous load left behind and gives version 0. That
    // is distinct from -1, which the last part of the test gets once the file is gone.
    LoadText("<busses/>");
    EXPECT_TRUE(GetBusTemplates().empty());
    EXPECT_EQ(BusTemplatesVersion(), 0);
    EXPECT_EQ(DefaultBusTemplateName(), "");
    EXPECT_EQ(FindCurrentBusTemplate(), nullptr);

    std::filesystem::remove(Store());
    LoadBusTemplates();
    EXPECT_EQ(BusTemplatesVersion(), -1);
}

TEST_F(BusTemplatesTest, AStoreReadsBackAsWrittenButForCutsAndClamps) {
    BusTemplate a;
    a.name = "Stage \"A\"";
    // The quotation marks must be escaped on writing and restored on reading.
    a.busCount = 4;
    const int order[] = {3, 0, 2, 1};
    std::copy(std::begin(order), std::end(order), a.busOrder);
    const int homes[] = {3, 2, 1, 0, 1, 2, 3};
    std::copy(std::begin(homes), std::end(homes), a.shapeHome);
    for (int i = 0; i < 4; ++i) {
        std::snprintf(a.buses[i].name, sizeof a.buses[i].name, "Bus %d", i);
        // Quarter steps such as -23.25 are exact in binary, so these can be compared for equality
        // after the trip through text.
        a.buses[i].targetLUFS = -20.25f - static_cast<float>(i);
        a.buses[i].colorIdx = 100 + i;
        // Bus i gets i slots, from none to three, so an empty slot list makes the trip as well.
        a.buses[i].slotCount = i;
        for (int s = 0; s < i; ++s) {
            a.buses[i].slots[s].n = s + 1;
            a.buses[i].slots[s].fmt = s;
            // The first slot of a bus has no label and the later ones do, which covers both forms.
            std::snprintf(a.buses[i].slots[s].label, sizeof a.buses[i].slots[s].label, "%s", s ? "Dialog" : "");
        }
    }
    BusTemplate b;
    b.name = "Clamped";
    b.busCount = 1;
    b.shapeHome[0] = 6;                      // beyond the busses
    b.buses[0].targetLUFS = -90.0f;          // below the floor
    b.buses[0].slotCount = 2;
    b.buses[0].slots[0].n = 0;               // an empty slot is not kept
    // The shared list is filled with values that the loader would not accept as they are. What
    // comes back for the second template is therefore meant to differ from what was put in.
    GetBusTemplates() = {a, b};
    DefaultBusTemplateName() = "Clamped";
    WriteBusTemplates();
    const std::string text = ReadFile(Store());
    // A search anchored at position 0 succeeds only if the text starts this way, so the version
    // must be the first key.
    EXPECT_EQ(text.rfind("{\n  \"qx_bus_templates_version\": 1,\n", 0), 0u) << text;
    EXPECT_LT(text.find("\"defaultLayout\": \"Clamped\""), text.find("\"templates\"")) << text;

    // Without this the checks below could pass on the values still in memory.
    Forget();
    LoadBusTemplates();
    EXPECT_EQ(BusTemplatesVersion(), 1);
    EXPECT_EQ(DefaultBusTemplateName(), "Clamped");
    ASSERT_EQ(GetBusTemplates().size(), 2u);
    const BusTemplate& ra = GetBusTemplates()[0];
    EXPECT_EQ(ra.name, a.name);
    EXPECT_EQ(ra.busCount, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ra.busOrder[k], order[k]);
    for (int s = 0; s < kShapeTypeCount; ++s) EXPECT_EQ(ra.shapeHome[s], homes[s]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(ra.buses[i].name, a.buses[i].name);
        EXPECT_EQ(ra.buses[i].targetLUFS, a.buses[i].targetLUFS);
        EXPECT_EQ(ra.buses[i].colorIdx, a.buses[i].colorIdx);
        ASSERT_EQ(ra.buses[i].slotCount, i);
        for (int s = 0; s < i; ++s) {
            EXPECT_EQ(ra.buses[i].slots[s].n, s + 1);
            EXPECT_EQ(ra.buses[i].slots[s].fmt, s);
            EXPECT_STREQ(ra.buses[i].slots[s].label, a.buses[i].slots[s].label);
        }
    }
    const BusTemplate& rb = GetBusTemplates()[1];
    // The home 6 does not exist with a single bus and comes back as 0. Of the two slots only the
    // untouched one is left, since the first was given n 0.
    EXPECT_EQ(rb.shapeHome[0], 0);
    EXPECT_FLOAT_EQ(rb.buses[0].targetLUFS, -60.0f);
    EXPECT_EQ(rb.buses[0].slotCount, 1);

    // Without a default, the key is left out.
    DefaultBusTemplateName().clear();
    WriteBusTemplates();
    EXPECT_EQ(ReadFile(Store()).find("defaultLayout"), std::string::npos);
}

TEST_F(BusTemplatesTest, AFailedWriteIsLoggedAndKeepsTheStore) {
    std::filesystem::create_directories(Store() + "/in the way");  // a folder where the file goes
    BusTemplate t;
    t.name = "Kept";
    GetBusTemplates() = {t};
    testing::internal::CaptureStdout();
    WriteBusTemplates();
    // The log line is the only sign of the failure, because the write returns nothing that is
    // checked here. The templates in memory must survive it, so the user's work is not lost with
    // the file.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Layout] bus template store write failed: " + Store() + "\n");
    ASSERT_EQ(GetBusTemplates().size(), 1u);
    EXPECT_EQ(GetBusTemplates()[0].name, "Kept");
}

// A mapped bus takes the sections from its own up to the next mapped one, whatever order the map
// is given in. Sections before the first mapped one get busses of their own, placed after the
// mapped ones. If two names claim one section the first wins, and empty names or sections out of
// range are ignored. A bus holds eight slots, and sections beyond that become busses themselves.
TEST(BusesFromDeliveryTemplateTest, MapsSectionsToBusses) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> busNames;
        std::vector<int> busSections;
        // Sections are written as indices, so {"FX", {1, 2}} means one bus with a slot for the
        // second and one for the third section.
        std::vector<std::pair<std::string, std::vector<int>>> want;  // bus name and its sections
    };
    const std::vector<std::string> abc = {"A", "B", "C"};
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("S" + std::to_string(i));
    const Case cases[] = {
        {"no map", abc, {}, {}, {{"A", {0}}, {"B", {1}}, {"C", {2}}}},
        {"map", abc, {"Dialogue", "FX"}, {0, 2}, {{"Dialogue", {0, 1}}, {"FX", {2}}}},
        {"map out of order", abc, {"FX", "Dialogue"}, {2, 0}, {{"Dialogue", {0, 1}}, {"FX", {2}}}},
        {"late start", abc, {"FX"}, {1}, {{"FX", {1, 2}}, {"A", {0}}}},
        {"two names at one section", abc, {"Zed", "Amb"}, {0, 0}, {{"Zed", {0, 1, 2}}}},
        {"empty name and bad sections", abc, {"", "X", "Y"}, {0, 3, -1}, {{"A", {0}}, {"B", {1}}, {"C", {2}}}},
        {"unnamed section", {"", "B"}, {}, {}, {{"Section 1", {0}}, {"B", {1}}}},
        {"nine past eight slots", ten, {"All"}, {0},
         {{"All", {0, 1, 2, 3, 4, 5, 6, 7}}, {"S8", {8}}, {"S9", {9}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> tracks, formats;
        // Section k gets k + 1 tracks and format k % 4, so a slot that ended up on the wrong bus
        // can be told by its numbers.
        for (size_t k = 0; k < c.names.size(); ++k) {
            tracks.push_back(static_cast<int>(k) + 1);
            formats.push_back(static_cast<int>(k % 4));
        }
        tracks[0] = 0;  // a fraction of a track still makes one
        const std::vector<ImportedBus> busses =
            BusesFromDeliveryTemplate(c.names, tracks, formats, c.busNames, c.busSections);
        ASSERT_EQ(busses.size(), c.want.size());
        for (size_t j = 0; j < busses.size(); ++j) {
            EXPECT_EQ(busses[j].name, c.want[j].first) << j;
            ASSERT_EQ(busses[j].slots.size(), c.want[j].second.size()) << j;
            for (size_t s = 0; s < busses[j].slots.size(); ++s) {
                const int k = c.want[j].second[s];
                EXPECT_EQ(busses[j].slots[s].n, k == 0 ? 1 : k + 1) << j << s;
                EXPECT_EQ(busses[j].slots[s].fmt, k % 4) << j << s;
                EXPECT_STREQ(busses[j].slots[s].label, "") << j << s;
            }
        }
    }
    // Seventeen sections are more than the busses available, and the answer is an empty list, not
    // a shortened one. Sixteen still fit. In that second call the track and format lists are one
    // longer than the names, and the names decide the count.
    std::vector<std::string> seventeen(17, "S");
    std::vector<int> ones(17, 1), zeros(17, 0);
    EXPECT_TRUE(BusesFromDeliveryTemplate(seventeen, ones, zeros, {}, {}).empty());
    EXPECT_EQ(BusesFromDeliveryTemplate(std::vector<std::string>(seventeen.begin(), seventeen.end() - 1),
                                        ones, zeros, {}, {}).size(), 16u);
}

TEST_F(BusTemplatesTest, OldTemplatesMoveOnceIntoTheStore) {
    const std::string old = R"({"templates": [
      {"name": "Film", "sections": [{"name": "A", "n": 4, "fmt": 0}, {"name": "B", "n": 2, "fmt": 1},
                                    {"name": "C", "n": 1, "fmt": 2}],
       "busMap": [{"bus": "Dialogue", "section": 0}, {"bus": "FX", "section": 2}]},
      {"name": "Plain", "sections": [{"name": "A", "n": 4, "fmt": 0}, {"name": "B", "n": 2, "fmt": 1},
                                     {"name": "C", "n": 1, "fmt": 2}]},
      {"name": "Odd", "sections": [{"name": "zero", "n": 0}, {"name": "text", "n": "4"}, {"name": "big", "n": 300, "fmt": 7},
                                   {"name": "none", "fmt": 1}, {"name": "neg", "n": -2}]},
      {"name": "Empty", "sections": [{"n": 0}]},
      {"name": "Film", "sections": [{"name": "again", "n": 1}]},
      {"name": "Stored", "sections": [{"name": "X", "n": 1}]}
    ]})";
    WriteFile(Store(), R"({"templates": [{"name": "Stored"}]})");  // an unversioned store
    // Of six old templates three move. "Empty" has no usable section, the second "Film" repeats a
    // name just taken, and "Stored" is already in the store; the existing one is kept each time.
    const std::string log = Start(old);
    // The literal is split after the section sign because a hex escape takes in as many hex digits
    // as follow, and would swallow "4b".
    EXPECT_EQ(log, "[Layout] migrated 3 delivery templates into bus layouts (\xC2\xA7" "4b)\n");
    EXPECT_EQ(BusTemplatesVersion(), 1);
    const std::vector<BusTemplate>& t = GetBusTemplates();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].name, "Stored");
    EXPECT_EQ(t[1].name, "Film");
    ASSERT_EQ(t[1].busCount, 2);
    // The map names sections 0 and 2, so "Dialogue" takes A and B as its two slots and "FX" takes
    // C.
    EXPECT_STREQ(t[1].buses[0].name, "Dialogue");
    ASSERT_EQ(t[1].buses[0].slotCount, 2);
    EXPECT_EQ(t[1].buses[0].slots[0].n, 4);
    EXPECT_EQ(t[1].buses[0].slots[0].fmt, 0);
    EXPECT_EQ(t[1].buses[0].slots[1].n, 2);
    EXPECT_EQ(t[1].buses[0].slots[1].fmt, 1);
    EXPECT_STREQ(t[1].buses[1].name, "FX");
    EXPECT_EQ(t[1].buses[1].slots[0].fmt, 2);
    EXPECT_EQ(t[1].buses[0].colorIdx, 102);
    EXPECT_EQ(t[1].buses[1].colorIdx, 105);
    EXPECT_FLOAT_EQ(t[1].buses[1].targetLUFS, -24.0f);
    // Busses beyond the count stay empty, the homes all point to the first bus, and the order is
    // simply 0, 1, 2 and so on.
    EXPECT_EQ(t[1].buses[2].slotCount, 0);
    for (int h : t[1].shapeHome) EXPECT_EQ(h, 0);
    for (int k = 0; k < kMaxBusses; ++k) EXPECT_EQ(t[1].busOrder[k], k);
    EXPECT_EQ(t[2].name, "Plain");
    ASSERT_EQ(t[2].busCount, 3);
    EXPECT_STREQ(t[2].buses[2].name, "C");
    EXPECT_EQ(t[2].buses[2].colorIdx, 103);
    EXPECT_EQ(t[3].name, "Odd");
    // Only "big" is left of five sections: the others have n 0, a text, no n at all or a negative
    // one. Its 300 tracks are held at 128 and its format 7 at 3.
    ASSERT_EQ(t[3].busCount, 1);
    EXPECT_STREQ(t[3].buses[0].name, "big");
    EXPECT_EQ(t[3].buses[0].slots[0].n, 128);
    EXPECT_EQ(t[3].buses[0].slots[0].fmt, 3);

    // The store now holds them with its version; the next start reads nothing.
    Forget();
    LoadBusTemplates();
    EXPECT_EQ(BusTemplatesVersion(), 1);
    ASSERT_EQ(GetBusTemplates().size(), 4u);
    // The old file now offers a new template, but the store already carries a version, so nothing
    // is moved or logged.
    EXPECT_EQ(Start(R"({"templates": [{"name": "New", "sections": [{"n": 1}]}]})"), "");
    EXPECT_EQ(GetBusTemplates().size(), 4u);
}

// One section over the limit leaves the complete template behind instead of moving the part that
// would fit. The log names it and says where it can still be found, and no line about moved
// templates follows because none did.
TEST_F(BusTemplatesTest, ATemplateOfSeventeenSectionsStaysBehind) {
    std::string sections;
    for (int i = 0; i < 17; ++i) sections += std::string(i ? "," : "") + R"({"name": "S", "n": 1})";
    const std::string log = Start(R"({"templates": [{"name": "Big", "sections": [)" + sections + "]}]}");
    EXPECT_EQ(log, "[Layout] delivery template \"Big\" needs 17 busses (max 16) - NOT migrated. "
                   "It remains in qx_delivery_templates.json.\n");
    EXPECT_TRUE(GetBusTemplates().empty());
    EXPECT_EQ(BusTemplatesVersion(), 1);  // stored anyway, so it is not tried again
    EXPECT_NE(ReadFile(Store()).find("\"qx_bus_templates_version\": 1"), std::string::npos);
}

TEST_F(BusTemplatesTest, OneTemplateIsCountedInTheSingular) {
    // The section has no name, so the bus gets one from its position, counted from 1.
    EXPECT_EQ(Start(R"({"templates": [{"name": "One", "sections": [{"n": 1}]}]})"),
              "[Layout] migrated 1 delivery template into bus layouts (\xC2\xA7" "4b)\n");
    ASSERT_EQ(GetBusTemplates().size(), 1u);
    EXPECT_STREQ(GetBusTemplates()[0].buses[0].name, "Section 1");
}

TEST_F(BusTemplatesTest, WithoutAnOldFileOrWithBrokenTextNothingMoves) {
    // With neither a store nor an old file, nothing is written and the version stays at -1.
    LoadBusTemplates();
    MigrateDeliveryTemplates();
    EXPECT_EQ(BusTemplatesVersion(), -1);  // tried again at the next start
    EXPECT_FALSE(std::filesystem::exists(Store()));

    // An old file that cannot be read is passed over without a log line, yet the store is written
    // with its version. The move thus counts as done and will not run again at the next start.
    EXPECT_EQ(Start("not json"), "");
    EXPECT_EQ(BusTemplatesVersion(), 1);
    EXPECT_TRUE(GetBusTemplates().empty());
    EXPECT_TRUE(std::filesystem::exists(Store()));
    EXPECT_EQ(ReadFile(OldFile()), "not json");  // only read, never changed
}

}  // namespace
