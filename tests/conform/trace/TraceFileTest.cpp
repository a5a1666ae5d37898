/*
 * Checks the trace file format in both directions: TraceAnalysisText and WriteTraceAnalysis turn a
 * PictureTraceAnalysis into JSON text, and ReadTraceAnalysis fills one from a file. The first
 * tests pin the written text byte for byte, and a round trip then shows what survives the printed
 * decimals and what is rebuilt or dropped. The later tests feed hand-written files through
 * ReadText to fix the defaults, the clamping of wild numbers and the difference between a file
 * that is no trace and a trace with nothing in it. A false result alone doesn't tell those two
 * apart: the first leaves the caller's results as they were, the second clears them.
 */
#include "conform/trace/TraceFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/Json.h"
#include "tests/library/TempDir.h"

namespace {

struct TraceFileTest : ::testing::Test {
    libtest::TempDir dir;
    std::string Path(const char* name) const { return (dir.path / name).string(); }
    // Writes text as a trace file and reads it into a.
    bool ReadText(const std::string& text, PictureTraceAnalysis& a) const {
        // The name is the same on every call, so a loop of cases overwrites one file and a test
        // must finish with one text before it writes the next.
        const std::string path = Path("hand.qxtrace");
        libtest::WriteFile(path, text);
        return ReadTraceAnalysis(path, a);
    }
};

// The start of 3600 s puts the picture at 01:00:00:00, so an event's timecode shows whether the
// start was added to its time. The space in the path checks that it is written as it stands.
TraceSource Source() {
    TraceSource s;
    s.path = "/pictures/reel 1.mov";
    s.appVersion = "1.2.3";
    s.sourceFps = 24.0f;
    s.tcStartSec = 3600.0f;
    s.width = 160;
    s.height = 90;
    return s;
}

TEST_F(TraceFileTest, EmptyTraceMatchesTheTemplate) {
    PictureTraceAnalysis a;
    a.fps = 10.0f;
    a.duration = 12.5f;
    // The match is exact, so key order, CRLF line ends, decimal counts and the two-space indent
    // are all part of the format. The params are the defaults of TraceParams. Empty lists still
    // print their opening and closing brackets on separate lines.
    const std::string expected =
        "{\r\n"
        "  \"qxtrace_version\": 1,\r\n"
        "  \"note\": \"work-in-progress internal format\",\r\n"
        "  \"source\": { \"path\": \"/pictures/reel 1.mov\", \"appVersion\": \"1.2.3\", \"sourceFps\": 24.0000, "
        "\"tcStartSec\": 3600.0000, \"width\": 160, \"height\": 90 },\r\n"
        "  \"analysis\": { \"analysisFps\": 10.0000, \"durationSec\": 12.5000, \"numFrames\": 0, \"maxComposite\": "
        "0.000000 },\r\n"
        "  \"params\": { \"sensitivity\": 0.5000, \"minEventGap\": 0.5000, \"adaptiveWindowSec\": 4.0000 },\r\n"
        "  \"frame_columns\": "
        "[\"time\",\"brightness\",\"motion\",\"cameraMotion\",\"foregroundMass\",\"panX\",\"panY\",\"spatialSpread\","
        "\"impact\",\"flow\",\"composite\",\"adaptiveThr\",\"accentThr\",\"localMotionPeak\",\"histogramDiff\","
        "\"colorTemp\",\"saturation\"],\r\n"
        "  \"frames\": [\r\n"
        "  ],\r\n"
        "  \"events\": [\r\n"
        "  ]\r\n"
        "}\r\n";
    EXPECT_EQ(TraceAnalysisText(a, TraceParams{}, Source()), expected);
    // Reading the file back must give the same bytes as the text, which would catch a writer that
    // translated the line ends.
    const std::string path = Path("empty_trace.qxtrace");
    ASSERT_TRUE(WriteTraceAnalysis(path, a, TraceParams{}, Source()));
    EXPECT_EQ(libtest::ReadFile(path), expected);

    // A picture without frames reads back false, after clearing the results.
    PictureTraceAnalysis back;
    // Stale results are put in first; without them the checks below would pass even if the reader
    // never touched its output. The file has both lists, so it counts as a trace, and that is why
    // it clears them although it returns false.
    back.suggestions.resize(2);
    back.present = true;
    EXPECT_FALSE(ReadTraceAnalysis(path, back));
    EXPECT_TRUE(back.suggestions.empty());
    EXPECT_FALSE(back.present);
}

// Two frames and one event are enough to show the separator between rows, the missing comma after
// the last one, and how an event's obj block is gathered from the frames around it.
TEST_F(TraceFileTest, RowsMatchTheTemplate) {
    PictureTraceAnalysis a;
    a.fps = 10.0f;
    a.numFrames = 2;
    a.maxCompositeEnergy = 0.8f;
    a.frames.resize(2);
    TraceFrame& f = a.frames[1];
    f.time = 0.1f;
    f.brightness = 0.25f;
    // The brightness change has no column in the frame rows. It shows up only in the event's obj
    // block, as 0.1250, so the largest change is taken by size and loses its sign.
    f.brightnessDelta = -0.125f;
    f.motion = 0.5f;
    f.cameraMotion = 0.125f;
    f.foregroundMass = 0.75f;
    f.panX = -0.5f;
    f.panY = 0.25f;
    f.spatialSpread = 0.4f;
    f.impact = 0.3f;
    f.flow = 0.2f;
    f.composite = 0.8f;
    f.adaptiveThr = 0.1f;
    f.accentThr = 0.2f;
    f.localMotionPeak = 0.6f;
    f.histogramDiff = 0.05f;
    f.colorTemp = 0.7f;
    f.saturation = 0.35f;
    // Frame 0 is weaker in composite (0.3 against 0.8) but stronger in foreground (0.9 against
    // 0.75). The event must therefore print composite 0.80000 from the best frame and
    // foregroundMass 0.900 from the other, which tells the two rules apart.
    a.frames[0].composite = 0.3f;
    a.frames[0].foregroundMass = 0.9f;
    TraceSuggestion e;
    // The timecode comes from 3600 + 0.1 s at 24 fps: 0.1 x 24 = 2.4, which gives frame 02 of
    // 01:00:00.
    e.time = 0.1f;
    e.type = TraceSuggestCluster;
    // Layer 1 is written as the text "BG", and the reader turns that text back into 1.
    e.traceLayer = 1;
    e.depthSalience = 0.55f;
    e.intensity = 0.5f;
    e.confidence = 0.25f;
    e.suggestedDuration = 2.0f;
    e.shotIndex = 3;
    a.suggestions.push_back(e);
    const std::string text = TraceAnalysisText(a, TraceParams{}, Source());
    // Times, pans, spread and colour print with three decimals, the composite and its two
    // thresholds with five, and the other columns with four. The tolerances of the round trip test
    // follow from these counts.
    EXPECT_NE(text.find("  \"frames\": [\r\n"
                        "    [0.000,0.0000,0.0000,0.0000,0.9000,0.000,0.000,0.000,0.0000,0.0000,0.30000,0.00000,"
                        "0.00000,0.0000,0.0000,0.000,0.000],\r\n"
                        "    [0.100,0.2500,0.5000,0.1250,0.7500,-0.500,0.250,0.400,0.3000,0.2000,0.80000,0.10000,"
                        "0.20000,0.6000,0.0500,0.700,0.350]\r\n"
                        "  ],\r\n"),
              std::string::npos)
        << text;
    // The best frame is frame 1; the masses, impacts and brightness changes
    // are the window's largest.
    EXPECT_NE(text.find("  \"events\": [\r\n"
                        "    { \"id\": 0, \"time\": 0.100, \"timecode\": \"01:00:00:02\", \"layer\": \"BG\", "
                        "\"type\": \"Cluster\", \"depthSalience\": 0.550, \"intensity\": 0.500, \"confidence\": 0.250, "
                        "\"duration\": 2.000, \"shotIndex\": 3, \"obj\": { \"composite\": 0.80000, \"adaptiveThr\": "
                        "0.10000, \"accentThr\": 0.20000, \"foregroundMass\": 0.900, \"impact\": 0.3000, "
                        "\"brightnessDelta\": 0.1250, \"histDiff\": 0.0500, \"flow\": 0.2000, \"cameraMotion\": 0.125, "
                        "\"spatialSpread\": 0.400, \"brightness\": 0.250, \"localMotionPeak\": 0.6000, \"panX\": "
                        "-0.500 }, \"annotation\": { \"user_layer\": \"\", \"user_action\": \"\", \"note\": \"\" } }\r\n"
                        "  ]\r\n}\r\n"),
              std::string::npos)
        << text;
}

// Gives the fields different values, so that two swapped columns would fail, and scales them by 1,
// 2 and 3 so that the last frame is the strongest.
TEST_F(TraceFileTest, WrittenTraceReadsBack) {
    PictureTraceAnalysis a;
    a.fps = 10.0f;
    a.duration = 0.3f;
    a.numFrames = 3;
    a.maxCompositeEnergy = 0.8f;
    a.frames.resize(3);
    for (int i = 0; i < 3; ++i) {
        TraceFrame& f = a.frames[i];
        const float k = static_cast<float>(i + 1);
        f.time = 0.1f * static_cast<float>(i);
        f.brightness = 0.1234f * k;
        f.motion = 0.0211f * k;
        f.cameraMotion = 0.0311f * k;
        f.foregroundMass = 0.0411f * k;
        f.panX = -0.111f * k;
        f.panY = 0.121f * k;
        f.spatialSpread = 0.131f * k;
        f.impact = 0.0511f * k;
        f.flow = 0.0611f * k;
        f.composite = 0.26667f * k;
        f.adaptiveThr = 0.01234f * k;
        f.accentThr = 0.02345f * k;
        f.localMotionPeak = 0.0711f * k;
        f.histogramDiff = 0.0811f * k;
        f.colorTemp = 0.211f * k;
        f.saturation = 0.311f * k;
        // The raw motion is not a column, so this 9 must come back as 0 and not by some other way.
        f.rawMotion = 9.0f;
    }
    const int32_t kinds[] = {TraceSuggestSpot, TraceSuggestCluster, TraceSuggestFill};
    for (int i = 0; i < 3; ++i) {
        TraceSuggestion e;
        e.time = 0.1f * static_cast<float>(i);
        e.type = kinds[i];
        e.traceLayer = i % 2;
        e.confidence = 0.25f + 0.1f * static_cast<float>(i);
        e.intensity = 0.75f - 0.1f * static_cast<float>(i);
        e.suggestedDuration = 1.5f + static_cast<float>(i);
        e.depthSalience = 0.125f * static_cast<float>(i + 1);
        e.shotIndex = i;
        // Curves are not part of the file. Setting one here shows that the reader leaves the event
        // without a curve instead of inventing one.
        e.hasCurve = true;
        e.intensityCurve[5] = 0.5f;
        a.suggestions.push_back(e);
    }
    const std::string path = Path("reel_trace.qxtrace");
    ASSERT_TRUE(WriteTraceAnalysis(path, a, TraceParams{}, Source()));
    PictureTraceAnalysis b;
    // These two are set before reading because the reader must not touch them: the file holds a
    // minEventGap of 0.5, yet 0.9 has to remain.
    b.params.minEventGap = 0.9f;
    b.framesDone.value = 7;
    ASSERT_TRUE(ReadTraceAnalysis(path, b));
    EXPECT_TRUE(b.present);
    EXPECT_FLOAT_EQ(b.fps, 10.0f);
    EXPECT_FLOAT_EQ(b.duration, 0.3f);
    EXPECT_EQ(b.numFrames, 3);
    EXPECT_FLOAT_EQ(b.maxCompositeEnergy, 0.8f);
    EXPECT_FLOAT_EQ(b.params.minEventGap, 0.9f);  // the settings and the count read stay
    EXPECT_EQ(b.framesDone.value.load(), 7);
    ASSERT_EQ(b.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const TraceFrame &f = a.frames[i], &g = b.frames[i];
        // The tolerances are half a unit of the last printed decimal: 5e-4 for three decimals,
        // 5e-5 for four and 5e-6 for five. Changing a column's decimals means changing its
        // tolerance here.
        EXPECT_NEAR(g.time, f.time, 5e-4f);
        EXPECT_NEAR(g.brightness, f.brightness, 5e-5f);
        EXPECT_NEAR(g.motion, f.motion, 5e-5f);
        EXPECT_NEAR(g.cameraMotion, f.cameraMotion, 5e-5f);
        EXPECT_NEAR(g.foregroundMass, f.foregroundMass, 5e-5f);
        EXPECT_NEAR(g.panX, f.panX, 5e-4f);
        EXPECT_NEAR(g.panY, f.panY, 5e-4f);
        EXPECT_NEAR(g.spatialSpread, f.spatialSpread, 5e-4f);
        EXPECT_NEAR(g.impact, f.impact, 5e-5f);
        EXPECT_NEAR(g.flow, f.flow, 5e-5f);
        EXPECT_NEAR(g.composite, f.composite, 5e-6f);
        EXPECT_NEAR(g.adaptiveThr, f.adaptiveThr, 5e-6f);
        EXPECT_NEAR(g.accentThr, f.accentThr, 5e-6f);
        EXPECT_NEAR(g.localMotionPeak, f.localMotionPeak, 5e-5f);
        EXPECT_NEAR(g.histogramDiff, f.histogramDiff, 5e-5f);
        EXPECT_NEAR(g.colorTemp, f.colorTemp, 5e-4f);
        EXPECT_NEAR(g.saturation, f.saturation, 5e-4f);
        EXPECT_FLOAT_EQ(g.rawMotion, 0.0f);
        // The change is rebuilt from neighbouring brightness values, as 0.2468 - 0.1234 = 0.1234,
        // and the first row has nothing before it. Two rounded numbers take part, so the tolerance
        // is twice that of one.
        EXPECT_NEAR(g.brightnessDelta, i == 0 ? 0.0f : 0.1234f, 1e-4f);
    }
    ASSERT_EQ(b.suggestions.size(), 3u);
    // The shape is not written to the file; the reader derives it from the type: Spot gives 0,
    // Cluster 1 and Fill 3.
    const int32_t shapes[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const TraceSuggestion &e = a.suggestions[i], &g = b.suggestions[i];
        EXPECT_NEAR(g.time, e.time, 5e-4f);
        EXPECT_EQ(g.type, e.type);
        EXPECT_EQ(g.suggestedShape, shapes[i]);
        EXPECT_EQ(g.traceLayer, e.traceLayer);
        EXPECT_NEAR(g.confidence, e.confidence, 5e-4f);
        EXPECT_NEAR(g.intensity, e.intensity, 5e-4f);
        EXPECT_NEAR(g.suggestedDuration, e.suggestedDuration, 5e-4f);
        EXPECT_NEAR(g.depthSalience, e.depthSalience, 5e-4f);
        EXPECT_EQ(g.shotIndex, e.shotIndex);
        EXPECT_FALSE(g.hasCurve);
        EXPECT_FLOAT_EQ(g.intensityCurve[5], 0.0f);
        // Every event's window holds all three frames; the last is the strongest.
        EXPECT_NEAR(g.visSpread, a.frames[2].spatialSpread, 5e-4f);
        EXPECT_NEAR(g.suggestedSpread, a.frames[2].spatialSpread, 5e-4f);
        EXPECT_NEAR(g.visForeground, a.frames[2].foregroundMass, 5e-4f);
        // The strongest composite, 0.26667 x 3 = 0.80001, stands at the picture's top of 0.8, so
        // the level is full.
        EXPECT_NEAR(g.sliceHeight, 1.0f, 1e-6f);
        EXPECT_TRUE(g.accepted);
    }
}

// An event may lack any field. A missing, unknown or non-text type reads as a Spot, while "Sweep"
// is accepted as another word for a Cluster.
TEST_F(TraceFileTest, EventFieldsFallBackWhenMissing) {
    struct Case {
        const char* event;
        int32_t type;
        int32_t shape;
    };
    const Case cases[] = {
        {"{ \"type\": \"Sweep\" }", TraceSuggestCluster, 1},
        {"{ \"type\": \"Cluster\" }", TraceSuggestCluster, 1},
        {"{ \"type\": \"Fill\" }", TraceSuggestFill, 3},
        {"{ \"type\": \"Spot\" }", TraceSuggestSpot, 0},
        {"{ \"type\": \"Thud\" }", TraceSuggestSpot, 0},
        {"{ \"type\": 1 }", TraceSuggestSpot, 0},
        {"{ }", TraceSuggestSpot, 0},
    };
    for (const Case& c : cases) {
        PictureTraceAnalysis a;
        // The frame list is empty but present, and one event is enough for the read to succeed.
        // The spread of 0.3 checked below is what an event gets when no frame lies in its window.
        ASSERT_TRUE(ReadText(std::string("{\"frames\": [], \"events\": [") + c.event + "]}", a)) << c.event;
        ASSERT_EQ(a.suggestions.size(), 1u);
        const TraceSuggestion& e = a.suggestions[0];
        EXPECT_EQ(e.type, c.type) << c.event;
        EXPECT_EQ(e.suggestedShape, c.shape) << c.event;
        EXPECT_FLOAT_EQ(e.time, 0.0f);
        EXPECT_EQ(e.traceLayer, 0);
        EXPECT_FLOAT_EQ(e.confidence, 0.5f);
        EXPECT_FLOAT_EQ(e.intensity, 1.0f);
        EXPECT_FLOAT_EQ(e.suggestedDuration, 1.0f);
        EXPECT_FLOAT_EQ(e.depthSalience, 1.0f);
        EXPECT_EQ(e.shotIndex, -1);
        EXPECT_FLOAT_EQ(e.suggestedSpread, 0.3f);
        EXPECT_FLOAT_EQ(e.sliceHeight, 0.0f);
        EXPECT_EQ(a.numFrames, 0);
    }
    PictureTraceAnalysis a;
    // The lists and the analysis block come in another order than the writer's, which must not
    // matter. The shot index 2.9 is cut to 2, not rounded, and a time given as text falls back to
    // 0.
    ASSERT_TRUE(ReadText("{\"events\": [{\"layer\": \"BG\", \"shotIndex\": 2.9, \"time\": \"late\"}], "
                         "\"analysis\": {\"maxComposite\": 2}, \"frames\": [5]}",
                         a));
    EXPECT_EQ(a.suggestions[0].traceLayer, 1);
    EXPECT_EQ(a.suggestions[0].shotIndex, 2);
    EXPECT_FLOAT_EQ(a.suggestions[0].sliceHeight, 0.0f);  // no composite
    EXPECT_FLOAT_EQ(a.suggestions[0].time, 0.0f);
    ASSERT_EQ(a.frames.size(), 1u);  // a row that is no array gives zeros
    EXPECT_FLOAT_EQ(a.frames[0].time, 0.0f);
}

// Numbers outside the range of float, such as 1e39, count as missing and give the default. Numbers
// that fit are clamped instead: negative ones to 0, huge event times and durations to 86400 s,
// which is one day.
TEST_F(TraceFileTest, HostileNumbersStayFiniteAndOnThePicture) {
    struct Case {
        const char* text;
        float time;
        // This is the event's duration; length below is that of the whole picture. In the first
        // case the duration is absent, so it is the default of 1, while -2 in the second is
        // clamped to 0.
        float duration;
        float fps;
        float length;
    };
    const Case cases[] = {
        {"{\"frames\":[],\"events\":[{\"time\":1e39}]}", 0.0f, 1.0f, 0.0f, 0.0f},
        {"{\"frames\":[],\"events\":[{\"time\":-5,\"duration\":-2}]}", 0.0f, 0.0f, 0.0f, 0.0f},
        {"{\"frames\":[],\"events\":[{\"time\":3e38,\"duration\":1e39}]}", 86400.0f, 1.0f, 0.0f, 0.0f},
        {"{\"analysis\":{\"durationSec\":10,\"analysisFps\":-3},\"frames\":[],"
         "\"events\":[{\"time\":4,\"duration\":3e38}]}",
         4.0f, 86400.0f, 0.0f, 10.0f},
        {"{\"analysis\":{\"durationSec\":1e39,\"analysisFps\":-1e39},\"frames\":[],"
         "\"events\":[{\"duration\":1e30}]}",
         0.0f, 86400.0f, 0.0f, 0.0f},
        {"{\"analysis\":{\"durationSec\":-7},\"frames\":[],\"events\":[{\"duration\":2.5}]}", 0.0f, 2.5f,
         0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        PictureTraceAnalysis a;
        ASSERT_TRUE(ReadText(c.text, a)) << c.text;
        ASSERT_EQ(a.suggestions.size(), 1u);
        EXPECT_FLOAT_EQ(a.suggestions[0].time, c.time) << c.text;
        EXPECT_FLOAT_EQ(a.suggestions[0].suggestedDuration, c.duration) << c.text;
        EXPECT_FLOAT_EQ(a.fps, c.fps) << c.text;
        EXPECT_FLOAT_EQ(a.duration, c.length) << c.text;
    }
}

// Rows 0.1 s apart give 10 fps when the analysis block names no rate, and a frame count of 0 is
// replaced by the number of rows. A row may also stop early: the third has no brightness, which
// reads as 0.
TEST_F(TraceFileTest, RateAndFrameCountComeFromTheRowsWhenMissing) {
    PictureTraceAnalysis a;
    ASSERT_TRUE(ReadText("{\"analysis\": {\"numFrames\": 0}, \"frames\": [[1.0, 0.5], [1.1, 0.25], [1.2]], "
                         "\"events\": []}",
                         a));
    EXPECT_NEAR(a.fps, 10.0f, 1e-3f);
    EXPECT_EQ(a.numFrames, 3);
    EXPECT_FLOAT_EQ(a.frames[1].brightnessDelta, -0.25f);
    EXPECT_FLOAT_EQ(a.frames[2].brightness, 0.0f);

    // Both rows have the same time, so there is no span to divide by and the rate stays 0. A
    // stated count of 9 is kept although only two rows follow.
    PictureTraceAnalysis same;
    ASSERT_TRUE(ReadText("{\"analysis\": {\"numFrames\": 9}, \"frames\": [[1.0], [1.0]], \"events\": []}", same));
    EXPECT_FLOAT_EQ(same.fps, 0.0f);
    EXPECT_EQ(same.numFrames, 9);
}

// Both lists must be there for a file to count as a trace. Anything else returns false before the
// results are changed, so a wrong pick does not cost the user the analysis already loaded.
TEST_F(TraceFileTest, FilesThatAreNoTraceLeaveTheResults) {
    for (const char* text : {"{\"frames\": [[0]]}", "{\"events\": [{}]}", "[]", "not json", ""}) {
        PictureTraceAnalysis a;
        a.suggestions.resize(2);
        a.present = true;
        EXPECT_FALSE(ReadText(text, a)) << text;
        EXPECT_EQ(a.suggestions.size(), 2u) << text;
        EXPECT_TRUE(a.present) << text;
    }
    PictureTraceAnalysis a;
    EXPECT_FALSE(ReadTraceAnalysis(Path("missing.qxtrace"), a));
    // The path of a folder has to fail like a missing file.
    EXPECT_FALSE(ReadTraceAnalysis(dir.path.string(), a));

    // From here the text is a trace with two empty lists, so the same false result now comes with
    // cleared fields. The cleared value of spareA is 1, not 0.
    a.frames.resize(3);
    a.suggestions.resize(2);
    a.maxCompositeEnergy = 4.0f;
    a.spareA = 0.5f;
    a.present = true;
    EXPECT_FALSE(ReadText("{\"frames\": [], \"events\": []}", a));
    EXPECT_TRUE(a.frames.empty());
    EXPECT_TRUE(a.suggestions.empty());
    EXPECT_FLOAT_EQ(a.maxCompositeEnergy, 0.0f);
    EXPECT_FLOAT_EQ(a.spareA, 1.0f);
    EXPECT_FALSE(a.present);
}

// The event lies at 1 s. A start of -5 gives -4 s, which is held at zero; a start of 2 gives 3 s.
// With no source rate, 1.5 s prints as frame 15, so half a second is counted at 30 fps.
TEST_F(TraceFileTest, TimecodesNeverGoBelowZero) {
    PictureTraceAnalysis a;
    TraceSuggestion e;
    e.time = 1.0f;
    a.suggestions.push_back(e);
    struct Case {
        float tcStart;
        float fps;
        const char* timecode;
    };
    for (const Case& c : {Case{-5.0f, 25.0f, "00:00:00:00"}, Case{2.0f, 25.0f, "00:00:03:00"},
                          Case{0.5f, 0.0f, "00:00:01:15"}}) {
        TraceSource s;
        s.tcStartSec = c.tcStart;
        s.sourceFps = c.fps;
        const std::string text = TraceAnalysisText(a, TraceParams{}, s);
        EXPECT_NE(text.find(std::string("\"timecode\": \"") + c.timecode + "\""), std::string::npos) << text;
    }
}

TEST_F(TraceFileTest, AwkwardPathsRoundTripAsValidJson) {
    TraceSource s = Source();
    // Quotes, backslashes and control characters must be escaped, or the JSON would not parse. The
    // newline uses the short form, tab and return the four-digit form, and the two UTF-8 bytes at
    // the end must survive the round trip.
    s.path = "/a \"quoted\" \\ back\nslash\ttab\rreturn \xC3\xA9";
    const std::string text = TraceAnalysisText(PictureTraceAnalysis{}, TraceParams{}, s);
    EXPECT_NE(text.find("\\u0009"), std::string::npos);
    EXPECT_NE(text.find("\\u000d"), std::string::npos);
    EXPECT_NE(text.find("back\\nslash"), std::string::npos);
    const JsonDocument doc = JsonParse(text);
    EXPECT_EQ(doc.Get("source").Get("path").Text(), s.path);
    // Another writer's escaped character beyond U+FFFF reads as UTF-8.
    const JsonDocument other = JsonParse("{\"path\": \"\\ud83c\\udfac \\udfac\"}");
    // The two escapes of the surrogate pair join into one four-byte character. The lone half after
    // the space becomes U+FFFD, so the result is still valid UTF-8.
    EXPECT_EQ(other.Get("path").Text(), "\xF0\x9F\x8E\xAC \xEF\xBF\xBD");
}

TEST_F(TraceFileTest, FailedWriteKeepsTheEarlierFile) {
    PictureTraceAnalysis a;
    EXPECT_FALSE(WriteTraceAnalysis(Path("no/such/folder/x_trace.qxtrace"), a, TraceParams{}, Source()));
    const std::string path = Path("kept_trace.qxtrace");
    libtest::WriteFile(path, "earlier");
    // Without write permission on the folder no file can be created or renamed in it, though the
    // kept file itself could still be opened for writing. The expected failure therefore means
    // that the writer does not overwrite the old file in place.
    std::filesystem::permissions(dir.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool wrote = WriteTraceAnalysis(path, a, TraceParams{}, Source());
    // The permissions come back before any check, so that the temporary folder can be removed
    // whatever the outcome.
    std::filesystem::permissions(dir.path, std::filesystem::perms::owner_all);
    // Root is not held back by permission bits, so the write may succeed there, and the failure is
    // expected only of other users.
    if (::geteuid() != 0) { EXPECT_FALSE(wrote); }
    if (!wrote) { EXPECT_EQ(libtest::ReadFile(path), "earlier"); }
}

}  // namespace

namespace {
// The level is not a plain ratio: a composite of 0.5 against a top of 2 gives 0.3686, not 0.25.
// Values above the top are held at 1 and negative ones at 0.
TEST_F(TraceFileTest, LevelIsTheCompositeAgainstThePictureTop) {
    struct Case {
        const char* composite;
        float level;
    };
    for (const Case& c : {Case{"0.5", 0.3686f}, Case{"2", 1.0f}, Case{"8", 1.0f}, Case{"-1", 0.0f}}) {
        PictureTraceAnalysis a;
        ASSERT_TRUE(ReadText(std::string("{\"analysis\": {\"maxComposite\": 2}, \"frames\": [], \"events\": "
                                         "[{\"obj\": {\"composite\": ") +
                                 c.composite + "}}]}",
                             a));
        EXPECT_NEAR(a.suggestions[0].sliceHeight, c.level, 1e-4f) << c.composite;
    }
    // A top of 0 must give level 0 and not a division by zero.
    PictureTraceAnalysis flat;
    ASSERT_TRUE(ReadText("{\"analysis\": {\"maxComposite\": 0}, \"frames\": [], \"events\": "
                         "[{\"obj\": {\"composite\": 1}}]}",
                         flat));
    EXPECT_FLOAT_EQ(flat.suggestions[0].sliceHeight, 0.0f);
}
}  // namespace
