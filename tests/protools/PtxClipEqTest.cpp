// Clip equalisers: the clip-effects entries they add or share, the values
// they write, the identifiers they draw, the creator field and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "protools/PtxClipEq.h"
#include "tests/protools/PtxPartsVariants.h"

namespace {

using Ptx::ClipEqSettings;
using PtxTest::BuildSession;

// Keeps the count written in the table apart from the entries that were parsed, so a test can
// notice when the two disagree.
struct EqTable {
    std::vector<Ptx::ClipEffectsEntry> entries;
    uint32_t count = 0;
};

// Reads the clip-effects table again from the image. If that fails, the calling test is marked as
// failed but goes on with what was read. The count is the first four bytes of the table's data,
// which begins 9 bytes into the block.
EqTable EqTableOf(const Ptx::File& f) {
    EqTable t;
    const Ptx::Block* table = nullptr;
    uint32_t end = 0;
    EXPECT_TRUE(Ptx::ReadClipEffectsTable(f, table, t.entries, end));
    if (table) t.count = Ptx::ReadU32(f.image, table->offset + 9);
    return t;
}

// A clip's link to its clip-effects entry is the 8-byte identifier that ends right where the
// clip's last child block starts. The clip index counts the children of the last 0x262A block, and
// at() throws if there is no such clip.
uint64_t EqLinkOf(const Ptx::File& f, size_t clip) {
    const Ptx::Block& c = PtxTest::TopBlocksOfType(f, 0x262A).back()->children.at(clip);
    return Ptx::ReadU64(f.image, c.children.back().offset - 8);
}

// The field is the last four bytes of the last 0x0003 block, the same bytes that SetCreatorField
// writes before a session is built.
uint32_t CreatorFieldOf(const Ptx::File& f) {
    const Ptx::Block& creator = *PtxTest::TopBlocksOfType(f, 0x0003).back();
    return Ptx::ReadU32(f.image, Ptx::BlockEnd(creator) - 4);
}

// The stored pattern of a parameter in the entry with that identifier.
uint64_t EqStoredBits(const Ptx::File& f, uint64_t id, const std::string& name) {
    // Finds the entry, skips its 8 identifier bytes and indexes the rest, which maps each
    // parameter name to an offset in the payload. A missing entry and a missing name both end in
    // the failure below, and the 0 returned then is no stored value.
    for (const Ptx::ClipEffectsEntry& e : EqTableOf(f).entries) {
        if (e.id != id) continue;
        Ptx::ClipEffectsEdit edit;
        edit.payload.assign(f.image.begin() + e.start + 8, f.image.begin() + e.end);
        EXPECT_TRUE(Ptx::IndexClipEffectsParameters(edit));
        const auto at = edit.parameters.find(name);
        if (at == edit.parameters.end()) break;
        return Ptx::ReadU64(edit.payload, at->second);
    }
    ADD_FAILURE() << name << " not in entry " << std::hex << id;
    return 0;
}

// Comparing patterns instead of doubles makes the checks exact to the last bit, which matters
// because a stored value may be moved by one unit in a byte to avoid the block marker.
uint64_t BitsOf(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    return bits;
}

double DoubleOf(uint64_t bits) {
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
}

// The band gain in dB that maps onto the value with that bit pattern.
double GainForBits(uint64_t bits) { return (DoubleOf(bits) - 0.5) * 48.0; }

// The parts donor without the default clip-effects entry.
BuildSession PartsWithoutDefaultEq() {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    // A count of zero followed directly by the closing chunk, its tag and a length of 0. The table
    // still reads, but holds no entry to copy from.
    PtxTest::SpecBlock(spec.blocks, "clipEffects")->data = PtxTest::Bytes({0, 0, 0, 0, 't', 'S', 'k', 'C', 0, 0, 0, 0});
    return spec;
}

// Has to run before the session is built from the spec, as it changes the spec's data and not an
// image.
void SetCreatorField(BuildSession& spec, uint32_t value) {
    std::vector<uint8_t>& d = PtxTest::SpecBlock(spec.blocks, "creator")->data;
    Ptx::PutU32(d, d.size() - 4, value);
}

// Tests work on copies of parts, which stays unchanged as the reference for image comparisons. The
// fixed seed makes the drawn identifiers repeatable, and each test gets a fresh fixture, so draws
// in one do not shift those in another.
struct PtxClipEqTest : ::testing::Test {
    Ptx::File parts = PtxTest::ShippedDonor(Ptx::kDonorParts);
    std::mt19937 rng{2024};
    std::string report;
};

TEST_F(PtxClipEqTest, DefaultSettingsLinkTheDefaultEntryAndWriteNothing) {
    Ptx::File session = parts;
    // Generators compare equal only in the same state, so this copy shows later that no identifier
    // was drawn for default settings.
    const std::mt19937 untouched = rng;
    ASSERT_TRUE(Ptx::SetClipEq(session, 0, ClipEqSettings(), nullptr, rng, &report)) << session.error;
    EXPECT_EQ(report, "clip #0: clip EQ 9d1a2856f993ba7a (0 values set)");
    EXPECT_EQ(session.image, parts.image) << "the donor's clips already link the default";
    EXPECT_EQ(rng, untouched);

    // A session without the default entry gets the donor's under its identifier.
    Ptx::File bare = PtxTest::SessionOfSpec(PartsWithoutDefaultEq());
    EXPECT_FALSE(Ptx::SetClipEq(bare, 0, ClipEqSettings(), nullptr, rng, nullptr));
    EXPECT_EQ(bare.error, "no default clip effects to copy");
    BuildSession damaged = PtxBuild::PartsDonorSpec();
    // Sets the top byte of the closing chunk's little-endian length, so the chunk claims
    // 0x01000000 bytes that the table does not have.
    PtxTest::SpecBlock(damaged.blocks, "clipEffects")->data.back() = 1;
    const Ptx::File damagedDonor = PtxTest::SessionOfSpec(damaged);
    EXPECT_FALSE(Ptx::SetClipEq(bare, 0, ClipEqSettings(), &damagedDonor, rng, nullptr));
    EXPECT_EQ(bare.error, "no default clip effects to copy") << "a donor whose table does not read";
    ASSERT_TRUE(Ptx::SetClipEq(bare, 1, ClipEqSettings(), &parts, rng, &report)) << bare.error;
    EXPECT_EQ(rng, untouched);
    const EqTable t = EqTableOf(bare);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(t.entries[0].id, Ptx::DefaultClipEffectsId);
    const EqTable donor = EqTableOf(parts);
    // The entry must arrive byte for byte, identifier included, because clips refer to the default
    // by that fixed number.
    EXPECT_EQ(PtxTest::ImageBytes(bare, t.entries[0].start, t.entries[0].end - t.entries[0].start),
              PtxTest::ImageBytes(parts, donor.entries[0].start, donor.entries[0].end - donor.entries[0].start));
    // Linking the default leaves the creator field at 5. Only a changed equaliser raises it to 6,
    // as the next test shows.
    EXPECT_EQ(CreatorFieldOf(bare), 5u);
    EXPECT_EQ(EqLinkOf(bare, 1), Ptx::DefaultClipEffectsId);
    PtxTest::ExpectSessionWhole(bare);
}

TEST_F(PtxClipEqTest, ClipsWithEqualSettingsShareOneEntry) {
    Ptx::File session = parts;
    ClipEqSettings eq;
    eq.bands[1].gainDb = 6.0;
    eq.filter1On = true;
    ASSERT_TRUE(Ptx::SetClipEq(session, 0, eq, nullptr, rng, &report)) << session.error;
    const uint64_t id = EqLinkOf(session, 0);
    char want[80];
    // The identifier is printed as 16 hex digits with leading zeros. The cast fits the llx format
    // on platforms where uint64_t is not unsigned long long.
    std::snprintf(want, sizeof want, "clip #0: clip EQ %016llx (2 values set)", static_cast<unsigned long long>(id));
    EXPECT_EQ(report, want);
    EXPECT_EQ(CreatorFieldOf(session), 6u);
    EXPECT_EQ(EqTableOf(session).count, 2u);
    // Gains map from -24..+24 dB onto 0..1, so 6 dB becomes 6 / 48 + 0.5 = 0.625. That and the
    // filter switch are the two values in the report.
    EXPECT_EQ(EqStoredBits(session, id, "EQ Low-Mid Gain"), BitsOf(0.625));
    EXPECT_EQ(EqStoredBits(session, id, "Filter 1 In/Out"), BitsOf(1.0));
    EXPECT_EQ(EqStoredBits(session, id, "EQ Low Gain"), BitsOf(0.5)) << "defaults stay as copied";
    const Ptx::File once = session;
    ASSERT_TRUE(Ptx::SetClipEq(session, 1, eq, nullptr, rng, &report)) << session.error;
    EXPECT_EQ(EqLinkOf(session, 1), id);
    EXPECT_EQ(EqTableOf(session).count, 2u);
    // Only the sizes are compared, since the second clip's link does change: 8 bytes are
    // overwritten in place and no entry is added.
    EXPECT_EQ(session.image.size(), once.image.size());
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxClipEqTest, ValuesAreMappedAndClamped) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*set)(ClipEqSettings&);
        const char* parameter;
        double stored;
    };
    // Values outside a range go to its nearest end: +30 dB is stored like +24 dB, 0.5 Hz like 20
    // Hz and a Q of 0 like the lowest Q.
    const Case cases[] = {
        {"+30 dB", [](ClipEqSettings& s) { s.bands[0].gainDb = 30; }, "EQ Low Gain", 1.0},
        {"-30 dB", [](ClipEqSettings& s) { s.bands[3].gainDb = -30; }, "EQ High Gain", 0.0},
        {"-12 dB", [](ClipEqSettings& s) { s.bands[2].gainDb = -12; }, "EQ High-Mid Gain", 0.25},
        {"0.5 Hz", [](ClipEqSettings& s) { s.bands[0].frequency = 0.5; }, "EQ Low Frequency", 0.0},
        {"21 kHz", [](ClipEqSettings& s) { s.filter1Frequency = 21000; }, "Filter 1 Frequency", 1.0},
        {"20 Hz", [](ClipEqSettings& s) { s.filter2Frequency = 20; }, "Filter 2 Frequency", 0.0},
        {"Q 100", [](ClipEqSettings& s) { s.bands[1].q = 100; }, "EQ Low-Mid Q", 1.0},
        {"Q 0", [](ClipEqSettings& s) { s.bands[2].q = 0; }, "EQ High-Mid Q", 0.0},
        {"filter 2 on", [](ClipEqSettings& s) { s.filter2On = true; }, "Filter 2 In/Out", 1.0},
    };
    for (const Case& c : cases) {
        // Starts from the donor again for each case, so an entry added by an earlier case cannot
        // be shared or counted here.
        Ptx::File session = parts;
        ClipEqSettings eq;
        c.set(eq);
        ASSERT_TRUE(Ptx::SetClipEq(session, 0, eq, nullptr, rng, nullptr)) << c.name << ": " << session.error;
        EXPECT_EQ(EqStoredBits(session, EqLinkOf(session, 0), c.parameter), BitsOf(c.stored)) << c.name;
    }
    // Frequency and Q are mapped on a logarithmic scale, so the geometric mean of the ends lands
    // on 0.5: about 648 Hz between 20 and 21000 Hz, and about 4.47 between 0.2 and 100.
    EXPECT_DOUBLE_EQ(Ptx::EqFrequencyToUnit(std::sqrt(20.0 * 21000.0)), 0.5);
    EXPECT_DOUBLE_EQ(Ptx::EqQToUnit(std::sqrt(0.2 * 100.0)), 0.5);
}

