/*
 * Checks how project settings are read from JSON and written back. Reading is tolerant: a missing
 * member, a value of the wrong kind or an unusable root gives the default instead of an error, and
 * the gains are also limited to a range. The last test sends values through the
 * ProjectSettingsJson writers and reads the text again, which ties the two sides together.
 * Expected values are compared exactly, so a changed default shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/Json.h"
#include "project/ProjectFile.h"
#include "project/ProjectSettings.h"

namespace {

ProjectSettings ReadSettings(const std::string& json) { return ProjectSettingsJson::Read(JsonParse(json)); }

} // namespace

TEST(ProjectSettings, MissingMembersGiveTheDefaults) {
    ProjectSettings s = ReadSettings("{}");
    EXPECT_TRUE(s.exportWithHandles);
    EXPECT_EQ(s.handleDuration, 1.0f);
    EXPECT_FALSE(s.handleFullSource);
    EXPECT_EQ(s.fadeInDuration, 0.01f);
    EXPECT_EQ(s.fadeOutDuration, 0.05f);
    EXPECT_TRUE(s.snapToFrames);
    EXPECT_FALSE(s.exportAAFMarkers);
    EXPECT_TRUE(s.exportAAFVolAuto);
    EXPECT_FALSE(s.exportFillVirtual);
    EXPECT_TRUE(s.exportFormatAAF && s.exportFormatWAV && s.exportWavMixdown && s.exportAAFSourceChannels);
    EXPECT_FALSE(s.exportWavStems || s.exportWavTracks || s.exportWavClips || s.exportReverbStem);
    EXPECT_EQ(s.workAreaIn, -1.0f);
    EXPECT_EQ(s.workAreaOut, -1.0f);
    EXPECT_EQ(s.masterGain, 1.0f);
    EXPECT_EQ(s.refGain, 1.0f);
    for (float g : s.groupGains) EXPECT_EQ(g, 1.0f);
    // This is the value when the whole reverb object is missing. An object that is present but
    // lacks the member gives 0.5 instead, as ReverbScenesAndHistory checks.
    EXPECT_EQ(s.reverb.modulation, 0.03f);
    EXPECT_TRUE(s.reverb.enabled);
    EXPECT_TRUE(s.scenes.empty() && s.conformHistory.empty() && s.pictureEdl.empty());

    // An unreadable file, or one whose root is not an object, gives the same.
    ProjectModel model;
    EXPECT_EQ(ReadProjectFile("/no/such/file.qxproj", model).settings.handleDuration, 1.0f);
    EXPECT_EQ(ReadSettings("[1, 2]").masterGain, 1.0f);
}

TEST(ProjectSettings, GainsAreLimitedAndWrongKindsTakeDefaults) {
    // Master gain is cut to 1.5 at the top, reference gain to 1 and group gains to 2; negative
    // master and group gains become 0. A string, null or boolean counts as missing and gives 1. A
    // group number as high as 20 is ignored without disturbing the gains checked here.
    struct Case {
        const char* json;
        float master, ref, group4, group15;
    } cases[] = {
        {R"({"masterGain": 3, "refGain": 2, "groupGain4": 2.5})", 1.5f, 1.0f, 2.0f, 1.0f},
        {R"({"masterGain": -1, "refGain": 0.25, "groupGain4": -3, "groupGain15": 0.5})", 0.0f, 0.25f, 0.0f, 0.5f},
        {R"({"masterGain": "2", "refGain": null, "groupGain4": true, "groupGain20": 0.1})", 1.0f, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        ProjectSettings s = ReadSettings(c.json);
        EXPECT_EQ(s.masterGain, c.master) << c.json;
        EXPECT_EQ(s.refGain, c.ref) << c.json;
        EXPECT_EQ(s.groupGains[4], c.group4) << c.json;
        EXPECT_EQ(s.groupGains[15], c.group15) << c.json;
    }
    // Numbers and booleans are not converted into one another: 1 leaves exportWavStems at its
    // default of false. The work area has no lower limit, so -7 is kept.
    ProjectSettings s = ReadSettings(R"({"handleDuration": "2", "exportWavStems": 1, "exportWavClips": true,
                                         "fadeInDuration": 0.5, "workAreaIn": -7, "workAreaOut": "x"})");
    EXPECT_EQ(s.handleDuration, 1.0f);
    EXPECT_FALSE(s.exportWavStems);
    EXPECT_TRUE(s.exportWavClips);
    EXPECT_EQ(s.fadeInDuration, 0.5f);
    EXPECT_EQ(s.workAreaIn, -7.0f);
    EXPECT_EQ(s.workAreaOut, -1.0f);
}

TEST(ProjectSettings, ReverbScenesAndHistory) {
    // A partly filled reverb object takes its own fallback for each member checked here, 0.5 for
    // modulation and decay and 0.2 for a group send.
    ProjectSettings s = ReadSettings(R"({"reverb": {"size": 0.8}})");
    EXPECT_EQ(s.reverb.size, 0.8f);
    EXPECT_EQ(s.reverb.modulation, 0.5f);
    EXPECT_EQ(s.reverb.decay, 0.5f);
    EXPECT_EQ(s.reverb.groupSends[15], 0.2f);

    std::string twenty = "[";
    // Builds the list 0 to 19, longer than the highest slot checked, so slot 15 must hold 15 by
    // position.
    for (int i = 0; i < 20; ++i) twenty += (i ? "," : "") + std::to_string(i);
    s = ReadSettings(R"({"reverb": {"groupSends": )" + twenty + "]}}");
    EXPECT_EQ(s.reverb.groupSends[15], 15.0f);
    // A bad element keeps its slot's default and does not shift the later ones: 0.125 still lands
    // in slot 3. Slot 4 lies past the end of the list and gets 0.2. The 0 for "enabled" is not a
    // boolean, so the default of true stands.
    s = ReadSettings(R"({"reverb": {"groupSends": [0.5, "x", 0.25, 0.125], "enabled": 0, "damping": 3}})");
    EXPECT_EQ(s.reverb.groupSends[0], 0.5f);
    EXPECT_EQ(s.reverb.groupSends[1], 0.2f);
    EXPECT_EQ(s.reverb.groupSends[3], 0.125f);
    EXPECT_EQ(s.reverb.groupSends[4], 0.2f);
    EXPECT_TRUE(s.reverb.enabled);
    EXPECT_EQ(s.reverb.damping, 3.0f);   // reverb values are not clamped

    // Scene A has no length and B has no end, so both are dropped and C becomes the first scene.
    // History entries that are empty, missing or not strings are skipped, and the rest keep their
    // order.
    s = ReadSettings(R"({"scenes": [{"name": "A", "inTime": 10, "outTime": 10}, {"name": "B", "inTime": 5},
                                     {"name": "C", "inTime": 1, "outTime": 2, "keywords": "k"}],
                         "conformHistory": [{"entry": ""}, {"entry": "one"}, {}, {"entry": 3}, {"entry": "two"}],
                         "pictureEdl": "/p/cut.edl"})");
    ASSERT_EQ(s.scenes.size(), 1u);
    EXPECT_STREQ(s.scenes[0].name, "C");
    EXPECT_STREQ(s.scenes[0].keywords, "k");
    EXPECT_EQ(s.conformHistory, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(s.pictureEdl, "/p/cut.edl");
}

TEST(ProjectSettings, WrittenMembersReadBack) {
    JsonWriter w;
    w.BeginDocument();
    float gains[kProjectGroupGains];
    // Multiples of 0.125 are exact in binary, so the gains can be compared for equality after the
    // trip through text.
    for (int i = 0; i < kProjectGroupGains; ++i) gains[i] = 0.125f * static_cast<float>(i);
    // The final 3 is the number of groups written: groupGain0 to groupGain2. Slot 3 holds 0.375
    // here, but it is left out of the text and so reads back as the default 1.
    ProjectSettingsJson::WriteGains(w, 1.25f, 0.5f, gains, 3);
    ProjectExportOptions options;
    options.handleDuration = 2.5f;
    options.exportReverbStem = true;
    ProjectSettingsJson::WriteExportOptions(w, options);
    ProjectSettingsJson::WriteWorkArea(w, 3.0f, 9.0f);
    ProjectSettingsJson::WriteConformHistory(w, {"a \"b\""});
    ReverbParams reverb;
    reverb.groupSends[2] = 0.75f;
    ProjectSettingsJson::WriteReverb(w, reverb);
    w.EndDocument();
    // This pins the writer's exact spacing and line breaks as well as the escaped quotes, so a
    // change of layout alone fails it.
    EXPECT_NE(w.out.find("\"conformHistory\": \n  [\n    { \n    \"entry\": \"a \\\"b\\\"\" }\n  ]"),
              std::string::npos)
        << w.out;
    EXPECT_EQ(w.out.find("groupGain3"), std::string::npos);

    ProjectSettings s = ReadSettings(w.out);
    EXPECT_EQ(s.masterGain, 1.25f);
    EXPECT_EQ(s.groupGains[2], 0.25f);
    EXPECT_EQ(s.groupGains[3], 1.0f);
    EXPECT_EQ(s.handleDuration, 2.5f);
    EXPECT_TRUE(s.exportReverbStem);
    EXPECT_EQ(s.workAreaOut, 9.0f);
    EXPECT_EQ(s.conformHistory, std::vector<std::string>{"a \"b\""});
    EXPECT_EQ(s.reverb.groupSends[2], 0.75f);
    // Reading 0.03 proves the member was written, since a reverb object without it would give 0.5.
    EXPECT_EQ(s.reverb.modulation, 0.03f);
}
