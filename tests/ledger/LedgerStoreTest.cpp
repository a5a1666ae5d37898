/*
 * Exercises the on-disk ledger of prints: a tab-separated index and sources table, JSON records in
 * folders by year and month, and a lock directory that guards appends. A LedgerIndexRow becomes
 * one line of the index, is appended from a batch, and is read back by ReadLedgerIndex once the
 * header matches; its recordPath then leads to the JSON record. The lock tests swap in a clock of
 * their own and must put the real one back, as the setting outlasts a test.
 */
#include "ledger/LedgerStore.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "library/FileIdentityCache.h"
#include "tests/project/UserFolderEnv.h"

namespace {

namespace fs = std::filesystem;

class LedgerStoreTest : public UserFolderEnv {
protected:
    // LedgerFolder takes its path from the environment that the base class sets up, so the base
    // runs first; the folder must exist before a test writes tables or takes the lock.
    void SetUp() override {
        UserFolderEnv::SetUp();
        fs::create_directories(LedgerFolder());
    }
    // Tabs, a newline and backslashes sit in the names and paths, and each would garble a
    // tab-separated line unless escaped; the empty pcmHash leaves an empty column inside the row.
    static LedgerIndexRow SampleRow() {
        LedgerIndexRow row;
        row.printId = "000102030405060708090a0b0c0d0e0f";
        row.printToken = "~QX000G40R4";
        row.createdUTC = "2026-12-15T21:00:00Z";
        row.operation = "mixdown";
        row.outputName = "Reel\t1";
        row.outputPath = "D:\\Deliveries\\Reel\t1.wav";
        row.durationSec = 12.5f;
        row.startTC = 3600.04f;
        row.sampleRate = 48000;
        row.channels = 2;
        row.channelLayout = "stereo";
        row.projectName = "Film\nreel";
        row.projectUuid = "uuid-1";
        row.outputHash = "00000000000000aa";
        row.pcmHash = "";
        row.recordPath = "records/2026/12/000102030405060708090a0b0c0d0e0f.json";
        return row;
    }
};

TEST_F(LedgerStoreTest, FoldersAndRecordPaths) {
    EXPECT_EQ(LedgerFolder(), root_ + "/roaming/Tessaloom/Prints");
    EXPECT_EQ(LedgerIndexPath(), LedgerFolder() + "/index.tsv");
    EXPECT_EQ(LedgerSourcesPath(), LedgerFolder() + "/sources.tsv");
    // The year is taken from the first four characters and the month from the sixth and seventh,
    // digits with a dash between. ../x-12 has its dash in the right place, so it is the digit
    // check that keeps a timestamp from steering the path out of records.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-15T21:00:00Z", "records/2026/12/p.json"},
        {"2026-1", "records/unknown/00/p.json"},   // 6 characters
        {"2026/12/15", "records/unknown/00/p.json"},
        {"", "records/unknown/00/p.json"},
        {"../x-12-15T21:00:00Z", "records/unknown/00/p.json"},  // names no folder of its own
        {"2026-1x-15T21:00:00Z", "records/unknown/00/p.json"},
    };
    for (const auto& [created, path] : cases) EXPECT_EQ(LedgerRecordPath("p", created), path) << created;
    const std::string now = UtcTimestamp();
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now[4], '-');
    EXPECT_EQ(now.back(), 'Z');
    EXPECT_EQ(LedgerRecordPath("p", now).substr(8, 4), now.substr(0, 4));

    for (const char* v : kVars) Unset(v);
    EXPECT_EQ(LedgerFolder(), "");
}

