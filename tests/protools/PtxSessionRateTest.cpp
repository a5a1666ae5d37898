// The session's sample rate with its rescaled sample counts, and the start
// record with the drop-frame separators of the display's timecode texts.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "protools/PtxSessionRate.h"
#include "tests/protools/PtxFileSessions.h"

namespace {

using PtxTest::BuildBlock;
using PtxTest::BuildSession;

void PutDataU32(std::vector<uint8_t>& data, size_t at, uint32_t v) { Ptx::PutU32(data, at, v); }
// The value goes in low byte first, and the vector is not grown, so the caller's data must already
// hold eight bytes from the given place.
void PutDataU64(std::vector<uint8_t>& data, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) data[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The base session's description at a rate, its view counts and the rates of
// its rate-dependent records (the data of a block is its body).
struct RateShape {
    // Written as four bytes at body 2 of the rate record.
    uint32_t rate = 44100;
    // The first two counts go to body 1 and 10 of the block tagged view1, the late one to body 12
    // of view2. At 44100 they are ten seconds, a single sample to show rounding, and one minute.
    uint64_t first = 441000, second = 1, late = 44100 * 60ULL;
    // One rate-dependent record is built for each entry. SetSampleRate refuses a session in which
    // none of them equals the session's rate exactly, so a test that sets another rate must set
    // this list too.
    std::vector<double> dependent{44100.0};
};

// The rate is stored as the bit pattern of a double at body 85 to 92, inside a zeroed body of 97
// bytes. The tests find it again at block offset + 94, because nine bytes of the block stand
// before its body.
BuildBlock RateDependentBlock(double rate) {
    BuildBlock b{Ptx::kRateDependentType, "", std::vector<uint8_t>(97, 0), {}, {}};
    PutDataU64(b.data, 85, std::bit_cast<uint64_t>(rate));
    return b;
}

// Starts from the donor session and overwrites the rate and the three counts in place, so all
// other blocks stay as the donor has them. The result is only consistent if the shape's rate,
// counts and dependent rates belong together, which the tests break on purpose.
BuildSession RateSpec(const RateShape& shape) {
    BuildSession spec = PtxBuild::SessionDonorSpec();
    PutDataU32(PtxTest::SpecBlock(spec.blocks, "rate")->data, 2, shape.rate);
    PutDataU64(PtxTest::SpecBlock(spec.blocks, "view1")->data, 1, shape.first);
    PutDataU64(PtxTest::SpecBlock(spec.blocks, "view1")->data, 10, shape.second);
    PutDataU64(PtxTest::SpecBlock(spec.blocks, "view2")->data, 12, shape.late);
    // The donor's own record must go first, or its rate would be counted beside those of the
    // shape.
    PtxTest::DropSpecBlock(spec, "rateDependent");
    // Nested in a block of its own, as the rate-dependent records sit anywhere.
    BuildBlock holder{0x3000, "", {0, 0}, {}, {}};
    for (double r : shape.dependent) holder.children.push_back(RateDependentBlock(r));
    spec.blocks.insert(spec.blocks.begin() + 2, holder);
    return spec;
}

uint64_t U64At(const Ptx::File& f, size_t at) {
    uint64_t v = 0;
    // The byte is widened before the shift, since a shift of 32 or more on a plain int would be
    // undefined.
    for (int i = 0; i < 8; ++i) v |= uint64_t(f.image[at + i]) << (8 * i);
    return v;
}

// Walks nested blocks as well as top ones, which is needed because RateSpec puts the records
// inside a holder. The rates come out in the order of the walk, so a test can compare the whole
// list.
std::vector<double> DependentRates(const Ptx::File& f) {
    std::vector<double> out;
    Ptx::VisitBlocks(f.blocks, [&](const Ptx::Block& b, int) {
        if (b.contentType == Ptx::kRateDependentType) out.push_back(std::bit_cast<double>(U64At(f, b.offset + 94)));
    });
    return out;
}

TEST(PtxSessionRateTest, OnlyTheFourProToolsRatesAreSessionRates) {
    for (int rate : {44100, 48000, 96000, 192000}) EXPECT_TRUE(Ptx::IsPtxSampleRate(rate)) << rate;
    for (int rate : {0, -48000, 22050, 32000, 88200, 176400, 384000}) EXPECT_FALSE(Ptx::IsPtxSampleRate(rate)) << rate;
    EXPECT_EQ(Ptx::SessionSampleRate(PtxTest::ShippedDonor(Ptx::kDonorSession)), 48000u);
    BuildSession none = PtxBuild::SessionDonorSpec();
    PtxTest::DropSpecBlock(none, "rate");
    // A session without a rate record reads as rate 0, which is not a session rate, so callers can
    // tell it apart.
    EXPECT_EQ(Ptx::SessionSampleRate(PtxTest::SessionOfSpec(none)), 0u);
}

TEST(PtxSessionRateTest, TheSessionsOwnRateChangesNothingAndReportsNothing) {
    Ptx::File f = PtxTest::ShippedDonor(Ptx::kDonorSession);
    const std::vector<uint8_t> before = f.image;
    std::string report;
    // The donor is already at 48000, so the call succeeds but writes no byte and leaves the report
    // empty.
    ASSERT_TRUE(Ptx::SetSampleRate(f, 48000, &report)) << f.error;
    EXPECT_EQ(f.image, before);
    EXPECT_EQ(report, "");
}

TEST(PtxSessionRateTest, ANewRateRescalesTheViewCountsAndExactRateCopies) {
    RateShape shape;
    // The second value is half a hertz off: it must survive the change, while the first, an exact
    // match, lets the session be accepted.
    shape.dependent = {44100.0, 44100.5};
    BuildSession spec = RateSpec(shape);
    // Another record of the same length with the rate at the same place.
    BuildBlock decoy = RateDependentBlock(44100.0);
    // The decoy has the same bytes as a real record and differs only in its type, so it shows that
    // records are picked by type and not by what stands at the place of the rate.
    decoy.contentType = 0x2029;
    spec.blocks.push_back(decoy);
    Ptx::File f = PtxTest::SessionOfSpec(spec);
    std::string report;
    ASSERT_TRUE(Ptx::SetSampleRate(f, 48000, &report)) << f.error;
    EXPECT_EQ(report, "sample rate 44100 -> 48000");
    EXPECT_EQ(Ptx::SessionSampleRate(f), 48000u);
    const Ptx::Block* view = PtxTest::TopBlocksOfType(f, Ptx::kViewRecordType).at(0);
    // 441000 * 48000 / 44100 is exactly 480000, so no rounding enters here.
    EXPECT_EQ(U64At(f, view->offset + 10), 480000u);
    EXPECT_EQ(U64At(f, view->offset + 19), 1u) << "(48000 + 22050) / 44100 is 1";
    EXPECT_EQ(U64At(f, PtxTest::TopBlocksOfType(f, Ptx::kViewRecordLateType).at(0)->offset + 21), 48000 * 60u);
    EXPECT_EQ(DependentRates(f), (std::vector<double>{48000.0, 44100.5})) << "only an exact copy is the rate";
    EXPECT_EQ(std::bit_cast<double>(U64At(f, PtxTest::TopBlocksOfType(f, 0x2029).at(0)->offset + 94)), 44100.0);
    PtxTest::ExpectSessionWhole(f);
}

TEST(PtxSessionRateTest, CountsRoundHalfUpAndStopBelowTwoToTheForty) {
    struct Case {
        uint32_t from, to;
        uint64_t count, want;
    };
    // The new count is (count * to + from / 2) / from. For 80 that is (3528000 + 24000) / 48000 =
    // 74, an exact half (73.5) rounded up; 79 gives 72.58 and so 73; 3 gives 1.5 and so 2. The
    // last case is the largest count accepted, and its result lies above 2^40, so the limit holds
    // for the count read and not for the one written.
    for (const Case& c : {Case{48000, 44100, 80, 74}, Case{48000, 44100, 79, 73}, Case{96000, 48000, 3, 2},
                          Case{44100, 192000, (1ULL << 40) - 1, 4786989399837ULL}}) {
        RateShape shape;
        shape.rate = c.from;
        shape.first = c.count;
        // The dependent record has to follow the starting rate, or the session would be refused
        // before a count is rescaled.
        shape.dependent = {double(c.from)};
        Ptx::File f = PtxTest::SessionOfSpec(RateSpec(shape));
        ASSERT_TRUE(Ptx::SetSampleRate(f, c.to, nullptr)) << f.error;
        EXPECT_EQ(U64At(f, PtxTest::TopBlocksOfType(f, Ptx::kViewRecordType).at(0)->offset + 10), c.want) << c.count;
    }
}

TEST(PtxSessionRateTest, RefusalsLeaveTheSessionAsItWas) {
    struct Case {
        const char* what;
        std::function<void(BuildSession&)> change;
        uint32_t rate;
        const char* error;
    };
    // The table keeps bare pointers into this string, so it must outlive the cases.
    const std::string records = "the session's rate records are not as expected";
    // Each case spoils one thing in a session that would otherwise be accepted. The short records
    // are cut one byte before the end of a count: view1 needs 18 bytes for the count at body 10,
    // and view2 needs 20 for the one at body 12.
    const Case cases[] = {
        {"22050", [](BuildSession&) {}, 22050, "sample rate not supported"},
        {"a count of 2^40", [](BuildSession& s) { PutDataU64(PtxTest::SpecBlock(s.blocks, "view1")->data, 10, 1ULL << 40); },
         44100, "view record not as expected"},
        {"a late count of 2^40",
         [](BuildSession& s) { PutDataU64(PtxTest::SpecBlock(s.blocks, "view2")->data, 12, 1ULL << 40); }, 44100,
         "view record not as expected"},
        {"a short view record", [](BuildSession& s) { PtxTest::SpecBlock(s.blocks, "view1")->data.resize(17); }, 44100,
         "view record not as expected"},
        {"a short late view record", [](BuildSession& s) { PtxTest::SpecBlock(s.blocks, "view2")->data.resize(19); },
         44100, "view record not as expected"},
        {"no rate record", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "rate"); }, 44100,
         "the session's sample rate is not as expected"},
        {"a rate of 22050", [](BuildSession& s) { PutDataU32(PtxTest::SpecBlock(s.blocks, "rate")->data, 2, 22050); },
         44100, "the session's sample rate is not as expected"},
        {"two rate records",
         [](BuildSession& s) { PtxTest::RepeatSpecBlock(s, "rate"); },
         44100, records.c_str()},
        {"one view record", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "view2"); }, 44100, records.c_str()},
        {"three view records",
         [](BuildSession& s) { PtxTest::RepeatSpecBlock(s, "view2"); },
         44100, records.c_str()},
        {"only 44100.5", [](BuildSession& s) {
             // Replaces the whole session by one at 44100, so that 48000 is a real change and the
             // lack of an exact rate copy is what gets it refused.
             s = RateSpec(RateShape{44100, 441000, 1, 44100 * 60ULL, {44100.5}});
         }, 48000, records.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildSession spec = RateSpec(RateShape{48000, 480000, 1, 48000 * 60ULL, {48000.0}});
        c.change(spec);
        Ptx::File f = PtxTest::SessionOfSpec(spec);
        const std::vector<uint8_t> before = f.image;
        // A preset text shows that a refusal does not even clear the caller's report.
        std::string report = "untouched";
        EXPECT_FALSE(Ptx::SetSampleRate(f, c.rate, &report));
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(f.image, before);
        EXPECT_EQ(report, "untouched");
    }
}

