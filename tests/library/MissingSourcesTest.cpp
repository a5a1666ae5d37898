/*
 * Checks the list of source files a project refers to but that cannot be found, and the ways back
 * from it: a folder search that finds moved files, and a relink that rewrites stored paths. Each
 * test fills a ProjectModel and a LibraryCollection with records whose paths point into a
 * temporary folder, then runs a refresh or relink and looks at the published rows. The list, the
 * identity cache, the status toast, the upkeep hooks and the interface clock are shared by the
 * whole process, so the fixture resets them around each test.
 */
#include "library/MissingSources.h"

#include "core/BusyWork.h"
#include "core/FileUtil.h"
#include "core/InterfaceClock.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScan.h"
#include "library/LibraryWorkers.h"
#include "tests/library/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using libtest::TempDir;

namespace {

ResultBlock Layer(const std::string& id, const std::string& path, int eventIdx = 0) {
    ResultBlock b;
    b.fileId = id;
    b.filepath = path;
    b.eventIdx = eventIdx;
    return b;
}

// File-level so that the clock lambdas can read them without a capture. They move separately:
// RefreshUntil advances g_now, while g_cacheNow stands still until a test moves it.
double g_now = 100.0;
FileIdentityCache::Clock::time_point g_cacheNow{};

// The interface clock and the identity cache's clock, both driven by the test.
class MissingSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetMissingSources();
        g_now = 100.0;
        SetInterfaceClock([] { return g_now; });
        g_cacheNow = FileIdentityCache::Clock::now();
        FileIdentityCache& cache = GetFileIdentityCache();
        // Clock and epoch start change under one lock, so another holder of the mutex sees both or
        // neither.
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.now = [] { return g_cacheNow; };
        cache.epochStarted = g_cacheNow;  // an earlier test's fake clock may have run ahead
        // The toast outlives a test, and FinishedRelinkToastsAndRebuildsTheAudio expects to start
        // from an empty text.
        GetStatusToast() = StatusToast{};
    }
    void TearDown() override {
        ResetMissingSources();
        SetInterfaceClock(nullptr);
        GetFileIdentityCache().now = [] { return FileIdentityCache::Clock::now(); };
        // Hooks set by a test capture its local variables by reference, and those are gone by now,
        // so the hooks must not stay installed.
        SetLibraryUpkeepHooks({});
    }
    // Frames until done holds, the clock jumping to each next run; a running
    // check is waited for in real time, as if it took none. False after 2 s.
    bool RefreshUntil(const std::function<bool()>& done) {
        // The limit uses the real clock, because g_now jumps and says nothing about how long the
        // test has been waiting.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        MissingSourcesState& st = GetMissingSources();
        for (;;) {
            RefreshMissingSources(model, libraries, false);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > limit) return false;
            // The check is still at work: give it a millisecond and leave g_now alone, so the wait
            // costs no interface time.
            if (st.running && !st.done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // No check is under way, or its result is ready to be collected, so jump to the moment
            // the next refresh is due.
            g_now = st.nextRun;
        }
    }
    const std::vector<MissingSource>& Missing() const { return GetMissingSources().missingSources; }

    TempDir dir;
    ProjectModel model;
    LibraryCollection libraries;
};

TEST_F(MissingSourcesTest, DeletedFileIsListedAfterTheEpochAndTheNextCheck) {
    const std::string kept = dir.Write("kept.wav", "kept content");
    const std::string doomed = dir.Write("doomed.wav", "doomed content");
    const FileRef keptRef = GetFileIdentityCache().IdForPath(kept);
    const FileRef doomedRef = GetFileIdentityCache().IdForPath(doomed);
    // Blocks name their event by index, so the events must exist for indices 0 and 1.
    model.events.resize(2);
    model.blocks = {Layer(keptRef.id, kept, 0), Layer(doomedRef.id, doomed, 1)};

    // An empty list alone could mean that no check has finished yet; published tells the two
    // apart.
    ASSERT_TRUE(RefreshUntil([] { return GetMissingSources().published; }));
    EXPECT_TRUE(Missing().empty());

    fs::remove(doomed);
    // Takes the identity cache one millisecond past its epoch without waiting, so that what it
    // learned about the file before the deletion has run out.
    g_cacheNow += kIdentityEpochLength + std::chrono::milliseconds(1);
    const double deleted = g_now;
    ASSERT_TRUE(RefreshUntil([this] { return !Missing().empty(); }));
    // Measured on the fake clock: the deletion shows after at most one check interval plus one
    // poll.
    EXPECT_LE(g_now - deleted, kMissingSourcesIntervalSeconds + kMissingSourcesPollSeconds);
    ASSERT_EQ(Missing().size(), 1u);
    EXPECT_EQ(Missing()[0].fileId, doomedRef.id);
    EXPECT_EQ(Missing()[0].name, "doomed.wav");
    EXPECT_EQ(Missing()[0].path, doomed);
    EXPECT_EQ(Missing()[0].eventCount, 1);
}

