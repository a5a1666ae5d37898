/*
 * Checks how short host-made pieces around a clip, its fades and crossfades, are joined to that
 * clip or kept as clips of their own. The fixture tests write small noise files to a temporary
 * folder, place clips that read them on one timeline, then classify and usually attach. Results
 * are read from the shared moves member: attachments, measures and consumed flags in its build,
 * report lines and the attached count in its plan. Pieces are cut from known source positions, so
 * the expected verdicts follow from sample arithmetic. The last test passes plain sample vectors
 * to the mix check instead.
 */
#include "conform/reconform/HostPieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/conform/reconform/MovesFixtures.h"

namespace hostpiecestest {

using namespace movesfixture;

// Being non-zero, it makes a missing subtraction of the session start show up as an error of one
// second in startSec.
constexpr double kSessionStartSec = 1.0;
constexpr int64_t kT = 68000;  // where the clip under test starts on the timeline

// Index of the first and one past the last non-zero sample.
std::pair<int64_t, int64_t> SoundSpan(const std::vector<int32_t>& samples) {
    // With no non-zero sample both searches run to their ends and the result is {size, 0}, a span
    // whose start is not before its end. Callers here pass fades that hold sound.
    const auto first = std::find_if(samples.begin(), samples.end(), [](int32_t s) { return s != 0; });
    const auto last = std::find_if(samples.rbegin(), samples.rend(), [](int32_t s) { return s != 0; });
    // The distance from a reverse iterator to rend() is already one past the sample's index. For
    // {0, 0, 5, 7, 0} the last hit is one step after rbegin(), so 5 - 1 = 4 and the span is {2,
    // 4}.
    return {first - samples.begin(), samples.rend() - last};
}

// Holds one timeline per test. The clips name files inside dir, so the folder has to outlive the
// calls that read them, which it does as a member.
struct HostPiecesFixture : ::testing::Test {
    libtest::TempDir dir;
    MovesBuild moves;

