#include "protools/PtxTrackAdd.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

Ptx::File ImageOnly(std::vector<uint8_t> image) {
    Ptx::File f;
    f.image = std::move(image);
    return f;
}

// The ID one attempt draws from a copy of the generator.
Ptx::ObjectId Candidate(std::mt19937& rng, uint32_t stamp) {
    const uint32_t a = rng(), b = rng();
    const uint32_t random = (((a & 0xFEFE) | 0x0101) << 16) | ((b & 0x7FFE) + 0x100);
    std::vector<uint8_t> bytes;
    Ptx::AppendU32(bytes, stamp);
    Ptx::AppendU32(bytes, random);
    Ptx::ObjectId id{};
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

TEST(PtxTrackAddTest, DrawnIdCarriesTheStampAndTheMaskedRandomHalf) {
    const uint32_t stamp = 0x6A1B2C3Du;
    for (uint32_t seed : {1u, 7u, 99u, 12345u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed), copy(seed);
        Ptx::File session = ImageOnly({1, 2, 3}), donor = ImageOnly({4, 5, 6});
        Ptx::ObjectId id{};
        ASSERT_TRUE(Ptx::DrawTrackObjectId(session, donor, {}, false, rng, stamp, id));
        auto holdsMarker = [](const Ptx::ObjectId& x) { return std::count(x.begin(), x.end(), 0x5A) > 0; };
        Ptx::ObjectId expected{};
        do {
            expected = Candidate(copy, stamp);
        } while (holdsMarker(expected) || holdsMarker(Ptx::ObjectIdPlusOne(expected)));
        EXPECT_EQ(id, expected);
        EXPECT_EQ(Ptx::ReadU32(Ptx::ObjectIdBytes(id), 0), stamp);
        const uint32_t random = Ptx::ReadU32(Ptx::ObjectIdBytes(id), 4);
        EXPECT_EQ(random & 0x01010000u, 0x01010000u);
        EXPECT_EQ(random & 1u, 0u);
        EXPECT_GE(random & 0xFFFFu, 0x100u);
        EXPECT_EQ(std::count(id.begin(), id.end(), 0x5A), 0);
        EXPECT_EQ(rng(), copy());  // two draws per attempt
    }
}

TEST(PtxTrackAddTest, TakenIdsAreDrawnAgain) {
    const uint32_t stamp = 0x01020304u;
    std::mt19937 rng(5), copy(5);
    const Ptx::ObjectId first = Candidate(copy, stamp);
    const Ptx::ObjectId second = Candidate(copy, stamp);
    const Ptx::ObjectId third = Candidate(copy, stamp);
    // The first is in the donor, the second's ID + 1 in the session.
    Ptx::File donor = ImageOnly(Ptx::ObjectIdBytes(first));
    Ptx::File session = ImageOnly(Ptx::ObjectIdBytes(Ptx::ObjectIdPlusOne(second)));
    Ptx::ObjectId id{};
    ASSERT_TRUE(Ptx::DrawTrackObjectId(session, donor, {}, false, rng, stamp, id));
    EXPECT_EQ(id, third);
    EXPECT_EQ(rng(), copy());
}

TEST(PtxTrackAddTest, StampWithTheMarkerByteNeverGivesAnId) {
    std::mt19937 rng(3), copy(3);
    Ptx::File session = ImageOnly({1}), donor = ImageOnly({2});
    Ptx::ObjectId id{};
    EXPECT_FALSE(Ptx::DrawTrackObjectId(session, donor, {}, false, rng, 0x11225A33u, id));
    EXPECT_EQ(session.error, "no free object ID");
    copy.discard(2 * Ptx::kObjectIdAttempts);
    EXPECT_EQ(rng(), copy());
}

TEST(PtxTrackAddTest, KeptDonorIdIsRefusedWhenTheSessionHasIt) {
    const Ptx::ObjectId donorId{1, 2, 3, 4, 6, 7, 8, 9};
    Ptx::File donor = ImageOnly(Ptx::ObjectIdBytes(donorId));
    struct Case {
        std::vector<uint8_t> session;
        bool ok;
    };
    std::vector<uint8_t> withPlusOne{0, 0};
    const std::vector<uint8_t> plusOne = Ptx::ObjectIdBytes(Ptx::ObjectIdPlusOne(donorId));
    withPlusOne.insert(withPlusOne.end(), plusOne.begin(), plusOne.end());
    for (const Case& c : {Case{{0, 1, 2}, true}, Case{Ptx::ObjectIdBytes(donorId), false}, Case{withPlusOne, false}}) {
        std::mt19937 rng(9), copy(9);
        Ptx::File session = ImageOnly(c.session);
        Ptx::ObjectId id{};
        EXPECT_EQ(Ptx::DrawTrackObjectId(session, donor, donorId, true, rng, 0x01020304u, id), c.ok);
        EXPECT_EQ(session.error, c.ok ? "" : "the session already has the donor's ID");
        if (c.ok) {
            EXPECT_EQ(id, donorId);
        }
        EXPECT_EQ(rng(), copy());  // no draw
    }
}

// A track record copy: name, K channel numbers, the ID + 1, N more, their
// K + N u32 copies, M u32 numbers and the closing 0.
std::vector<uint8_t> TrackRecordCopy(const Ptx::ObjectId& idPlusOne, const std::vector<uint16_t>& k,
                                     const std::vector<uint16_t>& n, const std::vector<uint32_t>& m) {
    std::vector<uint8_t> out{0x5A, 0x10, 0x00, 0, 0, 0, 0, 0x14, 0x10};
    const std::vector<uint8_t> name = Ptx::LengthPrefixed("Audio 2");
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0x01);
    Ptx::AppendU32(out, static_cast<uint32_t>(k.size()));
    for (uint16_t c : k) Ptx::AppendU16(out, c);
    Ptx::AppendU32(out, 0);
    Ptx::AppendU32(out, 42);
    out.insert(out.end(), idPlusOne.begin(), idPlusOne.end());
    out.insert(out.end(), {0x02, 0x03, 0x04});
    Ptx::AppendU32(out, static_cast<uint32_t>(n.size()));
    for (uint16_t c : n) Ptx::AppendU16(out, c);
    for (uint16_t c : k) Ptx::AppendU32(out, c);
    for (uint16_t c : n) Ptx::AppendU32(out, c);
    out.push_back(0x05);
    Ptx::AppendU32(out, static_cast<uint32_t>(m.size()));
    for (uint32_t c : m) Ptx::AppendU32(out, c);
    out.push_back(0x00);
    Ptx::PutU32(out, 3, static_cast<uint32_t>(out.size() - 7));
    return out;
}