// The start record's body offsets.
uint32_t StartU32(const Ptx::File& f, uint32_t k) {
    // The body holds the rate code at 0, 21, 40 and 48 and the start frame at 9 and 44. Two texts
    // of 11 have their lengths at 25 and 52 and their characters from 29 and 56, which puts the
    // frames separators at 37 and 64. A session without a top-level start record makes at(0)
    // throw.
    return Ptx::ReadU32(f.image, Ptx::BodyAt(*PtxTest::TopBlocksOfType(f, Ptx::kSessionStartType).at(0), k));
}
char StartByte(const Ptx::File& f, uint32_t k) {
    return static_cast<char>(f.image[Ptx::BodyAt(*PtxTest::TopBlocksOfType(f, Ptx::kSessionStartType).at(0), k)]);
}

// The frames separators of every timecode text of a block, in order.
std::string Separators(const Ptx::File& f, uint16_t type, uint32_t length) {
    // Each block of the type ends its part with a bar, even when it has no text, so ";:|" reads as
    // one block with two texts.
    std::string out;
    Ptx::VisitBlocks(f.blocks, [&](const Ptx::Block& b, int) {
        if (b.contentType != type) return;
        // A text is taken wherever the four bytes before it hold the wanted length, whatever its
        // characters are. In "01:00:00:00" the frames separator is character 8. The first place
        // tried is offset + 13, after nine bytes of block start and four of length.
        for (uint32_t p = b.offset + 13; p + length <= Ptx::BlockEnd(b); ++p)
            if (Ptx::ReadU32(f.image, p - 4) == length) out += static_cast<char>(f.image[p + 8]);
        out += '|';
    });
    return out;
}