    // A test that replaces moves with a fresh MovesBuild loses this value and has to set it again
    // if it checks times against the session start.
    void SetUp() override { moves.session.startSeconds = kSessionStartSec; }
    std::string Write(const std::string& name, const std::vector<float>& samples) {
        const std::string path = dir.File(name);
        WriteMono(path, samples);
        return path;
    }
    // Classification comes before attaching. Tests that only ask PieceContinuesNeighbour or
    // MapThroughDeliveredClip call Classify themselves and leave the plan untouched.
    void Attach() {
        moves.Classify();
        AttachHostPieces(moves.build, moves.plan);
    }
};

// The clip plays source 5000 to 25000 from kT, so source sample 0 lies at kT - 5000. The fades
// hold the source just before and just after that range, which makes them continuations of the
// same audio with a gain ramp laid over it.
TEST_F(HostPiecesFixture, FadesThatContinueAClipOfAnotherHostWidenItWithTheirMeasuredFades) {
    const std::vector<float> door = Noise(30000, 11);
    const int32_t clip = moves.Add(ClipOn("FX", 0, "Door", Write("door.wav", door), kT, 5000, 20000));
    std::vector<float> in(2000), out(2000);
    for (size_t i = 0; i < 2000; ++i) {
        // Position kT - 2000 + i is source sample 3000 + i. The gain reaches 1 at i = 1500 and
        // passes 0.98 at i = 1470.
        in[i] = door[3000 + i] * std::min(1.0f, float(i) / 1500.0f);
        // Full level for 500 samples, then down to zero over 1500. The gain falls to 0.98 at i =
        // 530, since 1 - 30/1500 = 0.98.
        out[i] = door[25000 + i] * (i < 500 ? 1.0f : std::max(0.0f, 1.0f - float(i - 500) / 1500.0f));
    }
    const std::string inPath = Write("fade-in.wav", in), outPath = Write("fade-out.wav", out);
    const int32_t fadeIn = moves.Add(ClipOn("FX", 0, "Fade 1", inPath, kT - 2000, 0, 2000));
    const int32_t fadeOut = moves.Add(ClipOn("FX", 0, "Fade 2", outPath, kT + 20000, 0, 2000));
    Attach();

    ASSERT_EQ(moves.build.attached[clip], (std::vector<int32_t>{fadeIn, fadeOut}));
    // A ramp starts at gain zero, so the piece's first sample is silent and the audible head lies
    // a little after the piece's start. The written file is read back to find it, because rounding
    // to the file's sample format can silence further samples.
    const int64_t head = kT - 2000 + SoundSpan(ReadFirstChannel(inPath)).first;
    const int64_t tail = kT + 20000 + SoundSpan(ReadFirstChannel(outPath)).second;
    EXPECT_EQ(ExtendedClipHead(moves.build, clip, kRate), head);
    EXPECT_EQ(ExtendedClipTail(moves.build, clip, kRate), tail);
    // Checked before the lookup below, as operator[] on a standard map would insert a default
    // entry and hide a missing measure.
    ASSERT_EQ(moves.build.pieceMeasures.count(clip), 1u);
    const PieceMeasure& m = moves.build.pieceMeasures[clip];
    EXPECT_DOUBLE_EQ(m.startSec, double(head) / kRate - kSessionStartSec);
    // The widened clip still reads the clip's own source, so its offset is the distance from
    // source sample 0 at kT - 5000 to the new head: about 3000 instead of 5000.
    EXPECT_DOUBLE_EQ(m.sourceOffsetSec, double(head - (kT - 5000)) / kRate);
    EXPECT_DOUBLE_EQ(m.lengthSec, double(tail - head) / kRate);
    // The fade-in ends where the gain reaches 0.98, the fade-out starts there.
    EXPECT_NEAR(m.fadeInSec * kRate, kT - 2000 + 1470 - head, 10);
    // Measured from the tail back to sample 530 of the fade-out. The tolerance of 10 samples
    // allows for judging a gain from noise, where a single quiet sample says little.
    EXPECT_NEAR(m.fadeOutSec * kRate, tail - (kT + 20000 + 530), 10);
    EXPECT_EQ(m.attachedPieces, 2);
    EXPECT_EQ(moves.plan.hostPiecesAttached, 2);
    // A consumed piece is no longer a clip of its own, while the clip it widened stays unconsumed.
    EXPECT_TRUE(moves.build.consumed[size_t(fadeIn)]);
    EXPECT_TRUE(moves.build.consumed[size_t(fadeOut)]);
    EXPECT_FALSE(moves.build.consumed[size_t(clip)]);
    EXPECT_TRUE(moves.plan.clipReport.empty());
}

TEST_F(HostPiecesFixture, AFadeEndsAtTheLastSampleBelowItsFullLevel) {
    // Gain steps instead of ramps: the fades end and start at known samples.
    const std::vector<float> door = Noise(30000, 13);
    const int32_t clip = moves.Add(ClipOn("FX", 0, "Door", Write("door.wav", door), kT, 5000, 20000));
    std::vector<float> in(2000), out(2000);
    for (size_t i = 0; i < 2000; ++i) {
        // The last sample at half gain is 999, so the fade is expected to be exactly 1000 samples
        // long.
        in[i] = door[3000 + i] * (i < 1000 ? 0.5f : 1.0f);
        // Half gain begins at sample 500 and lasts to the piece's end at 2000, which gives a
        // fade-out of 1500 samples.
        out[i] = door[25000 + i] * (i < 500 ? 1.0f : 0.5f);
    }
    moves.Add(ClipOn("FX", 0, "Fade 1", Write("fade-in.wav", in), kT - 2000, 0, 2000));
    moves.Add(ClipOn("FX", 0, "Fade 2", Write("fade-out.wav", out), kT + 20000, 0, 2000));
    Attach();
    const PieceMeasure& m = moves.build.pieceMeasures.at(clip);
    EXPECT_FLOAT_EQ(m.fadeInSec, 1000.0f / kRate);
    EXPECT_FLOAT_EQ(m.fadeOutSec, 1500.0f / kRate);
    // Both pieces sound from their first to their last sample, so the whole of them counts: 2000 +
    // 20000 + 2000.
    EXPECT_DOUBLE_EQ(m.lengthSec, 24000.0 / kRate);
}

// The piece is a blend of what follows the first clip and what precedes the second. Neither clip
// alone explains it, so attaching rests on the check of the two together, and the earlier clip
// gets the piece.
TEST_F(HostPiecesFixture, ACrossfadeOfTwoDeliveredClipsAttachesToTheOneBefore) {
    const std::vector<float> a = Noise(20000, 21, 0.4f), b = Noise(20000, 22, 0.4f);
    const int32_t before = moves.AddDelivered(ClipOn("FX", 0, "A~QXAAAAAAAA.wav", Write("a.wav", a), kT, 2000, 10000));
    std::vector<float> mix(2000);
    for (size_t i = 0; i < mix.size(); ++i) {
        const float g = float(i) / 2000.0f;
        // The first clip ends at source 2000 + 10000 = 12000, where the blend picks up a. The
        // second clip starts at source 4000, 2000 samples after the piece begins, so b is read
        // from 2000.
        mix[i] = a[12000 + i] * (1.0f - g) + b[2000 + i] * g;
    }
    const int32_t piece = moves.Add(ClipOn("FX", 0, "Sample accurate edit", Write("xfade.wav", mix), kT + 10000, 0, 2000));
    const int32_t after = moves.AddDelivered(ClipOn("FX", 0, "B~QXBBBBBBBB.wav", Write("b.wav", b), kT + 12000, 4000, 10000));
    Attach();
    EXPECT_EQ(PieceContinuesNeighbour(moves.build, piece, before), PieceDifferentAudio);
    EXPECT_EQ(PieceContinuesNeighbour(moves.build, piece, after), PieceDifferentAudio);
    EXPECT_EQ(moves.build.attached[before], std::vector<int32_t>{piece});
    EXPECT_EQ(moves.build.attached.count(after), 0u);
    EXPECT_EQ(moves.plan.hostPiecesAttached, 1);
    EXPECT_TRUE(moves.build.consumed[size_t(piece)]);
    EXPECT_TRUE(moves.build.pieceMeasures.empty()) << "delivered clips take their pieces into the restored events";
    EXPECT_TRUE(moves.plan.clipReport.empty());
}

// Clips on one track around a piece at 60,000 samples (1.25 s).
struct KeptCase {
    // Shown through SCOPED_TRACE, so a failure names its case.
    const char* what;
    bool beforeDelivered, afterDelivered;  // else another host's clips
    // Called inside the loop with the running fixture, because the file can only be written once
    // the test's temporary folder exists.
    std::function<std::string(HostPiecesFixture&)> pieceMedia;
    bool neighbours;
    // The whole report line expected, reason included. Its time is the absolute timeline position,
    // 60000 samples as 1.2500 s, without the session start taken off.
    std::string line;
};

TEST_F(HostPiecesFixture, APieceThatFitsNowhereStaysAClipWithALineSayingWhy) {
    const auto unrelated = [](HostPiecesFixture& f) { return f.Write("unrelated.wav", Noise(2000, 99)); };
    const std::string head = "kept \"Fade 2\" at 1.2500 s on \"FX\" as a clip - the clip before it: ";
    const std::vector<KeptCase> cases = {
        {"alone on its track", false, false, unrelated, false, head + "no clip; after it: no clip"},
        {"other audio between clips of another host", false, false, unrelated, true,
         head + "different audio; after it: different audio"},
        {"no audio between delivered clips", true, true, [](HostPiecesFixture&) { return std::string(); }, true,
         head + "cannot tell; after it: cannot tell; a mix cannot be checked"},
        {"other audio between delivered clips", true, true, unrelated, true,
         head + "different audio; after it: different audio; not a mix of the two"},
    };
    // Only the pairs of delivered clips add a remark about a mix to their line; between clips of
    // another host the two single verdicts end it.
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Clips, plan and consumed flags of the case before must not leak into this one. The new
        // object also drops the session start that SetUp gave, so it is set again.
        moves = MovesBuild();
        moves.session.startSeconds = kSessionStartSec;
        const auto add = [&](bool delivered, const AafImportClip& clip) {
            return delivered ? moves.AddDelivered(clip) : moves.Add(clip);
        };
        if (c.neighbours) add(c.beforeDelivered, ClipOn("FX", 0, "A~QXAAAAAAAA.wav", Write("a.wav", Noise(20000, 1)), 50000, 0, 10000));
        const int32_t piece = moves.Add(ClipOn("FX", 0, "Fade 2", c.pieceMedia(*this), 60000, 0, 2000));
        // Starts exactly where the piece ends, but on another track. The first case still has to
        // report no clip after the piece, so neighbours are looked for on the piece's own track.
        moves.Add(ClipOn("Other", 1, "C~QXCCCCCCCC.wav", Write("c.wav", Noise(20000, 3)), 62000, 2000, 10000));
        // Its source offset of 2000 leaves 2000 samples of c.wav before the clip's start, exactly
        // under the piece. A comparison is therefore possible and fails on content, not for lack
        // of audio.
        if (c.neighbours) add(c.afterDelivered, ClipOn("FX", 0, "C~QXCCCCCCCC.wav", Write("c.wav", Noise(20000, 3)), 62000, 2000, 10000));
        Attach();
        EXPECT_EQ(moves.plan.clipReport, std::vector<std::string>{c.line});
        EXPECT_TRUE(moves.build.attached.empty());
        EXPECT_EQ(moves.plan.hostPiecesAttached, 0);
        EXPECT_FALSE(moves.build.consumed[size_t(piece)]);
    }
}

