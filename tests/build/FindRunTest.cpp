/*
 * Runs find queries over small libraries built in memory and checks which files are listed, in
 * what order, with what score and with what reason against the selected event. RunFindQuery may
 * answer from the libraries' indexes, while RunFindQueryOn with false as its last argument serves
 * as the plain reading of every file; the larger tests demand equal hits from both. Indexes are
 * built by RefreshFindIndexes once the files are in, and a file added later leaves its library's
 * index stale. The large libraries come from a generator with a fixed seed, so a failure can be
 * repeated.
 */
#include "build/FindRun.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "library/CandidateFiles.h"
#include "library/FindIndex.h"

namespace {

// Returns a reference into lib.files, so a later AddFile on the same library may leave it
// dangling; set the extra fields before adding the next file. The sample rate is not set here,
// which makes the file count as unmeasured in the silence test.
LibraryFile& AddFile(SFXLibrary& lib, const std::string& name, const std::string& folder = "/sfx") {
    LibraryFile& f = lib.files.emplace_back();
    f.name = name;
    f.path = folder + "/" + name + ".wav";
    f.duration = 2.0f;
    f.channels = 1;
    for (float& b : f.bands) b = 1.0f;
    return f;
}

void Query(FindState& state, const char* text) { SetFixedText(state.query, text); }

// The weight and intensity arrays are filled with 0.5 throughout, so the wanted weight does not
// depend on where in the event it is read. The reasons test relies on this when it expects a file
// of weight 0.05 to be refused.
SyncEvent& AddEvent(ProjectModel& model, int32_t shape, const char* keywords) {
    SyncEvent& ev = model.events.emplace_back();
    ev.shape = shape;
    ev.duration = 2.0f;
    ev.weight.fill(0.5f);
    ev.intensity.fill(0.5f);
    SetFixedText(ev.keywords, keywords);
    return ev;
}

// Gives the first hit of that name in list order, or null. The pointer leads into state.hits, so
// it must not be kept across another run; callers that follow it directly count on the hit being
// there.
const FindHit* HitNamed(const FindState& state, const std::string& name) {
    for (const FindHit& h : state.hits)
        if (h.name == name) return &h;
    return nullptr;
}

}  // namespace

TEST(FindRun, BlankQueryListsNothing) {
    ProjectModel model;
    AddEvent(model, ShapeSpot, "");
    LibraryCollection collection;
    AddFile(collection.libraries.emplace_back(), "Door");
    FindState state;
    // Leftovers of an earlier query: without them the checks below would pass on a fresh state
    // even if the run cleared nothing.
    state.hits.resize(3);
    state.selectedHit = 2;
    state.queryPending = true;
    Query(state, " \t ");
    RunFindQuery(state, model, collection, 0);
    EXPECT_TRUE(state.hits.empty());
    EXPECT_EQ(state.selectedHit, 0);
    EXPECT_FALSE(state.queryPending);
}

TEST(FindRun, WordsAndScores) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    lib.name = "Foley";
    // The excluded word sits once in each place that is searched, in mixed case: the name, the
    // keyword text, the description and the folder. One "-metal" must remove all four files, which
    // leaves Door Wood and Hinge.
    AddFile(lib, "Door Metal");
    AddFile(lib, "Door Wood");
    AddFile(lib, "Hinge", "/sfx/Door");
    AddFile(lib, "Door").keywordText = "metal";
    AddFile(lib, "Door Oak").description = "METAL handle";
    AddFile(lib, "Door Slam", "/sfx/Metal");
    SFXLibrary& off = collection.libraries.emplace_back();
    off.enabled = false;
    // Its name matches the query, so the hit count of 2 also proves that a disabled library is
    // skipped.
    AddFile(off, "Door Hidden");
    FindState state;
    Query(state, "DOOR -metal");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), 2u);
    EXPECT_EQ(state.hits[0].name, "Door Wood");  // shorter name first at equal words
    // A name that starts with the word earns 150, less 0.02 for each byte of the name: 9 bytes
    // give 149.82.
    EXPECT_NEAR(state.hits[0].score, 150.0f - 0.02f * 9, 1e-4f);
    EXPECT_EQ(state.hits[0].library, "Foley");
    EXPECT_EQ(state.hits[1].name, "Hinge");
    // Hinge has the word in its folder alone, which earns 60; 5 bytes of name bring it to 59.9.
    EXPECT_NEAR(state.hits[1].score, 60.0f - 0.02f * 5, 1e-4f);
    Query(state, "door");
    RunFindQuery(state, model, collection, -1);
    ASSERT_FALSE(state.hits.empty());
    EXPECT_EQ(state.hits[0].name, "Door");
    // A name that is the whole query earns 230, so "Door" gets 229.92 and passes every name that
    // merely starts with the word.
    EXPECT_NEAR(state.hits[0].score, 230.0f - 0.02f * 4, 1e-4f);
}

