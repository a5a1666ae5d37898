// Session locations from paths and mounts, and relocation: every path the
// donors' origin left in a session moved to the place it is written, a new
// session ID, and the proof that no old name survives.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Mounts.h"
#include "protools/PtxAudioFile.h"
#include "protools/PtxRelocate.h"
#include "protools/PtxSessionLocation.h"
#include "protools/PtxTrackAdd.h"
#include "tests/protools/PtxFileSessions.h"

namespace {

using PtxTest::BuildBlock;
using PtxTest::BuildSession;
using Bytes = std::vector<uint8_t>;

// The parts are joined in argument order with nothing between them, so a search for the result
// also proves that the parts stand next to each other in an image.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// It goes through the library's own AppendU32, so expected bytes have the byte order the library
// writes.
Bytes U32Of(uint32_t v) {
    Bytes out;
    Ptx::AppendU32(out, v);
    return out;
}
// The length in front makes a search exact for a whole text: a search for "Film" with its length 4
// does not match the start of "Film.ptx", whose length is 8.
Bytes Lp(const std::string& s) { return Ptx::LengthPrefixed(s); }

// Tests look for these eight bytes to tell whether the donor's ID is still in an image, and one
// test writes them into a session path record itself.
const Bytes kDonorId{0xC7, 0xD3, 0xE1, 0xB2, 0x61, 0x2E, 0x9C, 0x47};
// This is the folder chain of the fixture's film location as a path list holds it: the volume
// first, then the folders, without the file name.
const std::vector<std::string> kFilmChain{"d:\\", "Media", "Film"};

// /srv/media/Sessions/2026/Film/Reel 1.ptx on a mount labelled "media".
Ptx::Location ReelLocation() {
    Ptx::Location at;
    // The name ends in a slash, so the volume and the folders can be joined without adding a
    // separator after the volume.
    at.volumeName = at.volumeRoot = "/srv/media/";
    at.volumeLabel = "media";
    at.folders = {"Sessions", "2026", "Film"};
    at.sessionFileName = "Reel 1.ptx";
    // The leading zero digit is useful: the report must print this tag with all eight digits, as
    // 0badf00d.
    at.volumeSerial = 0x0BADF00Du;
    return at;
}

// A file tree entry reduced to what the tests compare. Kind 0 is a volume, 1 a folder and 2 a
// file; parent is the index of another entry in the same list, or kNoNodeParent for a volume. A
// parent may come later in the list than its child, so removing or adding an entry means
// renumbering parents.
struct RelocNode {
    uint8_t kind;
    uint32_t parent;
    std::string name;
    bool operator==(const RelocNode&) const = default;
};

// The tree is read back through the library's reader, so the order of the entries is part of what
// a comparison checks. A failed read is reported with EXPECT, because ASSERT cannot be used in a
// function that returns a value.
std::vector<RelocNode> RelocNodesOf(const Ptx::File& f) {
    Ptx::FileListView view;
    std::string message;
    EXPECT_TRUE(Ptx::ReadFileListView(f, view, message)) << message;
    std::vector<RelocNode> out;
    for (const Ptx::FileNode& n : view.nodes) out.push_back({n.kind, n.parent, n.name});
    return out;
}

// Writes the data of a node list block: the count, then the entries in order. Nothing checks the
// parents here, which lets the refusal cases build broken trees. The four further bytes that an
// entry takes are zero throughout.
Bytes NodeListData(const std::vector<RelocNode>& nodes) {
    Bytes out = U32Of(static_cast<uint32_t>(nodes.size()));
    const uint8_t zero[4] = {0, 0, 0, 0};
    for (const RelocNode& n : nodes) Ptx::AppendFileNode(out, n.kind, n.parent, n.name, zero);
    return out;
}

// Gives the first top block of the type; at(0) throws if there is none, which ends the test. The
// reference points into the session's blocks, so take it anew after the session has been changed.
const Ptx::Block& TopOfType(const Ptx::File& f, uint16_t type) { return *PtxTest::TopBlocksOfType(f, type).at(0); }

// The ID is read by position: a block's data starts 9 bytes after its offset, and the ID 8 bytes
// into the data. This fits a session path record laid out as in the shipped session; a record with
// a shorter lead or without an ID would give other bytes.
Bytes SessionIdOf(const Ptx::File& f) {
    const Ptx::Block& b = TopOfType(f, Ptx::kSessionPathType);
    return PtxTest::ImageBytes(f, b.offset + 9 + 4 + 4, 8);
}

// Searches the whole image and not one record, so a false result means the bytes are gone from
// every block.
bool Holds(const Ptx::File& f, const Bytes& bytes) { return PtxTest::Occurrences(f.image, bytes) > 0; }

// The generator has a fixed seed and gtest builds a new fixture for each test, so the IDs drawn in
// a test are the same on every run and do not depend on which tests ran before.
struct PtxRelocateTest : ::testing::Test {
    libtest::TempDir dir;
    std::mt19937 rng{20261216};
    Ptx::Location film = PtxTest::FilmLocation();