TEST_F(MissingSourcesTest, RowsCountEventsAndLibrariesAndNameUnknownPaths) {
    const std::string gone = dir.File("gone.wav");
    model.events.resize(4);
    // The first id is used by blocks in events 0, 1 and 1 and pinned in event 2, which makes 3
    // distinct events. It also has one layer without a path and still takes its name from the
    // others. The second id has no path anywhere and belongs to event 3.
    model.blocks = {Layer("aaaa000000000001", gone, 0), Layer("aaaa000000000001", gone, 1),
                    Layer("aaaa000000000001", "", 1), Layer("bbbb000000000002", "", 3)};
    model.events[2].pinned = true;
    model.events[2].pinnedFile = gone;
    model.events[2].pinnedFileId = "aaaa000000000001";
    for (const char* name : {"Foley", "Picks", "Other"}) {
        SFXLibrary lib;
        lib.name = name;
        LibraryFile f;
        // The id in "Other" is used by no event, so it must not get a row: being in a library does
        // not make a file a source of the project.
        f.fileId = std::string(name) == "Other" ? "cccc000000000003" : "aaaa000000000001";
        lib.files = {f, f};  // one library counts once per id
        libraries.libraries.push_back(lib);
    }

    SyncEvent unpinned;  // a file the event no longer pins is no reference
    unpinned.pinnedFile = dir.File("unpinned.wav");
    unpinned.pinnedFileId = "9999000000000009";
    model.events.push_back(unpinned);

    // The forced refresh has its result ready on return, so the rows can be checked without
    // RefreshUntil.
    RefreshMissingSources(model, libraries, true);
    ASSERT_EQ(Missing().size(), 2u);
    EXPECT_EQ(Missing()[0].name, "(unknown file)");  // sorted by name
    EXPECT_EQ(Missing()[0].eventCount, 1);
    EXPECT_EQ(Missing()[0].paletteCount, 0);
    EXPECT_EQ(Missing()[1].name, "gone.wav");
    EXPECT_EQ(Missing()[1].eventCount, 3);
    EXPECT_EQ(Missing()[1].paletteCount, 2);

    // A library gone changes the counts although the same files are missing.
    libraries.libraries.erase(libraries.libraries.begin());
    g_now += kMissingSourcesIntervalSeconds;
    ASSERT_TRUE(RefreshUntil([this] { return Missing().size() == 2 && Missing()[1].paletteCount == 1; }));

    // Pinning the file again is seen without any other change.
    model.events.back().pinned = true;
    g_now += kMissingSourcesIntervalSeconds;
    ASSERT_TRUE(RefreshUntil([this] { return Missing().size() == 3; }));
    EXPECT_EQ(Missing()[2].name, "unpinned.wav");
}

