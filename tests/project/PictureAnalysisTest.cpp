/*
 * Checks how the optical block of a project is read from JSON, repaired where values are missing
 * or out of range, and written back. Most tests pass a JSON string through ReadOptical, which
 * starts from fresh defaults, and inspect the resulting analysis and settings. The last one writes
 * a block with WriteOpticalJson and reads it again, which shows what survives the trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/Json.h"
#include "project/PictureAnalysis.h"

namespace {

struct Read {
    PictureTraceAnalysis analysis;
    OpticalSettings settings;
};

Read ReadOptical(const std::string& json) {
    Read r;
    ReadOpticalJson(JsonParse(json), r.analysis, r.settings);
    return r;
}

// Builds a JSON array of consecutive integers. With startAt 0 every value equals its own index, so
// a field's value tells which position it was read from.
std::string Numbers(int count, int startAt = 0) {
    std::string s = "[";
    for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(startAt + i);
    return s + "]";
}

} // namespace

TEST(PictureAnalysis, FramesFollowTheirStride) {
    // The second frame starts at index 17, so impact 24 lies at offset 7 and adaptiveThr 27 at
    // offset 10. The values after that are skipped, and cameraMotion stays 0.
    Read r = ReadOptical(R"({"frameStride": 17, "frames": )" + Numbers(34) + "}");
    ASSERT_EQ(r.analysis.frames.size(), 2u);
    EXPECT_TRUE(r.analysis.present);
    EXPECT_EQ(r.analysis.frames[1].time, 17.0f);
    EXPECT_EQ(r.analysis.frames[1].impact, 24.0f);
    EXPECT_EQ(r.analysis.frames[1].adaptiveThr, 27.0f);
    EXPECT_EQ(r.analysis.frames[1].cameraMotion, 0.0f);

    // A stride of 5 is too small for a frame and 11 is used: 22 numbers make two frames, and the
    // second starts at 11.
    r = ReadOptical(R"({"frameStride": 5, "frames": )" + Numbers(22) + "}");
    ASSERT_EQ(r.analysis.frames.size(), 2u);
    EXPECT_EQ(r.analysis.frames[1].time, 11.0f);
    // At 11 numbers per frame, 21 hold one whole frame; the ten left over do not make another.
    EXPECT_EQ(ReadOptical(R"({"frames": )" + Numbers(21) + "}").analysis.frames.size(), 1u);

    // Events are read even without frames, but they alone do not make the analysis present or
    // worth writing.
    r = ReadOptical(R"({"frames": [], "events": [{"type": 0}]})");
    EXPECT_FALSE(r.analysis.present);
    EXPECT_EQ(r.analysis.suggestions.size(), 1u);
    EXPECT_FALSE(ShouldWriteOptical(r.analysis));
    EXPECT_EQ(r.analysis.fps, 10.0f);
}

TEST(PictureAnalysis, SettingsAndSuggestionFields) {
    struct Case {
        const char* json;
        float detail;
    } details[] = {{R"({"opticalDetail": 1.7})", 1.0f}, {R"({"opticalDetail": -0.2})", 0.0f}, {"{}", 0.35f}};
    for (const Case& c : details) EXPECT_EQ(ReadOptical(c.json).settings.opticalDetail, c.detail) << c.json;
    EXPECT_TRUE(ReadOptical("{}").settings.traceKeepAbove);

    // Not an object: nothing changes.
    Read untouched;
    untouched.settings.opticalDetail = 0.9f;
    ReadOpticalJson(JsonParse("[1]"), untouched.analysis, untouched.settings);
    EXPECT_EQ(untouched.settings.opticalDetail, 0.9f);

    // Values out of range go to the nearest limit: type 7 becomes 2, type -3 becomes 0, traceLayer
    // 5 becomes 1 and tier -1 becomes 0. A curve counts with 256 values; the one with 100 is
    // dropped while its event stays.
    Read r = ReadOptical(R"({"events": [{"type": 7, "traceLayer": 5, "tier": -1},
                                        {"type": -3, "intensityCurve": )" + Numbers(100) + R"(},
                                        {"intensityCurve": )" + Numbers(256, 1) + R"(, "keywords": "k", "accepted": false}]})");
    const auto& s = r.analysis.suggestions;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].type, 2);
    EXPECT_EQ(s[0].traceLayer, 1);
    EXPECT_EQ(s[0].tier, 0);
    EXPECT_EQ(s[0].shotIndex, -1);
    EXPECT_EQ(s[0].depthSalience, 1.0f);
    EXPECT_EQ(s[1].type, 0);
    EXPECT_FALSE(s[1].hasCurve);
    EXPECT_TRUE(s[2].hasCurve);
    // The array starts at 1, so index 255 holds 256.
    EXPECT_EQ(s[2].intensityCurve[255], 256.0f);
    EXPECT_STREQ(s[2].keywords, "k");
    EXPECT_FALSE(s[2].accepted);
}

TEST(PictureAnalysis, SliceHeightOfSuggestionsWithoutOne) {
    // 50 frames at 10 per second; composite k / 10 at frame k, so frames 18 to 22 peak at 2.2.
    std::string frames = "[";
    // Each row has 11 numbers, with the time at offset 0 and the composite at offset 9.
    for (int k = 0; k < 50; ++k) {
        if (k) frames += ",";
        frames += std::to_string(k / 10.0) + ",0,0,0,0,0,0,0,0," + std::to_string(k / 10.0) + ",0";
    }
    frames += "]";
    Read r = ReadOptical(R"({"fps": 10, "maxCompositeEnergy": 4.4, "frames": )" + frames +
                         R"(, "events": [{"type": 2}, {"time": 2.0}, {"time": 2.0, "sliceHeight": 0.7}, {"time": 99}]})");
    const auto& s = r.analysis.suggestions;
    ASSERT_EQ(s.size(), 4u);
    EXPECT_FLOAT_EQ(s[0].sliceHeight, 0.02f);
    // Time 2.0 at 10 frames per second is frame 20. The peak of 2.2 nearby, divided by the maximum
    // of 4.4, gives 0.5, and the power 0.72 raises that to about 0.607.
    EXPECT_FLOAT_EQ(s[1].sliceHeight, std::pow(0.5f, 0.72f));
    EXPECT_FLOAT_EQ(s[2].sliceHeight, 0.7f);
    EXPECT_FLOAT_EQ(s[3].sliceHeight, 1.0f);   // last frames peak at 4.9, limited to 1

    // A maximum of zero cannot be divided by and gives height 0, whereas having no frames at all
    // gives 1.
    r = ReadOptical(R"({"fps": 10, "maxCompositeEnergy": 0, "frames": )" + frames + R"(, "events": [{"time": 2}]})");
    EXPECT_EQ(r.analysis.suggestions[0].sliceHeight, 0.0f);
    r = ReadOptical(R"({"events": [{"time": 2}]})");
    EXPECT_EQ(r.analysis.suggestions[0].sliceHeight, 1.0f);
}

TEST(PictureAnalysis, WrittenBlockReadsBack) {
    PictureTraceAnalysis a;
    a.present = true;
    a.duration = 1.5f;
    a.fps = 10.0f;
    a.numFrames = 2;
    a.maxCompositeEnergy = 0.5f;
    a.frames.resize(2);
    a.frames[0].brightness = 0.123456f;
    a.frames[1].time = 0.1f;
    a.frames[1].composite = 0.5f;
    // The written row has no place for this field, so it must come back as 0.
    a.frames[1].accentThr = 0.9f;
    TraceSuggestion s;
    s.hasCurve = true;
    s.intensityCurve[7] = 0.333333f;
    s.suggestedShape = 9;
    a.suggestions.push_back(s);
    // The curve values are still in s, but with the flag off the reader must find no curve.
    s.hasCurve = false;
    a.suggestions.push_back(s);

    JsonWriter w;
    w.BeginDocument();
    WriteOpticalJson(w, a, OpticalSettings{0.5f, false}, 0.25f, 0.75f);
    w.EndDocument();
    // Time keeps its full float precision, while brightness is rounded to four decimals. The last
    // row has no comma after it, as JSON requires.
    EXPECT_NE(w.out.find("\"frames\": [\n0,0.1235,0,0,0,0,0,0,0,0,0,\n0.100000001,0,0,0,0,0,0,0,0,0.5,0\n    ],"),
              std::string::npos)
        << w.out;
    EXPECT_NE(w.out.find("\"spatialDiffuse\": 0.75"), std::string::npos);

    Read r;
    ReadOpticalJson(JsonParse(w.out).Get("optical"), r.analysis, r.settings);
    ASSERT_EQ(r.analysis.frames.size(), 2u);
    EXPECT_EQ(r.analysis.frames[1].composite, 0.5f);
    EXPECT_EQ(r.analysis.frames[1].accentThr, 0.0f);
    EXPECT_EQ(r.settings.opticalDetail, 0.5f);
    EXPECT_FALSE(r.settings.traceKeepAbove);
    ASSERT_EQ(r.analysis.suggestions.size(), 2u);
    EXPECT_TRUE(r.analysis.suggestions[0].hasCurve);
    // The curve is not rounded to four decimals as the brightness is; 0.3333 would fail this
    // comparison.
    EXPECT_FLOAT_EQ(r.analysis.suggestions[0].intensityCurve[7], 0.333333f);
    EXPECT_FALSE(r.analysis.suggestions[1].hasCurve);
    EXPECT_EQ(r.analysis.suggestions[1].suggestedShape, 9);
}