    // The shipped base with the donor's first track and one file added at film.
    Ptx::File BaseWithTrackAndFile() {
        Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
        const Ptx::File tracks = PtxTest::ShippedDonor(Ptx::kDonorTracks);
        const Ptx::File parts = PtxTest::ShippedDonor(Ptx::kDonorParts);
        // The track comes first and the file second, both drawing on the same generator. Failures
        // are reported with EXPECT because the function returns the session; a failed step
        // therefore shows here, and the calling test goes on.
        EXPECT_TRUE(Ptx::AddTrack(session, tracks, "Audio 1", "Dialog", "", nullptr, rng, 0x01020304u, nullptr, false))
            << session.error;
        unsigned clip = 0;
        const std::string wav = PtxTest::WriteTestWav(dir, "a.wav");
        EXPECT_TRUE(Ptx::AddAudioFile(session, wav, &parts, &film, true, rng, clip, nullptr)) << session.error;
        return session;
    }
};

// The drive letter is lowered while folders and file name keep their case, doubled backslashes
// count as one, and a path that ends in a backslash has an empty file name. The drive with its
// backslash serves as both volume name and root.
TEST(PtxLocationTest, WindowsPathsGiveDriveFoldersAndName) {
    struct Case {
        std::string path;
        std::string volume;
        std::vector<std::string> folders;
        std::string file;
    };
    const std::vector<Case> cases{
        {"D:\\Sessions\\Film\\Film.ptx", "d:\\", {"Sessions", "Film"}, "Film.ptx"},
        {"D:\\Film.ptx", "d:\\", {}, "Film.ptx"},
        {"e:\\A\\\\B\\\\Reel.ptx", "e:\\", {"A", "B"}, "Reel.ptx"},
        {"C:\\Film\\", "c:\\", {"Film"}, ""},
    };
    for (const Case& c : cases) {
        Ptx::Location at;
        std::string error;
        ASSERT_TRUE(Ptx::LocationFromWindowsPath(c.path, "Data", 0x1234u, at, error)) << c.path;
        EXPECT_TRUE(at.windows);
        EXPECT_EQ(at.volumeName, c.volume) << c.path;
        EXPECT_EQ(at.volumeRoot, c.volume) << c.path;
        EXPECT_EQ(at.folders, c.folders) << c.path;
        EXPECT_EQ(at.sessionFileName, c.file) << c.path;
        EXPECT_EQ(at.volumeLabel, "Data");
        EXPECT_EQ(at.volumeSerial, 0x1234u);
    }
    // A drive alone is not enough, for "D:\" has nothing after it, and "D:Film.ptx" lacks the
    // backslash that makes it start at the root. Network shares, mount paths and the empty string
    // get the same message.
    for (const std::string bad : {"D:\\", "D:Film.ptx", "\\\\server\\share\\Film.ptx", "/srv/Film.ptx", ""}) {
        Ptx::Location at;
        std::string error;
        EXPECT_FALSE(Ptx::LocationFromWindowsPath(bad, "", 0, at, error)) << bad;
        EXPECT_EQ(error, "a Windows path starts with a drive, as d:\\");
    }
}

// The volume gets exactly one trailing slash: "/srv/media" and "/srv/media/" give the same result,
// and the root mount stays "/" instead of becoming "//". What lies between the mount and the last
// name becomes the folders.
TEST(PtxLocationTest, MountPathsGiveTheMountPointAndTheFoldersBelowIt) {
    struct Case {
        std::string path, mount;
        std::string volume;
        std::vector<std::string> folders;
        std::string file;
    };
    const std::vector<Case> cases{
        {"/srv/media/Sessions/Film/Film.ptx", "/srv/media", "/srv/media/", {"Sessions", "Film"}, "Film.ptx"},
        {"/srv/media/Sessions/Film/Film.ptx", "/srv/media/", "/srv/media/", {"Sessions", "Film"}, "Film.ptx"},
        {"/home/ed/Film.ptx", "/", "/", {"home", "ed"}, "Film.ptx"},
        {"/Film.ptx", "/", "/", {}, "Film.ptx"},
    };
    for (const Case& c : cases) {
        Ptx::Location at;
        std::string error;
        ASSERT_TRUE(Ptx::LocationFromMountPath(c.path, c.mount, "media", 77u, at, error)) << c.path << " " << error;
        EXPECT_FALSE(at.windows);
        EXPECT_EQ(at.volumeName, c.volume);
        EXPECT_EQ(at.volumeRoot, c.volume);
        EXPECT_EQ(at.folders, c.folders) << c.path;
        EXPECT_EQ(at.sessionFileName, c.file);
        EXPECT_EQ(at.volumeLabel, "media");
        EXPECT_EQ(at.volumeSerial, 77u);
    }
    Ptx::Location at;
    std::string error;
    // "/srv/mediax" begins with the characters of "/srv/media" but is another folder, so the match
    // must end at a slash. A plain prefix test would give a wrong volume here.
    EXPECT_FALSE(Ptx::LocationFromMountPath("/srv/mediax/Film.ptx", "/srv/media", "", 0, at, error));
    EXPECT_EQ(error, "cannot read the volume");
    // A relative path is refused even though the root mount would cover any absolute one; it is
    // ResolveSessionLocation that turns relative paths into absolute ones.
    EXPECT_FALSE(Ptx::LocationFromMountPath("Film/Film.ptx", "/", "", 0, at, error));
    EXPECT_EQ(error, "cannot resolve the session path");
}

TEST_F(PtxRelocateTest, ATemporaryFolderResolvesToItsMountAndTheFoldersBelow) {
    // Only the folder is made. Film.ptx does not exist, so this also shows that a session can be
    // resolved before it is first written.
    std::filesystem::create_directories(dir.path / "Film");
    const std::string path = (dir.path / "Film" / "Film.ptx").string();
    Ptx::Location at;
    std::string error;
    ASSERT_TRUE(Ptx::ResolveSessionLocation(path, at, error)) << error;
    EXPECT_FALSE(at.windows);
    ASSERT_FALSE(at.volumeName.empty());
    EXPECT_EQ(at.volumeName.front(), '/');
    EXPECT_EQ(at.volumeName.back(), '/');
    EXPECT_EQ(at.volumeRoot, at.volumeName);
    EXPECT_EQ(at.sessionFileName, "Film.ptx");
    ASSERT_FALSE(at.folders.empty());
    EXPECT_EQ(at.folders.back(), "Film");
    // Joining the parts must give back the path that went in, whatever mount the temporary folder
    // is on. That checks the split without the test having to know the mount point.
    std::string joined = at.volumeName;
    for (const std::string& f : at.folders) joined += f + "/";
    EXPECT_EQ(joined + at.sessionFileName, path);
    // The serial is worked out a second time from the mount point alone, which shows that it
    // belongs to the filesystem and not to the session's folder.
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(at.volumeName.c_str(), &vfs), 0);
    EXPECT_EQ(at.volumeSerial, Platform::FoldFsid(vfs.f_fsid));