// A silent piece contradicts no neighbour. The clip before has no media to compare with, so the
// piece goes to the clip after it.
TEST_F(HostPiecesFixture, APieceOfSilenceJoinsTheFirstNeighbourThatHasSamplesThere) {
    const int32_t silent = moves.Add(ClipOn("FX", 0, "A", "", kT - 10000, 0, 10000));
    const int32_t piece = moves.Add(ClipOn("FX", 0, "Fade", Write("silence.wav", std::vector<float>(2000, 0.0f)), kT, 0, 2000));
    const int32_t clip = moves.Add(ClipOn("FX", 0, "Door", Write("door.wav", Noise(30000, 5)), kT + 2000, 5000, 20000));
    Attach();
    EXPECT_EQ(PieceContinuesNeighbour(moves.build, piece, silent), PieceCannotTell);
    EXPECT_EQ(moves.build.attached[clip], std::vector<int32_t>{piece});
    // Nothing loud under it: no fade, and the clip keeps its own head.
    EXPECT_EQ(moves.build.pieceMeasures[clip].fadeInSec, 0.0f);
    // The piece starts at kT, yet the clip's start stays at kT + 2000: silence does not widen the
    // clip.
    EXPECT_DOUBLE_EQ(moves.build.pieceMeasures[clip].startSec, double(kT + 2000) / kRate - kSessionStartSec);
}

