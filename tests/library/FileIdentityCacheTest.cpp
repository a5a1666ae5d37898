/*
 * Checks the cache that ties a file id to a path on disk, so that a sound is still found after it
 * was moved, copied or deleted. An entry holds one stored path, further paths as aliases, and the
 * content's hash and size, where zero means not known. Lookups look at the disk once per 10 second
 * epoch and repeat that answer until the epoch ends or the id is registered again. When the stored
 * path is gone, an alias may take its place if its content is known to match. Most tests use their
 * own cache with a hand-moved clock; the overloads without a cache argument use the process-wide
 * one.
 */
#include "library/FileIdentityCache.h"
#include "library/LibraryCollection.h"

#include "core/FileUtil.h"

#include "tests/library/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using libtest::TempDir;
using namespace std::chrono_literals;

namespace {

// A cache on a clock the test moves by hand.
struct TestCache {
    // Time stands still unless a test adds to it, so everything between two steps falls into one
    // epoch. The cache's clock captures this object's address, so a TestCache must stay where it
    // was built and not be copied or moved.
    FileIdentityCache::Clock::time_point t{};
    FileIdentityCache cache{[this] { return t; }};
};

// Keeps the id the caller chose and adds the content read from disk. If the file can't be read,
// hash and size stay 0, which the cache takes as content not known. Some tests pass an empty id
// because they need just the hash and size.
FileRef RefFor(const std::string& id, const std::string& path) {
    FileRef ref{id, path, 0, 0};
    uint64_t hash = 0, size = 0;
    if (ComputeFileId(path, &hash, &size)) {
        ref.contentHash = hash;
        ref.size = size;
    }
    return ref;
}

} // namespace

TEST(FileIdentityCache, FirstPathStaysAbsoluteLaterPathsBecomeAliases) {
    TempDir dir;
    TestCache tc;
    const std::string a = dir.Write("a.wav", "aaaa");
    RegisterFile(tc.cache, RefFor("id1", a));
    RegisterFile(tc.cache, FileRef{"id1", "/elsewhere/a.wav", 0, 0});
    RegisterFile(tc.cache, FileRef{"id1", "/elsewhere/a.wav", 0, 0});  // known already: not a second alias
    // Neither of the next two registrations adds an alias: a relative path is refused, and the
    // stored path is not listed a second time.
    RegisterFile(tc.cache, FileRef{"id1", "relative/a.wav", 0, 0});
    RegisterFile(tc.cache, FileRef{"id1", a, 0, 0});
    const FileIdentityCache::Entry& e = tc.cache.entries.at("id1");
    EXPECT_EQ(e.path, a);
    EXPECT_EQ(e.aliases, (std::vector<std::string>{"/elsewhere/a.wav"}));
    EXPECT_EQ(ResolveFilePath(tc.cache, "id1"), a);
    EXPECT_EQ(ResolveFilePath(tc.cache, ""), "");
    EXPECT_EQ(ResolveFilePath(tc.cache, "never"), "");
}

TEST(FileIdentityCache, NewIdWithKnownContentResolvesToTheKnownFile) {
    TempDir dir;
    TestCache tc;
    const std::string a = dir.Write("a.wav", "same content");
    FileRef known = tc.cache.IdForPath(a);
    ASSERT_EQ(known.id.size(), 16u);
    // The foreign id's own path doesn't exist. It is joined to the known entry because hash and
    // size both match, and lookups by the foreign id then answer with the known id and path.
    FileRef other{"foreign-id", "/gone/a.wav", known.contentHash, known.size};
    RegisterFile(tc.cache, other);
    EXPECT_EQ(ResolveFilePath(tc.cache, "foreign-id"), a);
    FileRef out;
    ASSERT_TRUE(ResolveFileRef(tc.cache, "foreign-id", out));
    EXPECT_EQ(out.id, known.id);
    EXPECT_EQ(out.path, a);
    // Identifying a copy of the same content gives the same id and the stored path.
    const std::string copy = dir.Write("copy.wav", "same content");
    FileRef again = tc.cache.IdForPath(copy);
    EXPECT_EQ(again.id, known.id);
    EXPECT_EQ(again.path, a);
    EXPECT_TRUE(tc.cache.IdForPath((dir.path / "none.wav").string()).id.empty());
}

