/*
 * Runs the file helpers against real files in a scratch folder: atomic writes, file ids,
 * whole-file reads and small queries. A write goes to a temporary beside the target and is moved
 * over it at the end, so the write tests look both at what the target holds and at which names are
 * left in the folder. File ids, taken singly, in batches or from bytes already read, are compared
 * with a second writing of the hash kept here. The write fault hook is shared by the whole
 * process, so a test that sets it has to clear it again before it ends.
 */
#include "core/FileUtil.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "tests/library/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder that also lists what it holds, to see that no temporary file is left.
struct TempFolder : libtest::TempDir {
    // The order of a folder listing is not defined, so callers compare at most one name, or only
    // the count.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        return names;
    }
};

// The file-id hash written out independently.
uint64_t ReferenceId(const std::string& bytes) {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    auto feed = [&](const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    };
    // Up to 64 KiB are taken from the front, and a longer file adds its last 64 KiB. The two may
    // overlap: at 65537 bytes the tail starts at byte 1, so nearly everything is fed twice. Beyond
    // 128 KiB the middle is left out and has no effect on the id.
    size_t first = std::min<size_t>(bytes.size(), 65536);
    feed(reinterpret_cast<const unsigned char*>(bytes.data()), first);
    if (bytes.size() > 65536)
        feed(reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - 65536, 65536);
    uint64_t size = bytes.size();
    unsigned char sb[8];
    // The length goes in low byte first whatever the machine's own byte order, so an id is the
    // same everywhere.
    for (int i = 0; i < 8; ++i) sb[i] = static_cast<unsigned char>(size >> (8 * i));
    feed(sb, 8);
    // A hash of 0 is turned into 1, which keeps 0 from ever being a file's id.
    return h ? h : 1;
}

} // namespace

TEST(FileUtil, WriteFileAtomicallyReplacesWholeAndLeavesNoTemp) {
    TempFolder dir;
    std::string target = (dir.path / "doc.json").string();
    ASSERT_TRUE(WriteFileAtomically(target, "first\n"));
    // The length is given because the text has a zero byte inside: 4 + 1 + 6 + 1 + 1 = 13 bytes,
    // where a plain C string would end after 11.
    ASSERT_TRUE(WriteFileAtomically(target, std::string("line\nsecond\0x", 13)));
    EXPECT_EQ(libtest::ReadFile(target), std::string("line\nsecond\0x", 13)); // byte for byte, no CR added
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.json"});
    // Empty content is a proper write that leaves an empty file, not a failure.
    ASSERT_TRUE(WriteFileAtomically(target, ""));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(FileUtil, FailedReplacementKeepsTargetAndRemovesTemp) {
    TempFolder dir;
    // A non-empty folder cannot be replaced by a file: every move fails.
    fs::path target = dir.path / "busy";
    fs::create_directories(target);
    libtest::WriteFile(target / "keep.txt", "old");
    EXPECT_FALSE(WriteFileAtomically(target.string(), "new"));
    // The failed move must also take its temporary away, leaving the folder as it was.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"busy"});
    EXPECT_EQ(libtest::ReadFile(target / "keep.txt"), "old");

    // A missing parent folder is not created; the write just fails.
    EXPECT_FALSE(WriteFileAtomically((dir.path / "missing" / "x.txt").string(), "data"));
    EXPECT_FALSE(WriteFileAtomically("", "data"));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"busy"});
}