TEST(FindRun, EqualScoresListByName) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    // All three names have 8 bytes, so the length deduction cannot separate them. They are added
    // out of alphabetical order to show that the name, not the place in the library, breaks the
    // tie.
    for (const char* name : {"Rain Elm", "Rain Ash", "Rain Oak"}) AddFile(lib, name);
    FindState state;
    Query(state, "rain");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), 3u);
    EXPECT_EQ(state.hits[0].score, state.hits[2].score);
    EXPECT_EQ(state.hits[0].name, "Rain Ash");
    EXPECT_EQ(state.hits[1].name, "Rain Elm");
    EXPECT_EQ(state.hits[2].name, "Rain Oak");
}

TEST(FindRun, KeepsTheBest200) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    // Each name is one byte longer than the one before and so scores 0.02 less. The 201st file,
    // with 200 x's, is the weakest and must be the one that drops out.
    for (int i = 0; i < 201; ++i) AddFile(lib, "Rain " + std::string(static_cast<size_t>(i), 'x'));
    FindState state;
    Query(state, "rain");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), 200u);
    EXPECT_EQ(state.hits.front().name, "Rain ");
    EXPECT_EQ(HitNamed(state, "Rain " + std::string(200, 'x')), nullptr);
}

TEST(FindRun, MultiMonoSetListedOnce) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    const char* suffixes[] = {"R", "L", "C"};
    // The files arrive as R, L, C but carry channels 1, 0, 2. The set must therefore be ordered by
    // groupChannel, and its path and id must come from L rather than from the first file added.
    const int channels[] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
        LibraryFile& f = AddFile(lib, std::string("Crowd.") + suffixes[i]);
        f.groupId = 77;
        f.groupChannel = channels[i];
        f.fileId = std::string("id") + suffixes[i];
    }
    AddFile(lib, "Crowd Walla");
    FindState state;
    Query(state, "crowd");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), 2u);
    // The set is listed under the name its members share, without the channel suffix.
    const FindHit* set = HitNamed(state, "Crowd");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->channels, 3);
    EXPECT_EQ(set->path, "/sfx/Crowd.L.wav");
    EXPECT_EQ(set->fileId, "idL");
    ASSERT_EQ(set->members.size(), 3u);
    EXPECT_EQ(set->members[2].path, "/sfx/Crowd.C.wav");
    EXPECT_TRUE(HitNamed(state, "Crowd Walla")->members.empty());
}