TEST_F(PtxClipEqTest, ValuesNeverCarryTheBlockMarker) {
    // Byte 0 of the pattern is moved off the marker; byte 6 cannot be.
    Ptx::File session = parts;
    ClipEqSettings eq;
    eq.bands[0].gainDb = GainForBits(0x3FE000000000005Aull);
    // Confirms that the gain maps back onto exactly this pattern. With any rounding on the way the
    // marker byte would be gone and the test would prove nothing.
    ASSERT_EQ(BitsOf(Ptx::EqGainToUnit(eq.bands[0].gainDb)), 0x3FE000000000005Aull);
    ASSERT_TRUE(Ptx::SetClipEq(session, 0, eq, nullptr, rng, nullptr)) << session.error;
    EXPECT_EQ(EqStoredBits(session, EqLinkOf(session, 0), "EQ Low Gain"), 0x3FE000000000005Bull);

    session = parts;
    // This pattern is about 0.0016, a gain near -23.9 dB. That is inside the range, so clamping
    // does not change it and byte 6 really holds 0x5A.
    eq.bands[0].gainDb = GainForBits(0x3F5A000000000000ull);
    ASSERT_EQ(BitsOf(Ptx::EqGainToUnit(eq.bands[0].gainDb)), 0x3F5A000000000000ull);
    EXPECT_FALSE(Ptx::SetClipEq(session, 0, eq, nullptr, rng, nullptr));
    EXPECT_EQ(session.error, "clip effects parameter missing or not writable");
    // A refusal has to leave the session as it was, without a half-added entry or a changed link.
    EXPECT_EQ(session.image, parts.image);

    // Each of the bytes 0 to 5 moves off the marker on its own.
    for (int k = 0; k < 6; ++k) {
        std::vector<uint8_t> payload(8, 0);
        std::map<std::string, size_t> parameters{{"p", 0}};
        int writes = 0;
        // The base pattern is 0.5, whose bytes 0 to 5 are zero, so the marker sits in byte k
        // alone. The expected result adds one to that byte: 0x5A becomes 0x5B.
        const uint64_t bits = 0x3FE0000000000000ull | (0x5Aull << (8 * k));
        ASSERT_TRUE(Ptx::SetClipEffectsParameter(parameters, payload, writes, "p", DoubleOf(bits), false));
        EXPECT_EQ(Ptx::ReadU64(payload, 0), bits + (1ull << (8 * k))) << k;
        EXPECT_EQ(writes, 1);
        // An unknown name fails without counting a write, which is why the counter still reads 1
        // below.
        EXPECT_FALSE(Ptx::SetClipEffectsParameter(parameters, payload, writes, "q", 0.25, false));
        // The last argument says that the setting equals the default. The call then succeeds
        // without writing, even though 0.75 differs from what the payload holds.
        EXPECT_TRUE(Ptx::SetClipEffectsParameter(parameters, payload, writes, "p", 0.75, true));
        EXPECT_EQ(writes, 1) << "the same as the default is left alone";
    }
}

