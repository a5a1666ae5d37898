// The creator record: product, version and platform rewritten with the whole
// layout checked first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protools/PtxCreator.h"
#include "tests/protools/PtxFileSessions.h"

namespace {

using PtxTest::BuildSession;

// Checks Ptx::SetCreator against a creator record built independently, byte by byte. CreatorFields
// describes a record, CreatorBody turns it into bytes, and CreatorSession puts those bytes into a
// donor session. After a call, CreatorBytes takes the record out of the image again, and a test
// compares it with the body of the fields it expects. Refusals must give the right error and leave
// the image as it was. The defaults match the shipped donor, so a test names only the fields that
// differ.
struct CreatorFields {
    // The tests use designated initializers, which must follow declaration order, so moving a
    // field here breaks them.
    std::string product = "QX Donor Maker";
    std::string version = "12.8.3";
    // Goes with the platform text: 0 for MacOS, 1 for Windows. Any other pairing is refused.
    uint8_t flag = 0;
    std::string platform = "MacOS";
    std::string release = "Release";
    // Written as a u32 right after the product. A record with 4 here is refused.
    uint32_t tag = 3;
    uint8_t lead = 0;  // 1 in sessions of later versions
};

// Writes the fields in record order. The constants between them are part of the layout, so a
// comparison with this body also proves that SetCreator left those bytes alone.
std::vector<uint8_t> CreatorBody(const CreatorFields& c) {
    // Braces make a vector of one element holding lead. Parentheses would take lead as a size and
    // give an empty vector for 0.
    std::vector<uint8_t> out{c.lead};
    auto add = [&out](const std::vector<uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    add(Ptx::LengthPrefixed(c.product));
    Ptx::AppendU32(out, c.tag);
    // These stay 12, 8, 3 whatever the version text says. The tests expect them unchanged after a
    // new version is set, so only the text is rewritten.
    for (uint32_t part : {12u, 8u, 3u}) Ptx::AppendU32(out, part);
    add(Ptx::LengthPrefixed(c.version));
    out.push_back(1);
    add(Ptx::LengthPrefixed(c.release));
    out.push_back(0);
    add(Ptx::LengthPrefixed("Pro Tools Session File"));
    out.push_back(6);
    out.push_back(c.flag);
    add(Ptx::LengthPrefixed(c.platform));
    // The two closing u32 values also serve the ReadCreatorText test, where the 0 reads as an
    // empty text and the 5 as a length running past the block.
    Ptx::AppendU32(out, 0);
    Ptx::AppendU32(out, 5);
    return out;
}

// Replaces only the creator data of the donor's spec before the session is built, so the rest of
// the session stays as in the donor.
Ptx::File CreatorSession(const CreatorFields& c) {
    BuildSession spec = PtxBuild::SessionDonorSpec();
    PtxTest::SpecBlock(spec.blocks, "creator")->data = CreatorBody(c);
    return PtxTest::SessionOfSpec(spec);
}

const Ptx::Block& CreatorBlock(const Ptx::File& f) { return *PtxTest::TopBlocksOfType(f, Ptx::kCreatorType).at(0); }

std::vector<uint8_t> CreatorBytes(const Ptx::File& f) {
    const Ptx::Block& b = CreatorBlock(f);
    // The data starts 9 bytes into the block. The size field counts 2 bytes ahead of the data, so
    // they come off the length.
    return PtxTest::ImageBytes(f, b.offset + 9, b.size - 2);
}

TEST(PtxCreatorTest, TheDonorBecomesTheProgramOnWindows) {
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
    // The generated donor is what the description says it is.
    ASSERT_EQ(CreatorBytes(session), CreatorBody({}));
    const uint32_t sizeBefore = CreatorBlock(session).size;
    const size_t imageBefore = session.image.size();
    std::string report;
    ASSERT_TRUE(Ptx::SetCreator(session, "Tessaloom", "2.4.1", "Windows", &report)) << session.error;
    EXPECT_EQ(report, "created by: Tessaloom/Windows 2.4.1 (was QX Donor Maker/MacOS 12.8.3)");
    // The platform grows by 2 (MacOS to Windows), the product shrinks from 14 to 9 and the version
    // from 6 to 5, which gives -4. The length prefixes keep their 4 bytes, so block and image
    // change by the same amount.
    const int64_t growth = 2 + (9 - 14) + (5 - 6);
    EXPECT_EQ(int64_t(CreatorBlock(session).size), int64_t(sizeBefore) + growth);
    EXPECT_EQ(int64_t(session.image.size()), int64_t(imageBefore) + growth);
    EXPECT_EQ(CreatorBytes(session), CreatorBody({.product = "Tessaloom", .version = "2.4.1", .flag = 1,
                                                  .platform = "Windows"}));
    PtxTest::ExpectSessionWhole(session);

    // Back to MacOS: the flag follows the text.
    ASSERT_TRUE(Ptx::SetCreator(session, "Tessaloom", "2.4.1", "MacOS", &report)) << session.error;
    // The old values in the report are read from the record, so they now show what the first call
    // wrote.
    EXPECT_EQ(report, "created by: Tessaloom/MacOS 2.4.1 (was Tessaloom/Windows 2.4.1)");
    EXPECT_EQ(CreatorBytes(session), CreatorBody({.product = "Tessaloom", .version = "2.4.1"}));
}

TEST(PtxCreatorTest, ARecordOfALaterVersionLeadingWithOneKeepsIt) {
    // The lead byte is carried over from the record, not reset to the donor's 0.
    Ptx::File session = CreatorSession({.lead = 1});
    ASSERT_TRUE(Ptx::SetCreator(session, "Tessaloom", "2.4.1", "Windows", nullptr)) << session.error;
    EXPECT_EQ(CreatorBytes(session),
              CreatorBody({.product = "Tessaloom", .version = "2.4.1", .flag = 1, .platform = "Windows", .lead = 1}));
}

TEST(PtxCreatorTest, ASecondRunWithTheSameArgumentsChangesNothing) {
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
    ASSERT_TRUE(Ptx::SetCreator(session, "Tessaloom", "1", "Windows", nullptr)) << session.error;
    const std::vector<uint8_t> first = session.image;
    // The second call must succeed as well: finding the values already in place is not an error.
    ASSERT_TRUE(Ptx::SetCreator(session, "Tessaloom", "1", "Windows", nullptr)) << session.error;
    EXPECT_EQ(session.image, first);
}

TEST(PtxCreatorTest, ProductAndVersionLengthsAndThePlatformAreChecked) {
    struct Case {
        std::string product, version, platform;
        const char* error;  // null: accepted
    };
    // Accepted lengths are 1 to 64 bytes for the product and 1 to 32 for the version, tested on
    // both sides of each upper limit. The last case is wrong in all three arguments and expects
    // the platform error, which fixes the order of the checks. It also shows that the platform's
    // case matters.
    const std::vector<Case> cases{
        {std::string(64, 'p'), "1", "Windows", nullptr},
        {std::string(65, 'p'), "1", "Windows", "bad product or version"},
        {"Tessaloom", std::string(32, '9'), "MacOS", nullptr},
        {"Tessaloom", std::string(33, '9'), "MacOS", "bad product or version"},
        {"", "1", "Windows", "bad product or version"},
        {"Tessaloom", "", "Windows", "bad product or version"},
        {"Tessaloom", "1", "Linux", "platform is MacOS or Windows"},
        {"", "", "windows", "platform is MacOS or Windows"},
    };
    for (const Case& c : cases) {
        Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
        const std::vector<uint8_t> before = session.image;
        const bool ok = Ptx::SetCreator(session, c.product, c.version, c.platform, nullptr);
        if (!c.error) {
            EXPECT_TRUE(ok) << c.product.size() << "/" << c.version.size() << ": " << session.error;
            // The flag is derived from the platform text, so an accepted case also proves that the
            // two were written as a pair.
            CreatorFields want{.product = c.product, .version = c.version, .flag = uint8_t(c.platform == "Windows"),
                               .platform = c.platform};
            EXPECT_EQ(CreatorBytes(session), CreatorBody(want));
            continue;
        }
        EXPECT_FALSE(ok) << c.product.size() << "/" << c.version.size() << "/" << c.platform;
        EXPECT_EQ(session.error, c.error);
        EXPECT_EQ(session.image, before);
    }
}

TEST(PtxCreatorTest, ARecordNotLaidOutAsExpectedIsRefusedUntouched) {
    struct Case {
        const char* what;
        std::function<void(BuildSession&)> change;
        const char* error;
    };
    // The returned function captures the fields by value, because it runs later, after this call's
    // parameter is gone.
    auto body = [](CreatorFields c) {
        return [c](BuildSession& spec) { PtxTest::SpecBlock(spec.blocks, "creator")->data = CreatorBody(c); };
    };
    const std::vector<Case> cases{
        {"flag 1 naming MacOS", body({.flag = 1}), "creator record not as expected"},
        {"flag 0 naming Windows", body({.platform = "Windows"}), "creator record not as expected"},
        {"flag 2", body({.flag = 2}), "creator record not as expected"},
        {"another platform", body({.platform = "Linux"}), "creator record not as expected"},
        {"no Release text", body({.release = "Debug"}), "creator record not as expected"},
        {"another format tag", body({.tag = 4}), "creator record not as expected"},
        {"first byte neither 0 nor 1",
         [](BuildSession& spec) { PtxTest::SpecBlock(spec.blocks, "creator")->data[0] = 2; },
         "creator record not as expected"},
        {"a text over 255 bytes", body({.product = std::string(256, 'x')}), "creator record not as expected"},
        {"cut short inside the platform text",
         [](BuildSession& spec) {
             std::vector<uint8_t>& data = PtxTest::SpecBlock(spec.blocks, "creator")->data;
             // Drops the 8 closing bytes and the last 2 letters of MacOS. The length prefix still
             // says 5 with only 3 letters left, so the text would run past the block.
             data.resize(data.size() - 8 - 2);
         },
         "creator record not as expected"},
        {"two records", [](BuildSession& spec) { PtxTest::RepeatSpecBlock(spec, "creator"); }, "two creator records"},
        {"none", [](BuildSession& spec) { PtxTest::DropSpecBlock(spec, "creator"); }, "no creator record"},
        {"one with a child",
         [](BuildSession& spec) {
             // A creator block with a child does not count as a creator record, so the error is
             // the same as when there is none.
             PtxTest::SpecBlock(spec.blocks, "creator")->children.push_back({0x1001, "", {1, 2, 3, 4}, {}, {}});
         },
         "no creator record"},
    };
    for (const Case& c : cases) {
        BuildSession spec = PtxBuild::SessionDonorSpec();
        c.change(spec);
        Ptx::File session = PtxTest::SessionOfSpec(spec);
        // Taken from the altered session, since that is the image a refusal must preserve.
        const std::vector<uint8_t> before = session.image;
        // The arguments are valid, so the error has to come from the record.
        EXPECT_FALSE(Ptx::SetCreator(session, "Tessaloom", "1", "Windows", nullptr)) << c.what;
        EXPECT_EQ(session.error, c.error) << c.what;
        EXPECT_EQ(session.image, before) << c.what;
    }
}

TEST(PtxCreatorTest, ReadCreatorTextStopsAtTheBlockEnd) {
    Ptx::File session = CreatorSession({});
    const Ptx::Block& b = CreatorBlock(session);
    std::string text;
    // Skips the 9 bytes before the data and the lead byte. The text read there returns the
    // position just after it: 4 bytes of length plus 14 of product.
    const uint32_t productAt = b.offset + 10;
    EXPECT_EQ(Ptx::ReadCreatorText(session, b, productAt, text), productAt + 4 + 14);
    EXPECT_EQ(text, "QX Donor Maker");
    const uint32_t end = static_cast<uint32_t>(Ptx::BlockEnd(b));
    // Reads the closing u32 0 as a length. An empty text is a success and moves on 4 bytes, which
    // keeps it distinct from the failure result 0.
    EXPECT_EQ(Ptx::ReadCreatorText(session, b, end - 8, text), end - 4);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Ptx::ReadCreatorText(session, b, end - 4, text), 0u);  // 5 bytes would pass the end
    // Only 3 bytes are left, too few for the length itself, so the read must fail before using it.
    EXPECT_EQ(Ptx::ReadCreatorText(session, b, end - 3, text), 0u);
}

}  // namespace