TEST(PtxSessionStartTest, ADropFrameStartWritesTheRecordAndTheDisplaySeparators) {
    Ptx::File f = PtxTest::ShippedDonor(Ptx::kDonorSession);
    const std::vector<uint8_t> before = f.image;
    std::string report;
    ASSERT_TRUE(Ptx::SetSessionStart(f, 5, true, 107892, &report)) << f.error;
    EXPECT_EQ(report, "session starts at frame 107892 (rate code 5, drop frame)");
    for (uint32_t k : {0u, 21u, 40u, 48u}) EXPECT_EQ(StartU32(f, k), 5u) << k;
    for (uint32_t k : {9u, 44u}) EXPECT_EQ(StartU32(f, k), 107892u) << k;
    EXPECT_EQ(StartByte(f, 37), ';');
    EXPECT_EQ(StartByte(f, 64), ';');
    EXPECT_EQ(Separators(f, Ptx::kTimecodeTextType, 11), ";|");
    EXPECT_EQ(Separators(f, Ptx::kTimecodeDisplayType, 14), ";:|") << "the first text of each display block";
    EXPECT_EQ(Separators(f, Ptx::kTimecodeCounterType, 14), ";:|");
    // The digits stay: the start and code change, and the separators.
    size_t changed = 0;
    for (size_t i = 0; i < f.image.size(); ++i) changed += f.image[i] != before[i];
    EXPECT_EQ(f.image.size(), before.size());
    // Six four-byte fields may differ, and five separators: two in the start record and one each
    // in the format text, the display and the counter. It is an upper bound, because a byte
    // written with its old value does not count.
    EXPECT_LE(changed, 4u * 6 + 5);
    PtxTest::ExpectSessionWhole(f);

    const std::vector<uint8_t> once = f.image;
    // The semicolons written by the first call make the record fail the check, so drop frame
    // cannot be set twice, even with the same values.
    EXPECT_FALSE(Ptx::SetSessionStart(f, 5, true, 107892, nullptr));
    EXPECT_EQ(f.error, "session start record not as expected (already drop frame?)");
    EXPECT_EQ(f.image, once);
}

