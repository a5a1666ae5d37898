/*
 * Checks three things: that edits run through Transact are undone together when a later one fails,
 * unless the session's flag is off; that a template loads only when its name, length and digest
 * match a table row; and how an export's cancel flag is read. TransactCase supplies a session with
 * an edit that fails half way, and DonorFolder a temporary folder with a table describing one
 * built session. The open counter works through a global read hook, so it is installed just around
 * the loads it counts.
 */
#include "protools/PtxDonor.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/Hash.h"
#include "platform/FileCopy.h"
#include "protools/PtxSplice.h"
#include "tests/library/TempDir.h"
#include "tests/protools/PtxTestSessions.h"

namespace {

using PtxTest::TreeText;

std::string DonorText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Members are initialised in declaration order and SessionFrom reads built, so built has to stay
// ahead of f.
struct TransactCase {
    PtxTest::BuiltSession built = PtxTest::BuildPtxSession(PtxTest::SampleSpec());
    Ptx::File f = PtxTest::SessionFrom(built);
    // A splice that works, then an index rewrite that cannot.
    bool SpliceThenFail() {
        // A block's header takes nine bytes, so +9 is the first byte of A's body. Nothing is
        // removed there and three bytes go in, which is the growth the tests measure.
        if (!Ptx::ApplySplices(f, {{built.at.at("A") + 9, 0, {1, 2, 3}, 0}}, 0)) return false;
        return Ptx::RewriteIndex(f, {Ptx::IxRecord{{{PtxTest::kFolderType, Ptx::kNoStepParent, 0, 0}}, {{}}}});
    }
};

TEST(PtxTransactTest, ALateFailurePutsTheSessionBack) {
    TransactCase t;
    // The old text shows that the rollback restores the image and tree but keeps the new failure's
    // reason.
    t.f.error = "earlier";
    const std::vector<uint8_t> image = t.f.image;
    const std::string tree = TreeText(t.f.blocks);
    EXPECT_FALSE(t.f.Transact([&t] { return t.SpliceThenFail(); }));
    EXPECT_EQ(t.f.error, "new index: an element is not under its record's parent");
    EXPECT_EQ(t.f.image, image);
    EXPECT_EQ(TreeText(t.f.blocks), tree);
    EXPECT_TRUE(t.f.transactional);
}

TEST(PtxTransactTest, WithoutTheFlagTheSuccessfulSpliceStays) {
    TransactCase t;
    t.f.transactional = false;
    const size_t size = t.f.image.size();
    EXPECT_FALSE(t.f.Transact([&t] { return t.SpliceThenFail(); }));
    EXPECT_EQ(t.f.error, "new index: an element is not under its record's parent");
    EXPECT_EQ(t.f.image.size(), size + 3);
    // Comparing with a fresh parse shows that the splice moved the tree along with the image, so
    // the state left behind is longer but still consistent.
    EXPECT_EQ(TreeText(t.f.blocks), TreeText(Ptx::ParseBlockTree(t.f.image)));
    EXPECT_FALSE(t.f.transactional);
}

TEST(PtxTransactTest, ASuccessKeepsItsEditsAndTheFlagComesBackAfterAFailure) {
    TransactCase t;
    const size_t size = t.f.image.size();
    EXPECT_TRUE(t.f.Transact([&t] {
        // Transact leaves a text set by a successful body in place.
        t.f.error = "note";
        return Ptx::ApplySplices(t.f, {{t.built.at.at("B") + 9, 0, {4}, 0}}, 0);
    }));
    EXPECT_EQ(t.f.image.size(), size + 1);
    EXPECT_EQ(t.f.error, "note");
    EXPECT_FALSE(t.f.Transact([&t] {
        // The body clears the flag itself, so finding it true afterwards shows that a failure
        // restores the value from before the body ran.
        t.f.transactional = false;
        return Ptx::FailWith(t.f, "late");
    }));
    EXPECT_TRUE(t.f.transactional);
    EXPECT_EQ(t.f.error, "late");
}

// folder is built from dir.path, so dir must be declared first.
struct DonorFolder {
    libtest::TempDir dir;
    PtxTest::BuiltSession built = PtxTest::BuildPtxSession(PtxTest::SampleSpec(Ptx::kCipherByPage));
    std::vector<Ptx::DonorRow> table;
    std::string folder = dir.path.string() + "/";
    DonorFolder() {
        table.push_back({Ptx::kDonorTracks, 1, 1});
        // Length and digest are taken from the deciphered image, not from the bytes that lie on
        // disk.
        table.push_back({Ptx::kDonorSession, built.plain.size(), Ptx::DonorDigest(built.plain)});
    }
};

int gDonorOpens = 0;
void CountDonorOpen(const char*) { ++gDonorOpens; }

TEST(PtxDonorTest, LoadsOnlyTheShippedFile) {
    DonorFolder d;
    d.dir.Write(Ptx::kDonorSession, DonorText(d.built.file));
    Ptx::File f;
    ASSERT_TRUE(Ptx::LoadDonorTemplate(f, d.folder, Ptx::kDonorSession, d.table)) << f.error;
    EXPECT_EQ(f.image, d.built.plain);
    EXPECT_EQ(TreeText(f.blocks), TreeText(Ptx::ParseBlockTree(d.built.plain)));

    // A byte of a leaf's data changed, and one byte more: both still parse.
    const uint32_t leafData = d.built.at.at("A1") + 12;
    std::vector<uint8_t> changed = d.built.file;
    // The cipher is an XOR, so one flipped bit on disk flips the same bit in the plain image. The
    // length still matches and only the digest can tell.
    changed[leafData] ^= 0x01;
    std::vector<uint8_t> longer = d.built.file;
    longer.push_back(0);
    for (const std::vector<uint8_t>& bytes : {changed, longer}) {
        libtest::TempDir other;
        other.Write(Ptx::kDonorSession, DonorText(bytes));
        Ptx::File g;
        EXPECT_FALSE(Ptx::LoadDonorTemplate(g, other.path.string() + "/", Ptx::kDonorSession, d.table));
        EXPECT_EQ(g.error, "the template QX Session.ptx is not the one the application shipped");
    }
}

TEST(PtxDonorTest, MissingFilesAndUnknownNamesAreRefused) {
    DonorFolder d;
    Ptx::File f;
    EXPECT_FALSE(Ptx::LoadDonorTemplate(f, d.folder, Ptx::kDonorSession, d.table));
    EXPECT_EQ(f.error, "cannot open " + d.folder + "QX Session.ptx");
    d.dir.Write(Ptx::kDonorTracks, "not a session at all, but long enough to be read");
    // The name is in the table, so the file is read. The reason shows that parsing refuses it
    // before the row's length and digest matter.
    EXPECT_FALSE(Ptx::LoadDonorTemplate(f, d.folder, Ptx::kDonorTracks, d.table));
    EXPECT_EQ(f.error, "not a Pro Tools session (byte 0 is not 0x03)");

    // This file exists under the lower-case name, so its refusal below comes from an exact
    // comparison with the table and not from an absent file.
    d.dir.Write("qx session.ptx", DonorText(d.built.file));
    gDonorOpens = 0;
    Platform::detail::SetReadOpenHookForTests(CountDonorOpen);
    for (const char* name : {"qx session.ptx", "QX Session.ptx ", "QX Parts.ptx"}) {
        EXPECT_FALSE(Ptx::LoadDonorTemplate(f, d.folder, name, d.table));
        EXPECT_EQ(f.error, std::string("no template named ") + name);
    }
    // The hook goes before the test ends, or later tests would keep counting their opens.
    Platform::detail::SetReadOpenHookForTests(nullptr);
    EXPECT_EQ(gDonorOpens, 0);
}

TEST(PtxDonorTest, TheDigestStartsFromTheProgramsOwnBasis) {
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> one{0x61};
    EXPECT_NE(Ptx::DonorDigest(none), kFnv1aOffsetBasis);
    // One FNV-1a step: XOR the byte in, then multiply by the prime. The digest of no bytes is
    // therefore the starting basis itself.
    EXPECT_EQ(Ptx::DonorDigest(one), (Ptx::DonorDigest(none) ^ 0x61) * kFnv1aPrime);
    EXPECT_NE(Ptx::DonorDigest(one), Ptx::DonorDigest({0x62}));
    // A 28-byte file is refused as too short, so a row of that length could never load.
    for (const Ptx::DonorRow& row : Ptx::ShippedDonorTable()) EXPECT_GT(row.length, 28u) << row.name;
}

TEST(PtxDonorTest, CancelIsReadFromTheExportsFlag) {
    std::atomic<bool> flag{false};
    std::string text = "untouched";
    // A null flag means the export cannot be cancelled, and the text is written only once the flag
    // is set.
    EXPECT_FALSE(Ptx::ExportCancelled(nullptr, &text));
    EXPECT_FALSE(Ptx::ExportCancelled(&flag, &text));
    EXPECT_EQ(text, "untouched");
    flag = true;
    EXPECT_TRUE(Ptx::ExportCancelled(&flag, &text));
    EXPECT_EQ(text, "cancelled");
    EXPECT_TRUE(Ptx::ExportCancelled(&flag, nullptr));
}

}  // namespace