    // A relative path starts at the current folder.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process. The result is kept in a variable and the
    // old folder restored before the ASSERT, since a failing ASSERT leaves the test at once and
    // later tests would run in the temporary folder.
    std::filesystem::current_path(dir.path);
    Ptx::Location relative;
    const bool resolved = Ptx::ResolveSessionLocation("Film/Film.ptx", relative, error);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(resolved) << error;
    EXPECT_EQ(relative.folders, at.folders);

    // The file may be missing but its folder may not.
    EXPECT_FALSE(Ptx::ResolveSessionLocation((dir.path / "missing" / "Film.ptx").string(), at, error));
    EXPECT_EQ(error, "cannot resolve the session path");
    // Here a regular file stands where a folder is needed. The stream is a temporary, so the file
    // is written and closed by the end of the statement.
    std::ofstream(dir.path / "take.wav") << "RIFF";
    // Without this the message of the failure above, which is the same text, could satisfy the
    // check below.
    error.clear();
    EXPECT_FALSE(Ptx::ResolveSessionLocation((dir.path / "take.wav" / "Film.ptx").string(), at, error));
    EXPECT_EQ(error, "cannot resolve the session path");
}

TEST_F(PtxRelocateTest, TheBaseWithATrackAndAFileMovesToItsPlace) {
    Ptx::File session = BaseWithTrackAndFile();
    ASSERT_TRUE(Holds(session, kDonorId));
    // The report gives the image size before and after, so the old size has to be taken before the
    // session changes.
    const size_t before = session.image.size();
    std::string report;
    const unsigned prefix = 0xD9A1B2C3u;
    ASSERT_TRUE(Ptx::RelocateImpl(session, film, rng, prefix, &report, nullptr)) << session.error;
    // The three counts are the session's own path, the path of the one added track, and the bounce
    // folder as the one other path. The tag is the volume serial in hexadecimal.
    EXPECT_EQ(report, "relocated to d:\\Media\\Film\\Film.ptx (volume \"Data\" at d:\\, tag 1234abcd); "
                      "1 session, 1 track, 1 other paths; " +
                          std::to_string(before) + " -> " + std::to_string(session.image.size()) + " bytes");
    // What follows the folder chain tells the records apart: the file name after the session path,
    // the volume serial after a track path, and the bounce name after the bounce folder. The
    // bounce name is the session's name without .ptx.
    const Bytes chain = Ptx::EncodePathList(kFilmChain);
    EXPECT_TRUE(Holds(session, Cat({chain, Lp("Film.ptx")})));
    EXPECT_TRUE(Holds(session, Cat({chain, U32Of(film.volumeSerial)})));
    EXPECT_TRUE(Holds(session, Cat({Ptx::EncodePathList({"d:\\", "Media", "Film", "Bounced Files"}), Lp("Film")})));
    for (const char* old : {"c:\\", "QX Donors", "QX Session"}) EXPECT_FALSE(Holds(session, Lp(old))) << old;
    // The session ID: the prefix, then four odd bytes.
    EXPECT_FALSE(Holds(session, kDonorId));
    // The ID is the prefix in the file's byte order and four drawn bytes. None of the eight may
    // equal the block marker, so that no byte of the ID looks like the start of a block.
    const Bytes id = SessionIdOf(session);
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 4), U32Of(prefix));
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(id[i] & 1, 1) << i;
    EXPECT_EQ(std::count(id.begin(), id.end(), Ptx::kBlockMarker), 0);
    // The file and its folder stay in front, and the new chain follows as the tail, volume first.
    // Followed by parents, a.wav at 1 goes to 0, 4, 3 and 2, which reads backwards as
    // d:\Media\Film\Audio Files\a.wav.
    EXPECT_EQ(RelocNodesOf(session), (std::vector<RelocNode>{{1, 4, "Audio Files"},
                                                            {2, 0, "a.wav"},
                                                            {0, Ptx::kNoNodeParent, "d:\\"},
                                                            {1, 2, "Media"},
                                                            {1, 3, "Film"}}));
    PtxTest::ExpectSessionWhole(session);

    // A session that names its place already moves again, with another ID.
    ASSERT_TRUE(Ptx::RelocateImpl(session, film, rng, prefix, &report, nullptr)) << session.error;
    // The prefix is the same as before, so the difference from the first ID has to come from the
    // last four bytes, drawn from a generator that has moved on.
    const Bytes again = SessionIdOf(session);
    EXPECT_NE(again, id);
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 4), U32Of(prefix));
    EXPECT_TRUE(Holds(session, Cat({chain, Lp("Film.ptx")})));

    // And to another mount, deeper: the file tree and the volume follow.
    const Ptx::Location reel = ReelLocation();
    ASSERT_TRUE(Ptx::RelocateImpl(session, reel, rng, prefix, &report, nullptr)) << session.error;
    EXPECT_EQ(report.substr(0, report.find(';')),
              "relocated to /srv/media/Sessions/2026/Film/Reel 1.ptx (volume \"media\" at /srv/media/, tag 0badf00d)");
    // The new chain is one folder longer, so the parent of Audio Files goes from 4 to 5. Had it
    // kept the old number, the files would hang from the folder "2026".
    EXPECT_EQ(RelocNodesOf(session), (std::vector<RelocNode>{{1, 5, "Audio Files"},
                                                            {2, 0, "a.wav"},
                                                            {0, Ptx::kNoNodeParent, "/srv/media/"},
                                                            {1, 2, "Sessions"},
                                                            {1, 3, "2026"},
                                                            {1, 4, "Film"}}));
    // The blocks are looked up again after the move, because the offsets in use before it no
    // longer hold.
    const Ptx::Block& record = TopOfType(session, Ptx::kVolumeTableType).children.at(0);
    // A block's size counts two bytes more than its data, hence size - 2 from the data start at
    // offset + 9. Comparing the full data proves the order label, serial, root, and that nothing
    // is left behind the root.
    EXPECT_EQ(PtxTest::ImageBytes(session, record.offset + 9, record.size - 2),
              Cat({Lp("media"), U32Of(reel.volumeSerial), Lp("/srv/media/")}));
    // "Film" is missing from this list on purpose: the new chain has a folder of that name, so
    // finding it would prove nothing.
    for (const char* old : {"d:\\", "Media", "Data", "Film.ptx"}) EXPECT_FALSE(Holds(session, Lp(old))) << old;
    EXPECT_TRUE(Holds(session, Cat({Ptx::EncodePathList({"/srv/media/", "Sessions", "2026", "Film", "Bounced Files"}),
                                    Lp("Reel 1")})));
    PtxTest::ExpectSessionWhole(session);
}