TEST(PtxSessionStartTest, ANonDropStartNeedsNoDisplayTexts) {
    BuildSession spec = PtxBuild::SessionDonorSpec();
    // Without drop frame no separator needs changing, so SetSessionStart must not ask for these
    // blocks.
    for (const char* tag : {"tcDisplay", "tcCounter", "tcFormat"}) PtxTest::DropSpecBlock(spec, tag);
    Ptx::File f = PtxTest::SessionOfSpec(spec);
    std::string report;
    ASSERT_TRUE(Ptx::SetSessionStart(f, 1, false, 86400, &report)) << f.error;
    EXPECT_EQ(report, "session starts at frame 86400 (rate code 1)");
    EXPECT_EQ(StartU32(f, 0), 1u);
    EXPECT_EQ(StartU32(f, 44), 86400u);
    EXPECT_EQ(StartByte(f, 37), ':');
    EXPECT_EQ(StartByte(f, 64), ':');
    // The same session cannot take drop frame: it shows no display texts.
    const std::vector<uint8_t> before = f.image;
    // The start record itself is acceptable here, so the display check has to come before the
    // first write for the image to stay whole.
    EXPECT_FALSE(Ptx::SetSessionStart(f, 5, true, 107892, nullptr));
    EXPECT_EQ(f.error, "drop frame: the display's timecode strings are not as expected");
    EXPECT_EQ(f.image, before);
}