TEST_F(LedgerStoreTest, IndexRowsRoundTripAndShortRowsAreDropped) {
    const LedgerIndexRow row = SampleRow();
    const std::string line = FormatLedgerIndexRow(row);
    // 17 columns make 16 tabs; a raw tab left in outputName or outputPath would raise the count
    // and shift the columns after it.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 16);
    EXPECT_NE(line.find("\t12.5\t3600.04\t48000\t2\tstereo\tFilm\\nreel\t"), std::string::npos) << line;
    LedgerIndexRow back;
    ASSERT_TRUE(ParseLedgerIndexRow(line, back));
    EXPECT_EQ(back.outputName, "Reel\t1");
    EXPECT_EQ(back.outputPath, row.outputPath);
    EXPECT_EQ(back.projectName, "Film\nreel");
    EXPECT_FLOAT_EQ(back.startTC, 3600.04f);
    EXPECT_EQ(back.sampleRate, 48000);
    EXPECT_EQ(back.outputHash, row.outputHash);
    EXPECT_EQ(back.recordPath, row.recordPath);

    // A duration that is not a number is written as 0, so the column stays numeric.
    LedgerIndexRow odd = row;
    odd.durationSec = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(FormatLedgerIndexRow(odd).find("\t0\t3600.04\t"), std::string::npos);

    // Cutting at the last tab removes recordPath and leaves 16 columns, too few. An 18th column,
    // in contrast, is ignored, and a line that begins with a tab has no print id and is refused.
    const std::string sixteen = line.substr(0, line.rfind('\t'));
    EXPECT_FALSE(ParseLedgerIndexRow(sixteen, back));
    ASSERT_TRUE(ParseLedgerIndexRow(line + "\textra", back));
    EXPECT_EQ(back.recordPath, row.recordPath);
    EXPECT_FALSE(ParseLedgerIndexRow(line.substr(line.find('\t')), back));  // empty first field

    // Each byte that needs escaping, alone in a field, and one that leads it.
    for (const char* name : {"a\\b", "a\tb", "a\nb", "a\rb", "\tlead"}) {
        LedgerIndexRow one = row;
        one.outputName = name;
        const std::string text = FormatLedgerIndexRow(one);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 16) << text;
        EXPECT_EQ(text.find_first_of("\n\r"), std::string::npos) << text;
        ASSERT_TRUE(ParseLedgerIndexRow(text, back)) << text;
        EXPECT_EQ(back.outputName, name);
    }
    // x sits in the duration column (index 6) and none in the sample rate column (index 8): text
    // that is not a number reads as 0 and does not cost the row.
    ASSERT_TRUE(ParseLedgerIndexRow("id\t\t\t\t\t\tx\t\tnone\t\t\t\t\t\t\t\t", back));
    EXPECT_EQ(back.durationSec, 0.0f);
    EXPECT_EQ(back.sampleRate, 0);
}

TEST_F(LedgerStoreTest, TheIndexReadsOnlyThisVersionsHeader) {
    const std::string row = FormatLedgerIndexRow(SampleRow());
    // Same print id, different recordPath: both rows must be kept, so the id alone cannot be what
    // marks a repeat.
    LedgerIndexRow second = SampleRow();
    second.recordPath = "records/2026/12/000102030405060708090a0b0c0d0e0f-2.json";
    const std::string other = FormatLedgerIndexRow(second);
    struct Case {
        const char* label;
        std::string text;
        bool read;
        size_t rows;
        const char* log;
    };
    // After the header, blank lines and lines starting with # are passed over, and CR LF endings
    // are accepted. A file without a header is refused silently, while a header of another version
    // also prints a line.
    const Case cases[] = {
        {"header and rows", std::string(kLedgerIndexHeader) + "\n" + row + "\n# note\n\n" + other + "\n", true, 2, ""},
        // A record added on open while its writer still appended its own row.
        {"one record twice", std::string(kLedgerIndexHeader) + "\n" + row + "\n" + other + "\n" + row + "\n", true, 2,
         ""},
        {"CR LF", std::string(kLedgerIndexHeader) + "\r\n" + row + "\r\n", true, 1, ""},
        {"no header", row + "\n", false, 0, ""},
        {"empty", "", false, 0, ""},
        {"other version", "#qx_print_index\tv2\n" + row + "\n", false, 0,
         "[Ledger] index header mismatch (#qx_print_index\tv2) - rebuild required\n"},
    };
    for (const Case& c : cases) {
        WriteFile(LedgerIndexPath(), c.text);
        // Filled with three rows beforehand, so a wanted size of 0 also proves that a refused
        // index empties the vector.
        std::vector<LedgerIndexRow> rows(3);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ReadLedgerIndex(rows), c.read) << c.label;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log) << c.label;
        EXPECT_EQ(rows.size(), c.rows) << c.label;
    }
    fs::remove(LedgerIndexPath());
    std::vector<LedgerIndexRow> rows;
    EXPECT_FALSE(ReadLedgerIndex(rows));
}