TEST(FileIdentityCache, MissingPathPromotesOnlyAnAliasWithTheSameContent) {
    TempDir dir;
    TestCache tc;
    const std::string original = dir.Write("orig.wav", "content-1");
    FileRef ref = RefFor("id", original);
    RegisterFile(tc.cache, ref);
    // Both texts are 9 bytes long, so only the hash can tell them apart. The impostor is
    // registered ahead of the real copy, so taking the first alias that exists would give the
    // wrong file.
    const std::string impostor = dir.Write("impostor.wav", "content-2");  // same size
    const std::string moved = dir.Write("moved.wav", "content-1");
    RegisterFile(tc.cache, FileRef{"id", impostor, 0, 0});
    RegisterFile(tc.cache, FileRef{"id", moved, 0, 0});
    fs::remove(original);

    EXPECT_EQ(ResolveFilePath(tc.cache, "id"), moved);
    EXPECT_EQ(ResolveFilePath(tc.cache, "id"), moved);  // the same answer for the rest of the epoch
    const FileIdentityCache::Entry& e = tc.cache.entries.at("id");
    EXPECT_EQ(e.path, moved);
    // The promoted path leaves the alias list, and the deleted original is not kept as an alias.
    // The impostor stays listed but is not used.
    EXPECT_EQ(e.aliases, (std::vector<std::string>{impostor}));

    // With only the impostor left, the file is missing.
    fs::remove(moved);
    // Without this step the lookup would repeat the answer of the running epoch, which still names
    // the deleted file.
    tc.t += 10s;
    EXPECT_EQ(ResolveFilePath(tc.cache, "id"), "");
}

TEST(FileIdentityCache, UnverifiedAliasIsNotPromotedUnderTheLock) {
    TempDir dir;
    TestCache tc;
    const std::string original = dir.Write("orig.wav", "content-1");
    RegisterFile(tc.cache, RefFor("id", original));
    const std::string moved = dir.Write("moved.wav", "content-1");
    // Registered without a hash, so the cache has not confirmed that this path holds the entry's
    // content.
    RegisterFile(tc.cache, FileRef{"id", moved, 0, 0});
    fs::remove(original);
    std::lock_guard<std::mutex> lock(tc.cache.mutex);
    FileIdentityCache::Entry& e = tc.cache.entries.at("id");
    // The caller holds the mutex here. The refresh doesn't hash a file under the lock, so an
    // unconfirmed alias is passed over and the answer is empty, even though its content does
    // match. ResolveFilePath, in the test above, does confirm and promote such an alias.
    EXPECT_EQ(RefreshFileIdentityStamp(tc.cache, e), "");
    // An entry without a hash keeps the size rule.
    FileIdentityCache::Entry plain;
    plain.path = "/nowhere/x.wav";
    AddFileIdentityAlias(plain, moved);
    // This entry has no hash to compare with, so an existing alias is enough. It becomes the
    // stored path and leaves the alias list.
    EXPECT_EQ(RefreshFileIdentityStamp(tc.cache, plain), moved);
    EXPECT_TRUE(plain.aliases.empty());
}

// A copy identified by its content holds the entry's content: it may stand
// in for the stored path without hashing it again.
TEST(FileIdentityCache, ACopyFoundByContentIsAVerifiedAlias) {
    TempDir dir;
    TestCache tc;
    const std::string original = dir.Write("orig.wav", "content-1");
    const FileRef ref = tc.cache.IdForPath(original);
    const std::string copy = dir.Write("copy.wav", "content-1");
    // Identifying the copy hashed it, and that is what confirms the alias. The refresh under the
    // lock can therefore promote it at once, unlike the alias registered without a hash in the
    // test above.
    EXPECT_EQ(tc.cache.IdForPath(copy).id, ref.id);
    fs::remove(original);
    std::lock_guard<std::mutex> lock(tc.cache.mutex);
    EXPECT_EQ(RefreshFileIdentityStamp(tc.cache, tc.cache.entries.at(ref.id)), copy);
}

// Registering a path again makes the next lookup look at the disk, even within the epoch.
TEST(FileIdentityCache, RegisteringAgainEndsTheEpochsAnswer) {
    TempDir dir;
    TestCache tc;
    const std::string original = dir.Write("orig.wav", "content-1");
    const FileRef ref = tc.cache.IdForPath(original);
    EXPECT_EQ(ResolveFilePath(tc.cache, ref.id), original);
    fs::remove(original);
    const std::string copy = dir.Write("copy.wav", "content-1");
    // The clock hasn't moved since the original was resolved. Identifying the copy registers it
    // under the same id, which ends the remembered answer, so the next lookup notices that the
    // original is gone.
    tc.cache.IdForPath(copy);
    EXPECT_EQ(ResolveFilePath(tc.cache, ref.id), copy);

    fs::remove(copy);
    const std::string moved = dir.Write("moved.wav", "content-1");
    RegisterFile(tc.cache, FileRef{ref.id, moved, ref.contentHash, ref.size});
    EXPECT_EQ(ResolveFilePath(tc.cache, ref.id), moved);
}