TEST_F(PtxClipEqTest, ANewEntryGoesBeforeAClosingChunkThatHoldsBytes) {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    std::vector<uint8_t>& data = PtxTest::SpecBlock(spec.blocks, "clipEffects")->data;
    // The length and the bytes appended below must agree, or the table would be refused as damaged
    // before an entry could be added.
    Ptx::PutU32(data, data.size() - 4, 3);
    data.insert(data.end(), {7, 8, 9});
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    ClipEqSettings eq;
    eq.bands[2].gainDb = 12;
    ASSERT_TRUE(Ptx::SetClipEq(session, 0, eq, nullptr, rng, nullptr)) << session.error;
    const Ptx::Block& table = *PtxTest::TopBlocksOfType(session, Ptx::kClipEffectsTableType).at(0);
    // Tag, length and three bytes make 11. They must still be the end of the table, so the new
    // entry went in ahead of them and not at the end of the data.
    EXPECT_EQ(PtxTest::ImageBytes(session, Ptx::BlockEnd(table) - 11, 11),
              (std::vector<uint8_t>{'t', 'S', 'k', 'C', 3, 0, 0, 0, 7, 8, 9}));
    EXPECT_EQ(EqTableOf(session).entries.size(), 2u);
}

TEST_F(PtxClipEqTest, TheCreatorFieldRisesFromFiveOnly) {
    struct Case {
        uint32_t field;
        bool ok;
        uint32_t after;
    };
    // The field must be between 5 and 255. Only 5 is raised, to 6, while higher values stay. With
    // 4 or 256 the call is refused and the field keeps its value.
    const Case cases[] = {{5, true, 6}, {6, true, 6}, {7, true, 7}, {255, true, 255}, {4, false, 4}, {256, false, 256}};
    ClipEqSettings eq;
    eq.bands[0].q = 2.0;
    for (const Case& c : cases) {
        BuildSession spec = PtxBuild::PartsDonorSpec();
        SetCreatorField(spec, c.field);
        Ptx::File session = PtxTest::SessionOfSpec(spec);
        EXPECT_EQ(Ptx::SetClipEq(session, 0, eq, nullptr, rng, nullptr), c.ok) << c.field;
        EXPECT_EQ(CreatorFieldOf(session), c.after) << c.field;
        EXPECT_EQ(session.error, c.ok ? "" : "creator record not as expected") << c.field;
    }
    // Default settings leave even a field out of range alone.
    BuildSession spec = PtxBuild::PartsDonorSpec();
    SetCreatorField(spec, 4);
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    EXPECT_TRUE(Ptx::SetClipEq(session, 0, ClipEqSettings(), nullptr, rng, nullptr)) << session.error;
}