TEST(PtxTrackAddTest, TrackRecordLayoutGivesEveryChannelNumber) {
    const Ptx::ObjectId idPlusOne{1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14};
    const std::vector<uint8_t> copy = TrackRecordCopy(idPlusOne, {7, 8}, {7}, {3, 4});
    Ptx::TrackRecordLayout layout;
    ASSERT_TRUE(Ptx::ReadTrackRecordLayout(copy, idPlusOne, layout));
    const uint32_t p = 18 + 7 + 4;
    EXPECT_EQ(layout.idAt, p + 8);
    EXPECT_EQ(layout.u16Numbers, (std::vector<uint32_t>{25, 27, p + 23}));
    const uint32_t q = p + 23 + 2;
    EXPECT_EQ(layout.u32Numbers, (std::vector<uint32_t>{q, q + 4, q + 8, q + 17, q + 21}));

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<Case> cases{
        {"name length 256", [](auto& c) { Ptx::PutU32(c, 9, 256); }},
        {"no channels", [](auto&) {}},
        {"nine channels", [](auto&) {}},
        {"the u32 before the ID is not 0", [p](auto& c) { Ptx::PutU32(c, p, 1); }},
        {"no tag 42", [p](auto& c) { Ptx::PutU32(c, p + 4, 43); }},
        {"another ID", [p](auto& c) { c[p + 15] ^= 1; }},
        {"a u32 copy differs", [q](auto& c) { Ptx::PutU32(c, q + 4, 9); }},
        {"a last u32 copy differs", [q](auto& c) { Ptx::PutU32(c, q + 8, 8); }},
        {"last byte not 0", [](auto& c) { c.back() = 1; }},
        {"one byte more", [](auto& c) { c.push_back(0); }},
        {"cut short", [](auto& c) { c.resize(c.size() - 5); }},
        {"M of 65", [q](auto& c) { Ptx::PutU32(c, q + 13, 65); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = copy;
        if (std::string(c.what) == "no channels") bad = TrackRecordCopy(idPlusOne, {}, {7}, {3});
        if (std::string(c.what) == "nine channels") bad = TrackRecordCopy(idPlusOne, std::vector<uint16_t>(9, 1), {}, {});
        c.damage(bad);
        EXPECT_FALSE(Ptx::ReadTrackRecordLayout(bad, idPlusOne, layout));
    }
    EXPECT_TRUE(Ptx::ReadTrackRecordLayout(TrackRecordCopy(idPlusOne, std::vector<uint16_t>(8, 1), {}, {}), idPlusOne,
                                           layout));
    EXPECT_TRUE(Ptx::ReadTrackRecordLayout(
        TrackRecordCopy(idPlusOne, {1}, std::vector<uint16_t>(64, 2), std::vector<uint32_t>(64, 3)), idPlusOne, layout));
    EXPECT_FALSE(Ptx::ReadTrackRecordLayout(TrackRecordCopy(idPlusOne, {1}, std::vector<uint16_t>(65, 2), {}),
                                            idPlusOne, layout));
}

TEST(PtxTrackAddTest, ElementPoolNumbersSitAtItems43To82) {
    auto pool = [](std::vector<Ptx::Block> children, uint32_t bodyBytes) {
        Ptx::Block b{100, 0x10, bodyBytes + 2, Ptx::kElementPoolType, std::move(children)};
        return b;
    };
    const std::vector<uint8_t> image(400, 0);
    uint32_t at = 0;
    ASSERT_TRUE(Ptx::ElementPoolNumbersAt(image, pool({}, 83), at));
    EXPECT_EQ(at, 109u + 43);
    EXPECT_FALSE(Ptx::ElementPoolNumbersAt(image, pool({}, 82), at));
    // A 20-byte child at body offset 10 is item 10.
    ASSERT_TRUE(Ptx::ElementPoolNumbersAt(image, pool({{119, 0x10, 13, 0x3000, {}}}, 120), at));
    EXPECT_EQ(at, 109u + 62);
    // A child on item 43, on item 82 or between them.
    for (uint32_t childAt : {109u + 43, 109u + 60, 109u + 82}) {
        SCOPED_TRACE(childAt);
        EXPECT_FALSE(Ptx::ElementPoolNumbersAt(image, pool({{childAt, 0x10, 13, 0x3000, {}}}, 150), at));
    }
}

}  // namespace
