/*
 * Checks how the clips of a returned session are matched to those of the original delivery, and
 * what move, trim, slip, score, note or warning each one gets. Most tests share a fixture that
 * writes seeded noise to a temporary folder, records one delivered clip of it, adds a returned
 * clip in some altered form, runs the measurement and reads back the placement. The order matters
 * there: the build is reset first, then the delivery is set up, then returned clips are added, and
 * only then is anything measured. Plain tests beside them call the helpers for piece moves, gain
 * and fade changes, and layer starts directly on hand-made clips. Expected moves are worked out in
 * samples relative to each session's start, so the two sessions may begin at different times.
 */
#include "conform/reconform/DeliveredClipMoves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "conform/reconform/HostPieces.h"
#include "core/Clamp.h"
#include "tests/conform/reconform/MovesFixtures.h"
#include "tests/conform/reconform/ReconformFixtures.h"

namespace deliveredmovestest {

using namespace movesfixture;

// The returned session starts at 10 s, the original delivery at one hour; the
// delivered clip sat 10,000 samples into its session and played 8,000
// samples of its file from sample 5,000.
constexpr double kReturnedStartSec = 10.0;
// The returned session's start in samples, 10 s at 48,000 a second. Returned clips are placed at
// absolute positions, so every start within the session has this added to it.
constexpr int64_t kS = 480000;
constexpr double kDeliveredStartSec = 3600.0;
// Counted from the start of the delivered session, unlike the clip position built in Deliver,
// which is absolute.
constexpr int64_t kDeliveredStart = 10000;
// Must stay above zero, because Processed reads one sample before the region. With a length of
// 8000 the region covers samples 5000 to 12,999 of a file of 24,000, which leaves handles on both
// sides for the tests that lengthen, slip or fade.
constexpr int64_t kDelOffset = 5000;
constexpr int64_t kDelLength = 8000;
constexpr const char* kName = "Door~QXAB12CD34.wav";
constexpr const char* kCut = "Door~QXAB12CD34";

// Holds the delivered noise both in memory and on disk, so a test can cut altered copies from the
// samples while the measurement reads the file. The order of the members matters: the path is made
// from the folder, which has to be constructed before it.
struct DeliveredFixture : ::testing::Test {
    libtest::TempDir dir;
    std::vector<float> delivered = Noise(24000, 1);
    std::string deliveredPath = dir.File("delivered.wav");
    MovesBuild moves;

    void SetUp() override { WriteMono(deliveredPath, delivered); }

    // The original delivery holds one clip of media at the usual place.
    void Deliver(const std::string& media) {
        // The clip lands at 3600 x 48,000 + 10,000 = 172,810,000 samples. This appends to the
        // delivery instead of replacing it, so a test that loops over cases has to put a fresh
        // build into moves before calling it again.
        moves.delivery.startSeconds = kDeliveredStartSec;
        moves.delivery.clips.push_back(ClipOn("FX", 0, kName, media, int64_t(kDeliveredStartSec * kRate) + kDeliveredStart,
                                              kDelOffset, kDelLength));
        moves.session.startSeconds = kReturnedStartSec;
    }
    // Returns the path so that the call can stand inside a ClipOn argument. Cases that reuse a
    // name within one test write to the same path again.
    std::string Write(const std::string& name, const std::vector<float>& samples, int rate = kRate) {
        const std::string path = dir.File(name);
        WriteMono(path, samples, rate);
        return path;
    }
    // The delivered region filtered and at half its level, as processing leaves it.
    std::vector<float> Processed(size_t count) const {
        // Count may reach at most 19,000, since the read starts at sample 5000 of 24,000.
        std::vector<float> out(count);
        // Each output mixes a sample with the one before it. The halved level alone would not
        // lower a correlation, but the filter does: for independent samples it comes to about 0.7
        // / sqrt(0.49 + 0.09) = 0.92, a clear match that is still not an exact one.
        for (size_t i = 0; i < count; ++i)
            out[i] = 0.5f * (0.7f * delivered[kDelOffset + i] + 0.3f * delivered[kDelOffset + i - 1]);
        return out;
    }
    // Only the region is turned round, so sample 0 of the result is delivered sample 12,999 and
    // its last is sample 5000.
    std::vector<float> Reversed() const {
        std::vector<float> out = Slice(delivered, kDelOffset, kDelLength);
        std::reverse(out.begin(), out.end());
        return out;
    }
};

struct PlacementCase {
    const char* what;
    // A function and not a finished clip, because several cases first have to write a file into
    // the fixture's folder. It runs once the build has been reset for its case.
    std::function<AafImportClip(DeliveredFixture&)> returned;
    int32_t kind;
    int64_t move;
    std::string note;
};

// The move is that of the delivered file's frame 0, not of the clip's start. With its head trimmed
// by 1000, the clip starts at 11,000 and plays from 6000, so frame 0 sits at 5000, just as it did
// with 10,000 and 5000, and the move is 0.
TEST_F(DeliveredFixture, EachWayOfReturningADeliveredClipGetsItsKindMoveAndNote) {
    // A correlation lies between -1 and 1, so the -2.00 in both places cannot be a measured score.
    // The clip of 1500 samples is too short to be scored in either direction.
    const std::string beyond =
        "processed beyond a waveform match (forward -2.00, reversed -2.00) - placed by its edges, exact unless its "
        "head was trimmed downstream";
    // Copies in new files start at 30,000 in their session and play from their frame 0, which
    // holds delivered sample 5000. The delivered clip started at 10,000, so each of them has moved
    // by 20,000.
    const std::vector<PlacementCase> cases = {
        {"head trimmed by 1000 samples, not moved",
         [](DeliveredFixture& f) { return ClipOn("FX", 0, kName, f.deliveredPath, kS + kDeliveredStart + 1000, kDelOffset + 1000, kDelLength - 1000); },
         PlacementExact, 0, ""},
        {"slid by one second",
         [](DeliveredFixture& f) { return ClipOn("FX", 0, kName, f.deliveredPath, kS + kDeliveredStart + kRate, kDelOffset, kDelLength); },
         PlacementExact, kRate, ""},
        {"consolidated into a new file",
         [](DeliveredFixture& f) {
             // The new file holds nothing but the region, so its offset of 0 has to be matched to
             // offset 5000 in the delivered file before the move can be told.
             return ClipOn("FX", 0, kName, f.Write("consolidated.wav", Slice(f.delivered, kDelOffset, kDelLength)), kS + 30000, 0, kDelLength);
         },
         PlacementExact, 30000 - kDeliveredStart, ""},
        {"filtered and at half level",
         [](DeliveredFixture& f) { return ClipOn("FX", 0, kName, f.Write("processed.wav", f.Processed(kDelLength)), kS + 30000, 0, kDelLength); },
         PlacementCorrelated, 30000 - kDeliveredStart, ""},
        {"reversed",
         [](DeliveredFixture& f) { return ClipOn("FX", 0, kName, f.Write("reversed.wav", f.Reversed()), kS + 30000, 0, kDelLength); },
         PlacementReversed, 30000 - kDeliveredStart, ""},
        {"without media of its own",
         [](DeliveredFixture&) { return ClipOn("FX", 0, kName, "", kS + 30000, kDelOffset, kDelLength); },
         PlacementExact, 30000 - kDeliveredStart, ""},
        {"processed and under 2048 samples",
         [](DeliveredFixture& f) { return ClipOn("FX", 0, kName, f.Write("short.wav", f.Processed(1500)), kS + 30000, 0, 1500); },
         PlacementFromEdges, 30000 - kDeliveredStart, beyond},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Placements, clips and warnings belong to the build, so without a fresh one the checks
        // for a case would also see those of the cases before it.
        moves = MovesBuild();
        Deliver(deliveredPath);
        const int32_t clip = moves.AddDelivered(c.returned(*this));
        moves.Measure();
        const ClipPlacement& p = moves.Placement(clip);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.moveSamples, c.move);
        EXPECT_EQ(p.note, c.note);
        EXPECT_EQ(p.rate, kRate);
        EXPECT_EQ(p.deliveredStart, kDeliveredStart);
        // A placement by edges compares only clip positions, so it may not claim sample accuracy
        // and names no delivered file that it was matched to.
        EXPECT_EQ(p.sampleAccurate, c.kind != PlacementFromEdges);
        EXPECT_EQ(p.deliveredPath, c.kind != PlacementFromEdges ? deliveredPath : "");
        // Exact matches carry a score of exactly 1, so it is compared without a tolerance. The
        // correlated score has a test of its own.
        if (c.kind == PlacementExact) { EXPECT_EQ(p.score, 1.0); }
        EXPECT_TRUE(moves.plan.warnings.empty());
    }
}