// The prefix is copied into the ID as it is, so no draw of the other four bytes can remove a
// marker byte from it. The search has to give up with an error instead of running on, and the
// image stays as it was.
TEST_F(PtxRelocateTest, AnIdPrefixHoldingTheBlockMarkerNeverGivesAFreeId) {
    Ptx::File session = BaseWithTrackAndFile();
    const Bytes before = session.image;
    EXPECT_FALSE(Ptx::RelocateImpl(session, film, rng, 0x11225A33u, nullptr, nullptr));
    EXPECT_EQ(session.error, "no free session ID");
    EXPECT_EQ(session.image, before);
}

TEST_F(PtxRelocateTest, AnOldLabelLeftInARecordNotRewrittenSurvivesUnlessKept) {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    // Two record types that relocation does not rewrite get a name from the old location each: the
    // volume label in 3000 and a folder name in 3001.
    spec.blocks.push_back({0x3000, "", Cat({{0, 0}, Lp("Local Disk"), U32Of(9)}), {}, {}});
    spec.blocks.push_back({0x3001, "", Lp("QX Donors"), {}, {}});
    const Ptx::File built = PtxTest::SessionOfSpec(spec);

    Ptx::File session = built;
    // This refusal comes after paths have been rewritten, as the counts in its message show. The
    // call therefore runs inside Transact, which puts the image back when the function returns
    // false.
    EXPECT_FALSE(session.Transact([&] { return Ptx::RelocateImpl(session, film, rng, 1u, nullptr, nullptr); }));
    EXPECT_EQ(session.error,
              "the old location survives (1 session, 0 track, 1 other paths rewritten): \"Local Disk\" in 3000 "
              "\"QX Donors\" in 3001");
    EXPECT_EQ(session.image, built.image);

    // Names in this set may survive. The same session is used again, which also shows that the
    // refused attempt left it fit for another; "QX Parts" is not in the set and must still be
    // gone.
    const std::set<std::string> keep{"Local Disk", "QX Donors"};
    std::string report;
    ASSERT_TRUE(Ptx::RelocateImpl(session, film, rng, 1u, &report, &keep)) << session.error;
    EXPECT_NE(report.find("; 1 session, 0 track, 1 other paths;"), std::string::npos) << report;
    EXPECT_FALSE(Holds(session, Lp("QX Parts")));
}

TEST_F(PtxRelocateTest, PathRecordsOfEveryKindAreRewritten) {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    // In this form the .ptx name is the last text of the list, where the donors have it as a text
    // of its own after the list. Relocation has to replace it inside the list and keep the count
    // right.
    const Bytes oldList = Ptx::EncodePathList({"c:\\", "QX Donors", "QX Parts.ptx"});
    // A session path that ends in its own .ptx name, an other path, and a
    // bounce text relative to the session folder.
    PtxTest::SpecBlock(spec.blocks, "sessionPath")->data = Cat({{0, 0}, U32Of(42), kDonorId, oldList, U32Of(0)});
    // The bytes 1 and 7, 7 around the list are there to be found again: only the list may change,
    // although its new length moves what follows.
    spec.blocks.push_back({Ptx::kOtherPathType, "", Cat({{1}, Ptx::EncodePathList({"c:\\", "QX Donors"}), {7, 7}}), {}, {}});
    BuildBlock* bounce = PtxTest::SpecBlock(spec.blocks, "bounceFolder");
    bounce->data = Cat({bounce->data, Lp("Bounced Files\\Mix 3")});
    Ptx::File session = PtxTest::SessionOfSpec(spec);

    const Ptx::Location reel = ReelLocation();
    std::string report;
    ASSERT_TRUE(Ptx::RelocateImpl(session, reel, rng, 2u, &report, nullptr)) << session.error;
    // The two other paths are the bounce folder and the record added above.
    EXPECT_NE(report.find("; 1 session, 0 track, 2 other paths;"), std::string::npos) << report;
    const std::vector<std::string> chain{"/srv/media/", "Sessions", "2026", "Film"};
    std::vector<std::string> named = chain;
    named.push_back("Reel 1.ptx");
    EXPECT_TRUE(Holds(session, Cat({Ptx::EncodePathList(named), U32Of(0)})));
    EXPECT_TRUE(Holds(session, Cat({{1}, Ptx::EncodePathList(chain), {7, 7}})));
    // The relative text is cut back to its folder and takes the separator of the new place:
    // "Bounced Files\Mix 3" becomes "Bounced Files/", since the new location is on a mount.
    EXPECT_TRUE(Holds(session, Lp("Bounced Files/")));
    for (const char* old : {"Mix 3", "QX Parts", "QX Parts.ptx", "c:\\", "Local Disk"})
        EXPECT_FALSE(Holds(session, Lp(old))) << old;
    PtxTest::ExpectSessionWhole(session);
}

