/*
 * Checks the on-disk analysis cache from key bytes through file naming, writing, reading and
 * pruning. A test builds a key, hashes it, then writes a raw payload, a summary or arrays through
 * it; the free read functions find the file by the same hashes and check it before reporting
 * success. The fixture points LOCALAPPDATA at a temporary directory, swaps the free-space query
 * and zeroes the write count, since this state is process-wide and would carry over between tests.
 * Tests that patch file bytes rely on a 32-byte header followed by the key and then the payload.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/ResultBlock.h"
#include "library/AnalysisCache.h"
#include "tests/core/HangGuard.h"
#include "tests/library/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Reports 100 GiB whatever the disk really holds, so that writes succeed on a nearly full machine
// too.
bool PlentyOfSpace(const std::string&, uint64_t& available) {
    available = 100ull << 30;
    return true;
}
// One byte short of 1 GiB: a write refused at this value shows that the required space is at least
// 1 GiB.
bool LittleSpace(const std::string&, uint64_t& available) {
    available = (1ull << 30) - 1;
    return true;
}

class AnalysisCacheTest : public ::testing::Test {
protected:
    // The cache functions take no folder and look it up in the environment, so the variable must
    // be set before the first call. Zeroing the write count makes the next write count as the
    // first, which is where WritesPruneTheFolderNowAndThen starts counting.
    void SetUp() override {
        setenv("LOCALAPPDATA", root_.path.c_str(), 1);
        folder_ = root_.path / "Tessaloom" / "AnalysisCache";
        detail::SetAnalysisFreeSpaceQuery(&PlentyOfSpace);
        detail::ResetAnalysisWriteCount();
    }
    void TearDown() override {
        detail::SetAnalysisFreeSpaceQuery(nullptr);
        unsetenv("LOCALAPPDATA");
    }

    // Size, time and text are fixed, so two keys differ only by path unless a test passes its own
    // text. HashKey has to come after the last append: the file name is made from the hashes
    // alone, and bytes added later would not show in it.
    static AnalysisCacheFile Key(const std::string& path, const std::string& text = "|48000|1|0|f0|o0|i0|c0") {
        AnalysisCacheFile f;
        f.key = SerializeCacheKey(kAnalysisKindSummary, path, 1234, 5678, text);
        f.key.append("\x10\x00\x00\x00", 4);
        f.HashKey();
        return f;
    }

    // Matches only the part after the last dot, so "a.qxan.1.tmp" counts as ".tmp" and not as
    // ".qxan". The existence check is needed because directory_iterator throws on a missing
    // folder.
    std::vector<fs::path> Files(const std::string& ext) const {
        std::vector<fs::path> out;
        if (!fs::exists(folder_)) return out;
        for (auto& e : fs::directory_iterator(folder_))
            if (e.path().extension() == ext) out.push_back(e.path());
        return out;
    }

    libtest::TempDir root_;
    // Only a path: the directory does not exist until a cache write or the test itself creates it.
    fs::path folder_;
};

// Level arrays get one value per block and overviews a fixed 2048. The other values stress the
// encoding: a 64-bit number with all bits set, negative spectrum values, and a checkpoint string
// of raw bytes.
AnalysisArrays SampleArrays(uint32_t blocks) {
    AnalysisArrays a;
    for (uint32_t i = 0; i < blocks; ++i) {
        a.levelPeak.push_back(0.5f + (float)i);
        a.levelPower.push_back(0.25f * (float)i);
    }
    a.overviewPeak.assign(2048, 0.75f);
    a.overviewRms.assign(2048, 0.125f);
    a.loudness = -23.5f;
    a.peak = 0.9f;
    a.streamResume = {1, 0xFFFFFFFFFFFFFFFFull, 42};
    a.checkpoints = std::string(512, '\x07');
    a.spectrumLead = -3;
    a.spectrumFrames = {-32000, 0, 32000, 5};
    a.spectrumAverages.assign(31, -120);
    return a;
}

// Entries are found by file name, so a change in either hash would leave files already on disk
// unreachable. The name is hashA then hashB, each padded to 16 hex digits: a hashA of 1 still
// takes 16 places.
TEST_F(AnalysisCacheTest, HashesAndFileName) {
    AnalysisCacheFile empty;
    empty.HashKey();
    EXPECT_EQ(empty.hashA, 0x14650fb0739d0383ull);
    EXPECT_EQ(empty.hashB, 0x84222325cbf29ce4ull);
    AnalysisCacheFile f;
    f.hashA = 0x1;
    f.hashB = 0xabcdef0123456789ull;
    EXPECT_EQ(AnalysisCachePath(f), (folder_ / "0000000000000001abcdef0123456789.qxan").string());
}

TEST_F(AnalysisCacheTest, KeyLayout) {
    // Numbers are little-endian, path and text each follow a 4-byte length, and the two 8-byte
    // values are signed, so -1 becomes eight 0xff bytes. The explicit length is needed because the
    // literal contains zero bytes, at which a plain string constructor would stop.
    const std::string head = SerializeCacheKey('S', "ab", -1, 7, "xyz");
    const std::string want("\x04\x00\x00\x00" "S" "\x02\x00\x00\x00" "ab"
                           "\xff\xff\xff\xff\xff\xff\xff\xff" "\x07\x00\x00\x00\x00\x00\x00\x00"
                           "\x03\x00\x00\x00" "xyz",
                           4 + 1 + 6 + 8 + 8 + 7);
    EXPECT_EQ(head, want);

    const std::vector<FillChunk> chunks = {{1, 2, 3}};
    AnalysisCacheFile one, other;
    ASSERT_TRUE(AppendRenderCacheKey("/a.wav", 10, 20, 48000, true, true, 100, 90, chunks, one, 1.0));
    const size_t base = SerializeCacheKey('L', "/a.wav", 10, 20, "").size();
    // The head for "/a.wav" with empty text is 35 bytes. The render part adds 29, of which 12 are
    // the single chunk, giving 64; the flag byte sits at offset 39.
    ASSERT_EQ(one.key.size(), base + 4 + 1 + 4 + 4 + 4 + 12);
    EXPECT_EQ(one.key[base + 4], '\x03');  // stereo pair and fillLoop
    ASSERT_TRUE(AppendRenderCacheKey("/a.wav", 10, 20, 48000, true, true, 100, 90, chunks, other, 1.25));
    // A ratio of 1.0 adds nothing to the key. Another ratio adds the letter 'P' and an 8-byte
    // double, so this key grows from 64 to 73 bytes and leads to a different file.
    ASSERT_EQ(other.key.size(), one.key.size() + 9);
    EXPECT_EQ(other.key[one.key.size()], 'P');
    double ratio;
    std::memcpy(&ratio, other.key.data() + one.key.size() + 1, 8);
    EXPECT_EQ(ratio, 1.25);
    EXPECT_NE(AnalysisCachePath(one), AnalysisCachePath(other));

    // An empty path, a zero rate, or a file with both stamps zero gives no key. The output must
    // keep its earlier bytes, so a caller never ends up with half a key.
    AnalysisCacheFile untouched = one;
    EXPECT_FALSE(AppendRenderCacheKey("", 10, 20, 48000, false, false, 1, 1, {}, untouched, 1.0));
    EXPECT_FALSE(AppendRenderCacheKey("/a.wav", 10, 20, 0, false, false, 1, 1, {}, untouched, 1.0));
    EXPECT_FALSE(AppendRenderCacheKey("/a.wav", 0, 0, 48000, false, false, 1, 1, {}, untouched, 1.0));
    EXPECT_EQ(untouched.key, one.key);
}

TEST_F(AnalysisCacheTest, LargestPayloadRoundTripsAndOneByteMoreDoesNot) {
    const AnalysisCacheFile f = Key("/big.wav");
    std::string payload(kAnalysisMaxPayload, '\0');
    // Marks in the middle and at the very end make a shifted or shortened copy differ from the
    // zeros around them.
    payload[12345] = 'x';
    payload.back() = 'z';
    f.Write(payload);
    std::string back;
    ASSERT_TRUE(ReadAnalysisCache(f, back));
    EXPECT_EQ(back, payload);

    const AnalysisCacheFile g = Key("/bigger.wav");
    g.Write(payload + "!");
    EXPECT_FALSE(fs::exists(AnalysisCachePath(g)));

    // A file claiming one byte more is refused on reading.
    std::string bytes = libtest::ReadFile(AnalysisCachePath(f));
    // Offset 28 of the header holds the payload length. A matching extra byte is appended as well,
    // so length and file size agree and only the upper limit can cause the refusal.
    const uint32_t tooBig = kAnalysisMaxPayload + 1;
    std::memcpy(&bytes[28], &tooBig, 4);
    bytes.push_back('!');
    libtest::WriteFile(AnalysisCachePath(f), bytes);
    EXPECT_FALSE(ReadAnalysisCache(f, back));
}

TEST_F(AnalysisCacheTest, ForeignOrDamagedFilesAreRejectedAndLeft) {
    const AnalysisCacheFile f = Key("/s.wav");
    f.Write("payload");
    const fs::path path = AnalysisCachePath(f);
    const std::string good = libtest::ReadFile(path);
    std::string back;
    ASSERT_TRUE(ReadAnalysisCache(f, back));
    EXPECT_EQ(back, "payload");

    struct Damage {
        const char* what;
        size_t offset;
        char value;
    };
    // Each case changes one byte of a good file whose name stays right. The key byte case shows
    // that the stored key is compared too, so two keys with equal hashes cannot read each other's
    // entry. Versions on both sides of the current one are refused, not just older ones.
    const Damage cases[] = {{"key byte", 32 + 6, 'Z'}, {"version 3", 4, 3}, {"version 5", 4, 5},
                            {"magic", 0, 'q'},         {"hash", 9, 0x55}};
    for (const Damage& d : cases) {
        std::string bytes = good;
        bytes[d.offset] = d.value;
        libtest::WriteFile(path, bytes);
        EXPECT_FALSE(ReadAnalysisCache(f, back)) << d.what;
        EXPECT_EQ(libtest::ReadFile(path), bytes) << d.what;
    }
    // 40 bytes end inside the key, eight bytes after the header. The second cut keeps the whole
    // key and drops only the last payload byte.
    libtest::WriteFile(path, good.substr(0, 40));
    EXPECT_FALSE(ReadAnalysisCache(f, back));
    libtest::WriteFile(path, good.substr(0, good.size() - 1));
    EXPECT_FALSE(ReadAnalysisCache(f, back));
}

TEST_F(AnalysisCacheTest, SummaryRoundTripAndTrailingByte) {
    const AnalysisCacheFile f = Key("/sum.wav");
    AnalysisSummary s;
    s.first = 10;
    s.end = 90000;
    s.hasWindows = true;
    s.hop = 2400;
    s.window = 9600;
    s.windows = {{0, 1.0f, 0.5f, 0.25f, 0.125f}, {2400, 0.5f, 0.4f, 0.3f, 0.2f}};
    f.Serialize(s);
    AnalysisSummary back;
    ASSERT_TRUE(ReadAnalysisSummary(f, back));
    EXPECT_EQ(back.first, 10);
    EXPECT_EQ(back.end, 90000);
    EXPECT_TRUE(back.hasWindows);
    EXPECT_EQ(back.hop, 2400);
    EXPECT_EQ(back.window, 9600);
    ASSERT_EQ(back.windows.size(), 2u);
    EXPECT_EQ(back.windows[1].position, 2400);
    EXPECT_EQ(back.windows[1].crossings, 0.2f);
    // The payload is 21 bytes of fixed fields plus 20 per window (a position and four floats), so
    // two windows make 61.
    EXPECT_EQ(fs::file_size(AnalysisCachePath(f)), 32 + f.key.size() + 21 + 40);

    std::string payload;
    ASSERT_TRUE(ReadAnalysisCache(f, payload));
    // The file itself is valid here, as Write records the longer payload; only the summary parser
    // can notice the leftover byte.
    f.Write(payload + '\0');
    const std::string trailing = libtest::ReadFile(AnalysisCachePath(f));
    EXPECT_FALSE(ReadAnalysisSummary(f, back));
    EXPECT_EQ(libtest::ReadFile(AnalysisCachePath(f)), trailing);  // rejected, left in place
    // One byte less than the 21 fixed ones, so the fixed part itself is incomplete.
    f.Write(payload.substr(0, 20));
    EXPECT_FALSE(ReadAnalysisSummary(f, back));
}

TEST_F(AnalysisCacheTest, ArraysRoundTripCountsAndTrailingByte) {
    AnalysisCacheFile f;
    ASSERT_TRUE(AppendRenderCacheKey("/layer.wav", 1, 2, 48000, false, false, 1000, 1000, {}, f, 1.0));
    const AnalysisArrays a = SampleArrays(4);
    f.Store(a);
    // The hit counter belongs to the process and SetUp does not reset it, so only the difference
    // counts.
    const uint64_t hits = AnalysisCacheHits();
    AnalysisArrays back;
    ASSERT_TRUE(ReadAnalysisArrays(f, 4, 2048, back));
    EXPECT_EQ(AnalysisCacheHits(), hits + 1);
    EXPECT_EQ(back.levelPeak, a.levelPeak);
    EXPECT_EQ(back.levelPower, a.levelPower);
    EXPECT_EQ(back.overviewRms, a.overviewRms);
    EXPECT_EQ(back.loudness, a.loudness);
    EXPECT_EQ(back.peak, a.peak);
    EXPECT_EQ(back.streamResume, a.streamResume);
    EXPECT_EQ(back.checkpoints, a.checkpoints);
    EXPECT_EQ(back.spectrumLead, -3);
    EXPECT_EQ(back.spectrumFrames, a.spectrumFrames);
    EXPECT_EQ(back.spectrumAverages, a.spectrumAverages);

    // The caller states the block and overview counts it expects. A stored entry with other counts
    // is a miss, not a shorter result, and does not count as a hit.
    EXPECT_FALSE(ReadAnalysisArrays(f, 5, 2048, back));
    EXPECT_FALSE(ReadAnalysisArrays(f, 4, 1024, back));
    EXPECT_EQ(AnalysisCacheHits(), hits + 1);

    std::string payload;
    ASSERT_TRUE(ReadAnalysisCache(f, payload));
    f.Write(payload + '\0');
    AnalysisArrays refused;
    EXPECT_FALSE(ReadAnalysisArrays(f, 4, 2048, refused));
    EXPECT_TRUE(refused.levelPeak.empty());  // nothing half-read is kept
    EXPECT_TRUE(refused.spectrumFrames.empty());
}

// Peak and power must have equal lengths, and so must both overviews. Store drops a mismatched set
// without writing a file.
TEST_F(AnalysisCacheTest, MismatchedArraysAreNotStored) {
    AnalysisCacheFile f;
    ASSERT_TRUE(AppendRenderCacheKey("/layer.wav", 1, 2, 48000, false, false, 1000, 1000, {}, f, 1.0));
    AnalysisArrays a = SampleArrays(4);
    a.levelPower.pop_back();
    f.Store(a);
    EXPECT_FALSE(fs::exists(AnalysisCachePath(f)));
    a = SampleArrays(4);
    a.overviewRms.pop_back();
    f.Store(a);
    EXPECT_FALSE(fs::exists(AnalysisCachePath(f)));
}

// With all three variables gone there is no folder, and the path is empty. Only EXPECT is used
// here because a failing ASSERT would return before HOME and XDG_CACHE_HOME are put back.
TEST_F(AnalysisCacheTest, NoFolderMeansNoCache) {
    unsetenv("LOCALAPPDATA");
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // Copied at once, since the pointers from getenv may not survive the unsetenv calls below.
    const std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    EXPECT_EQ(AnalysisCacheFolder(), "");
    const AnalysisCacheFile f = Key("/x.wav");
    EXPECT_EQ(AnalysisCachePath(f), "");
    f.Write("data");
    std::string back;
    EXPECT_FALSE(ReadAnalysisCache(f, back));
    EXPECT_FALSE(fs::exists(root_.path / "Tessaloom"));
    if (xdg) setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    if (home) setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(AnalysisCacheTest, LowDiskSpaceWritesNothing) {
    detail::SetAnalysisFreeSpaceQuery(&LittleSpace);
    const AnalysisCacheFile f = Key("/low.wav");
    f.Write("data");
    EXPECT_FALSE(fs::exists(AnalysisCachePath(f)));
    // The refusal makes the next write ask again.
    detail::SetAnalysisFreeSpaceQuery(&PlentyOfSpace);
    f.Write("data");
    EXPECT_TRUE(fs::exists(AnalysisCachePath(f)));
}

// Both threads write through the same const key object. Whichever finishes last may win, but the
// reader must see 1 MiB of a single letter, never a mixture, and no temporary file may stay
// behind.
TEST_F(AnalysisCacheTest, TwoWritersOfOneKeyLeaveOneCompleteFile) {
    const AnalysisCacheFile f = Key("/race.wav");
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    for (int round = 0; round < 20; ++round) {
        std::thread t1([&] { f.Write(a); });
        std::thread t2([&] { f.Write(b); });
        t1.join();
        t2.join();
        std::string back;
        ASSERT_TRUE(ReadAnalysisCache(f, back));
        EXPECT_TRUE(back == a || back == b);
    }
    EXPECT_EQ(Files(".qxan").size(), 1u);
    EXPECT_TRUE(Files(".tmp").empty());
}

TEST_F(AnalysisCacheTest, TwoProcessesNeverShareATemporaryName) {
    // After a fork both processes hold the same sequence number.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child sends its name through the pipe and leaves with _exit; returning would run the
        // remaining tests a second time in the child.
        const std::string name = detail::AnalysisTempPath("/c/entry.qxan");
        ::_exit(::write(fds[1], name.data(), name.size()) == ssize_t(name.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    const std::string mine = detail::AnalysisTempPath("/c/entry.qxan");
    char buffer[256];
    // The parent has closed its own write end, so a child that dies without writing makes this
    // return 0 instead of blocking forever.
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_GT(got, 0);
    const std::string theirs(buffer, size_t(got));
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine.rfind("/c/entry.qxan.", 0), 0u);
    EXPECT_EQ(theirs.substr(theirs.size() - 4), ".tmp");
    EXPECT_NE(mine.find(std::to_string(::getpid())), std::string::npos);
}

// A plain open of a FIFO for reading blocks until some writer appears, and none does here. The
// guard limits the wait to five seconds.
TEST_F(AnalysisCacheTest, AFifoAtAnEntryDoesNotHangTheReader) {
    const AnalysisCacheFile f = Key("/fifo.wav");
    fs::create_directories(folder_);
    if (::mkfifo(AnalysisCachePath(f).c_str(), 0600) != 0) GTEST_SKIP() << "this file system refuses FIFOs";
    EXPECT_EQ(hangguard::RunWithinSeconds(
                  [&] {
                      std::string payload;
                      return ReadAnalysisCache(f, payload);
                  },
                  5),
              0);
}

// NaN and infinity each become zero, while the finite measures of the same window keep their
// values.
TEST_F(AnalysisCacheTest, NonFiniteMeasuresAreStoredAsZero) {
    const AnalysisCacheFile f = Key("/nan.wav");
    AnalysisSummary s;
    s.hasWindows = true;
    s.hop = 2400;
    s.window = 9600;
    s.windows = {{0, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.25f, 0.5f}};
    f.Serialize(s);
    AnalysisSummary back;
    ASSERT_TRUE(ReadAnalysisSummary(f, back));
    ASSERT_EQ(back.windows.size(), 1u);
    EXPECT_EQ(back.windows[0].level, 0.0f);
    EXPECT_EQ(back.windows[0].brightness, 0.0f);
    EXPECT_EQ(back.windows[0].highShare, 0.25f);
}

TEST_F(AnalysisCacheTest, PruneRemovesStaleTemporaryFiles) {
    fs::create_directories(folder_);
    const auto now = fs::file_time_type::clock::now();
    const fs::path young = folder_ / "a.qxan.1.tmp", old = folder_ / "b.qxan.2.tmp", other = folder_ / "notes.txt";
    for (const auto& p : {young, old, other}) libtest::WriteFile(p.string(), "x");
    // Temporary files count as stale at about 60 seconds: 59 stays, 61 goes. The text file stays
    // despite its age and a limit of 0, because pruning leaves names it does not own alone.
    fs::last_write_time(young, now - std::chrono::seconds(59));
    fs::last_write_time(old, now - std::chrono::seconds(61));
    fs::last_write_time(other, now - std::chrono::hours(100));
    PruneAnalysisCache(0);
    EXPECT_TRUE(fs::exists(young));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(other));
}

// With N for kAnalysisPruneEveryWrites, writes 1 and N + 1 prune and those between do not. The
// temporary files are two minutes old, so they go at the first prune that sees them.
TEST_F(AnalysisCacheTest, WritesPruneTheFolderNowAndThen) {
    fs::create_directories(folder_);
    const auto staleTemp = [&](const char* name) {
        const fs::path p = folder_ / name;
        libtest::WriteFile(p.string(), "x");
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
        return p;
    };
    const fs::path first = staleTemp("a.qxan.1.tmp");
    const AnalysisCacheFile f = Key("/often.wav");
    f.Write("data");
    EXPECT_FALSE(fs::exists(first));
    const fs::path later = staleTemp("b.qxan.2.tmp");
    // Starts at 1 because the write above already counted, which brings the total to exactly N.
    for (int i = 1; i < kAnalysisPruneEveryWrites; ++i) f.Write("data");
    EXPECT_TRUE(fs::exists(later));
    f.Write("data");
    EXPECT_FALSE(fs::exists(later));
}

TEST_F(AnalysisCacheTest, PruneKeepsTheMostRecentlyUsed) {
    fs::create_directories(folder_);
    const auto now = fs::file_time_type::clock::now();
    const uint64_t tenMiB = 10ull << 20;
    // 30 sparse files of 10 MiB, file i last used i minutes before now.
    std::vector<fs::path> files;
    for (int i = 0; i < 30; ++i) {
        const fs::path p = folder_ / ("f" + std::to_string(i) + ".qxan");
        libtest::WriteFile(p.string(), "");
        // Resizing changes the modification time, so the age must be set afterwards.
        fs::resize_file(p, tenMiB);
        fs::last_write_time(p, now - std::chrono::minutes(i + 1));
        files.push_back(p);
    }
    // Reading an entry moves it to the end of the order: the oldest is read now.
    AnalysisCacheFile f = Key("/read.wav");
    f.Write("fresh");
    const fs::path read = AnalysisCachePath(f);
    // Five hours makes this the oldest entry by far, and the first to go unless the read below
    // renews its time.
    fs::last_write_time(read, now - std::chrono::hours(5));
    std::string back;
    ASSERT_TRUE(ReadAnalysisCache(f, back));

    PruneAnalysisCache(kAnalysisCacheLimit);
    uint64_t total = 0;
    // Each file counts with its full length although it is sparse. 22 files make 220 MiB and fit
    // under 224 beside the tiny entry just read; a 23rd would make 230.
    for (const auto& p : Files(".qxan")) total += fs::file_size(p);
    EXPECT_LE(total, kAnalysisCacheLimit);
    EXPECT_TRUE(fs::exists(read));
    // 300 MiB down to 224: the eight least recently used go.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(fs::exists(files[i]), i < 22) << i;
}

}  // namespace