TEST_F(DeliveredFixture, ACorrelatedCopyScoresItsPearsonCorrelationAndMapsItsMedia) {
    Deliver(deliveredPath);
    const std::string path = Write("processed.wav", Processed(kDelLength));
    const int32_t clip = moves.AddDelivered(ClipOn("FX", 0, kName, path, kS + 30000, 0, kDelLength));
    moves.Measure();
    const ClipPlacement& p = moves.Placement(clip);
    ASSERT_EQ(p.kind, PlacementCorrelated);
    // The expected score is computed from both files as read back from disk, not from the vectors
    // in memory, so that any rounding in writing them affects both sides alike.
    EXPECT_NEAR(p.score, Pearson(ReadFirstChannel(path), ReadFirstChannel(deliveredPath), kDelOffset), 1e-3);
    // The bounds keep the case meaningful: above 0.9 the copy is clearly recognised, below 0.99 it
    // is clearly changed by the filter.
    EXPECT_GT(p.score, 0.9);
    EXPECT_LT(p.score, 0.99);
    // Frame 0 of the returned file matches frame 5000 of the delivered one, so the lag is the
    // delivered offset.
    EXPECT_EQ(p.lag, kDelOffset);
    // Where frame 0 of the returned file itself sits on the timeline, 480,000 + 30,000 = 510,000.
    // It includes the session start, and equals the clip's start because the clip plays from
    // offset 0.
    EXPECT_EQ(p.mediaOriginSamples, kS + 30000);
    EXPECT_EQ(p.regionEnd, kDelLength);
    EXPECT_EQ(p.deliveredOffset, kDelOffset);
}

// Both copies of the region match sample for sample, so the audio alone cannot decide between
// them. Choosing the later one would pair frame 6000 with frame 14,000 and report a move of -8000
// instead of 0.
TEST_F(DeliveredFixture, AFileHoldingTheRegionTwiceMatchesWhereTheClipWasExpected) {
    std::vector<float> looped = delivered;
    // The second copy starts at 13,000, right where the first ends, and runs to 21,000, so neither
    // overwrites the other.
    std::copy(delivered.begin() + kDelOffset, delivered.begin() + kDelOffset + kDelLength, looped.begin() + 13000);
    const std::string path = Write("looped.wav", looped);
    Deliver(path);
    // Trimmed at its head by 1000 samples, not moved; the region stands again 8000 samples later.
    const int32_t clip = moves.AddDelivered(ClipOn("FX", 0, kName, path, kS + kDeliveredStart + 1000, kDelOffset + 1000, 7000));
    moves.Measure();
    EXPECT_EQ(moves.Placement(clip).kind, PlacementExact);
    EXPECT_EQ(moves.Placement(clip).moveSamples, 0);
}