TEST(FileUtil, WriteNeverGoesThroughALinkAtTheTempName) {
    TempFolder dir;
    fs::path victim = dir.path / "elsewhere.txt";
    fs::path target = dir.path / "doc.json";
    // The next write's temporary name: the counter after this one's.
    std::string probe = MakeTempPath(target.string());
    // The name ends in an underscore and a counter, and asking for the probe used up one number.
    // No other temporary name may be asked for between here and the write, or the guess of one
    // more would miss.
    size_t underscore = probe.rfind('_');
    fs::path temp = probe.substr(0, underscore + 1) + std::to_string(std::stoul(probe.substr(underscore + 1)) + 1);
    libtest::WriteFile(victim, "keep me");
    fs::create_symlink(victim, temp);
    // Opening the temporary in the ordinary way would follow the link and overwrite the file it
    // points to.
    ASSERT_TRUE(WriteFileAtomically(target.string(), "saved"));
    EXPECT_EQ(libtest::ReadFile(victim), "keep me");
    // Moving the link itself into place would also be wrong: the target would then be a link to
    // the other file.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(libtest::ReadFile(target), "saved");
    // symlink_status looks at the link itself, so a link still lying there would be found even if
    // what it points to were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST(FileUtil, NamesUpToTheLimitAreWrittenThroughShorterTemporaries) {
    TempFolder dir;
    // These lengths run up to 255 bytes, where the name alone fills the limit and no suffix fits
    // behind it, so the temporary must be built from a shortened name.
    for (size_t bytes : {243u, 244u, 250u, 254u, 255u}) {
        // Two-byte letters, so a cut in the wrong place would split one.
        std::string name(bytes % 2 ? 1 : 2, 'n');
        while (name.size() < bytes) name += "\xC3\xA9";
        // One or two single-byte letters in front make the length come out exactly: 243 is 1 + 121
        // * 2, and 244 is 2 + 121 * 2.
        ASSERT_EQ(name.size(), bytes);
        std::string target = (dir.path / name).string();
        fs::path tempPath = MakeTempPath(target);
        EXPECT_EQ(tempPath.parent_path(), dir.path);
        std::string temp = tempPath.filename().string();
        EXPECT_LE(temp.size(), kMaxFileNameBytes);
        // 0xC3 is the first byte of the two-byte letter, so finding it right before the suffix
        // would mean the letter was split.
        EXPECT_NE(static_cast<unsigned char>(temp[temp.find(".tmp") - 1]), 0xC3u) << bytes;
        EXPECT_TRUE(WriteFileAtomically(target, name)) << bytes;
        EXPECT_EQ(libtest::ReadFile(target), name);
        // The target is removed so that each length starts in an empty folder and a leftover can
        // be told at once.
        fs::remove(target);
        EXPECT_TRUE(dir.Names().empty()) << bytes;
    }
}

TEST(FileUtil, AFailedFlushIsAFailedWrite) {
    TempFolder dir;
    std::string target = (dir.path / "doc.json").string();
    ASSERT_TRUE(WriteFileAtomically(target, "old"));
    // The hook is asked at each stage and answers with the error to report, or 0 to go on. Here
    // only the flush to disk fails, after the bytes have been written.
    Platform::detail::SetWriteFaultHookForTests(
        [](const char*, Platform::detail::WriteStage stage) { return stage == Platform::detail::WriteStage::kSync ? EIO : 0; });
    EXPECT_FALSE(WriteFileAtomically(target, "new"));
    libtest::WriteFile(dir.path / "mine.tmp", "new");
    // A temporary supplied by the caller gets the same care: the flush failure is reported, the
    // target keeps its old text and the temporary is removed.
    EXPECT_FALSE(ReplaceFileFromTemp((dir.path / "mine.tmp").string(), target));
    // Cleared before the checks, since the hook would otherwise go on failing writes in later
    // tests.
    Platform::detail::SetWriteFaultHookForTests(nullptr);
    EXPECT_EQ(libtest::ReadFile(target), "old");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.json"});
}