TEST_F(LedgerStoreTest, HeadersStartMissingTablesOnlyAndBatchesFlushUnderTheLock) {
    WriteFile(LedgerSourcesPath(), "");
    EnsureLedgerHeader(LedgerIndexPath(), kLedgerIndexHeader);
    EnsureLedgerHeader(LedgerIndexPath(), kLedgerIndexHeader);
    EnsureLedgerHeader(LedgerSourcesPath(), kLedgerSourcesHeader);
    EXPECT_EQ(ReadFile(LedgerIndexPath()), std::string(kLedgerIndexHeader) + "\n");
    EXPECT_EQ(ReadFile(LedgerSourcesPath()), "");  // present, though empty: left alone

    // With text for the index alone, the sources file stays empty. The flush clears the text and
    // the count, so a batch used again does not append its rows twice, and it leaves no lock
    // directory behind.
    LedgerAppendBatch batch;
    batch.indexText = "a\n";
    batch.pendingPrints = 3;
    FlushLedgerAppends(batch);
    EXPECT_EQ(ReadFile(LedgerIndexPath()), std::string(kLedgerIndexHeader) + "\na\n");
    EXPECT_EQ(ReadFile(LedgerSourcesPath()), "");
    EXPECT_EQ(batch.pendingPrints, 0);
    EXPECT_TRUE(batch.indexText.empty());
    EXPECT_FALSE(fs::exists(LedgerFolder() + "/index.lock"));
}

// The clock is a plain function without arguments, so the time it returns has to live outside it.
fs::file_time_type gLockNow;
fs::file_time_type LockClockForTest() { return gLockNow; }

TEST_F(LedgerStoreTest, AStaleLockIsTakenOverAndABusyOneGivesUp) {
    const std::string lockPath = LedgerFolder() + "/index.lock";
    struct Case {
        int ageSeconds;
        bool locked;
        const char* log;
    };
    const char* busy = "[Ledger] index lock busy - rows left for the next use of the ledger to add\n";
    // The limit is exclusive: a directory 31 seconds old is taken over, one of exactly 30 is still
    // busy.
    const Case cases[] = {{31, true, ""}, {30, false, busy}, {29, false, busy}};
    SetLedgerLockClock(LockClockForTest);
    for (const Case& c : cases) {
        // The inner folder makes the lock directory non-empty, so a takeover has to cope with
        // contents. It is made before the time is read, as adding an entry renews the directory's
        // own time.
        fs::create_directories(lockPath + "/inner");
        // The directory is as old as the clock says: its own time stays as it is.
        const fs::file_time_type written = fs::last_write_time(lockPath);
        gLockNow = written + std::chrono::seconds(c.ageSeconds);
        testing::internal::CaptureStdout();
        {
            const auto start = std::chrono::steady_clock::now();
            IndexLock lock(LedgerFolder());
            EXPECT_EQ(lock.locked, c.locked) << c.ageSeconds;
            if (!c.locked) { EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400)); }
            EXPECT_TRUE(fs::is_directory(lockPath));
            if (!c.locked) { EXPECT_EQ(fs::last_write_time(lockPath), written) << c.ageSeconds; }  // left alone
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log) << c.ageSeconds;
        // Checked after the inner block, whose end destroys the lock: an owner removes the
        // directory, while one that never got it must leave it in place for its holder.
        EXPECT_EQ(fs::exists(lockPath), !c.locked) << c.ageSeconds;  // released only by its owner
        fs::remove_all(lockPath);
    }
    SetLedgerLockClock(nullptr);
    // The file system's own clock again: a fresh directory is busy, not stale.
    fs::create_directories(lockPath);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(IndexLock(LedgerFolder()).locked);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), busy);
    fs::remove_all(lockPath);
}