// All three pieces play the same audio, so only their places can tell them apart. Measured against
// the first delivered piece, the third would seem to have moved by 38,400 samples although it
// never moved.
TEST_F(DeliveredFixture, EachPieceOfABloomIsMeasuredAgainstThePieceDeliveredWhereItSits) {
    // Three pieces play the same region of one file, 19,200 samples apart; the
    // second comes back 480 samples later, the others where they were delivered.
    moves.delivery.startSeconds = kDeliveredStartSec;
    moves.session.startSeconds = kReturnedStartSec;
    // The second piece's 480 samples are 10 ms, far less than the spacing, so its nearest
    // delivered piece is still its own.
    const int64_t moved[] = {0, 480, 0};
    std::vector<int32_t> clips;
    for (int64_t piece = 0; piece < 3; ++piece) {
        const int64_t place = kDeliveredStart + 19200 * piece;
        moves.delivery.clips.push_back(ClipOn("FX", 0, kName, deliveredPath, int64_t(kDeliveredStartSec * kRate) + place,
                                              kDelOffset, kDelLength));
        clips.push_back(moves.AddDelivered(ClipOn("FX", 0, kName, deliveredPath, kS + place + moved[piece], kDelOffset,
                                                  kDelLength)));
    }
    moves.Measure();
    for (size_t piece = 0; piece < clips.size(); ++piece) {
        EXPECT_EQ(moves.Placement(clips[piece]).kind, PlacementExact) << piece;
        EXPECT_EQ(moves.Placement(clips[piece]).moveSamples, moved[piece]) << piece;
        // Numbers start at 1 and follow the order of the delivery, while the loop counts from 0.
        EXPECT_EQ(moves.Placement(clips[piece]).piece, int32_t(piece) + 1) << "numbered as delivered";
        EXPECT_EQ(moves.Placement(clips[piece]).piecesMovedSec, 0.0) << "the pieces moved together by nothing";
    }
}

TEST_F(DeliveredFixture, ABloomMovedByMoreThanHalfItsPieceSpacingMovesAsOne) {
    // Three pieces play the same region of one file, 19,200 samples apart, and
    // all come back 28,800 samples (one and a half spacings) later.
    moves.delivery.startSeconds = kDeliveredStartSec;
    moves.session.startSeconds = kReturnedStartSec;
    // Chosen so that pairing by nearness fails. The first piece returns at 38,800, which is 9600
    // from the delivered pieces at 29,200 and 48,400 but 28,800 from its own at 10,000. The common
    // move, 28,800 / 48,000 = 0.6 s, has to be found first.
    constexpr int64_t kMoved = 28800;
    std::vector<int32_t> clips;
    for (int64_t piece = 0; piece < 3; ++piece) {
        const int64_t place = kDeliveredStart + 19200 * piece;
        moves.delivery.clips.push_back(ClipOn("FX", 0, kName, deliveredPath, int64_t(kDeliveredStartSec * kRate) + place,
                                              kDelOffset, kDelLength));
        clips.push_back(
            moves.AddDelivered(ClipOn("FX", 0, kName, deliveredPath, kS + place + kMoved, kDelOffset, kDelLength)));
    }
    moves.Measure();
    for (size_t piece = 0; piece < clips.size(); ++piece) {
        EXPECT_EQ(moves.Placement(clips[piece]).kind, PlacementExact) << piece;
        EXPECT_EQ(moves.Placement(clips[piece]).moveSamples, kMoved) << piece;
        EXPECT_NEAR(moves.Placement(clips[piece]).piecesMovedSec, double(kMoved) / kRate, 1e-9) << piece;
    }
}