TEST(FindRun, ReasonsForTheSelectedEvent) {
    ProjectModel model;
    AddEvent(model, ShapeSpot, "+wood");
    AddEvent(model, ShapeSpot, "");  // no terms: the weight decides
    AddEvent(model, ShapeClip, "+wood");
    AddEvent(model, ShapeBed, "+wood");
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    lib.name = "Foley";
    AddFile(lib, "Door Wood").weight = 0.5f;
    AddFile(lib, "Door Banned Wood").fileId = "00000000000000bb";
    // Its weight suits the events, so the missing required word is the sole ground for refusing it
    // under event 0.
    AddFile(lib, "Door Steel").weight = 0.5f;
    AddFile(lib, "Door Light").weight = 0.05f;
    SFXLibrary& elsewhere = collection.libraries.emplace_back();
    elsewhere.name = "Ambience";
    elsewhere.groupBinding = 2;  // serves another bus than the Spot's
    AddFile(elsewhere, "Door Far Wood");
    model.bannedFileIds = {"00000000000000bb"};
    // The empty path must ban nothing: Door Wood, which has no id of its own either, is expected
    // below without a reason.
    model.bannedFiles = {""};

    FindState state;
    Query(state, "door");
    RunFindQuery(state, model, collection, 0);
    // Files the event would refuse are still listed; the event changes their match, reason and
    // rank but does not hide them.
    ASSERT_EQ(state.hits.size(), 5u);
    EXPECT_EQ(state.hits[0].name, "Door Wood");
    EXPECT_GT(state.hits[0].match, 0.0f);
    EXPECT_EQ(state.hits[0].reason, "");
    EXPECT_EQ(HitNamed(state, "Door Far Wood")->reason, "Not in palette");
    EXPECT_EQ(HitNamed(state, "Door Far Wood")->match, 0.0f);
    EXPECT_EQ(state.hits.back().name, "Door Far Wood");  // unrated files rank last
    EXPECT_EQ(HitNamed(state, "Door Banned Wood")->reason, "Banned");
    EXPECT_EQ(HitNamed(state, "Door Steel")->reason, "Needs +wood");

    // Event 1 has no required word, so Door Steel becomes acceptable. Door Light is 0.45 away from
    // the wanted 0.5 and, with no words to make up for it, is ruled out.
    RunFindQuery(state, model, collection, 1);
    EXPECT_EQ(HitNamed(state, "Door Light")->reason, "Wrong weight");
    EXPECT_EQ(HitNamed(state, "Door Steel")->reason, "");

    // Event 2 is a Clip, event 3 a Bed, and 99 lies past the four events. All three must give the
    // plain text list with no match or reason, and the last must not read outside model.events.
    for (int clipOrBed : {2, 3, 99}) {
        RunFindQuery(state, model, collection, clipOrBed);
        ASSERT_EQ(state.hits.size(), 5u);
        for (const FindHit& h : state.hits) {
            EXPECT_EQ(h.reason, "");
            EXPECT_EQ(h.match, 0.0f);
        }
        EXPECT_EQ(state.hits[0].name, "Door Wood");  // text order: shortest name first
    }
}

TEST(FindRun, ASilentFileIsListedAsSilentAndNeverInThePalette) {
    ProjectModel model;
    AddEvent(model, ShapeSpot, "");
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    lib.name = "Foley";
    LibraryFile& silent = AddFile(lib, "Door Silent");
    // A set sample rate marks the file as measured, so its untouched default level is taken as a
    // real reading.
    silent.sampleRate = 48000.0f;  // measured, at the floor
    LibraryFile& quiet = AddFile(lib, "Door Quiet");
    quiet.sampleRate = 48000.0f;
    // Very low but above the floor, which must not count as silent.
    quiet.rmsDb = -99.0f;
    AddFile(lib, "Door Unmeasured");  // the level is only the record's default

    FindState state;
    Query(state, "door");
    // The silent mark belongs to the file itself, so it must appear with no event selected as well
    // as with the Spot.
    for (int32_t selected : {-1, 0}) {
        RunFindQuery(state, model, collection, selected);
        ASSERT_EQ(state.hits.size(), 3u) << selected;
        EXPECT_EQ(HitNamed(state, "Door Silent")->reason, "silent") << selected;
        EXPECT_EQ(HitNamed(state, "Door Silent")->match, 0.0f) << selected;
        EXPECT_EQ(HitNamed(state, "Door Quiet")->reason, "") << selected;
        EXPECT_EQ(HitNamed(state, "Door Unmeasured")->reason, "") << selected;
    }
    const std::vector<const LibraryFile*> palette = CandidateFilesForGroup(collection, -1, nullptr);
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[0]->name, "Door Quiet");
    EXPECT_EQ(palette[1]->name, "Door Unmeasured");
}