// Pro Tools keeps a file outside the session's folder as a second path chain
// of the same volume: relocation takes every file into the new session's
// Audio Files folder, and each descriptor follows its file's new entry.
TEST_F(PtxRelocateTest, FilesOnASecondChainOfTheVolumeMoveIntoTheAudioFilesFolder) {
    const uint32_t none = Ptx::kNoNodeParent;
    BuildSession spec = PtxBuild::PartsDonorSpec();
    PtxTest::SpecBlock(spec.blocks, "nodes")->data = NodeListData({{1, 4, "Audio Files"},
                                                                   {1, 6, "Desktop"},
                                                                   {2, 1, "QX Donor.wav"},
                                                                   {0, none, "c:\\"},
                                                                   {1, 3, "QX Donors"},
                                                                   {0, none, "c:\\"},
                                                                   {1, 5, "Users"}});
    // A descriptor starts with the index of its file's node. The file is entry 2 in this tree, and
    // a descriptor that names a folder is refused, so the index must be set to match.
    Ptx::PutU32(PtxTest::SpecBlock(spec.blocks, "file0")->data, 0, 2);
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    ASSERT_TRUE(Ptx::RelocateImpl(session, film, rng, 1u, nullptr, nullptr)) << session.error;
    // Desktop and the whole second chain are gone. With Desktop removed the file moves from entry
    // 2 to 1, and its parent becomes 0, the Audio Files folder.
    EXPECT_EQ(RelocNodesOf(session), (std::vector<RelocNode>{{1, 4, "Audio Files"},
                                                            {2, 0, "QX Donor.wav"},
                                                            {0, none, "d:\\"},
                                                            {1, 2, "Media"},
                                                            {1, 3, "Film"}}));
    const Ptx::Block& descriptor = TopOfType(session, Ptx::kFileListType).children.at(1);
    // The type is checked first so that the index below is not read from some other block.
    ASSERT_EQ(descriptor.contentType, Ptx::kFileDescriptorType);
    // The index was 2 before the move; left at that it would now name the volume d:\.
    EXPECT_EQ(Ptx::ReadU32(session.image, descriptor.offset + Ptx::kDescriptorNodeAt), 1u);
    for (const char* old : {"c:\\", "QX Donors", "Desktop", "Users"}) EXPECT_FALSE(Holds(session, Lp(old))) << old;
    PtxTest::ExpectSessionWhole(session);
}