TEST_F(HostPiecesFixture, TooFewLoudSamplesUnderAFadeLeaveItUnmeasured) {
    const std::vector<float> door = Noise(30000, 8);
    const int32_t clip = moves.Add(ClipOn("FX", 0, "Door", Write("door.wav", door), kT, 5000, 20000));
    std::vector<float> tail(2000, 0.0f);
    // Twenty samples are enough to recognise the clip's audio, but not enough to measure a gain
    // curve.
    std::copy(door.begin() + 25000, door.begin() + 25020, tail.begin());
    moves.Add(ClipOn("FX", 0, "Fade", Write("short-fade.wav", tail), kT + 20000, 0, 2000));
    Attach();
    ASSERT_EQ(moves.build.pieceMeasures.count(clip), 1u);
    // -1 means a fade is there but could not be measured; 0 on the other side means there is no
    // fade at all.
    EXPECT_EQ(moves.build.pieceMeasures[clip].fadeOutSec, -1.0f);
    EXPECT_EQ(moves.build.pieceMeasures[clip].fadeInSec, 0.0f);
    // The length grows only by the part that sounds: 20000 + 20, not the piece's full 2000.
    EXPECT_DOUBLE_EQ(moves.build.pieceMeasures[clip].lengthSec, 20020.0 / kRate);
}

// The match and the widening are separate steps. The piece is attached by the audio it shares with
// the clip, but door.wav ends with the clip, so there is no source to extend into and the piece is
// neither consumed nor counted.
TEST_F(HostPiecesFixture, PiecesBeyondTheClipsEssenceStayClips) {
    const std::vector<float> door = Noise(10000, 9);
    const int32_t clip = moves.Add(ClipOn("FX", 0, "Door", Write("door.wav", door), kT, 0, 10000));
    // The piece's file begins 1000 samples under the clip and goes on past its media.
    std::vector<float> media = Slice(door, 9000, 1000);
    const std::vector<float> more = Noise(2000, 10);
    media.insert(media.end(), more.begin(), more.end());
    // With a source offset of 1000 the piece plays only the added noise. The shared samples lie
    // before its start, under the last 1000 samples of the clip.
    const int32_t piece = moves.Add(ClipOn("FX", 0, "Fade", Write("fade.wav", media), kT + 10000, 1000, 2000));
    Attach();
    EXPECT_EQ(moves.build.attached[clip], std::vector<int32_t>{piece});
    EXPECT_EQ(moves.plan.clipReport,
              std::vector<std::string>{"kept the host pieces of \"Door\" as clips - its essence does not cover them"});
    EXPECT_TRUE(moves.build.pieceMeasures.empty());
    EXPECT_FALSE(moves.build.consumed[size_t(piece)]);
    EXPECT_EQ(moves.plan.hostPiecesAttached, 0);
}