TEST(FileIdentityCache, DeletedFileResolvesForOneEpoch) {
    TempDir dir;
    TestCache tc;
    const std::string a = dir.Write("a.wav", "abc");
    RegisterFile(tc.cache, RefFor("id", a));
    EXPECT_EQ(ResolveFilePath(tc.cache, "id"), a);
    fs::remove(a);
    // The first lookup was at 0 s. At 9.999 s its answer still holds although the file is gone;
    // one millisecond later the disk is looked at again.
    tc.t += 9999ms;
    EXPECT_EQ(ResolveFilePath(tc.cache, "id"), a);
    tc.t += 1ms;  // exactly 10 s: a new epoch
    EXPECT_EQ(ResolveFilePath(tc.cache, "id"), "");
    // It comes back at the latest one epoch after it reappears.
    dir.Write("a.wav", "abc");
    EXPECT_EQ(ResolveFilePath(tc.cache, "id"), "");
    tc.t += 10s;
    EXPECT_EQ(ResolveFilePath(tc.cache, "id"), a);
}

TEST(FileIdentityCache, AliasLimitAndZeroHash) {
    TestCache tc;
    RegisterFile(tc.cache, FileRef{"id", "/p/0.wav", 0, 0});
    // The first path is the stored one, so 1 to 8 fill the alias list and 9 is dropped. A full
    // list refuses new paths; it does not push out old ones.
    for (int i = 1; i <= 9; ++i)
        RegisterFile(tc.cache, FileRef{"id", "/p/" + std::to_string(i) + ".wav", 0, 0});
    const FileIdentityCache::Entry& e = tc.cache.entries.at("id");
    ASSERT_EQ(e.aliases.size(), kMaxFileAliases);
    EXPECT_EQ(e.aliases.back(), "/p/8.wav");

    // Two files of equal size with unknown content must not be taken for the same file. A hash of
    // 0 is therefore not indexed, and each id keeps its own path.
    RegisterFile(tc.cache, FileRef{"zero-a", "/z/a.wav", 0, 100});
    RegisterFile(tc.cache, FileRef{"zero-b", "/z/b.wav", 0, 100});
    EXPECT_TRUE(tc.cache.relinkedIds.empty());
    EXPECT_EQ(tc.cache.FindByKey(0, 100), "");
    EXPECT_EQ(tc.cache.entries.at("zero-b").path, "/z/b.wav");
}

TEST(FileIdentityCache, LookupFileByPathCreatesAnEntryOnlyWithAPath) {
    TempDir dir;
    TestCache tc;
    const std::string a = dir.Write("a.wav", "x");
    // An empty path must not leave an entry behind, because an entry without a path could not
    // resolve to anything.
    EXPECT_EQ(LookupFileByPath(tc.cache, "fresh", ""), "");
    EXPECT_EQ(tc.cache.entries.count("fresh"), 0u);
    EXPECT_EQ(LookupFileByPath(tc.cache, "fresh", a), a);
    EXPECT_EQ(LookupFileByPath(tc.cache, "", a), "");
    EXPECT_EQ(LookupFileByPath(tc.cache, "rel", "a.wav"), "");  // a relative path never resolves
}