namespace {

// A library of names, folders, keyword texts and descriptions in mixed case,
// with punctuation, UTF-8, repeated names in other folders and a multi-mono set.
void FillVariedLibrary(SFXLibrary& lib, uint32_t seed, int files) {
    const char* const nouns[] = {"Door", "DOOR", "door_wood", "Glass", "Caf\xC3\xA9", "Rain-Heavy", "Thunder",
                                 "Metal", "Wood", "Hit.01", "x", "(Crowd)", "Walla[2]", "Steps,Gravel"};
    const char* const folders[] = {"/sfx/Doors", "/SFX/Metal Works", "/sfx/door.wood", "/media/Ambience",
                                   "/sfx/Caf\xC3\xA9 Sounds"};
    // A linear congruential generator: the unsigned multiplication wraps at 32 bits by definition,
    // and the shift drops the low bits, which repeat after short periods and would make tests such
    // as next() % 2 simply alternate. The seed is this function's own copy, so the caller's value
    // stays as it was. Adding or removing a draw changes every file made after it.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < files; ++i) {
        std::string name = nouns[next() % std::size(nouns)];
        if (next() % 3) name += std::string(" ") + nouns[next() % std::size(nouns)];
        if (next() % 4 == 0) name += " " + std::to_string(next() % 20);
        // Names with a dot after a long word, whole or running on.
        if (next() % 9 == 0) name = i % 2 ? "thunderstorm.wav" : "thunderstorm.wavy rumble";
        LibraryFile& f = AddFile(lib, name, folders[next() % std::size(folders)]);
        if (next() % 2) f.keywordText = std::string(nouns[next() % std::size(nouns)]) + " heavy";
        if (next() % 2) f.description = std::string("A ") + nouns[next() % std::size(nouns)] + " recorded CLOSE";
        f.weight = static_cast<float>(next() % 100) / 100.0f;
        f.duration = 0.5f + static_cast<float>(next() % 40) / 10.0f;
    }
    const char* suffixes[] = {"R", "L"};
    // The R file comes first but has channel 1, so here too the set's order differs from the order
    // of the files.
    for (int c = 0; c < 2; ++c) {
        LibraryFile& f = AddFile(lib, std::string("Door Set.") + suffixes[c], "/sfx/Doors");
        f.groupId = 99;
        f.groupChannel = 1 - c;
    }
}

// Scores are compared exactly, not within a tolerance, since both ways must reach the very same
// numbers and a small difference could reorder the list. Of a set's members only the count is
// compared.
void ExpectSameHits(const FindState& indexed, const FindState& straight) {
    // The assertion leaves this helper when the sizes differ, which keeps the loop from reading
    // past the shorter list. The calling test carries on with its next query.
    ASSERT_EQ(indexed.hits.size(), straight.hits.size());
    for (size_t i = 0; i < indexed.hits.size(); ++i) {
        const FindHit& a = indexed.hits[i];
        const FindHit& b = straight.hits[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.library, b.library);
        EXPECT_EQ(a.score, b.score);
        EXPECT_EQ(a.match, b.match);
        EXPECT_EQ(a.reason, b.reason);
        EXPECT_EQ(a.channels, b.channels);
        EXPECT_EQ(a.members.size(), b.members.size());
    }
}

}  // namespace