// 49 of 50 equal signs are 98 percent and pass; 48 of 50 are 96 percent and fail. Below 16 loud
// samples there is no verdict, even when all of them agree.
TEST_F(HostPiecesFixture, APieceContinuesItsNeighbourWhenAtLeast98OfAHundredLoudSamplesShareItsSign) {
    const std::vector<float> door = Noise(30000, 12);
    struct SignCase {
        int loud, flipped;
        int32_t result;
    };
    const std::vector<SignCase> cases = {{50, 1, PieceSameAudio}, {50, 2, PieceDifferentAudio},
                                         {16, 0, PieceSameAudio}, {15, 0, PieceCannotTell}};
    for (const SignCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loud << " loud, " << c.flipped << " flipped");
        moves = MovesBuild();
        const int32_t clip = moves.Add(ClipOn("FX", 0, "Door", Write("door.wav", door), kT, 5000, 20000));
        std::vector<float> piece(2000, 0.0f);
        // The remaining samples stay zero and do not count as loud, so the number of compared
        // samples is set by the case alone.
        for (int i = 0; i < c.loud; ++i) piece[size_t(i)] = door[25000 + size_t(i)] * (i < c.flipped ? -1.0f : 1.0f);
        const int32_t x = moves.Add(ClipOn("FX", 0, "Fade", Write("piece.wav", piece), kT + 20000, 0, 2000));
        // Attaching is left out, as only the verdict for this pair is under test.
        moves.Classify();
        EXPECT_EQ(PieceContinuesNeighbour(moves.build, x, clip), c.result);
    }
}

// Fade 2 and Fade 3 touch other pieces, yet both are compared with Door and Wall across them. Fade
// 4 starts 4000 samples after Wall ends, and that gap makes it a piece with no clip before it.
TEST_F(HostPiecesFixture, EachPieceOfARunIsTriedAgainstTheNearestClipsThatAreNotPieces) {
    const std::vector<float> door = Noise(30000, 14), wall = Noise(30000, 15);
    // door, its continuation, two unrelated pieces, wall; then a gap and a piece alone.
    const int32_t first = moves.Add(ClipOn("FX", 0, "Door", Write("door.wav", door), kT, 5000, 20000));
    const int32_t continued = moves.Add(ClipOn("FX", 0, "Fade 1", Write("more.wav", Slice(door, 25000, 2000)), kT + 20000, 0, 2000));
    moves.Add(ClipOn("FX", 0, "Fade 2", Write("odd2.wav", Noise(2000, 41)), kT + 22000, 0, 2000));
    moves.Add(ClipOn("FX", 0, "Fade 3", Write("odd3.wav", Noise(2000, 42)), kT + 24000, 0, 2000));
    moves.Add(ClipOn("FX", 0, "Wall", Write("wall.wav", wall), kT + 26000, 10000, 20000));
    moves.Add(ClipOn("FX", 0, "Fade 4", Write("odd4.wav", Noise(2000, 43)), kT + 50000, 0, 2000));
    Attach();
    // Continuing the clip does not pass on to later pieces: Fade 1 is attached, while Fade 2 right
    // behind it is judged by its own audio.
    EXPECT_EQ(moves.build.attached[first], std::vector<int32_t>{continued});
    const std::string tried = " s on \"FX\" as a clip - the clip before it: different audio; after it: different audio";
    EXPECT_EQ(moves.plan.clipReport,
              (std::vector<std::string>{"kept \"Fade 2\" at 1.8750" + tried, "kept \"Fade 3\" at 1.9167" + tried,
                                        "kept \"Fade 4\" at 2.4583 s on \"FX\" as a clip - the clip before it: no clip; "
                                        "after it: no clip"}));
}