TEST_F(PtxClipEqTest, ADrawnIdentifierIsNewAndLandsInOrder) {
    ClipEqSettings eq;
    eq.bands[3].frequency = 8000;
    // The identifiers the generator offers in turn.
    std::mt19937 peek = rng;
    std::vector<uint64_t> offers;
    for (int i = 0; i < 3; ++i) {
        const uint64_t high = peek();
        // An identifier takes two draws, the high half first. The first draw has its own statement
        // because the order of two calls within one expression is not fixed. SetClipEq must draw
        // in the same order for these offers to match.
        offers.push_back((high << 32) | static_cast<uint32_t>(peek()));
    }
    // Entries below and above the first offer, and one equal to it, which
    // must be passed over.
    BuildSession spec = PtxBuild::PartsDonorSpec();
    std::vector<uint8_t>& data = PtxTest::SpecBlock(spec.blocks, "clipEffects")->data;
    // The donor's closing chunk is empty, so it takes the last 8 bytes, tag and length. What lies
    // between the 4 count bytes and that chunk is the default entry.
    const uint32_t entryEnd = static_cast<uint32_t>(data.size() - 8);
    std::vector<uint8_t> defaultEntry(data.begin() + 4, data.begin() + entryEnd);
    std::vector<uint8_t> tail(data.begin() + entryEnd, data.end());
    // A minimal entry body, a tag, a length of 4 and four bytes, just enough for the table to
    // read. These entries only occupy identifiers. The default entry stays in the table as the
    // source for the copy.
    std::vector<uint8_t> body{'t', 'S', 'k', 'C', 4, 0, 0, 0, 1, 2, 3, 4};
    // The count must match the entries written below: identifier 1, the first offer, the default
    // and one near the top of the range.
    data = PtxTest::Bytes({4, 0, 0, 0});
    for (uint64_t id : {uint64_t(1), offers[0]}) {
        Ptx::AppendLe(data, id, 8);
        data.insert(data.end(), body.begin(), body.end());
    }
    data.insert(data.end(), defaultEntry.begin(), defaultEntry.end());
    Ptx::AppendLe(data, 0xFFFFFFFFFFFFFF01ull, 8);
    data.insert(data.end(), body.begin(), body.end());
    data.insert(data.end(), tail.begin(), tail.end());
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    ASSERT_TRUE(Ptx::SetClipEq(session, 1, eq, nullptr, rng, nullptr)) << session.error;

    uint64_t want = 0;
    // Starts at the second offer because the first is already taken, and passes over offers with a
    // 0x5A byte, as the code under test has to.
    for (size_t i = 1; i < offers.size() && want == 0; ++i) {
        bool marker = false;
        for (int k = 0; k < 8; ++k) marker = marker || ((offers[i] >> (8 * k)) & 0xFF) == 0x5A;
        if (!marker) want = offers[i];
    }
    // Fails here if none of the prepared offers can be used, instead of comparing the link with 0.
    ASSERT_NE(want, 0u);
    EXPECT_EQ(EqLinkOf(session, 1), want);
    const EqTable t = EqTableOf(session);
    EXPECT_EQ(t.count, 5u);
    std::vector<uint64_t> ids;
    for (const Ptx::ClipEffectsEntry& e : t.entries) ids.push_back(e.id);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), want), 1);
    // The table was in order before the new one; it still is around it.
    const auto at = std::find(ids.begin(), ids.end(), want);
    ASSERT_NE(at, ids.end());
    // Looks only at the direct neighbours. The checks against begin and end come first, so nothing
    // outside the list is read when the new entry is first or last.
    EXPECT_TRUE(at == ids.begin() || *(at - 1) < want);
    EXPECT_TRUE(at + 1 == ids.end() || *(at + 1) > want);
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxClipEqTest, IdentifiersWithTheMarkerByteAreDrawnAgain) {
    // Find a generator state whose first offer holds the marker byte.
    ClipEqSettings eq;
    eq.filter2On = true;
    // About 3 in 100 identifiers hold the marker in one of their 8 bytes, so a fitting seed turns
    // up early and the bound only keeps the loop finite. One seed is enough: the test returns
    // after it.
    for (uint32_t seed = 1; seed < 100000; ++seed) {
        std::mt19937 peek(seed);
        const uint64_t high = peek();
        const uint64_t first = (high << 32) | static_cast<uint32_t>(peek());
        bool marker = false;
        for (int k = 0; k < 8; ++k) marker = marker || ((first >> (8 * k)) & 0xFF) == 0x5A;
        if (!marker) continue;
        std::mt19937 drawn(seed);
        Ptx::File session = parts;
        ASSERT_TRUE(Ptx::SetClipEq(session, 0, eq, nullptr, drawn, nullptr)) << session.error;
        const uint64_t id = EqLinkOf(session, 0);
        EXPECT_NE(id, first);
        for (int k = 0; k < 8; ++k) EXPECT_NE((id >> (8 * k)) & 0xFF, 0x5Au);
        // peek has made only the first offer's two draws so far, so its next two give the second
        // offer. Matching it shows that exactly one offer was skipped and both halves were drawn
        // anew.
        const uint64_t high2 = peek();
        EXPECT_EQ(id, (high2 << 32) | static_cast<uint32_t>(peek()));
        return;
    }
    FAIL() << "no seed offers a marker byte first";
}