TEST(FindRun, IndexedQueriesListWhatReadingEveryFileLists) {
    ProjectModel model;
    AddEvent(model, ShapeSpot, "+wood -glass");
    LibraryCollection collection;
    // The references foley, off and unindexed point into this vector. Room for three keeps a later
    // emplace_back from moving the libraries and leaving them dangling.
    collection.libraries.reserve(3);
    SFXLibrary& foley = collection.libraries.emplace_back();
    foley.name = "Foley";
    FillVariedLibrary(foley, 3, 400);
    SFXLibrary& off = collection.libraries.emplace_back();
    off.name = "Off";
    off.enabled = false;
    FillVariedLibrary(off, 5, 50);
    SFXLibrary& unindexed = collection.libraries.emplace_back();
    unindexed.name = "Ambience";
    FillVariedLibrary(unindexed, 7, 60);
    RefreshFindIndexes(collection.libraries);
    // Without a fresh index both runs might read file by file, and the comparison below would
    // prove nothing.
    ASSERT_TRUE(HasFreshFindIndex(foley));
    // Disabled libraries are passed over by the refresh.
    ASSERT_FALSE(HasFreshFindIndex(off));
    unindexed.files.emplace_back().name = "Door Late";  // added after the index: read file by file
    ASSERT_FALSE(HasFreshFindIndex(unindexed));

    // Queries that only exclude, bare dashes, parts of words and words found nowhere are included
    // on purpose: the test asks for equality with the plain reading, not for a particular result.
    const char* const queries[] = {"door", "DOOR", "Door -metal", "+wood heavy", "door_wood", "oor wo", "x",
                                   "-", "--x", "caf\xC3\xA9", "\xC3\xA9", "thunder", "thunderstorm",
                                   "thunderstorm.wav", "thunderstorm.wav thunderstorm", "hit.01", "-door",
                                   "-door_wood", "door -door_wood", "heavy -hit.01", "(crowd)", "walla[2]",
                                   "steps,gravel gravel", "close -heavy", "metal works", "sfx", "doors/door",
                                   "nothing-like-it", "set", "door set", "2"};
    for (const char* q : queries) {
        for (int32_t selected : {-1, 0}) {
            SCOPED_TRACE(std::string(q) + (selected < 0 ? "" : " with an event"));
            // Each way gets its own state, so neither run can profit from what the other left
            // behind.
            FindState indexed, straight;
            Query(indexed, q);
            Query(straight, q);
            RunFindQuery(indexed, model, collection, selected);
            RunFindQueryOn(straight, model, collection, selected, false);
            ExpectSameHits(indexed, straight);
        }
    }
    // Words that often match fill the list; the table above must not pass by listing nothing.
    FindState state;
    Query(state, "door");
    RunFindQuery(state, model, collection, -1);
    EXPECT_EQ(state.hits.size(), kMaxFindHits);
    EXPECT_EQ(state.hits.front().name, "DOOR");  // whole name, shortest; bytewise before "Door"
}

TEST(FindRun, EqualNamesAndScoresKeepLibraryOrder) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    // Name and score are equal in all four, so the order can only come from the order of adding,
    // which an unstable sort would not guarantee.
    for (const char* folder : {"/a", "/b", "/c", "/d"}) AddFile(lib, "Rain", folder);
    FindState state;
    Query(state, "rain");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), 4u);
    EXPECT_EQ(state.hits[0].path, "/a/Rain.wav");
    EXPECT_EQ(state.hits[3].path, "/d/Rain.wav");
}

namespace {

// Types each query letter by letter; every keystroke's hits must be those of
// reading every file. Returns how many keystrokes filled the list.
template <size_t N>
size_t TypeEachAndCompare(const ProjectModel& model, const LibraryCollection& collection,
                          const char* const (&queries)[N]) {
    size_t fullLists = 0;
    for (const char* typed : queries) {
        const std::string query = typed;
        // The query grows by bytes, not characters. "caf\xC3\xA9" is thus also tried as "caf\xC3",
        // half of a UTF-8 letter, and "door -wood" passes through "door -" with nothing after the
        // dash.
        for (size_t n = 1; n <= query.size(); ++n) {
            const std::string q = query.substr(0, n);
            SCOPED_TRACE(q);
            FindState indexed, straight;
            Query(indexed, q.c_str());
            Query(straight, q.c_str());
            RunFindQuery(indexed, model, collection, -1);
            RunFindQueryOn(straight, model, collection, -1, false);
            ExpectSameHits(indexed, straight);
            // The comparison adds 1 when the list is full. Callers check the total so that
            // equality is not proven on short or empty lists alone.
            fullLists += indexed.hits.size() == kMaxFindHits;
        }
    }
    return fullLists;
}

}  // namespace