// As Pro Tools saves them: a bounce folder left at its default (no path)
// followed by the bounce's name, the session's; and the rate record naming
// the settings file of the machine that saved it, which stays.
TEST_F(PtxRelocateTest, ADefaultBounceFolderTakesTheNewNameAndTheSettingsPathStays) {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    BuildBlock* bounce = PtxTest::SpecBlock(spec.blocks, "bounceFolder");
    // The U32 of 0 after the rate is a path list with no texts, so the name follows directly. With
    // no list to find, the name has to be recognised without a path in front of it.
    bounce->data = Cat({{0xFF, 0xFF}, U32Of(48000), U32Of(0), Lp("QX Parts"), {1, 0}});
    // The path begins with the old volume and holds an old folder name, yet it must neither be
    // rewritten nor be reported as a survivor, even with no keep set given.
    const Bytes settings = Ptx::EncodePathList({"c:\\", "QX Donors", "Preferences", "Last Used.pio"});
    Bytes& rate = PtxTest::SpecBlock(spec.blocks, "rate")->data;
    const Bytes shipped = Ptx::EncodePathList({"System", "Avid", "Pro Tools", "IO Settings", "Last Used.pio"});
    // The shipped list is swapped for the new one at the place where it stands, so the rest of the
    // rate record stays as the donor has it.
    const auto at = std::search(rate.begin(), rate.end(), shipped.begin(), shipped.end());
    ASSERT_NE(at, rate.end());
    // The new bytes are put together in full before the assignment, which matters because the
    // iterator points into the vector being replaced.
    rate = Cat({Bytes(rate.begin(), at), settings, Bytes(at + std::ptrdiff_t(shipped.size()), rate.end())});
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    std::string report;
    ASSERT_TRUE(Ptx::RelocateImpl(session, film, rng, 1u, &report, nullptr)) << session.error;
    // A bounce folder without a path is not counted among the other paths, though its name is
    // rewritten.
    EXPECT_NE(report.find("; 1 session, 0 track, 0 other paths;"), std::string::npos) << report;
    EXPECT_TRUE(Holds(session, Cat({U32Of(0), Lp("Film"), {1, 0}})));
    EXPECT_FALSE(Holds(session, Lp("QX Parts")));
    EXPECT_TRUE(Holds(session, settings));
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxRelocateTest, LocationsWithoutAFolderOrPtxNameAreRefused) {
    Ptx::Location noFolder;
    std::string error;
    // Parsing accepts a session in the root of a drive; it is relocation that insists on a folder.
    ASSERT_TRUE(Ptx::LocationFromWindowsPath("D:\\Film.ptx", "Data", 1, noFolder, error));
    Ptx::Location wrongName = film;
    // The ending is compared with its case, so .PTX is refused, and a name of nothing but .ptx is
    // refused for having nothing in front of it.
    wrongName.sessionFileName = "Film.PTX";
    Ptx::Location bareName = film;
    bareName.sessionFileName = ".ptx";
    Ptx::Location longFolder = film;
    // A text holds at most 255 bytes, so 256 is the first length that does not fit.
    longFolder.folders.push_back(std::string(256, 'f'));
    Ptx::Location emptyFolder = film;
    emptyFolder.folders.insert(emptyFolder.folders.begin(), "");
    // The longest list written holds the volume, the folders and two more texts.
    Ptx::Location tooDeep = film;
    tooDeep.folders.resize(Ptx::kMaxPathListTexts - 1, "f");
    Ptx::Location deeper = tooDeep;
    deeper.folders.push_back("f");
    const std::vector<std::pair<Ptx::Location, std::string>> cases{
        {noFolder, "the session needs a folder and a .ptx name"},
        {wrongName, "the session needs a folder and a .ptx name"},
        {bareName, "the session needs a folder and a .ptx name"},
        {longFolder, "bad folder name"},
        {emptyFolder, "bad folder name"},
        {tooDeep, "bad folder name"},
        {deeper, "bad folder name"},
    };
    // A new donor is loaded for each case, and the image is compared as well as the message, since
    // a refused location must leave the session untouched.
    for (const auto& [location, message] : cases) {
        Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorParts);
        const Bytes before = session.image;
        EXPECT_FALSE(Ptx::RelocateImpl(session, location, rng, 1u, nullptr, nullptr)) << message;
        EXPECT_EQ(session.error, message);
        EXPECT_EQ(session.image, before);
    }
    // One folder fewer fits every list, and the lists read back whole.
    Ptx::Location deepest = film;
    // The volume and these folders make kMaxPathListTexts - 1 texts, which leaves room for one
    // more, such as the bounce folder's last part. One folder more, as in tooDeep, fills the list
    // before anything can be added.
    deepest.folders.resize(Ptx::kMaxPathListTexts - 2, "f");
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorParts);
    ASSERT_TRUE(Ptx::RelocateImpl(session, deepest, rng, 1u, nullptr, nullptr)) << session.error;
    std::vector<std::string> chain{deepest.volumeName};
    chain.insert(chain.end(), deepest.folders.begin(), deepest.folders.end());
    EXPECT_TRUE(Holds(session, Cat({Ptx::EncodePathList(chain), Lp(deepest.sessionFileName)})));
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxRelocateTest, TreesVolumesAndPathsNotAsExpectedAreRefusedUntouched) {
    using Nodes = std::vector<RelocNode>;
    const uint32_t none = Ptx::kNoNodeParent;
    // Makes a change that replaces the whole node list. The inner lambda takes its own copy of the
    // entries because it is called long after this one has returned.
    auto nodes = [](Nodes n) {
        return [n](BuildSession& spec) { PtxTest::SpecBlock(spec.blocks, "nodes")->data = NodeListData(n); };
    };
    auto pathPrefix = std::string("a session or track path is not as expected: ");
    struct Case {
        const char* what;
        // A function and not a finished spec, so that each case changes its own fresh copy of a
        // donor.
        std::function<BuildSession()> spec;
        std::function<void(BuildSession&)> change;
        std::string error;
    };
    const auto parts = [] { return PtxBuild::PartsDonorSpec(); };
    const auto tracks = [] { return PtxBuild::TracksDonorSpec(); };
    const auto base = [] { return PtxBuild::SessionDonorSpec(); };
    // The trees differ from a good one in one respect, as when Audio Files hangs from entry 2, the
    // volume, and not from 3, the last folder. The resize sums cut a record at a known text: 2
    // leading bytes, a 4-byte count, 7 for "c:\" and 13 for "QX Donors" with their lengths end
    // just after the path list. For the volume record, 14 is the label with its length, 4 the
    // serial, and 2 half of the root's length.
    const std::vector<Case> cases{
        {"audio folder renamed", parts, nodes({{1, 3, "Audio"}, {2, 0, "a.wav"}, {0, none, "c:\\"}, {1, 2, "QX"}}),
         "audio outside the session's Audio Files folder"},
        {"audio folder elsewhere", parts,
         nodes({{1, 2, "Audio Files"}, {2, 0, "a.wav"}, {0, none, "c:\\"}, {1, 2, "QX"}}),
         "audio outside the session's Audio Files folder"},
        {"broken chain", parts,
         nodes({{1, 4, "Audio Files"}, {2, 0, "a.wav"}, {0, none, "c:\\"}, {1, 2, "QX"}, {1, 2, "B"}}),
         "the folder chain is not the file tree's tail"},
        {"a file in the chain", parts,
         nodes({{1, 3, "Audio Files"}, {2, 0, "a.wav"}, {0, none, "c:\\"}, {2, 2, "b.wav"}}),
         "the folder chain is not the file tree's tail"},
        {"two volumes", parts,
         nodes({{1, 3, "Audio Files"}, {0, none, "e:\\"}, {0, none, "c:\\"}, {1, 2, "QX"}}),
         "files on more than one volume"},
        {"a second chain on another volume", parts,
         nodes({{1, 3, "Audio Files"}, {2, 0, "a.wav"}, {0, none, "c:\\"}, {1, 2, "QX"}, {0, none, "e:\\"}, {1, 4, "B"}}),
         "files on more than one volume"},
        {"an outside folder hanging from a volume", parts,
         nodes({{1, 4, "Audio Files"}, {1, 5, "Desktop"}, {2, 0, "a.wav"}, {0, none, "c:\\"}, {1, 3, "QX"},
                {0, none, "c:\\"}, {1, 5, "B"}}),
         "audio outside the session's Audio Files folder"},
        {"a descriptor naming a folder", parts,
         nodes({{1, 4, "Audio Files"}, {1, 6, "Desktop"}, {2, 0, "a.wav"}, {0, none, "c:\\"}, {1, 3, "QX"},
                {0, none, "c:\\"}, {1, 5, "B"}}),
         "file tree not as expected"},
        {"no Audio Files folder on either chain", parts,
         nodes({{1, 4, "Desktop"}, {2, 0, "a.wav"}, {0, none, "c:\\"}, {1, 2, "QX"}, {0, none, "c:\\"}, {1, 4, "B"}}),
         "audio outside the session's Audio Files folder"},
        {"a volume with a parent", parts, nodes({{1, 3, "Audio Files"}, {2, 0, "a.wav"}, {0, 1, "c:\\"}, {1, 2, "QX"}}),
         "file tree not as expected"},
        {"no Audio Files folder", parts, nodes({{0, none, "c:\\"}, {1, 0, "QX"}}),
         "the session needs exactly one Audio Files folder"},
        {"two Audio Files folders", parts,
         nodes({{1, 4, "Audio Files"}, {1, 4, "Audio Files"}, {2, 0, "a.wav"}, {0, none, "c:\\"}, {1, 3, "QX"}}),
         "the session needs exactly one Audio Files folder"},
        {"a file outside Audio Files", parts,
         nodes({{1, 3, "Audio Files"}, {2, 2, "a.wav"}, {0, none, "c:\\"}, {1, 2, "QX"}}), "file tree not as expected"},
        {"a file whose parent is past the list", parts,
         nodes({{1, 3, "Audio Files"}, {2, 9, "a.wav"}, {0, none, "c:\\"}, {1, 2, "QX"}}), "file tree not as expected"},
        {"a node count past the entries", parts,
         [](BuildSession& spec) { PtxTest::SpecBlock(spec.blocks, "nodes")->data[0] = 5; }, "file tree not as expected"},
        {"bytes after the entries", parts,
         [](BuildSession& spec) { PtxTest::SpecBlock(spec.blocks, "nodes")->data.push_back(0); },
         "file tree not as expected"},
        {"two file trees", parts, [](BuildSession& spec) { PtxTest::RepeatSpecBlock(spec, "fileList"); },
         "two file trees"},
        {"two volume records", parts,
         [](BuildSession& spec) {
             BuildBlock* volumes = PtxTest::SpecBlock(spec.blocks, "volumes");
             volumes->children.push_back(volumes->children.at(0));
             // The copy's tag is cleared so that the name still stands for one block when the spec
             // is searched by tag.
             volumes->children.back().tag.clear();
         },
         "the session lists more than one volume"},
        {"a volume record with bytes after the root", parts,
         [](BuildSession& spec) { PtxTest::SpecBlock(spec.blocks, "volume0")->data.push_back(0); },
         "volume table not as expected"},
        {"a volume record cut short", parts,
         [](BuildSession& spec) { PtxTest::SpecBlock(spec.blocks, "volume0")->data.resize(14 + 4 + 2); },
         "volume table not as expected"},
        {"a volume but no files", base,
         [](BuildSession& spec) {
             // The base session has no file tree, so it is given the volume table of another donor
             // to make the two disagree.
             BuildSession p = PtxBuild::PartsDonorSpec();
             *PtxTest::SpecBlock(spec.blocks, "volumes") = *PtxTest::SpecBlock(p.blocks, "volumes");
         },
         "a volume but no files"},
        {"no session path", parts, [](BuildSession& spec) { PtxTest::DropSpecBlock(spec, "sessionPath"); },
         "no session path found"},
        {"a session path without its .ptx name", parts,
         [](BuildSession& spec) {
             BuildBlock* b = PtxTest::SpecBlock(spec.blocks, "sessionPath");
             const std::string ptx = ".ptx";
             const auto at = std::search(b->data.begin(), b->data.end(), ptx.begin(), ptx.end());
             // Four characters replace four, without the literal's closing zero, so the length in
             // front of the name still fits and only the ending is wrong.
             std::copy_n(".txt", 4, at);
         },
         pathPrefix + "the session path is not followed by its .ptx name"},
        {"a track path without its tag", tracks,
         [](BuildSession& spec) { PtxTest::SpecBlock(spec.blocks, "path2")->data.resize(2 + 4 + 7 + 13); },
         pathPrefix + "a track path has no volume tag after it"},
        {"a track path on another volume", tracks,
         [](BuildSession& spec) {
             PtxTest::SpecBlock(spec.blocks, "path1")->data =
                 Cat({{0, 0}, Ptx::EncodePathList({"e:\\", "QX Donors"}), U32Of(1)});
         },
         "a track's folder path was not found"},
        {"a bounce folder without its name", parts,
         [](BuildSession& spec) { PtxTest::SpecBlock(spec.blocks, "bounceFolder")->data.resize(2 + 4 + 7 + 13); },
         pathPrefix + "the bounce folder has no bounce name after it"},
    };
    for (const Case& c : cases) {
        BuildSession spec = c.spec();
        c.change(spec);
        Ptx::File session = PtxTest::SessionOfSpec(spec);
        const Bytes before = session.image;
        // The call is made without Transact, so the comparison below shows that these refusals by
        // themselves leave the image as it was.
        EXPECT_FALSE(Ptx::RelocateImpl(session, film, rng, 1u, nullptr, nullptr)) << c.what;
        EXPECT_EQ(session.error, c.error) << c.what;
        EXPECT_EQ(session.image, before) << c.what;
    }
}