TEST_F(MissingSourcesTest, ChangedListRefreshesScatterEventsWithoutHits) {
    std::vector<int> asked;
    int manifestClears = 0, audioUpdates = 0, rebuilt = 0;
    LibraryUpkeepHooks hooks;
    // The return value is the number of events rebuilt. It reads rebuilt by reference, so the test
    // can change the answer later.
    hooks.refreshScatterEvents = [&](const std::vector<int>& events) {
        asked = events;
        return rebuilt;
    };
    hooks.clearManifestProbes = [&] { ++manifestClears; };
    hooks.requestAudioUpdate = [&] { ++audioUpdates; };
    SetLibraryUpkeepHooks(hooks);
    model.events.resize(3);
    ResultBlock scatter = Layer("", "", 1);
    scatter.procMode = ProcScatter;
    scatter.scatterSources.push_back(ScatterSource{dir.File("gone.wav"), "dddd000000000004", "gone"});
    ResultBlock withHits = scatter;
    withHits.eventIdx = 2;
    withHits.scatterHits.resize(1);
    // Event 1 has two such blocks but is asked for once. Event 2 already has hits and is not asked
    // for, yet it still counts as an event using the missing file, hence the count of 2 below.
    model.blocks = {scatter, scatter, withHits};

    RefreshMissingSources(model, libraries, true);
    EXPECT_EQ(asked, std::vector<int>{1});
    EXPECT_EQ(manifestClears, 1);
    EXPECT_EQ(audioUpdates, 0);  // nothing rebuilt, nothing to render
    ASSERT_EQ(Missing().size(), 1u);
    EXPECT_EQ(Missing()[0].eventCount, 2);

    RefreshMissingSources(model, libraries, true);  // the same list: nothing asked again
    EXPECT_EQ(manifestClears, 1);

    // The hook now reports one rebuilt event and a second missing file changes the list, so this
    // time an audio update has to follow.
    rebuilt = 1;
    model.blocks.push_back(Layer("dddd000000000005", dir.File("gone too.wav"), 0));
    RefreshMissingSources(model, libraries, true);
    EXPECT_EQ(manifestClears, 2);
    EXPECT_EQ(audioUpdates, 1);
}

TEST_F(MissingSourcesTest, RelinkRewritesEveryStoredPathWhoseIdResolvesElsewhere) {
    const std::string moved = dir.Write("moved.wav", "relink content");
    const FileRef ref = GetFileIdentityCache().IdForPath(moved);
    ASSERT_FALSE(ref.id.empty());
    const std::string gone = dir.File("gone.wav");
    // A file name of 604 characters, longer than common file systems allow. The relink must
    // replace such a path like any other.
    const std::string longGone = "/" + std::string(600, 'x') + ".wav";

    ResultBlock alloy = Layer(ref.id, gone);
    alloy.procMode = ProcAlloy;
    alloy.alloyHigh.fileId = ref.id;
    alloy.alloyHigh.filepath = gone;
    alloy.scatterSources.push_back(ScatterSource{gone, ref.id, "gone"});
    // The second block's id is unknown to the cache and the third has none. Neither can be
    // resolved, so both keep their path.
    model.blocks = {alloy, Layer("eeee000000000005", gone), Layer("", gone)};
    SyncEvent e;
    e.pinnedFile = longGone;
    e.pinnedFileId = ref.id;
    // Three paths against two ids, the second of them empty: the first path is rewritten, the
    // others have no id to go by. The banned files below are uneven in the same way.
    e.pinnedFiles = {gone, gone, gone};
    e.pinnedFileIds = {ref.id, ""};
    // The test keeps its own pointer to the list, so the relink has to put a new list into the
    // event instead of changing this one.
    auto kept = std::make_shared<SyncEvent::LayerList>(SyncEvent::LayerList{Layer(ref.id, gone)});
    e.preAlloy = kept;
    model.events.push_back(e);
    model.bannedFiles = {gone, gone};
    model.bannedFileIds = {ref.id};

    RelinkMissingSources(model);

    EXPECT_EQ(model.blocks[0].filepath, moved);
    EXPECT_EQ(model.blocks[0].alloyHigh.filepath, moved);
    EXPECT_EQ(model.blocks[0].scatterSources[0].filepath, moved);
    EXPECT_EQ(model.blocks[1].filepath, gone);  // unknown id: still missing
    EXPECT_EQ(model.blocks[2].filepath, gone);
    const SyncEvent& after = model.events[0];
    EXPECT_EQ(after.pinnedFile, moved);
    EXPECT_EQ(after.pinnedFiles, (std::vector<std::string>{moved, gone, gone}));
    EXPECT_EQ((*after.preAlloy)[0].filepath, moved);
    EXPECT_EQ((*kept)[0].filepath, gone);  // a list another copy may hold is never edited
    EXPECT_EQ(model.bannedFiles, (std::vector<std::string>{moved, gone}));
}