// Every keystroke of a word typed into the box takes the quickest way the
// indexes allow (for a lone word, the files whose names start with it); the
// hits must be those of reading every file whatever way was taken.
TEST(FindRun, TypedWordsListWhatReadingEveryFileLists) {
    ProjectModel model;
    LibraryCollection collection;
    // Keeps foley and ambience valid while further libraries are added.
    collection.libraries.reserve(3);
    SFXLibrary& foley = collection.libraries.emplace_back();
    foley.name = "Foley";
    FillVariedLibrary(foley, 11, 1500);
    // A set whose first member holds the word only inside its name, and whose
    // next member's name starts with it.
    for (const char* name : {"Wd.L", "Dw.R"}) {
        LibraryFile& f = AddFile(foley, name, "/sfx/Sets");
        f.groupId = 42;
        // Channel 0 makes Wd.L the first member, the one that gives the set its shown name.
        f.groupChannel = name[0] == 'W' ? 0 : 1;
    }
    SFXLibrary& off = collection.libraries.emplace_back();
    off.name = "Off";
    off.enabled = false;
    FillVariedLibrary(off, 5, 300);
    SFXLibrary& ambience = collection.libraries.emplace_back();
    ambience.name = "Ambience";
    FillVariedLibrary(ambience, 7, 1500);
    // Names so long that starting with the word scores below holding it in a
    // short name: such starts cannot decide the list.
    for (int i = 0; i < 250; ++i) AddFile(ambience, "Zed " + std::string(3000, 'z') + std::to_string(i));
    // The 250 names above have at least 3005 bytes, so starting with the word earns them at most
    // 150 - 60.1 = 89.9. ZED is the whole word and Big Zed holds it in 7 bytes, so both must come
    // out ahead of them. Bang matches through its folder alone, worth about 59.9, and falls off
    // the full list.
    for (const char* name : {"Big Zed", "Bang", "ZED"}) AddFile(ambience, name, "/sfx/zed");
    RefreshFindIndexes(collection.libraries);
    ASSERT_TRUE(HasFreshFindIndex(foley));
    ASSERT_TRUE(HasFreshFindIndex(ambience));

    const char* const words[] = {"door", "DOOR", "thunderstorm", "caf\xC3\xA9", "wood", "zed", "metal",
                                 "hit.01", "steps,gravel", "\xC3\xA9", "x", "z", "Q",
                                 // a few words and an exclusion, typed on
                                 "door -wood", "heavy close metal", "wood 1 -set", "Zed z -2", "set -l -r door",
                                 "thunder -rain", "glass rain"};
    EXPECT_GT(TypeEachAndCompare(model, collection, words), 20u);  // the table must not pass by listing little

    FindState state;
    Query(state, "zed");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), kMaxFindHits);
    EXPECT_EQ(state.hits[0].name, "ZED");
    EXPECT_EQ(state.hits[1].name, "Big Zed");
    // The letter starts Dw.R but lies inside Wd.L. A shortcut that gathers just the names starting
    // with it would miss the first member, so this checks that the set is still shown as Wd while
    // scoring by its better member.
    Query(state, "d");
    RunFindQuery(state, model, collection, -1);
    const FindHit* set = HitNamed(state, "Wd");
    ASSERT_NE(set, nullptr);  // the set, shown by its first member that holds the word
    EXPECT_EQ(set->channels, 2);
    EXPECT_EQ(set->score, state.hits[0].score);  // the member that starts with it scores for the set
}

TEST(FindRun, EqualScoresAtTheLastPlaceGoByName) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    // These take the first 150 places, which leaves 50 for the 100 longer names that follow. The
    // cut therefore falls in the middle of a group of equal scores.
    for (int i = 0; i < 150; ++i) AddFile(lib, "Old Rain");
    // Equal scores below those, later files first by name.
    for (int i = 99; i >= 0; --i)
        AddFile(lib, std::string("Old Rain ") + static_cast<char>('a' + i / 10) + static_cast<char>('a' + i % 10));
    RefreshFindIndexes(collection.libraries);
    for (const char* q : {"rain", "r", "-zz rain"}) {
        SCOPED_TRACE(q);
        FindState state;
        Query(state, q);
        RunFindQuery(state, model, collection, -1);
        ASSERT_EQ(state.hits.size(), kMaxFindHits);
        EXPECT_EQ(state.hits[150].name, "Old Rain aa");
        // Of the names aa to jj the first 50 in order fit, numbers 0 to 49, and 49 gives the
        // letters e and j. Since they were added from jj down to aa, keeping the first ones met
        // would list the wrong half.
        EXPECT_EQ(state.hits.back().name, "Old Rain ej");
    }
}