// The clip plays only source 100 to 600, but the mapping covers the whole file. A range partly
// outside is filled up with zeros; one wholly outside, or of length zero, gives an empty vector
// instead of zeros.
TEST_F(HostPiecesFixture, ANeighbourIsMappedPositionByPositionWithZerosOutsideItsAudio) {
    const std::vector<float> door = Noise(1000, 16);
    const int32_t clip = moves.Add(ClipOn("FX", 0, "Door", Write("door.wav", door), kT, 100, 500));
    moves.Classify();
    // Read back from the file, so the expected values have passed through the same sample format
    // as the mapped ones.
    const std::vector<int32_t> samples = ReadFirstChannel(dir.File("door.wav"));
    const int64_t origin = kT - 100;
    std::vector<int32_t> straddling(10, 0);
    straddling.insert(straddling.end(), samples.begin(), samples.begin() + 10);
    struct MapCase {
        int64_t first, count;
        std::vector<int32_t> expected;
    };
    const std::vector<MapCase> cases = {
        {origin - 10, 20, straddling},
        {origin + 995, 10, {samples[995], samples[996], samples[997], samples[998], samples[999], 0, 0, 0, 0, 0}},
        {origin + 1000, 10, {}},
        {origin - 10, 10, {}},
        {origin, 0, {}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.first - origin);
        EXPECT_EQ(MapThroughDeliveredClip(moves.build, clip, kRate, c.first, c.count, NeighbourOwnMedia), c.expected);
    }
    EXPECT_TRUE(MapThroughDeliveredClip(moves.build, clip, kRate, origin, 10, NeighbourDeliveredFile).empty())
        << "not a delivered clip";
    EXPECT_TRUE(MapThroughDeliveredClip(moves.build, clip, 2 * kRate, origin, 10, NeighbourOwnMedia).empty())
        << "another rate";
}

TEST(IsMixOfTwo, ABlendWithGainsNotBelowZeroIsAMix) {
    const auto ints = [](const std::vector<float>& v) {
        std::vector<int32_t> out;
        // Inputs must stay well inside -1 to 1: as a float the factor rounds up to 2^31, so a
        // sample of 1.0 would not fit an int32_t.
        for (float s : v) out.push_back(int32_t(s * 2147483647.0f));
        return out;
    };
    const std::vector<float> a = Noise(1024, 31, 0.4f), b = Noise(1024, 32, 0.4f), c = Noise(1024, 33, 0.4f);
    std::vector<float> blend(1024), difference(1024);
    for (size_t i = 0; i < 1024; ++i) {
        const float g = float(i) / 1024.0f;
        blend[i] = (1 - g) * a[i] + g * b[i];
        // This is a sum of the two with gains 0.5 and -0.5. It fits the pair perfectly as
        // arithmetic, and is refused only for the negative gain.
        difference[i] = 0.5f * (a[i] - b[i]);
    }
    EXPECT_EQ(IsMixOfTwo(ints(blend), ints(a), ints(b)), PieceSameAudio);
    EXPECT_EQ(IsMixOfTwo(ints(c), ints(a), ints(b)), PieceDifferentAudio);
    EXPECT_EQ(IsMixOfTwo(ints(difference), ints(a), ints(b)), PieceDifferentAudio) << "a gain below zero is no fade";
    // With a silent second source, the share of b in the blend is left unexplained.
    EXPECT_EQ(IsMixOfTwo(ints(blend), ints(a), std::vector<int32_t>(1024, 0)), PieceDifferentAudio);
    EXPECT_EQ(IsMixOfTwo(std::vector<int32_t>(1024, 0), ints(a), ints(b)), PieceCannotTell) << "silence";
    EXPECT_EQ(IsMixOfTwo(ints(blend), ints(a), Slice(ints(b), 0, 255)), PieceCannotTell) << "one block only";
    // 256 samples make one whole block and are enough for a verdict; the 255 above are one short.
    // Over this block g only rises to 255/1024, about 0.25, so a small share of b has to be
    // recognised.
    EXPECT_EQ(IsMixOfTwo(Slice(ints(blend), 0, 256), Slice(ints(a), 0, 256), Slice(ints(b), 0, 256)), PieceSameAudio);
}

}  // namespace hostpiecestest