// A file written in pieces: nothing shows at the target until the finish,
// and a failed piece, an abandoned write or a writer that goes leave the old
// target and no temporary.
TEST(FileUtil, AtomicWriterReplacesWholeFromPieces) {
    TempFolder dir;
    const std::string target = (dir.path / "sources.tsv").string();
    ASSERT_TRUE(WriteFileAtomically(target, "old"));
    {
        AtomicFileWriter writer;
        ASSERT_TRUE(BeginAtomicWrite(target, writer));
        AppendAtomicWrite(writer, "a\t1\n");
        // An empty piece must change nothing and must not end the write.
        AppendAtomicWrite(writer, "");
        AppendAtomicWrite(writer, std::string("b\0\n", 3));
        EXPECT_EQ(libtest::ReadFile(target), "old");
        // The two names are the target and the writer's temporary.
        EXPECT_EQ(dir.Names().size(), 2u);
        ASSERT_TRUE(FinishAtomicWrite(writer));
        EXPECT_EQ(libtest::ReadFile(target), std::string("a\t1\nb\0\n", 7));
        // Finishing ends the writer's work, so a second finish has nothing to move and says so.
        EXPECT_FALSE(FinishAtomicWrite(writer)) << "finished once";
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"sources.tsv"});

    {
        AtomicFileWriter abandoned, dropped;
        ASSERT_TRUE(BeginAtomicWrite(target, abandoned));
        AppendAtomicWrite(abandoned, "lost");
        AbandonAtomicWrite(abandoned);
        EXPECT_FALSE(FinishAtomicWrite(abandoned));
        // This writer is neither finished nor abandoned; leaving the block destroys it, and that
        // alone has to remove its temporary.
        ASSERT_TRUE(BeginAtomicWrite(target, dropped));
        AppendAtomicWrite(dropped, "lost too");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"sources.tsv"});

    for (Platform::detail::WriteStage failing : {Platform::detail::WriteStage::kWrite, Platform::detail::WriteStage::kSync}) {
        // The hook below captures nothing, so it can read a static but not the loop variable.
        static Platform::detail::WriteStage stageToFail;
        stageToFail = failing;
        AtomicFileWriter writer;
        ASSERT_TRUE(BeginAtomicWrite(target, writer));
        // The first piece is added before the hook is set, so the failure comes in the middle of a
        // write already under way.
        AppendAtomicWrite(writer, "first");
        Platform::detail::SetWriteFaultHookForTests(
            [](const char*, Platform::detail::WriteStage stage) { return stage == stageToFail ? EIO : 0; });
        // A failed piece is not reported here; the writer has to remember it, so the finish is the
        // call whose result must be checked.
        AppendAtomicWrite(writer, "second");
        EXPECT_FALSE(FinishAtomicWrite(writer));
        Platform::detail::SetWriteFaultHookForTests(nullptr);
        EXPECT_EQ(libtest::ReadFile(target), std::string("a\t1\nb\0\n", 7));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"sources.tsv"});
    }

    AtomicFileWriter nowhere;
    EXPECT_FALSE(BeginAtomicWrite((dir.path / "missing" / "x.tsv").string(), nowhere));
    EXPECT_FALSE(BeginAtomicWrite("", nowhere));
    // A writer whose begin failed takes pieces without effect, so a caller may leave the test to
    // the finish.
    AppendAtomicWrite(nowhere, "ignored");
    EXPECT_FALSE(FinishAtomicWrite(nowhere));
}

TEST(FileUtil, OnlyStaleTemporariesOfTheTargetAreRemoved) {
    TempFolder dir;
    // With a suffix such as ".tmp4321_7" this name would need 260 bytes, over the limit of 255, so
    // its temporaries carry only the first part of it. The last entry below has 240 of its
    // letters.
    const std::string longName(250, 'L');
    struct Entry {
        std::string name;
        int ageSeconds;
        bool removed;
    };
    const std::vector<Entry> entries = {
        {"doc.json.tmp4329_9", 120, true},              // a writer killed two minutes ago
        {"doc.json.tmp", 120, true},                   // the older fixed name
        {"doc.json.tmp4321_8", 5, false},              // another writer still at work
        {"doc.json.tmp.keep", 120, false},             // not a temporary name
        {"notes.txt", 120, false},                     // nor this
        {"other.json.tmp4321_7", 120, false},          // another file's
        {"doc.jso.tmp4321_7", 120, false},             // a shorter name that fitted whole
        {longName.substr(0, 240) + ".tmp4321_7", 120, true},  // the cut a long name needs
    };
    for (const Entry& e : entries) {
        libtest::WriteFile(dir.path / e.name, "left");
        // The files are dated back, as age is what tells a dead writer's leftover from one still
        // in use: five seconds is too young, two minutes old enough.
        fs::last_write_time(dir.path / e.name, fs::file_time_type::clock::now() - std::chrono::seconds(e.ageSeconds));
    }
    // The clean-up happens as part of a write and covers only that target's leftovers, so both
    // targets have to be written.
    ASSERT_TRUE(WriteFileAtomically((dir.path / "doc.json").string(), "new"));
    ASSERT_TRUE(WriteFileAtomically((dir.path / longName).string(), "new"));
    for (const Entry& e : entries) EXPECT_EQ(fs::exists(dir.path / e.name), !e.removed) << e.name;
}

TEST(FileUtil, QueriesDoNotWaitOnAFifo) {
    TempFolder dir;
    fs::path fifo = dir.path / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits until somebody opens it for writing. The queries
    // therefore run on another thread, and a wait shows up as a timeout, not as a hung test.
    auto queries = std::async(std::launch::async, [&] {
        FileId id = 0;
        uint64_t size = 0;
        EXPECT_FALSE(ComputeFileId(fifo.string(), &id, &size));
        // Being readable is a question of kind and permission here; it does not promise that an id
        // or the content can be had.
        EXPECT_TRUE(FileIsReadable(fifo.string()));
        std::string bytes;
        EXPECT_FALSE(ReadWholeFile(fifo.string(), &bytes));
    });
    if (queries.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the waiting open so the test can end.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // If no reader is waiting, the non-blocking open fails at once and gives no descriptor to
        // close.
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << "a query waited for a writer";
    }
    queries.wait();
}