TEST_F(MissingSourcesTest, FolderSearchRelinksByContentOrByName) {
    // A cache of its own, so that the number of relinked files depends on nothing but the three
    // entries made here.
    FileIdentityCache cache;
    TempDir found;
    const std::string renamed = found.Write("sub/take:1.wav", "the same bytes");  // a colon is part of the name
    // Both texts are 14 bytes long, so equal size is not enough for a match.
    found.Write("same-size.wav", "other  content");
    // Has the wanted bytes, but its extension is not accepted as audio.
    found.Write("notes.txt", "the same bytes");
    const std::string byName = found.Write("Named.wav", "found by its name");
    FileId hash = 0;
    uint64_t size = 0;
    ASSERT_TRUE(ComputeFileId(renamed, &hash, &size));
    // Registers the content of the renamed file under a path that does not exist: a missing file
    // that can be found by its bytes.
    const FileRef byContent = cache.Register(dir.File("gone.wav"), hash, size);
    // Hash and size are 0, so the file name is all there is to match. Once found, the entry gets a
    // real content hash.
    RegisterFile(cache, FileRef{"ffff000000000006", "/old/place/Named.wav", 0, 0});
    ASSERT_TRUE(ComputeFileId(found.File("same-size.wav"), &hash, &size));
    // One flipped bit gives a hash that no file in the folder has, at the size of one that is
    // there. This entry must stay unresolved.
    const FileRef other = cache.Register(dir.File("other.wav"), hash ^ 1, size);

    EXPECT_EQ(FindMissingFilesInFolder(cache, found.path.string(), &AudioExtensionAccepted), 2);
    EXPECT_EQ(ResolveFilePath(cache, byContent.id), renamed);
    EXPECT_EQ(ResolveFilePath(cache, "ffff000000000006"), byName);
    FileRef named;
    ASSERT_TRUE(ResolveFileRef(cache, "ffff000000000006", named));
    EXPECT_NE(named.contentHash, 0u);
    EXPECT_EQ(ResolveFilePath(cache, other.id), "");
    EXPECT_EQ(FindMissingFilesInFolder(cache, found.File("no-such-folder"), nullptr), 0);
}

TEST_F(MissingSourcesTest, FinishedRelinkToastsAndRebuildsTheAudio) {
    std::vector<std::string> rebuilds;
    LibraryUpkeepHooks hooks;
    hooks.rebuildCache = [&](const std::string& label) { rebuilds.push_back(label); };
    SetLibraryUpkeepHooks(hooks);
    const std::string moved = dir.Write("moved.wav", "finish content");
    const FileRef ref = GetFileIdentityCache().IdForPath(moved);
    model.events.resize(1);
    model.blocks = {Layer(ref.id, dir.File("gone.wav"))};

    FinishRelinkScan(model, libraries);  // nothing pending
    EXPECT_EQ(GetStatusToast().text, "");
    NoteFilesRelinked(1);
    GetBusyWork().busy = true;
    // Busy work puts the relink off but does not drop it: the pending flag stays set until a later
    // call can finish.
    FinishRelinkScan(model, libraries);  // waits for the busy work
    EXPECT_TRUE(GetMissingSources().relinkPending);
    GetBusyWork().busy = false;
    FinishRelinkScan(model, libraries);
    EXPECT_EQ(GetStatusToast().text, "Relinked 1 file");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 4.0f);
    EXPECT_EQ(rebuilds, std::vector<std::string>{"Relinking audio…"});
    // Finishing also rewrites the paths in the model and publishes a fresh list, so no separate
    // relink call is needed.
    EXPECT_EQ(model.blocks[0].filepath, moved);
    EXPECT_TRUE(GetMissingSources().published);

    // Counts noted before the finish add up, 2 + 1 = 3, and give one toast and one rebuild.
    NoteFilesRelinked(2);
    NoteFilesRelinked(1);
    FinishRelinkScan(model, libraries);
    EXPECT_EQ(GetStatusToast().text, "Relinked 3 files");
    NoteFilesRelinked(0);
    FinishRelinkScan(model, libraries);
    EXPECT_EQ(GetStatusToast().text, "No matching files found");
    // A scan that found nothing still shows its toast but rebuilds no audio, so the two earlier
    // rebuilds remain the total.
    EXPECT_EQ(rebuilds.size(), 2u);
}

}  // namespace