TEST(PtxRelocatePathListTest, ListsAreFoundWholeOutsideChildrenAndOnlyUnderOldVolumes) {
    const Bytes list = Ptx::EncodePathList({"c:\\", "A"});
    // The encoding is fixed here byte for byte: the number of texts, then the texts with their
    // lengths, 4 + 7 + 5 = 16 bytes for this list.
    EXPECT_EQ(list, Cat({U32Of(2), Lp("c:\\"), Lp("A")}));
    BuildSession spec;
    // The same list stands in three places: in the block's own data, inside the child, and right
    // after the child. The last field of a block holds the bytes that follow it in its parent. The
    // stray byte 9 in front shows that a list need not start where the data does.
    spec.blocks = {{Ptx::kOtherPathType, "", Cat({{9}, list, Ptx::EncodePathList({"e:\\", "B"})}),
                    {{0x1001, "", list, {}, list}},
                    {}}};
    const Ptx::File f = PtxTest::SessionOfSpec(spec);
    const Ptx::Block& b = f.blocks.at(1);
    const std::vector<Ptx::PathList> found = Ptx::FindPathLists(f, {"c:\\"}, b);
    // Two of the three are found, because the one inside the child belongs to the child. Otherwise
    // a caller going through all blocks would meet it twice.
    ASSERT_EQ(found.size(), 2u);
    // Nine bytes come before a block's data, and the stray byte makes it ten.
    EXPECT_EQ(found[0].start, b.offset + 10);
    EXPECT_EQ(found[0].end, found[0].start + list.size());
    EXPECT_EQ(found[0].texts, (std::vector<std::string>{"c:\\", "A"}));
    EXPECT_EQ(found[1].start, Ptx::BlockEnd(b.children.at(0)));
    EXPECT_EQ(Ptx::FindPathLists(f, {"e:\\"}, b).size(), 1u);
    // "A" is a text of the list but not its first one, and a list is recognised by the volume it
    // starts with.
    EXPECT_TRUE(Ptx::FindPathLists(f, {"A"}, b).empty());
    // A list holding an empty text is no path.
    BuildSession withEmpty;
    withEmpty.blocks = {{Ptx::kOtherPathType, "", Cat({{9}, Ptx::EncodePathList({"c:\\", ""})}), {}, {}}};
    const Ptx::File e = PtxTest::SessionOfSpec(withEmpty);
    EXPECT_TRUE(Ptx::FindPathLists(e, {"c:\\"}, e.blocks.at(1)).empty());
    EXPECT_TRUE(Ptx::EndsWithPtx("Film.ptx"));
    // The bare ending passes this test, so relocation has to refuse a name without a stem by a
    // check of its own.
    EXPECT_TRUE(Ptx::EndsWithPtx(".ptx"));
    EXPECT_FALSE(Ptx::EndsWithPtx("Film.PTX"));
    EXPECT_FALSE(Ptx::EndsWithPtx("ptx"));
}