// Identical copies share one id; each caller keeps the copy it asked for
// while that copy still holds the content.
TEST(FileIdentityCache, LookupFileByPathAnswersTheCopyAskedFor) {
    TempDir dir;
    TestCache tc;
    const std::string first = dir.Write("lib1/Wind.wav", "identical wind");
    const std::string second = dir.Write("lib2/Wind.wav", "identical wind");
    const std::string other = dir.Write("lib3/Wind.wav", "different wind");  // same size
    const FileRef ref = tc.cache.IdForPath(first);
    ASSERT_EQ(tc.cache.IdForPath(second).id, ref.id);
    EXPECT_EQ(LookupFileByPath(tc.cache, ref.id, second), second);
    EXPECT_EQ(LookupFileByPath(tc.cache, ref.id, first), first);
    // The sizes are equal, so the content has to be compared before this path is turned down.
    EXPECT_EQ(LookupFileByPath(tc.cache, ref.id, other), first);  // other content: the stored path
    // A copy never seen before is hashed once and kept as a verified alias.
    const std::string third = dir.Write("lib4/Wind.wav", "identical wind");
    EXPECT_EQ(LookupFileByPath(tc.cache, ref.id, third), third);
    const std::vector<std::string>& aliases = tc.cache.entries.at(ref.id).aliases;
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), third), aliases.end());
    // Gone, or rewritten to another size: the id's own resolution answers.
    fs::remove(second);
    EXPECT_EQ(LookupFileByPath(tc.cache, ref.id, second), first);
    // 22 bytes in place of 14: the size alone shows that the confirmed alias no longer holds the
    // content.
    dir.Write("lib4/Wind.wav", "rewritten, longer wind");
    EXPECT_EQ(LookupFileByPath(tc.cache, ref.id, third), first);
    // An id known without content takes any file at the path asked for.
    EXPECT_EQ(LookupFileByPath(tc.cache, "unhashed", second), "");
    EXPECT_EQ(LookupFileByPath(tc.cache, "unhashed", first), first);
    EXPECT_EQ(LookupFileByPath(tc.cache, "unhashed", other), other);
    tc.t += 10s;  // the stored path was found missing in this epoch
    // A new epoch looks at the disk again. The stored path is still missing, so the answer is the
    // first of the files accepted before.
    EXPECT_EQ(LookupFileByPath(tc.cache, "unhashed", second), first);
}

TEST(FileIdentityCache, LibraryTextAndIdentityUpdate) {
    TempDir dir;
    LibraryCollection c;
    SFXLibrary lib;
    lib.name = "L";
    LibraryFile f;
    f.path = "/l/a.wav";
    f.description = "by path";
    lib.files.push_back(f);
    // The same object is reused, so only this second file carries an id; the first one can be
    // found by its path alone.
    f.path = "/l/b.wav";
    f.fileId = "bid";
    f.description = "by id";
    lib.files.push_back(f);
    c.libraries.push_back(std::move(lib));
    // The id belongs to b.wav and the path to a.wav: when the two disagree, the path decides. The
    // id is used when no path is given, and nothing is answered while a scan is running.
    EXPECT_EQ(FindLibraryFileText(c, "bid", "/l/a.wav"), "by path");
    EXPECT_EQ(FindLibraryFileText(c, "bid", ""), "by id");
    EXPECT_EQ(FindLibraryFileText(c, "", ""), "");
    c.scanning = true;
    EXPECT_EQ(FindLibraryFileText(c, "bid", ""), "");
    c.scanning = false;

    const std::string a = dir.Write("u.wav", "identity update");
    c.identityUpdateRunning = true;
    // The worker runs on the test's own thread, so its results can be read as soon as it returns.
    // It counts both requests as done, stores a result only for the readable file and clears the
    // running flag the caller had set. The ids go into the process-wide cache, where a file with
    // the same bytes would share this one's id, so the content must be its own.
    FileIdUpdateWorker(c, {IdentityRequest{"L", a}, IdentityRequest{"L", (dir.path / "none").string()}});
    EXPECT_FALSE(c.identityUpdateRunning);
    EXPECT_EQ(c.identityUpdateDone, 2);
    ASSERT_EQ(c.identityResults.size(), 1u);
    EXPECT_EQ(c.identityResults[0].path, a);
    EXPECT_EQ(ResolveFilePath(c.identityResults[0].fileId), a);
}