// Each candidate shift is judged by how many returned pieces it puts on delivered pieces with the
// same source offset. In the case across sessions, no shift puts 11.0 and 11.4 on the pieces at
// 1.0 and 1.4, but -0.4 s fits all four and wins.
TEST(CommonPiecesMove, TheMoveThatPutsTheMostPiecesOnDeliveredPiecesOfTheirPart) {
    const auto piece = [](double start, double offset) {
        AafImportClip c;
        // At 1000 units a second one unit is a millisecond, so the tenths used here are whole
        // numbers. Rounding matters, because a product such as 1.4 x 1000 may fall just short in
        // floating point and would be cut to the unit below.
        c.editRate = 1000.0;
        c.timelineStart = std::llround(start * 1000.0);
        c.sourceOffset = std::llround(offset * 1000.0);
        return c;
    };
    // The last piece plays from 0.5 s, another part of the source. A shift that only brings some
    // different part to its place gains nothing by it.
    const std::vector<AafImportClip> delivered = {piece(1.0, 0.0), piece(1.4, 0.0), piece(1.8, 0.0), piece(2.2, 0.5)};
    // These pointers borrow from the vector above, which must not grow or go away while they are
    // in use.
    std::vector<const AafImportClip*> was;
    for (const AafImportClip& c : delivered) was.push_back(&c);
    struct Case {
        const char* what;
        std::vector<AafImportClip> returned;
        // Seconds added to a returned time to express it in the delivered session. With -10, a
        // piece at 10.6 s stands at 0.6 s, which is 0.4 s before the delivered 1.0.
        double toDelivered;
        double move;
    };
    const Case cases[] = {
        {"unmoved", {piece(1.0, 0.0), piece(1.4, 0.0), piece(1.8, 0.0), piece(2.2, 0.5)}, 0.0, 0.0},
        {"one and a half spacings later", {piece(1.6, 0.0), piece(2.0, 0.0), piece(2.4, 0.0), piece(2.8, 0.5)}, 0.0, 0.6},
        {"a whole spacing earlier, across sessions", {piece(10.6, 0.0), piece(11.0, 0.0), piece(11.4, 0.0), piece(11.8, 0.5)},
         -10.0, -0.4},
        {"one piece moved on its own", {piece(1.0, 0.0), piece(1.65, 0.0), piece(1.8, 0.0), piece(2.2, 0.5)}, 0.0, 0.0},
        {"nothing lines up", {piece(5.0, 0.3)}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<const AafImportClip*> now;
        for (const AafImportClip& r : c.returned) now.push_back(&r);
        // A piece that moved alone is outvoted: three of the four still fit a shift of 0. A piece
        // whose offset of 0.3 s was never delivered fits nowhere, and the answer is again 0.
        EXPECT_NEAR(CommonPiecesMove(now, was, c.toDelivered), c.move, 1e-9) << c.what;
    }
    EXPECT_EQ(CommonPiecesMove({}, was, 0.0), 0.0);
    // Both pieces play the same part, 0.4 s apart, yet the result is 0. One piece cannot show a
    // shift that several share, so its move is left to its own measurement.
    EXPECT_EQ(CommonPiecesMove({&delivered[0]}, {&delivered[1]}, 0.0), 0.0) << "a layer of one piece";
}

// Trims compare which part of the file each clip plays. In the last case the return plays 6000 to
// 16,000 where 5000 to 13,000 was delivered, so 1000 is gone from the head and the tail is -3000,
// meaning longer.
TEST_F(DeliveredFixture, WhatAReturnedClipLeavesOutOfItsDeliveredClipIsItsTrims) {
    struct TrimCase {
        const char* what;
        int64_t start, offset, length;
        bool known;
        int64_t head, tail;
        // How much later in the file the clip now plays while its length stays the same. Starting
        // from 7000 instead of 5000 is a slip of 2000, and it puts frame 0 of the file 2000
        // samples earlier on the timeline.
        int64_t slip = 0;
        int64_t move = 0;  // of the delivered file's frame 0
    };
    const TrimCase cases[] = {
        {"as delivered", kS + kDeliveredStart, kDelOffset, kDelLength, true, 0, 0},
        {"moved", kS + kDeliveredStart + kRate, kDelOffset, kDelLength, true, 0, 0, 0, kRate},
        {"head trimmed", kS + kDeliveredStart + 1000, kDelOffset + 1000, kDelLength - 1000, true, 1000, 0},
        {"tail trimmed", kS + kDeliveredStart, kDelOffset, kDelLength - 2000, true, 0, 2000},
        {"tail lengthened into its handle", kS + kDeliveredStart, kDelOffset, kDelLength + 3000, true, 0, -3000},
        // Another part of the file at the same place and length: a slip, no trim.
        {"slipped into its file", kS + kDeliveredStart, kDelOffset + 2000, kDelLength, true, 0, 0, 2000, -2000},
        {"slipped back and moved", kS + kDeliveredStart + kRate, kDelOffset - 1500, kDelLength, true, 0, 0, -1500,
         kRate + 1500},
        {"trimmed at its head, lengthened more at its tail", kS + kDeliveredStart + 1000, kDelOffset + 1000,
         kDelLength + 2000, true, 1000, -3000},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.what);
        moves = MovesBuild();
        Deliver(deliveredPath);
        const int32_t clip = moves.AddDelivered(ClipOn("FX", 0, kName, deliveredPath, c.start, c.offset, c.length));
        moves.Measure();
        const ClipPlacement& p = moves.Placement(clip);
        EXPECT_EQ(p.kind, PlacementExact);
        EXPECT_EQ(p.trimKnown, c.known);
        EXPECT_EQ(p.headTrimSamples, c.head);
        EXPECT_EQ(p.tailTrimSamples, c.tail);
        EXPECT_EQ(p.slipSamples, c.slip);
        EXPECT_EQ(p.moveSamples, c.move);
    }
    // Reversed audio says nothing of its ends.
    moves = MovesBuild();
    Deliver(deliveredPath);
    const int32_t reversed = moves.AddDelivered(ClipOn("FX", 0, kName, Write("reversed.wav", Reversed()), kS + 30000, 0, kDelLength));
    moves.Measure();
    // The clip is still recognised, which shows that the unknown trims come from its direction and
    // not from a failed match.
    EXPECT_EQ(moves.Placement(reversed).kind, PlacementReversed);
    EXPECT_FALSE(moves.Placement(reversed).trimKnown);
}

// What the editor changed of a delivered clip's gain, fades and automation.
struct ChangeCase {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // one edits a copy of the delivered clip.
    void (*edit)(AafImportClip& returned);
    // The exact lines expected, in order; an empty list means that the edit must pass unremarked.
    std::vector<std::string> named;
};