TEST_F(PtxRelocateTest, ASessionWithoutAnIdMovesWithoutDrawingOne) {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    // The path list follows the two leading bytes directly, with no number and no ID between them.
    PtxTest::SpecBlock(spec.blocks, "sessionPath")->data =
        Cat({{0, 0}, Ptx::EncodePathList({"c:\\", "QX Donors"}), Lp("QX Parts.ptx")});
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    // The generator's state is copied and compared after the move: equal states prove that nothing
    // was drawn, which a look at the session alone could not show.
    const std::mt19937 untouched = rng;
    ASSERT_TRUE(Ptx::RelocateImpl(session, film, rng, 1u, nullptr, nullptr)) << session.error;
    EXPECT_TRUE(rng == untouched);
    EXPECT_TRUE(Holds(session, Cat({{0, 0}, Ptx::EncodePathList(kFilmChain), Lp("Film.ptx")})));
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxRelocateTest, VolumeNamesThatDoNotFitATextAreRefused) {
    struct Case {
        std::function<void(Ptx::Location&)> change;
        const char* error;  // null: accepted
    };
    // Pairs on both sides of the limit: 255 bytes fit a text and 256 do not. The volume name must
    // also not be empty. In the last case the stem of 252 and the 4 of .ptx add up to 256, which
    // is reported as a bad session name and not as a bad volume.
    const std::vector<Case> cases{
        {[](Ptx::Location& at) { at.volumeRoot = std::string(255, 'r'); }, nullptr},
        {[](Ptx::Location& at) { at.volumeRoot = std::string(256, 'r'); }, "bad volume name"},
        {[](Ptx::Location& at) { at.volumeLabel = std::string(255, 'l'); }, nullptr},
        {[](Ptx::Location& at) { at.volumeLabel = std::string(256, 'l'); }, "bad volume name"},
        {[](Ptx::Location& at) { at.volumeName.clear(); }, "bad volume name"},
        {[](Ptx::Location& at) { at.volumeName = std::string(256, 'v'); }, "bad volume name"},
        {[](Ptx::Location& at) { at.sessionFileName = std::string(252, 's') + ".ptx"; },
         "the session needs a folder and a .ptx name"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Ptx::Location at = film;
        cases[i].change(at);
        Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorParts);
        // The expected result follows from the message: a null one means that the move must
        // succeed, and then there is no text to compare.
        EXPECT_EQ(Ptx::RelocateImpl(session, at, rng, 1u, nullptr, nullptr), cases[i].error == nullptr)
            << i << session.error;
        if (cases[i].error) {
            EXPECT_EQ(session.error, cases[i].error) << i;
        }
    }
}

}  // namespace