TEST(PtxClipEqIdTest, OnlyFreshIdentifiersWithoutTheMarkerAreDrawn) {
    // The members are start, end and identifier; only the identifier matters here, so the offsets
    // are left at 0.
    const std::vector<Ptx::ClipEffectsEntry> entries{{0, 0, 7}, {0, 0, 0x1122334455667788ull}};
    struct Case {
        uint64_t id;
        bool drawable;
    };
    // The default identifier is refused although the entries do not contain it, and so is 0. The
    // marker is looked for in single bytes, with cases for the highest and the two lowest. A
    // neighbour of a taken identifier and bytes of 0x5B may be drawn.
    const Case cases[] = {{0, false},
                          {Ptx::DefaultClipEffectsId, false},
                          {7, false},
                          {0x1122334455667788ull, false},
                          {0x5A00000000000001ull, false},
                          {0x0000000000005A01ull, false},
                          {0x010000000000005Aull, false},
                          {8, true},
                          {0x1122334455667789ull, true},
                          {0x5B5B5B5B5B5B5B5Bull, true}};
    for (const Case& c : cases) EXPECT_EQ(Ptx::IsDrawableClipEffectsId(c.id, entries), c.drawable) << std::hex << c.id;
}

TEST_F(PtxClipEqTest, RecordsNotAsExpectedAreRefused) {
    // Each case names a change to the donor, the clip to set and the error expected. Clip indexes
    // start at 0, so the spec's "clip1" is clip 0, and index 2 is past the donor's two clips.
    const PtxTest::PartsVariantCase cases[] = {
        {"no table", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "clipEffects"); }, 0,
         "clip effects table not as expected"},
        {"two tables", [](BuildSession& s) { PtxTest::RepeatSpecBlock(s, "clipEffects"); }, 0,
         "clip effects table not as expected"},
        {"closing chunk short",
         [](BuildSession& s) { PtxTest::SpecBlock(s.blocks, "clipEffects")->data.back() = 1; }, 0,
         "clip effects table not as expected"},
        {"a name too long",
         [](BuildSession& s) {
             std::vector<uint8_t>& d = PtxTest::SpecBlock(s.blocks, "clipEffects")->data;
             // The first parameter's name length, 11 bytes into its record.
             Ptx::PutU32(d, 4 + 16 + 8 + 8, 65);
         },
         0, "clip effects parameters not as expected"},
        {"a parameter missing",
         [](BuildSession& s) {
             std::vector<uint8_t>& d = PtxTest::SpecBlock(s.blocks, "clipEffects")->data;
             // The name starts 4 bytes after its length field. Its length stays the same, so the
             // table and its parameters still read and only the lookup by name fails, hence a
             // different error from the case before.
             d[4 + 16 + 8 + 12] = 'X';  // "EQ Low Gain" becomes "XQ Low Gain"
         },
         0, "clip effects parameter missing or not writable"},
        {"no clip list", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "clipList"); }, 0, "no clip list"},
        {"no such clip", [](BuildSession&) {}, 2, "no such clip"},
        {"no link child", [](BuildSession& s) { PtxTest::SpecBlock(s.blocks, "clip1")->children.resize(1); }, 0,
         "clip effects link not where expected"},
        {"link guard",
         [](BuildSession& s) {
             // The bytes after the first child end with the 8-byte link. This one lies 18 bytes
             // ahead of the link and is checked too, so that a record laid out differently is not
             // overwritten.
             std::vector<uint8_t>& after = PtxTest::SpecBlock(s.blocks, "clip1")->children.at(0).after;
             after[after.size() - 8 - 18] = 0xFE;
         },
         0, "clip effects link not where expected"},
        {"byte before the link",
         [](BuildSession& s) {
             std::vector<uint8_t>& after = PtxTest::SpecBlock(s.blocks, "clip1")->children.at(0).after;
             after[after.size() - 9] = 1;
         },
         0, "clip effects link not where expected"},
        {"creator field cut off",
         [](BuildSession& s) {
             std::vector<uint8_t>& d = PtxTest::SpecBlock(s.blocks, "creator")->data;
             // With one byte gone, the record no longer has its full four-byte field at the end.
             d.resize(d.size() - 1);
         },
         0, "creator record not as expected"},
        {"no creator", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "creator"); }, 0,
         "creator record not as expected"},
    };
    ClipEqSettings eq;
    // A changed value is needed here: default settings add no entry and skip the creator record,
    // so the cases about parameters and the creator would not be refused.
    eq.bands[0].gainDb = 3;
    PtxTest::ExpectPartsVariantsRefused(
        cases, [&](Ptx::File& f, uint32_t clip) { return Ptx::SetClipEq(f, clip, eq, nullptr, rng, nullptr); });
}

}  // namespace