TEST(FileUtil, ReplaceFileFromTempUsesGivenTemp) {
    TempFolder dir;
    fs::path target = dir.path / "prefs";
    fs::path temp = dir.path / "prefs.tmp";
    libtest::WriteFile(target, "old");
    libtest::WriteFile(temp, "new");
    EXPECT_TRUE(ReplaceFileFromTemp(temp.string(), target.string()));
    EXPECT_EQ(libtest::ReadFile(target), "new");
    // The temporary is used up by the move; it does not stay behind as a copy.
    EXPECT_FALSE(fs::exists(temp));
}

TEST(FileUtil, TempPathsAreDistinct) {
    std::string a = MakeTempPath("/x/file.json");
    std::string b = MakeTempPath("/x/file.json");
    EXPECT_NE(a, b);
    // Another process writing the same target never takes the same name.
    ASSERT_EQ(a.rfind("/x/file.json.tmp" + std::to_string(::getpid()) + "_", 0), 0u);

    std::string other;
    // Joined at once, so the name is complete before it is compared. Names must differ between
    // threads as well as between calls.
    std::thread([&] { other = MakeTempPath("/x/file.json"); }).join();
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
}

TEST(FileUtil, ComputeFileIdEdges) {
    TempFolder dir;
    // 135537 bytes, more than twice 64 KiB, so the hashed front and tail lie apart with 4465 bytes
    // between them.
    std::string big(65536 + 1 + 70000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The lengths sit at the edges of the hash: nothing, a few bytes, exactly the front block, one
    // byte more, and front and tail apart.
    const std::string contents[] = {std::string(), std::string("abc"), big.substr(0, 65536), big.substr(0, 65537), big};
    for (const std::string& c : contents) {
        fs::path p = dir.path / "f.bin";
        libtest::WriteFile(p, c);
        FileId id = 0;
        // Set to 99 so that the empty file shows whether the size is really written.
        uint64_t size = 99;
        ASSERT_TRUE(ComputeFileId(p.string(), &id, &size)) << c.size();
        EXPECT_EQ(size, c.size());
        EXPECT_EQ(id, ReferenceId(c)) << c.size();
        EXPECT_NE(id, 0u);
    }
    FileId id = 0;
    uint64_t size = 0;
    EXPECT_FALSE(ComputeFileId((dir.path / "nope").string(), &id, &size));
}

// Files taken together, their hashes side by side, get the ids they get one
// by one, whatever their lengths; one that cannot be read is told apart and
// takes nothing from the others.
TEST(FileUtil, FileIdsTakenTogetherAreTheirOwnIds) {
    TempFolder dir;
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::vector<std::string> contents = {big.substr(0, 65537), std::string(), big.substr(7, 3), big,
                                         big.substr(0, 65536), big.substr(1000, 131072), big.substr(5, 65535)};
    // More than sixteen, of lengths that end anywhere within eight bytes.
    for (size_t k = 1; k <= 14; ++k) contents.push_back(big.substr(k * 13, k * 9001 + k % 8));
    std::vector<std::string> paths;
    for (size_t i = 0; i < contents.size(); ++i) {
        paths.push_back((dir.path / ("f" + std::to_string(i) + ".bin")).string());
        libtest::WriteFile(paths.back(), contents[i]);
    }
    // Unreadable ones among them: missing, a folder, a FIFO.
    paths.insert(paths.begin() + 2, (dir.path / "nope").string());
    // Placed after the first insertion, so it counts positions in the list that already holds the
    // missing file.
    paths.insert(paths.begin() + 5, dir.path.string());
    const fs::path fifo = dir.path / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo.string());
    // There are 24 paths. Taking them all, one by one, or in groups of 3, 9 and 16 puts the
    // unreadable ones at different places in a batch and leaves short last batches, such as 8
    // after 16.
    for (size_t take : {paths.size(), size_t{1}, size_t{3}, size_t{9}, size_t{16}}) {
        SCOPED_TRACE(take);
        for (size_t first = 0; first < paths.size(); first += take) {
            const size_t n = std::min(take, paths.size() - first);
            // The marks 77 and 99 must survive for an unreadable file, whose entries are not to be
            // touched.
            std::vector<FileId> ids(n, 77);
            std::vector<uint64_t> sizes(n, 99);
            // Has to hold the largest batch, now 24; a longer list of paths needs a larger array.
            bool read[32] = {};
            ComputeFileIds(paths.data() + first, n, ids.data(), sizes.data(), read);
            for (size_t i = 0; i < n; ++i) {
                const size_t at = first + i;
                FileId one = 0;
                uint64_t oneSize = 0;
                const bool alone = ComputeFileId(paths[at], &one, &oneSize);
                EXPECT_EQ(read[i], alone) << paths[at];
                if (!alone) {
                    EXPECT_EQ(ids[i], 77u);
                    EXPECT_EQ(sizes[i], 99u);
                    continue;
                }
                EXPECT_EQ(ids[i], one) << paths[at];
                EXPECT_EQ(sizes[i], oneSize) << paths[at];
                // Agreement between the two calls is not enough, as both could be wrong in the
                // same way.
                EXPECT_EQ(ids[i], ReferenceId(libtest::ReadFile(paths[at]))) << paths[at];
            }
        }
    }
}