TEST(FileIdentityCache, RelinkFileIdChecksContentAndKeepsTheOldPlace) {
    TempDir dir;
    TestCache tc;
    const std::string moved = dir.Write("moved/a.wav", "content a");
    const std::string other = dir.Write("b.wav", "content b");
    RegisterFile(tc.cache, FileRef{"known", "/gone/a.wav", RefFor("", moved).contentHash, RefFor("", moved).size});
    RegisterFile(tc.cache, FileRef{"hashless", "/gone/c.wav", 0, 0});

    // Each refusal has its own result and leaves the entry untouched. The last one compares files
    // of equal size, so the hash decides.
    EXPECT_EQ(RelinkFileId(tc.cache, "known", dir.File("missing.wav")), RelinkUnreadable);
    EXPECT_EQ(RelinkFileId(tc.cache, "never", moved), RelinkUnknownId);
    EXPECT_EQ(RelinkFileId(tc.cache, "known", other), RelinkOtherContent);
    EXPECT_EQ(tc.cache.entries.at("known").path, "/gone/a.wav");

    const int32_t epoch = tc.cache.epoch;
    EXPECT_EQ(RelinkFileId(tc.cache, "known", moved), RelinkDone);
    // Starting a new epoch makes every remembered answer stale, so the next lookup checks the new
    // place on disk.
    EXPECT_EQ(tc.cache.epoch, epoch + 1);
    EXPECT_EQ(tc.cache.entries.at("known").aliases, (std::vector<std::string>{"/gone/a.wav"}));
    EXPECT_EQ(ResolveFilePath(tc.cache, "known"), moved);

    // An entry without recorded content takes the file's, and is found by it.
    EXPECT_EQ(RelinkFileId(tc.cache, "hashless", other), RelinkDone);
    FileRef ref;
    ASSERT_TRUE(ResolveFileRef(tc.cache, "hashless", ref));
    EXPECT_EQ(ref.contentHash, RefFor("", other).contentHash);
    // The new hash and size also have to enter the index, or a later file with this content would
    // not be matched to the id.
    EXPECT_EQ(tc.cache.FindByKey(ref.contentHash, ref.size), "hashless");
}

TEST(FileIdentityCache, ForceRelinkTakesOtherContentAndForgetsTheOldPlaces) {
    TempDir dir;
    TestCache tc;
    const std::string original = dir.Write("a.wav", "content a");
    const std::string other = dir.Write("b.wav", "content b");
    const FileRef a = RefFor("", original);
    RegisterFile(tc.cache, FileRef{"known", "/gone/a.wav", a.contentHash, a.size});
    // Adds an alias, so that the empty list after the forced relink shows something was removed.
    RegisterFile(tc.cache, FileRef{"known", "/older/a.wav", 0, 0});
    ASSERT_FALSE(tc.cache.entries.at("known").aliases.empty());

    EXPECT_EQ(ForceRelinkFile(tc.cache, "known", dir.File("missing.wav")), RelinkUnreadable);
    EXPECT_EQ(ForceRelinkFile(tc.cache, "never", other), RelinkUnknownId);
    const int32_t epoch = tc.cache.epoch;
    EXPECT_EQ(ForceRelinkFile(tc.cache, "known", other), RelinkDone);
    EXPECT_EQ(tc.cache.epoch, epoch + 1);
    const FileIdentityCache::Entry& e = tc.cache.entries.at("known");
    EXPECT_EQ(e.path, other);
    // The old places held the old content. If they stayed as aliases, they could later stand in
    // for a file they no longer match.
    EXPECT_TRUE(e.aliases.empty());
    EXPECT_EQ(e.contentHash, RefFor("", other).contentHash);
    EXPECT_EQ(tc.cache.FindByKey(e.contentHash, e.size), "known");
    EXPECT_EQ(ResolveFilePath(tc.cache, "known"), other);
}

TEST(FileIdentityCache, RecheckCountsOnlyEntriesThatWereMissingAndCameBack) {
    TempDir dir;
    TestCache tc;
    const std::string back = dir.File("back.wav");
    const std::string present = dir.Write("present.wav", "here");
    RegisterFile(tc.cache, FileRef{"back", back, 0, 0});
    RegisterFile(tc.cache, FileRef{"gone", dir.File("gone.wav"), 0, 0});
    RegisterFile(tc.cache, RefFor("present", present));
    // These lookups record which entries are missing. The recheck counts only entries with such a
    // record, so it answers 0 while nothing has come back.
    EXPECT_EQ(ResolveFilePath(tc.cache, "back"), "");
    EXPECT_EQ(ResolveFilePath(tc.cache, "gone"), "");
    EXPECT_EQ(ResolveFilePath(tc.cache, "present"), present);
    EXPECT_EQ(RecheckMissingFiles(tc.cache), 0);

    RegisterFile(tc.cache, FileRef{"unchecked", dir.File("unchecked.wav"), 0, 0});
    dir.Write("back.wav", "returned");
    dir.Write("unchecked.wav", "never looked at before");
    // Both files now exist, but "unchecked" was never looked up and so was never found missing;
    // only "back" counts. The lookup after it succeeds without moving the clock.
    EXPECT_EQ(RecheckMissingFiles(tc.cache), 1);
    EXPECT_EQ(ResolveFilePath(tc.cache, "back"), back);
}