// Differences are judged in seconds and decibels, not raw units. Halving the gain of 2.0 gives
// -6.0 dB, while a factor of 1.004 is about 0.03 dB and is passed over. A fade longer by 20
// samples differs by 0.42 ms and is passed over too, but an automation point 96 samples, or 2 ms,
// later is named.
TEST(ChangesAgainstDelivery, GainsFadesAndAutomationTheReturnChangedAreNamed) {
    AafImportClip delivered;
    delivered.editRate = 48000.0;
    delivered.sourceOffset = 4800;
    delivered.length = 48000;
    delivered.gain = 2.0;  // raised on delivery so its file stays below full scale
    delivered.fadeIn = 480;
    // Point positions count from the clip's start in units of its edit rate, so the second one
    // lies 0.5 s into the clip.
    delivered.gainPoints = {{0.0, 1.0}, {24000.0, 0.5}};
    const ChangeCase cases[] = {
        {"as delivered", [](AafImportClip&) {}, {}},
        {"the same at another rate, trimmed at its head",
         [](AafImportClip& c) {
             c.editRate = 24000.0;  // the same file positions counted at half the rate
             // 2400 is the delivered offset of 4800 at the new rate, and the 1200 more are the 50
             // ms trimmed off the head.
             c.sourceOffset = 2400 + 1200;
             c.length = 24000 - 1200;
             c.fadeIn = 240;
             // Trimming the head moves the clip's start but not the points in the file, so each
             // offset drops by 1200 and the first turns negative. Compared by file position, they
             // are the same points as delivered.
             c.gainPoints = {{-1200.0, 1.0}, {12000.0 - 1200.0, 0.5}};
         },
         {}},
        {"a clip gain of -6 dB", [](AafImportClip& c) { c.gain = 1.0; }, {"gain -6.0 dB in the return"}},
        {"a hair of gain", [](AafImportClip& c) { c.gain = 2.0 * 1.004; }, {}},
        {"silenced", [](AafImportClip& c) { c.gain = 0.0; }, {"silenced in the return"}},
        {"a longer fade-in and a fade-out",
         [](AafImportClip& c) {
             c.fadeIn = 9600;
             c.fadeOut = 4800;
         },
         {"fade-in 0.200 s in the return (0.010 s delivered)", "fade-out 0.100 s in the return (none delivered)"}},
        {"no fade-in", [](AafImportClip& c) { c.fadeIn = 0; }, {"no fade-in in the return (0.010 s delivered)"}},
        {"a fade within half a millisecond", [](AafImportClip& c) { c.fadeIn = 480 + 20; }, {}},
        {"a point moved", [](AafImportClip& c) { c.gainPoints[1].offset += 96.0; }, {"level automation in the return"}},
        {"a point lowered", [](AafImportClip& c) { c.gainPoints[1].gain = 0.45; }, {"level automation in the return"}},
        {"a point added", [](AafImportClip& c) { c.gainPoints.push_back({40000.0, 1.0}); },
         {"level automation in the return"}},
        {"no automation", [](AafImportClip& c) { c.gainPoints.clear(); }, {"no level automation in the return"}},
    };
    for (const ChangeCase& c : cases) {
        // A fresh copy for each case, so that no edit carries over into the next.
        AafImportClip returned = delivered;
        c.edit(returned);
        EXPECT_EQ(ChangesAgainstDelivery(returned, delivered), c.named) << c.what;
    }
}

// The sought audio starts 22,000 samples past the clip's end at 13,000, about 0.46 s and well
// within the reach of the search.
TEST_F(DeliveredFixture, ProcessedAudioIsSoughtUpToTenSecondsBeyondItsDeliveredClip) {
    // The returned copy holds delivered audio from 35,000 samples on, 22,000 past the clip's end.
    const std::vector<float> longer = Noise(48000, 17);
    Deliver(Write("longer.wav", longer));
    std::vector<float> processed(kDelLength);
    // The same filter and level as in Processed, taken from the longer file, so the match is a
    // correlated one and cannot be found as exact.
    for (size_t i = 0; i < processed.size(); ++i) processed[i] = 0.5f * (0.7f * longer[35000 + i] + 0.3f * longer[34999 + i]);
    const int32_t clip = moves.AddDelivered(ClipOn("FX", 0, kName, Write("slipped.wav", processed), kS + 30000, 0, kDelLength));
    moves.Measure();
    EXPECT_EQ(moves.Placement(clip).kind, PlacementCorrelated);
    EXPECT_EQ(moves.Placement(clip).lag, 35000);
    // Frame 0 of the file now sits at 30,000 - 35,000 = -5000 and was delivered at 10,000 - 5000 =
    // 5000, so the move is -10,000 even though the clip itself starts later.
    EXPECT_EQ(moves.Placement(clip).moveSamples, 30000 - 35000 - (kDeliveredStart - kDelOffset));
}

TEST_F(DeliveredFixture, AnExactMatchRecordsWhereTheDeliveredFileNowStarts) {
    Deliver(deliveredPath);
    const std::string path = Write("consolidated.wav", Slice(delivered, kDelOffset, kDelLength));
    const int32_t clip = moves.AddDelivered(ClipOn("FX", 0, kName, path, kS + 30000, 0, kDelLength));
    moves.Measure();
    // An absolute position that includes the session start: 480,000 + 30,000 - 5000 = 505,000.
    EXPECT_EQ(moves.Placement(clip).originSamples, kS + 30000 - kDelOffset);
}

// The stages are called one at a time so that the state between them can be checked. A move of 0
// after the first stage means not yet measured, because a fade attached later widens the region
// the clip plays backwards and so changes the result.
TEST_F(DeliveredFixture, AReversedClipGetsItsMoveOnlyOnceItsHostPiecesAreAttached) {
    Deliver(deliveredPath);
    const int32_t clip =
        moves.AddDelivered(ClipOn("FX", 0, kName, Write("reversed.wav", Reversed()), kS + 30000, 0, kDelLength));
    // The host's fade-in before it plays on backwards through the delivered file.
    std::vector<float> fade(2000);
    // Runs backwards from delivered sample 14,999 to 13,000, just where the reversed clip carries
    // on with 12,999. The level rises from 0.2 towards 1 and never starts from silence.
    for (size_t i = 0; i < fade.size(); ++i) fade[i] = delivered[14999 - i] * (0.2f + 0.8f * float(i) / 2000.0f);
    const int32_t piece = moves.Add(ClipOn("FX", 0, "Fade 1", Write("fade.wav", fade), kS + 28000, 0, 2000));
    moves.Classify();
    MeasureDeliveredClipMoves(moves.build, moves.plan);
    EXPECT_EQ(moves.Placement(clip).kind, PlacementReversed);
    EXPECT_EQ(moves.Placement(clip).moveSamples, 0);
    AttachHostPieces(moves.build, moves.plan);
    // Stops the test if the fade is not attached, since the move expected below depends on it.
    ASSERT_EQ(moves.build.attached[clip], std::vector<int32_t>{piece});
    MeasureReversedAndEdgeMoves(moves.build, moves.plan);
    // The region it plays backwards, widened over the fade, begins 2000 samples earlier.
    EXPECT_EQ(moves.Placement(clip).moveSamples, 30000 - kDeliveredStart - 2000);
    EXPECT_EQ(moves.plan.hostPiecesAttached, 1);
    // A piece attached to a clip is marked as used up, so it does not count as a clip in its own
    // right.
    EXPECT_TRUE(moves.build.consumed[size_t(piece)]);
}