// Files whose first bytes were read already get the ids they get from the
// file alone, whatever share of the file the bytes hold.
TEST(FileUtil, FileIdsFromBytesReadAlreadyAreTheFilesIds) {
    TempFolder dir;
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 11);
    const size_t lengths[] = {0, 5, 4096, 65535, 65536, 65537, 100003, 131072, 131073, 300000};
    // A head may be empty, stop before or after the 64 KiB mark, or cover the whole file; substr
    // cuts it to the file's length where the file is shorter.
    const size_t heads[] = {0, 3, 4096, 65536, 70000, 131072, 300000};
    std::vector<std::string> paths;
    // Made at its full size of 10 * 7 = 70, because the sources keep pointers to these handles and
    // a growing vector would move them.
    std::vector<Platform::FileHandle> files(std::size(lengths) * std::size(heads));
    std::vector<std::string> contents;
    std::vector<FileIdSource> sources;
    for (size_t length : lengths)
        for (size_t head : heads) {
            // The start shifts with the length so that files do not all begin alike. For 300000 it
            // is 1, which leaves 299999 bytes; the size is therefore taken from the string and not
            // from the table.
            contents.push_back(big.substr(length % 7, length));
            paths.push_back((dir.path / ("f" + std::to_string(paths.size()) + ".wav")).string());
            libtest::WriteFile(paths.back(), contents.back());
            Platform::FileHandle& file = files[sources.size()];
            ASSERT_TRUE(Platform::OpenRegularFile(paths.back().c_str(), &file, nullptr));
            const std::string& c = contents.back();
            sources.push_back(FileIdSource{&file, c.size(), std::string_view(c).substr(0, head)});
        }
    // One closed: unreadable.
    Platform::FileHandle closed;
    sources.push_back(FileIdSource{&closed, 10, {}});
    std::vector<FileId> ids(sources.size(), 77);
    // Starts as read, so the closed handle's "not read" can only come from the call.
    std::vector<char> read(sources.size(), 1);
    // The 71 sources go in batches of 11, the last holding 5, so heads of different lengths are
    // mixed in one batch.
    for (size_t first = 0; first < sources.size(); first += 11) {
        const size_t n = std::min<size_t>(11, sources.size() - first);
        bool took[11] = {};
        ComputeFileIdsOf(sources.data() + first, n, ids.data() + first, took);
        for (size_t i = 0; i < n; ++i) read[first + i] = took[i];
    }
    for (size_t i = 0; i < contents.size(); ++i) {
        ASSERT_TRUE(read[i]) << i;
        EXPECT_EQ(ids[i], ReferenceId(contents[i])) << contents[i].size() << " " << sources[i].head.size();
    }
    EXPECT_FALSE(read.back());
    // The closed handle's id keeps its mark, as with unreadable paths.
    EXPECT_EQ(ids.back(), 77u);
}