TEST_F(LedgerStoreTest, TheLockOfAnEndedProcessIsTakenAtOnceAndALiveOneNeverByAge) {
    const std::string lockPath = LedgerFolder() + "/index.lock";
    // The child ends by a signal, so the lock's destructor never runs and the directory stays
    // behind. The signal also carries the outcome: SIGKILL if the child held the lock, SIGTERM if
    // not.
    const pid_t child = ::fork();
    if (child == 0) {
        IndexLock held(LedgerFolder());
        ::raise(held.locked ? SIGKILL : SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(fs::is_directory(lockPath));
    testing::internal::CaptureStdout();
    {
        IndexLock lock(LedgerFolder());
        EXPECT_TRUE(lock.locked);
        // Read before the next CaptureStdout, since gtest allows one capture of stdout at a time.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Ledger] index lock of a process that ended - taken over\n");

        // Held by a live owner: busy however old the directory looks.
        gLockNow = fs::last_write_time(lockPath) + std::chrono::seconds(kLedgerLockStaleSeconds + 60);
        SetLedgerLockClock(LockClockForTest);
        testing::internal::CaptureStdout();
        // The outer lock belongs to this same process, so a second lock is refused even to the
        // process that holds the first.
        EXPECT_FALSE(IndexLock(LedgerFolder()).locked);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[Ledger] index lock busy - rows left for the next use of the ledger to add\n");
        SetLedgerLockClock(nullptr);
        EXPECT_TRUE(fs::is_directory(lockPath));
    }
    EXPECT_FALSE(fs::exists(lockPath));
}

TEST_F(LedgerStoreTest, SourcesComeOncePerFileAndRole) {
    const std::string tag = "ledger-src-" + std::to_string(::getpid());
    RegisterFile(FileRef{tag + "-known", "/mnt/SFX/Foley/Steps/step.wav", 0xbeefull, 512});
    std::vector<ResultBlock> layers(4);
    // The registered path wins over the layer's own: /old/step.wav must come out as the path under
    // Foley. Layer 1 has an id but no path at all, and still counts as the same file.
    layers[0].fileId = tag + "-known";
    layers[0].filepath = "/old/step.wav";
    layers[1].fileId = tag + "-known";  // again as primary: one row
    layers[2].procMode = ProcAlloy;
    layers[2].filepath = "/mnt/SFX2/x.wav";
    layers[2].alloyHigh = {"/mnt/SFX/high.wav", "", 0.0f, 0.0f, "high"};
    layers[3].procMode = ProcScatter;
    layers[3].scatterSources = {{"/mnt/SFX/a.wav", "", "a"}, {"/mnt/SFX/b.wav", "", "b"}, {"/mnt/SFX/a.wav", "", "a"}};
    std::vector<SyncEvent> events(1);
    events[0].pinnedFile = "/p/pin.wav";
    events[0].pinnedFileId = tag + "-known";  // as a pin: a row of its own
    events[0].pinnedFiles = {"/p/one.wav", "/p/two.wav"};
    events[0].pinnedFileIds = {tag + "-one"};
    // One root lies within the other and the longer match wins, which makes step.wav Foley and not
    // SFX. The empty root is a prefix of every path but must not give a name: /p/one.wav comes out
    // with a blank library.
    const std::vector<std::string> roots = {"/mnt/SFX", "/mnt/SFX/Foley", ""};
    const std::vector<LedgerSourceRow> rows = CollectPrintSources(layers, events, roots);
    struct Want {
        const char* role;
        std::string path;
        const char* library;
    };
    const Want want[] = {
        {"primary", "/mnt/SFX/Foley/Steps/step.wav", "Foley"},
        {"primary", "/mnt/SFX2/x.wav", "SFX"},  // a byte prefix is enough
        {"alloyHigh", "/mnt/SFX/high.wav", "SFX"},
        {"scatter", "/mnt/SFX/a.wav", "SFX"},  // sources without an id are told apart by their paths
        {"scatter", "/mnt/SFX/b.wav", "SFX"},
        {"pin", "/mnt/SFX/Foley/Steps/step.wav", "Foley"},
        {"pin", "/p/one.wav", ""},
        {"pin", "/p/two.wav", ""},
    };
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].role, want[i].role) << i;
        EXPECT_EQ(rows[i].path, want[i].path) << i;
        EXPECT_EQ(rows[i].library, want[i].library) << i;
    }
    EXPECT_EQ(rows[0].hash, "000000000000beef");
    EXPECT_EQ(rows[0].size, 512u);
    EXPECT_EQ(rows[6].fileId, tag + "-one");
    EXPECT_EQ(FormatLedgerSourceRow("p\t1", rows[0]),
              "p\\t1\t" + tag + "-known\t000000000000beef\t512\tprimary\tFoley\t/mnt/SFX/Foley/Steps/step.wav");
    // Backslash paths work the same way: the longest root that matches gives its last folder as
    // the name.
    EXPECT_EQ(LibraryRootName("D:\\SFX\\Foley\\Steps\\a.wav", {"D:\\SFX", "D:\\SFX\\Foley"}), "Foley");
    EXPECT_EQ(LibraryRootName("D:\\SFX2\\a.wav", {"D:\\SFX"}), "SFX");
    EXPECT_EQ(LibraryRootName("E:\\a.wav", {"D:\\SFX"}), "");
}