// Sample 7999 of a copy is its last and matches delivered sample 12,999. The fade goes on from
// 13,000, which the copy does not hold, so it can only be recognised by carrying the copy's
// position over to the delivered file.
TEST_F(DeliveredFixture, AFadeRenderedFromTheHandlesOfALocatedCopyAttachesThroughTheDeliveredFile) {
    // The copies hold only the delivered region; the host's fade-out plays on past it.
    const std::vector<std::pair<const char*, std::vector<float>>> copies = {
        {"consolidated.wav", Slice(delivered, kDelOffset, kDelLength)}, {"processed.wav", Processed(kDelLength)}};
    std::vector<float> fade(2000);
    for (size_t i = 0; i < fade.size(); ++i) fade[i] = delivered[kDelOffset + kDelLength + i] * (1.0f - float(i) / 2000.0f);
    for (const auto& [name, samples] : copies) {
        SCOPED_TRACE(name);
        moves = MovesBuild();
        Deliver(deliveredPath);
        const int32_t clip = moves.AddDelivered(ClipOn("FX", 0, kName, Write(name, samples), kS + 30000, 0, kDelLength));
        const int32_t piece = moves.Add(ClipOn("FX", 0, "Fade", Write("fade.wav", fade), kS + 30000 + kDelLength, 0, 2000));
        moves.Measure();
        // Either kind of waveform match will do, as the consolidated copy is exact and the
        // processed one correlated. A placement by edges would give no position in the delivered
        // file to follow.
        EXPECT_NE(moves.Placement(clip).kind, PlacementFromEdges);
        EXPECT_EQ(moves.build.attached[clip], std::vector<int32_t>{piece});
        EXPECT_EQ(moves.plan.hostPiecesAttached, 1);
    }
}

TEST_F(DeliveredFixture, AClipWithoutMediaIsComparedWithTheDeliveredFileAndSaysSoUnlessItMatchesExactly) {
    // Too quiet for an exact anchor: no 64 samples span more than 262,144.
    const std::string quiet = Write("quiet.wav", Noise(24000, 7, 400.0f / 8388608.0f));
    Deliver(quiet);
    // The clip has no file, but its offset of 5000 still says which part of the delivered file it
    // plays.
    const int32_t clip = moves.AddDelivered(ClipOn("FX", 0, kName, "", kS + 30000, kDelOffset, kDelLength));
    moves.Measure();
    const ClipPlacement& p = moves.Placement(clip);
    EXPECT_EQ(p.kind, PlacementCorrelated);
    // The trailing space is part of the expected note, as the comparison is exact.
    EXPECT_EQ(p.note, "(linked to the delivered file) ");
    EXPECT_NEAR(p.score, 1.0, 1e-3);
    EXPECT_EQ(p.moveSamples, 30000 - kDeliveredStart);
    EXPECT_EQ(p.deliveredPath, quiet);
}

TEST_F(DeliveredFixture, DifferentSampleRatesArePlacedByTheirEdges) {
    // Noise from another seed at twice the rate, so the audio would not match either. The note has
    // to name the rates, which shows that they are compared before any waveform is.
    Deliver(Write("delivered96.wav", Noise(48000, 3), 2 * kRate));
    const std::string path = Write("returned48.wav", Slice(delivered, kDelOffset, kDelLength));
    const int32_t clip = moves.AddDelivered(ClipOn("FX", 0, kName, path, kS + 30000, 0, kDelLength));
    moves.Measure();
    const ClipPlacement& p = moves.Placement(clip);
    EXPECT_EQ(p.kind, PlacementFromEdges);
    EXPECT_EQ(p.note, "the sample rates differ");
    EXPECT_EQ(p.rate, kRate);
    // With no waveform to go by, the move is the difference between the clip starts, each taken
    // within its own session: 30,000 - 10,000.
    EXPECT_EQ(p.moveSamples, 30000 - kDeliveredStart);
}

TEST_F(DeliveredFixture, AClipWhoseSpeedChangedIsPlacedByItsEdgesAndSaysWhy) {
    Deliver(deliveredPath);
    AafImportClip returned = ClipOn("FX", 0, kName, deliveredPath, kS + 30000, kDelOffset, kDelLength);
    // Everything else about the clip, its file included, is as delivered, so this flag alone rules
    // out the waveform match.
    returned.speedChanged = true;
    const int32_t clip = moves.AddDelivered(returned);
    moves.Measure();
    const ClipPlacement& p = moves.Placement(clip);
    EXPECT_EQ(p.kind, PlacementFromEdges) << "its audio would match exactly, were its speed not changed";
    EXPECT_EQ(p.note, "its speed was changed downstream, so it cannot be measured");
    EXPECT_EQ(p.moveSamples, 30000 - kDeliveredStart);
}

