// A Clip's file in the inspector: the technical line, the name cut in the
// middle, the facts read from a field recorder's file, the pitch and Reverse
// actions and replacing the file; and the source panel's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ModelFixture.h"
#include "core/ClipEvents.h"
#include "core/TextUtil.h"
#include "engine/EngineCalls.h"
#include "library/ClipEventSource.h"
#include "library/ClipMetadata.h"
#include "tests/library/WavFixture.h"
#include "ui/events/ClipFileLines.h"
#include "ui/events/ClipSourcePanel.h"
#include "tests/common/TestProject.h"

namespace {

// Checks how a Clip's file is described, edited and replaced. The facts line and the shortened
// name are tested as plain strings. The ClipFileActions tests write real WAV files to a temporary
// folder, add a Clip event with its layer, run an edit on the shared test project, and read back
// the event, voices, recorded engine calls and undo depth. File metadata is cached by path for the
// whole process, so the fixture clears that cache before and after each test. The last test clamps
// the source panel's global view and puts it back afterwards.
struct FactsCase {
    float duration, rate;
    int channels, bits;
    const char* text;
};

TEST(ClipFactsLine, ShowsLengthRateLayoutAndBits) {
    // Below a minute the length has two decimals; from a minute on, tenths are cut and not
    // rounded, so 75.46 s reads 1:15.4; from an hour on, 3725 s reads 1:02:05. Rates under 1000
    // stay plain, and others are in thousands with at most one decimal, so 22050 reads 22.1k. A
    // channel count without a layout name is written as a number, such as 3ch.
    const FactsCase cases[] = {
        {75.46f, 48000.0f, 2, 24, "1:15.4  48k  stereo  24-bit"},
        {0.5f, 44100.0f, 1, 16, "0.50s  44.1k  mono  16-bit"},
        {12.0f, 8000.0f, 6, 16, "12.00s  8k  5.1  16-bit"},
        {3725.0f, 96000.0f, 8, 32, "1:02:05  96k  7.1  32-bit"},
        {3600.0f, 48000.0f, 2, 24, "1:00:00  48k  stereo  24-bit"},
        {59.99f, 22050.0f, 4, 8, "59.99s  22.1k  quad  8-bit"},
        {61.0f, 500.0f, 3, 16, "1:01.0  500  3ch  16-bit"},
    };
    for (const FactsCase& c : cases)
        EXPECT_EQ(FormatClipFacts(c.duration, c.rate, c.channels, c.bits), c.text) << c.text;
}

// Measures a text as its byte count, so the widths in these tests are bytes and the ellipsis takes
// three.
float Bytes(const std::string& s) { return static_cast<float>(s.size()); }

TEST(ClipNameLine, KeepsTheTailAfterTheEllipsis) {
    const std::string name = "FOLEY_footsteps_gravel_slow_take_04.wav";  // 39 bytes
    EXPECT_EQ(MiddleEllipsis(name, 100.0f, Bytes), name) << "a name that fits stays whole";
    EXPECT_EQ(MiddleEllipsis(name, 39.0f, Bytes), name) << "exactly as wide as the room";
    // 25 leaves 25 - 3 - 12 = 10 bytes for the head once the ellipsis and the tail are taken off.
    const std::string cut = MiddleEllipsis(name, 25.0f, Bytes);
    EXPECT_EQ(cut, "FOLEY_foot\u2026_take_04.wav") << "the last 12 bytes, the head as long as fits";
    EXPECT_LE(Bytes(cut), 25.0f);
    // The tail is not shortened to fit, so the result can be wider than the room: 15 bytes here
    // for a width of 2.
    EXPECT_EQ(MiddleEllipsis(name, 2.0f, Bytes), "\u2026_take_04.wav") << "not even one byte of head fits";
    // The tail is 12 bytes but at most half the name, so 5 of these 10. With the ellipsis that
    // makes 8, and a ninth byte of room goes to the head.
    EXPECT_EQ(MiddleEllipsis("abcdefghij", 8.0f, Bytes), "\u2026fghij") << "half of a short name";
    EXPECT_EQ(MiddleEllipsis("abcdefghij", 9.0f, Bytes), "a\u2026fghij");
}

TEST(ClipNameLine, CutsOnlyBetweenCharacters) {
    // "é" is two bytes: the tail's last 12 bytes would start inside one.
    const std::string name = "Take_\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x.wav";
    // Tries each width from 1 to 39, so the cut passes through the two-byte characters at both of
    // their bytes.
    for (float width = 1.0f; width < 40.0f; width += 1.0f) {
        const std::string cut = MiddleEllipsis(name, width, Bytes);
        EXPECT_TRUE(IsValidUtf8(cut)) << width;
    }
    // The name has 26 bytes, so a 12-byte tail would start at offset 14, the second byte of a
    // character. Moving on to 15 leaves 11 bytes, which with the ellipsis fill the 14.
    EXPECT_EQ(MiddleEllipsis(name, 14.0f, Bytes), "\u2026\u00e9\u00e9\u00e9x.wav") << "the tail moved to the next character";
    // 20 - 3 - 11 leaves 6 bytes for the head: "Take_" takes 5, and the sixth would be half a
    // character.
    EXPECT_EQ(MiddleEllipsis(name, 20.0f, Bytes), "Take_\u2026\u00e9\u00e9\u00e9x.wav") << "the head stops before a character";
}

class ClipFileActions : public ModelFixture {
protected:
    // The base SetUp comes first because the lines after it adjust the model it prepares; TearDown
    // clears voices and blocks before handing back to the base.
    void SetUp() override {
        ModelFixture::SetUp();
        // The engine's calls are recorded, not run: no render starts behind the test.
        model().totalDuration = 60.0f;
        model().fps = 25.0f;
        model().blocks.clear();
        ClearClipFileMetadataCache();
        TestProject().mixer.voices.clear();
    }
    void TearDown() override {
        TestProject().mixer.voices.clear();
        model().blocks.clear();
        ClearClipFileMetadataCache();
        ModelFixture::TearDown();
    }
    // Writes a WAV of the given length, with seconds * rate rounded to whole frames, and returns
    // its path. It uses EXPECT_TRUE since a fatal ASSERT cannot be used in a function that returns
    // a value.
    std::string Wav(const std::string& name, float seconds, int rate = 48000) {
        wavfixture::WavSpec spec;
        spec.sampleRate = rate;
        spec.frames = static_cast<int>(std::lround(seconds * rate));
        const std::string path = dir_.File(name);
        EXPECT_TRUE(wavfixture::WriteWav(path, spec));
        return path;
    }
    // Appends a Clip that plays 2 s of the file from 1 s in, and returns its index. Offset, fades
    // and sync differ from each other, so a flip that mixed them up would show. The event is added
    // before RemakeClipLayer, which finds it by index.
    int AddClip(const std::string& path, float fileSeconds) {
        SyncEvent e;
        e.shape = ShapeClip;
        e.time = 10.0f;
        e.pinnedFile = path;
        e.clipSourceOffset = 1.0f;
        e.clipSourceDuration = 2.0f;
        e.syncOffset = 0.5f;
        e.duration = 2.0f;
        e.clipFadeIn = 0.1f;
        e.clipFadeOut = 0.2f;
        (void)fileSeconds;
        model().events.push_back(e);
        const int idx = static_cast<int>(model().events.size()) - 1;
        RemakeClipLayer(model(), idx);
        return idx;
    }
    wavfixture::TempDir dir_;
    EngineCallRecorder calls_;
};

TEST_F(ClipFileActions, AFieldRecordersFileGivesItsFactsAndWords) {
    wavfixture::WavSpec spec;
    spec.channels = 2;
    spec.sampleRate = 48000;
    spec.frames = 48000 * 2;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    spec.bextDescription = "sSPEED=025.000-ND\r\nsTAKE=3\r\n";
    spec.ixml = "<BWFXML><IXML_VERSION>1.5</IXML_VERSION><PROJECT>Harbour</PROJECT><NOTE>x</NOTE>"
                "<USER><Description>Gulls over the quay</Description><Notes>wind on mic 2</Notes>"
                "<Keywords>gulls harbour</Keywords><Category>BIRDS</Category><SubCategory>SEABIRD</SubCategory>"
                "<CatID>BIRDSea</CatID></USER></BWFXML>";
    const std::string path = dir_.File("T003.wav");
    ASSERT_TRUE(wavfixture::WriteWav(path, spec));
    const ClipFileMetadata& m = CachedClipFileMetadata(path);
    ASSERT_TRUE(m.valid);
    EXPECT_FLOAT_EQ(m.duration, 2.0f);
    EXPECT_EQ(FormatClipFacts(m.duration, m.sampleRate, m.channels, m.bitsPerSample), "2.00s  48k  stereo  24-bit");
    // The description joins the broadcast chunk's text with the iXML description and notes.
    EXPECT_NE(m.description.find("sTAKE=3"), std::string::npos) << "the broadcast description";
    EXPECT_NE(m.description.find("Gulls over the quay"), std::string::npos);
    EXPECT_NE(m.description.find("wind on mic 2"), std::string::npos);
    // Keywords, category, subcategory and CatID are joined by spaces in this order.
    EXPECT_EQ(m.keywordText, "gulls harbour BIRDS SEABIRD BIRDSea");

    EXPECT_FALSE(CachedClipFileMetadata(dir_.File("none.wav")).valid) << "an unreadable file: not valid";
    // The file now exists at the same path, yet the failed read stays cached until
    // ClearClipFileMetadataCache runs.
    Wav("none.wav", 1.0f);
    EXPECT_FALSE(CachedClipFileMetadata(dir_.File("none.wav")).valid) << "kept for the process";
}

TEST_F(ClipFileActions, PitchUpAnOctaveDoublesTheRateAndTheVoices) {
    const std::string path = Wav("a.wav", 6.0f);
    const int idx = AddClip(path, 6.0f);
    CachedAudio voice;
    voice.eventIndex = idx;
    voice.pitchRate = 1.0f;
    TestProject().mixer.voices.push_back(voice);
    // Taken before the pitch changes, so it holds the view at the original rate.
    const ClipView start = ClipSourceView(model().events[idx], 6.0f);
    // 12 semitones give a rate of 2^(12/12) = 2, and the 2 s of source then last 1 s.
    SetClipPitch(TestProject(), idx, 12.0f, 6.0f, &start, true, UndoStep::Continue);
    EXPECT_FLOAT_EQ(model().events[idx].clipPitchRate, 2.0f);
    EXPECT_FLOAT_EQ(ClipPitchSemitones(model().events[idx]), 12.0f);
    EXPECT_FLOAT_EQ(TestProject().mixer.voices[0].pendingRate, 2.0f) << "the voice plays an octave up at once";
    EXPECT_NEAR(model().events[idx].duration, 1.0f, 1e-4f) << "twice as fast: half as long";
    SetClipPitch(TestProject(), idx, 7.0f, 0.0f, nullptr, false, UndoStep::Continue);
    EXPECT_FLOAT_EQ(model().events[idx].clipPitchRate, 2.0f) << "an unknown source length changes nothing";
}

TEST_F(ClipFileActions, ReverseTwiceRestoresEveryValueAndAnEditInBetweenFlipsAgain) {
    const std::string path = Wav("a.wav", 6.0f);
    const int idx = AddClip(path, 6.0f);
    SyncEvent& e = model().events[idx];
    // Flipping twice by arithmetic alone could leave rounding errors at this rate, so the exact
    // comparison below needs the values from before the first flip to be put back.
    e.clipPitchRate = 1.37f;  // a rate whose flip rounds
    const ClipGeometry before = CaptureClipGeometry(e);
    ToggleClipReverse(TestProject(), idx, 6.0f);
    EXPECT_TRUE(e.clipReverse);
    ToggleClipReverse(TestProject(), idx, 6.0f);
    EXPECT_TRUE(CaptureClipGeometry(e) == before) << "all nine values exactly";
    EXPECT_EQ(UndoDepth(), 2u);
    EXPECT_EQ(calls_.log.staleEventBlocks, (std::vector<int>{idx, idx})) << "re-rendered after each";

    ToggleClipReverse(TestProject(), idx, 6.0f);
    // The event no longer matches what the last flip left, so the next one must compute from the
    // current values: the length stays 1.75 s and does not return to 2 s.
    e.clipSourceDuration -= 0.25f;  // a trim in between
    const ClipGeometry trimmed = CaptureClipGeometry(e);
    ToggleClipReverse(TestProject(), idx, 6.0f);
    EXPECT_FALSE(e.clipReverse) << "flipped again";
    EXPECT_FLOAT_EQ(e.clipSourceDuration, trimmed.clipSourceDuration) << "not put back to before the trim";
    ToggleClipReverse(TestProject(), idx, 0.0f);
    EXPECT_FALSE(e.clipReverse) << "no source length: Reverse does nothing";
    EXPECT_TRUE(ProjectModified());
}

TEST_F(ClipFileActions, AShorterReplacementShortensTheEvent) {
    const std::string path = Wav("long.wav", 8.0f);
    SyncEvent e;
    e.shape = ShapeClip;
    e.time = 10.0f;
    e.pinnedFile = path;
    e.duration = 8.0f;
    model().events.push_back(e);
    RemakeClipLayer(model(), 0);
    ASSERT_NEAR(model().events[0].duration, 8.0f, 1e-3f);
    const std::string shorter = Wav("short.wav", 3.0f);
    // The event asked for 8 s but the new file has 3 s, so its duration comes down to 3. Path,
    // duration and layer change in one undo step.
    ReplaceClipFile(TestProject(), 0, shorter);
    EXPECT_EQ(model().events[0].pinnedFile, shorter);
    EXPECT_NEAR(model().events[0].duration, 3.0f, 1e-3f);
    EXPECT_EQ(UndoDepth(), 1u);
    int layers = 0;
    for (const ResultBlock& b : model().blocks) layers += b.eventIdx == 0 ? 1 : 0;
    EXPECT_EQ(layers, 1) << "the old layer went";
}

TEST(ClipPanelGeometry, TheViewStaysInsideTheSource) {
    ClipSourceViewState& v = GetClipSourceViewState();
    const ClipSourceViewState saved = v;
    v.sourceViewStart = 9.0f;
    v.sourceViewEnd = 9.01f;  // narrower than the least span
    // The least span is 1 and the source is 10 long. The old centre 9.005 gives 8.505 to 9.505.
    ClampClipView(TestProject(), 1.0f, 10.0f);
    EXPECT_FLOAT_EQ(v.sourceViewEnd - v.sourceViewStart, 1.0f);
    EXPECT_FLOAT_EQ(v.sourceViewStart, 8.505f) << "re-centred on its old centre";
    v.sourceViewStart = 9.8f;
    v.sourceViewEnd = 9.81f;
    // Centre 9.805 would give 9.305 to 10.305, past the end, so the view shifts back to 9 to 10
    // and keeps its span.
    ClampClipView(TestProject(), 1.0f, 10.0f);
    EXPECT_FLOAT_EQ(v.sourceViewStart, 9.0f) << "then kept inside the source";
    v.sourceViewStart = -3.0f;
    v.sourceViewEnd = 30.0f;
    // A view wider than the source shrinks to the whole of it, 0 to 10.
    ClampClipView(TestProject(), 1.0f, 10.0f);
    EXPECT_FLOAT_EQ(v.sourceViewStart, 0.0f);
    EXPECT_FLOAT_EQ(v.sourceViewEnd, 10.0f);
    v.sourceViewStart = 2.0f;
    v.sourceViewEnd = 4.0f;
    ClampClipView(TestProject(), 1.0f, 10.0f);
    EXPECT_FLOAT_EQ(v.sourceViewStart, 2.0f) << "a valid view is left alone";
    EXPECT_FLOAT_EQ(v.sourceViewEnd, 4.0f);
    v = saved;
}

}  // namespace