// The body is two bytes, the length 14, one whole text and two more bytes. The text is well
// formed, so the missing second text is what sets the block apart from the donor's display.
BuildBlock OneTextDisplay() {
    BuildBlock b{Ptx::kTimecodeDisplayType, "", {0, 0}, {}, {}};
    Ptx::AppendU32(b.data, 14);
    const std::string text = "01:00:00:00.00";
    b.data.insert(b.data.end(), text.begin(), text.end());
    b.data.insert(b.data.end(), {0, 0});
    return b;
}

TEST(PtxSessionStartTest, ADisplayBlockWithOneTextIsNotADisplay) {
    BuildSession spec = PtxBuild::SessionDonorSpec();
    spec.blocks.push_back(OneTextDisplay());
    Ptx::File f = PtxTest::SessionOfSpec(spec);
    ASSERT_TRUE(Ptx::SetSessionStart(f, 5, true, 107892, nullptr)) << f.error;
    // The donor's display gets its semicolon, while the added block, which comes last, keeps its
    // colon and does not make the call fail.
    EXPECT_EQ(Separators(f, Ptx::kTimecodeDisplayType, 14), ";:|:|");

    // Alone it does not count, so drop frame finds no display.
    for (const char* tag : {"tcDisplay", "tcCounter"}) PtxTest::DropSpecBlock(spec, tag);
    Ptx::File alone = PtxTest::SessionOfSpec(spec);
    EXPECT_FALSE(Ptx::SetSessionStart(alone, 5, true, 107892, nullptr));
    EXPECT_EQ(alone.error, "drop frame: the display's timecode strings are not as expected");
}