TEST_F(DeliveredFixture, MissingAudioOnEitherSideIsNoted) {
    // Names a file that is never written, while the fixture's own delivered file still exists and
    // serves as the first clip's media.
    Deliver(dir.File("gone.wav"));
    const int32_t withMedia = moves.AddDelivered(ClipOn("FX", 0, kName, deliveredPath, kS + 30000, kDelOffset, kDelLength));
    // Shares its name with the first clip, so both belong to the same delivered clip, but with no
    // media of its own and the delivered file gone there is nothing to compare. It still gets its
    // move from its start.
    const int32_t without = moves.AddDelivered(ClipOn("FX 2", 1, kName, "", kS + 40000, kDelOffset, kDelLength));
    moves.Measure();
    EXPECT_EQ(moves.Placement(withMedia).note, "the delivered file is gone");
    EXPECT_EQ(moves.Placement(without).note, "no audio for it");
    EXPECT_EQ(moves.Placement(withMedia).moveSamples, 30000 - kDeliveredStart);
    EXPECT_EQ(moves.Placement(without).moveSamples, 40000 - kDeliveredStart);
}

// One returned clip that the delivery does not hold, with the layers of its print and what must
// come of it. The move is counted from the start read out of the name or the layers.
struct EdgeCase {
    const char* name;
    std::vector<ResultBlock> layers;
    int64_t start;  // relative to the returned session
    int64_t move;
    std::vector<std::string> warnings;
};

// A name with -t carries the start in milliseconds: 12,345 ms x 48 = 592,560 samples. Otherwise
// the earliest layer whose stem stands in the name gives it, such as 2.25 s = 108,000 samples.
// Where neither works, the move is 0 and one warning says so.
TEST_F(DeliveredFixture, AClipMissingFromTheDeliveryTakesItsStartFromItsNameOrItsLayers) {
    using reconformfixture::LayerAt;
    ResultBlock named = LayerAt(0, "/library/DoorSlam.wav", 2.0f);
    // A layer starts at its time plus this offset, so here at 2.25 s.
    named.deconOffset = 0.25f;
    ResultBlock early = LayerAt(0, "/library/DoorSlam.wav", 0.5f);
    early.deconOffset = 0.25f;  // 36,000 samples
    const std::vector<EdgeCase> cases = {
        {"Door-t0012345.wav", {}, 592560 + kRate, kRate, {}},
        {"Door-t000500.wav", {}, 24000 + 960, 960, {}},
        {"Reel_DoorSlam ~QXAB12CD34.wav", {LayerAt(0, "/library/Other.wav", 0.5f), named}, 108000 + 4800, 4800, {}},
        {"Take_DoorSlam +1~QXAB12CD34.wav", {early}, 36000 + 4800, 4800, {}},
        {"Reel_Door ~QXAB12CD34.wav", {named}, 30000, 0,
         {"where \"Reel_Door ~QXAB12CD34\" started cannot be read - its events stay where the print had them"}},
        {kName, {}, 30000, 0, {"where \"Door~QXAB12CD34\" started cannot be read - its events stay where the print had them"}},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        moves = MovesBuild();
        // Only the returned session is set up. The delivery stays empty, which is what makes the
        // clip missing from it.
        moves.session.startSeconds = kReturnedStartSec;
        const int32_t clip = moves.AddDelivered(ClipOn("FX", 0, c.name, "", kS + c.start, 0, 4000), DeliveredPrint(c.layers));
        moves.Measure();
        EXPECT_EQ(moves.Placement(clip).kind, PlacementFromEdges);
        EXPECT_EQ(moves.Placement(clip).note, "its delivered clip is not in the original delivery");
        EXPECT_EQ(moves.Placement(clip).moveSamples, c.move);
        EXPECT_EQ(moves.plan.warnings, c.warnings);
    }
}

// A stem counts only with an underscore before it and a space after it: DoorSlam~ and ReelGlass
// both fail. If the name carries two stems, the earlier layer wins, here Glass at 1.0 s over
// DoorSlam at 2.25 s.
TEST(EarliestLayerStartForName, TheEarliestLayerWhoseStemTheNameCarries) {
    using reconformfixture::LayerAt;
    ResultBlock slam = LayerAt(0, "/library/DoorSlam.wav", 2.0f);
    slam.deconOffset = 0.25f;
    // The stem has to come out as Glass despite the backslashes and the stream name after the
    // extension. If it did not, the later Glass layer would answer with 4.0 instead of 1.0.
    ResultBlock streamed = LayerAt(1, "C:\\library\\Glass.wav:Zone.Identifier", 1.0f);
    ResultBlock later = LayerAt(2, "/other/Glass.aif", 4.0f);
    ClipProvenance p;
    p.layers = {slam, streamed, later};
    EXPECT_DOUBLE_EQ(EarliestLayerStartForName(p, "Reel_DoorSlam ~QXAB12CD34"), 2.25);
    EXPECT_DOUBLE_EQ(EarliestLayerStartForName(p, "Reel_Glass +2-t0001000"), 1.0);
    EXPECT_DOUBLE_EQ(EarliestLayerStartForName(p, "Reel_Glass ~QX_DoorSlam +"), 1.0);
    EXPECT_EQ(EarliestLayerStartForName(p, "Reel_DoorSlam~QXAB12CD34"), -1.0);
    EXPECT_EQ(EarliestLayerStartForName(p, "ReelGlass ~QXAB12CD34"), -1.0);
    // With no layers at all the answer is the same -1 as for a name that fits none of them.
    EXPECT_EQ(EarliestLayerStartForName(ClipProvenance(), "Reel_DoorSlam ~QXAB12CD34"), -1.0);
}