TEST_F(LedgerStoreTest, RecordsAreCountedAndReadWithoutFollowingLinks) {
    EXPECT_TRUE(ListLedgerRecords().exists);
    EXPECT_EQ(ListLedgerRecords().recordCount, 0);
    const std::string records = LedgerFolder() + "/records/2026/12";
    fs::create_directories(records);
    WriteFile(records + "/a.json", "{\"printId\": \"a\"}");
    WriteFile(records + "/b.json", "[1, 2]");
    WriteFile(LedgerFolder() + "/index.tsv", "12345");
    const std::string outside = root_ + "/big.bin";
    WriteFile(outside, std::string(100000, 'x'));
    // link.json has the right extension, yet neither it nor the 100000 bytes behind it may count.
    // The loop link leads back to root_, which holds the ledger itself, so following it would
    // count the records again.
    fs::create_symlink(outside, LedgerFolder() + "/link.json");
    fs::create_directory_symlink(root_, LedgerFolder() + "/records/loop");
    const LedgerFolderStats stats = ListLedgerRecords();
    EXPECT_TRUE(stats.exists);
    EXPECT_EQ(stats.recordCount, 2);
    // a.json is 16 bytes, b.json 6 and index.tsv 5, 27 in all: the total covers the index as well
    // as the records.
    EXPECT_EQ(stats.totalBytes, 16u + 6u + 5u);

    LedgerIndexRow row;
    row.recordPath = "records/2026/12/a.json";
    JsonDocument record;
    ASSERT_TRUE(ReadPrintRecord(row, record));
    EXPECT_EQ(record.Get("printId").Text(), "a");
    row.recordPath = "records/2026/12/b.json";
    // b.json is valid JSON but an array, which is refused as a record, though the listing above
    // counts the file all the same.
    EXPECT_FALSE(ReadPrintRecord(row, record));
    row.recordPath = "records/none.json";
    EXPECT_FALSE(ReadPrintRecord(row, record));

    fs::remove_all(LedgerFolder());
    EXPECT_FALSE(ListLedgerRecords().exists);
}

}  // namespace