// A word in nearly every file's texts: once 200 files score high, the run
// scores only the files that can still reach them. Names of every length
// hold the words or start with them, sets hold them only in one member's
// description, and the best file of all comes last, past the last eight.
TEST(FindRun, WordsInMostTextsListWhatReadingEveryFileLists) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    lib.name = "Field";
    uint32_t seed = 5;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const char* const words[] = {"Wet", "Mic", "Wind", "Door", "Micro", "Old"};
    for (int i = 0; i < 3000; ++i) {
        // About one name in five starts with "Mic" and the rest with "GUN", while the descriptions
        // below all contain "mic". Nearly every file matches, but only some can score high.
        std::string name = std::string(next() % 5 ? "GUN" : "Mic") + "_" + words[next() % std::size(words)];
        for (uint32_t k = next() % 4; k > 0; --k) name += std::string(" ") + words[next() % std::size(words)];
        // A tail of 0 to 39 bytes spreads the length deduction over almost 0.8 points, so files
        // with the same words still differ in score.
        name += std::string(next() % 40, 'x');
        if (next() % 7 == 0) name += ".wav";
        LibraryFile& f = AddFile(lib, name, next() % 3 ? "/sfx/Wind" : "/sfx/Metal");
        f.description = std::string("Recorded with a ") + (next() % 2 ? "wet " : "") + "mic.";
        if (next() % 3 == 0) f.keywordText = "door, wind";
        if (i % 500 == 7) {
            // A set whose members lie far apart; the second holds no word of the name.
            const auto group = static_cast<uint64_t>(1000 + i);
            // Must be set before the next AddFile, which can make f dangle; f is not touched again
            // after it.
            f.groupId = group;
            LibraryFile& other = AddFile(lib, "Zz" + std::to_string(i), "/sfx/Sets");  // may move f
            other.groupId = group;
            other.groupChannel = 1;
            other.description = "mic";
        }
    }
    AddFile(lib, "Mic", "/sfx/Best");
    // The 3000 files, their six set partners and this one make 3007, which is 7 past a multiple of
    // eight. The best file thus sits in an incomplete last eight, where a loop that takes whole
    // eights would miss it.
    ASSERT_NE(lib.files.size() % 8, 0u);
    RefreshFindIndexes(collection.libraries);
    ASSERT_TRUE(HasFreshFindIndex(lib));

    const char* const queries[] = {"mic w", "mic wet", "m", "mic", "w", "wet mic", "mic -door", "mic w -zz",
                                   "wind mic old", "gun mic", "old -m", "micro", "x"};
    EXPECT_GT(TypeEachAndCompare(model, collection, queries), 30u);

    FindState state;
    Query(state, "mic w");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), kMaxFindHits);
    Query(state, "mic");
    RunFindQuery(state, model, collection, -1);
    ASSERT_FALSE(state.hits.empty());
    EXPECT_EQ(state.hits.front().path, "/sfx/Best/Mic.wav");  // the last file of the library

    // The best file last of a whole last eight.
    while (lib.files.size() % 8 != 7) AddFile(lib, "GUN_Old", "/sfx/More").description = "mic";
    // With 3007 files the loop above has nothing to add; it keeps the arrangement right should the
    // counts change. This file is then number 3008 and closes a full eight.
    AddFile(lib, "Mic W", "/sfx/Best");
    // The added file made the index stale. Without a new one the library would be read file by
    // file and the indexed way would go untested.
    RefreshFindIndexes(collection.libraries);
    const char* const again[] = {"mic w", "mic"};
    TypeEachAndCompare(model, collection, again);
    Query(state, "mic w");
    RunFindQuery(state, model, collection, -1);
    ASSERT_GE(state.hits.size(), 2u);
    EXPECT_EQ(state.hits[1].path, "/sfx/Best/Mic W.wav");
}