TEST(PtxSessionStartTest, StartRecordsOutOfShapeAreRefused) {
    struct Case {
        const char* what;
        std::function<void(BuildSession&)> change;
        bool drop;
        const char* error;
    };
    const std::string bad = "session start record not as expected";
    // The return type must be spelled out as a reference; a deduced one would return a copy, and
    // the cases' edits would be lost.
    auto startData = [](BuildSession& s) -> std::vector<uint8_t>& { return PtxTest::SpecBlock(s.blocks, "start")->data; };
    // Cases about the start record ask for no drop frame, so the display texts play no part in
    // their refusal, and a semicolon is refused even then. The last two ask for drop frame, since
    // the format text is not needed otherwise. The copies of the code and of the start frame must
    // agree, and changing the low byte of one is enough to break that.
    const Case cases[] = {
        {"none", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "start"); }, false, bad.c_str()},
        {"two", [](BuildSession& s) { PtxTest::RepeatSpecBlock(s, "start"); },
         false, "two session start records"},
        {"size 70", [&](BuildSession& s) { startData(s).push_back(0); }, false, bad.c_str()},
        {"codes disagree", [&](BuildSession& s) { startData(s)[40] = 3; }, false, bad.c_str()},
        {"text codes disagree", [&](BuildSession& s) { startData(s)[48] = 3; }, false, bad.c_str()},
        {"frames disagree", [&](BuildSession& s) { startData(s)[44] = 1; }, false, bad.c_str()},
        {"';' in the first text", [&](BuildSession& s) { startData(s)[37] = ';'; }, false,
         "session start record not as expected (already drop frame?)"},
        {"';' in the second text", [&](BuildSession& s) { startData(s)[64] = ';'; }, false,
         "session start record not as expected (already drop frame?)"},
        {"a first text of 12", [&](BuildSession& s) { startData(s)[25] = 12; }, false,
         "session start record not as expected (already drop frame?)"},
        {"a second text of 12", [&](BuildSession& s) { startData(s)[52] = 12; }, false,
         "session start record not as expected (already drop frame?)"},
        {"two format texts",
         [](BuildSession& s) {
             // The added text is as good as the first; the session is refused because exactly one
             // is expected.
             BuildBlock* format = PtxTest::SpecBlock(s.blocks, "tcFormat");
             const BuildBlock text = format->children[0];
             format->children.push_back(text);
         },
         true, "drop frame: the display's timecode strings are not as expected"},
        {"no format text", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "tcFormat"); }, true,
         "drop frame: the display's timecode strings are not as expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildSession spec = PtxBuild::SessionDonorSpec();
        c.change(spec);
        Ptx::File f = PtxTest::SessionOfSpec(spec);
        const std::vector<uint8_t> before = f.image;
        EXPECT_FALSE(Ptx::SetSessionStart(f, 5, c.drop, 107892, nullptr));
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(f.image, before);
    }
}

TEST(PtxSessionStartTest, TimecodeTextsAreFoundOnlyWhole) {
    BuildSession spec;
    BuildBlock b{Ptx::kTimecodeCounterType, "b", {}, {}, {}};
    // The length is given apart from the characters, so a case can make the two disagree.
    auto text = [&b](uint32_t length, const std::string& s) {
        Ptx::AppendU32(b.data, length);
        b.data.insert(b.data.end(), s.begin(), s.end());
    };
    text(14, "01:02:03:04.05");  // at body 4
    text(14, "01:02:03:04:05");  // no dot
    text(14, "01:02:0a:04.05");  // a letter
    text(11, "01:02:03:04.");    // the length says 11: a text of 11 with a byte after
    text(14, "01:02:03:04.0");   // runs past the end: the byte after it is not its own
    // This byte would complete the last text, but it lies after the block and inside its holder.
    // The search must therefore stop at the end of the block itself.
    b.after = {'5'};
    spec.blocks = {BuildBlock{0x3000, "", {0, 0}, {b}, {}}};
    Ptx::File f = PtxTest::SessionOfSpec(spec);
    const Ptx::Block* block = &PtxTest::TopBlocksOfType(f, 0x3000).at(0)->children.at(0);
    // A result is the place in the image of a text's first character, past its length. Of the
    // texts marked 14, only the first has digits, colons and the dot where they belong and fits in
    // the block.
    EXPECT_EQ(Ptx::FindTimecodeTexts(f, *block, 14), (std::vector<uint32_t>{block->offset + 13}));
    // Three entries of 4 + 14 = 18 bytes come before the fourth, so its text starts 54 bytes after
    // the first one. The dot after its 11 characters does not disqualify it.
    EXPECT_EQ(Ptx::FindTimecodeTexts(f, *block, 11), (std::vector<uint32_t>{block->offset + 13 + 3 * 18}));
}

}  // namespace