TEST(FileUtil, QueriesAndSmallServices) {
    TempFolder dir;
    fs::path f = dir.path / "a.wav";
    libtest::WriteFile(f, "12345");
    EXPECT_TRUE(FileExistsWithSize(f.string(), 0));
    // The size given is a minimum: a file of 5 bytes passes for 0 and 5 but not for 6.
    EXPECT_TRUE(FileExistsWithSize(f.string(), 5));
    EXPECT_FALSE(FileExistsWithSize(f.string(), 6));
    EXPECT_FALSE(FileExistsWithSize("a.wav", 0)); // relative paths never count
    EXPECT_TRUE(FileIsReadable(f.string()));
    EXPECT_FALSE(FileIsReadable(dir.path.string()));
    EXPECT_FALSE(FileIsReadable(""));

    int64_t size = 0, time = 0;
    ASSERT_TRUE(GetFileSizeAndTime(f.string(), &size, &time));
    EXPECT_EQ(size, 5);
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The time counts steps of 100 ns from the year 1601, the Windows file time; 11644473600 is
    // the number of seconds from then to 1970. One second and 250 ns after 1970 gives 11644473601
    // * 10000000 + 2.
    EXPECT_EQ(time, (st.st_mtim.tv_sec + 11644473600LL) * 10000000LL + st.st_mtim.tv_nsec / 100);
    EXPECT_FALSE(GetFileSizeAndTime((dir.path / "none").string(), &size, &time));
    // A failure overwrites the earlier size with -1, so an old value can't be taken for a fresh
    // one.
    EXPECT_EQ(size, -1);

    FILE* in = OpenFileUtf8(f.string(), "rb");
    ASSERT_NE(in, nullptr);
    std::fclose(in);

    float s[5] = {NAN, INFINITY, 2.f, -3.f, 0.25f};
    // Values that are not finite become silence, so infinity gives 0 and not the limit of 1; the
    // others are held between -1 and 1.
    ClampSamples(s, 5);
    EXPECT_EQ(s[0], 0.f);
    EXPECT_EQ(s[1], 0.f);
    EXPECT_EQ(s[2], 1.f);
    EXPECT_EQ(s[3], -1.f);
    EXPECT_EQ(s[4], 0.25f);

    double t0 = NowSeconds();
    // Two calls may fall on the same tick, so equal times are allowed, but the clock must not go
    // back.
    EXPECT_GE(NowSeconds(), t0);
}

TEST(FileUtil, ReplaceAcrossFileSystemsCopiesIntoTargetFolder) {
    TempFolder dir;
    struct stat a, b;
    // The device numbers are compared only after both stat calls have succeeded, since a failed
    // one leaves its struct unset. The same device would mean a plain move, which does not reach
    // the case tested here.
    if (::stat("/dev/shm", &b) != 0 || ::stat(dir.path.c_str(), &a) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move across";
    // This folder is shared by the whole machine, so the process id keeps parallel runs apart.
    fs::path temp = fs::path("/dev/shm") / ("tl_fileutil_" + std::to_string(::getpid()) + ".tmp");
    libtest::WriteFile(temp, "moved across");
    fs::path target = dir.path / "target.txt";
    libtest::WriteFile(target, "old");
    // A rename cannot cross file systems, so the content has to be copied and the source removed
    // afterwards.
    EXPECT_TRUE(ReplaceFileFromTemp(temp.string(), target.string()));
    EXPECT_EQ(libtest::ReadFile(target), "moved across");
    EXPECT_FALSE(fs::exists(temp));
    // Copying needs a temporary in the target's folder too, and that must be gone as well.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"target.txt"});
}

// A large file is read in pieces side by side: every size reads back byte for
// byte, the pieces' seams at uneven places.
TEST(FileUtil, WholeFileReadsGiveTheFileAtEverySize) {
    TempFolder dir;
    // The sizes run from empty to just over 33 MiB, each large one a few bytes off a whole MiB, so
    // pieces can't all end on round offsets.
    for (size_t bytes : {size_t{0}, size_t{5}, (size_t{8} << 20) - 1, (size_t{24} << 20) + 7, (size_t{33} << 20) + 3}) {
        SCOPED_TRACE(bytes);
        std::string text(bytes, '\0');
        for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>((i * 2654435761u) >> 13);
        const fs::path f = dir.path / "whole.qxproj";
        libtest::WriteFile(f, text);
        // Text is already in the string to show that a read replaces it and does not append, also
        // for the empty file.
        std::string read = "left over";
        int64_t size = -2;
        // The limit of 64 MiB is above every size used, so none is turned away for its length.
        ASSERT_EQ(ReadWholeFileUpTo(f.string(), size_t{64} << 20, &read, &size), WholeFileRead::kRead);
        EXPECT_EQ(size, static_cast<int64_t>(bytes));
        // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of content.
        EXPECT_TRUE(read == text);
    }
    std::string read;
    int64_t size = 0;
    EXPECT_EQ(ReadWholeFileUpTo((dir.path / "none").string(), 100, &read, &size), WholeFileRead::kUnreadable);
}