// Each mix is tried in more than one order because comparisons with NaN are false: a NaN taken as
// the first minimum would never be replaced. A start of -0.004 s is a real result, so a negative
// value alone does not mean that nothing was found.
TEST(EarliestLayerStartForName, TheTrulyEarliestWhateverTheLayerOrderAndPastUnreadableTimes) {
    using reconformfixture::LayerAt;
    ResultBlock early = LayerAt(0, "/library/DoorSlam.wav", 0.0f);
    early.deconOffset = -0.004f;  // before zero once the offset is added
    ResultBlock later = LayerAt(1, "/library/DoorSlam.wav", 2.25f);
    ResultBlock unreadable = LayerAt(2, "/library/DoorSlam.wav", std::nanf(""));
    ResultBlock endless = LayerAt(3, "/library/DoorSlam.wav", 1.0f);
    // The time itself is finite, but the sum is infinite, so this layer has to be passed over as
    // well. Left with only this one and the NaN, the answer is -1.
    endless.deconOffset = std::numeric_limits<float>::infinity();
    const std::string cut = "Reel_DoorSlam ~QXAB12CD34";
    // The layer holds a float, and -0.004f widened to double differs from the double -0.004 by
    // more than the comparison allows.
    const double earliest = double(-0.004f);
    const std::vector<std::pair<std::vector<ResultBlock>, double>> cases = {
        {{early, later}, earliest},   {{later, early}, earliest},   {{unreadable, later}, 2.25},
        {{later, unreadable}, 2.25},  {{endless, unreadable}, -1.0}, {{unreadable, early, endless, later}, earliest},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ClipProvenance p;
        p.layers = cases[i].first;
        EXPECT_DOUBLE_EQ(EarliestLayerStartForName(p, cut), cases[i].second);
    }
}

// Positions the import saturated: clips at the ends of the timeline keep
// moves on their own side of it, and pieces beside them measure and report
// finite figures.
struct SaturatedCase {
    const char* what;
    int64_t start;
    bool consolidated;  // else no media and a start from its name
    // The start cases are not mirror images of the end cases: the exact move at the very start
    // does not have the session start taken off, while the one at the very end does.
    int64_t move;
};

TEST_F(DeliveredFixture, ClipsAtSaturatedPositionsGetMovesWithinThePositionLimit) {
    // The extremes of the type, where any plain addition or subtraction in the wrong direction
    // would overflow, which is undefined for signed integers.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kNameStart = 24000;  // "-t000500": half a second
    const std::vector<SaturatedCase> cases = {
        {"by its edges, at the very start", kMin, false, -kPositionLimit - kS - kNameStart},
        {"by its edges, at the very end", kMax, false, kPositionLimit - kS - kNameStart},
        {"exactly, at the very start", kMin, true, -kPositionLimit - kDeliveredStart},
        {"exactly, at the very end", kMax, true, kPositionLimit - kS - kDeliveredStart},
    };
    for (const SaturatedCase& c : cases) {
        SCOPED_TRACE(c.what);
        moves = MovesBuild();
        Deliver(deliveredPath);
        const std::string media = c.consolidated ? Write("consolidated.wav", Slice(delivered, kDelOffset, kDelLength)) : "";
        const int32_t clip =
            moves.AddDelivered(ClipOn("FX", 0, c.consolidated ? kName : "Door-t000500.wav", media, c.start, 0, kDelLength));
        // A fade and a clip of another host after it, abutting as far as the saturated sum says.
        const int64_t end = AddSaturating(c.start, kDelLength);
        const std::vector<float> other = Noise(4000, 5);
        moves.Add(ClipOn("FX", 0, "Fade 1", Write("fade.wav", Slice(other, 0, 2000)), end, 0, 2000));
        // Plays on from sample 2000 of the noise whose first 2000 samples make up the fade, so the
        // fade belongs to this clip and not to the one under test.
        const int32_t host = moves.Add(ClipOn("FX", 0, "Door", Write("door.wav", other), AddSaturating(end, 2000), 2000, 2000));
        moves.Measure();
        const ClipPlacement& p = moves.Placement(clip);
        EXPECT_EQ(p.kind, c.consolidated ? PlacementExact : PlacementFromEdges);
        EXPECT_EQ(p.moveSamples, c.move);
        // The head is held to the position limit on the clip's own side of the timeline, never
        // wrapping round to the other.
        EXPECT_EQ(ExtendedClipHead(moves.build, clip, kRate), c.start < 0 ? -kPositionLimit : kPositionLimit);
        for (const std::string& line : moves.plan.clipReport) EXPECT_EQ(line.find("nan"), std::string::npos) << line;
        for (const auto& [lead, m] : moves.build.pieceMeasures) {
            // Measures are kept under the clip that the pieces belong to, so the saturated clip
            // beside them must not appear as a key.
            EXPECT_EQ(lead, host);
            EXPECT_TRUE(std::isfinite(m.startSec) && std::isfinite(m.sourceOffsetSec) && std::isfinite(m.lengthSec));
        }
    }
}

TEST_F(DeliveredFixture, AReversedClipAtTheEndOfTheTimelineMovesForward) {
    Deliver(deliveredPath);
    const int32_t clip = moves.AddDelivered(
        ClipOn("FX", 0, kName, Write("reversed.wav", Reversed()), std::numeric_limits<int64_t>::max(), 0, kDelLength));
    moves.Measure();
    const ClipPlacement& p = moves.Placement(clip);
    EXPECT_EQ(p.kind, PlacementReversed);
    // A range and not an exact figure. Taking off the session start and the delivered start costs
    // about 490,000 samples, well inside the 960,000 allowed, while a sum that wrapped round would
    // turn negative and fail.
    EXPECT_GT(p.moveSamples, kPositionLimit - 2 * kS);
    EXPECT_LE(p.moveSamples, kPositionLimit);
}

}  // namespace deliveredmovestest
