/*
 * Checks how a replacement sound is drawn for a layer, and the helpers around that draw:
 * near-sounding alternatives, feature tables built from the libraries, the source of a layer's
 * bands and its history of sounds. Small pools of made-up files go in, and the draw is made
 * predictable by choosing the seed. Several tests use channel files grouped into one set, where
 * excluding or having used one member must count for the others. The groups have to be registered
 * before a lookup by path can find them.
 */
#include "build/SwapCandidates.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "build/LibraryFeatureTables.h"
#include "build/RandomDraw.h"
#include "core/ShapeType.h"

namespace {

// The list points into the deque, which keeps its elements in place when more are added at the
// end; a vector could leave the pointers dangling. A copied Pool would still point at the files of
// the first.
struct Pool {
    std::deque<LibraryFile> files;
    std::vector<const LibraryFile*> list;

    LibraryFile& Add(const std::string& name) {
        LibraryFile& f = files.emplace_back();
        f.name = name;
        f.path = "/swap/" + name + ".wav";
        f.duration = 1.0f;
        f.sampleRate = 48000.0f;
        f.rmsDb = -20.0f;  // measured and sounding
        f.channels = 1;
        for (float& b : f.bands) b = 1.0f;
        list.push_back(&f);
        return f;
    }
};

// The seed whose next draw gives these upper 16 bits.
uint32_t SeedDrawing(uint32_t bits) {
    // An odd multiplier is its own inverse in the lowest 3 bits, and each round doubles the
    // correct bits: 3, 6, 12, 24, then past 32. The multiplier must be odd for an inverse to
    // exist.
    uint32_t inverse = kDrawMultiplier;  // Newton's iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i) inverse *= 2u - kDrawMultiplier * inverse;
    // Solves seed * multiplier + increment = bits << 16 backwards, so the state after one draw has
    // the wanted upper half and zeros below.
    return ((bits << 16) - kDrawIncrement) * inverse;
}

// Holds the arguments of a pick that stay the same between calls. The used lists and the seed
// persist, so each pick goes on from the state the last one left.
struct Swap {
    ProjectModel model;
    SyncEvent event;
    std::vector<UsedRegion> eventUsed, buildUsed;
    uint32_t seed = 1;

    Swap() {
        model.wildcardPicks = false;
        event.shape = ShapeSpot;
        event.duration = 1.0f;
    }
    const LibraryFile* Pick(const Pool& pool, const std::string& excluded = "") {
        return CollectSwapCandidates(model, pool.list, event, {}, 0.5f, 1, eventUsed, buildUsed, 0.0f, seed, excluded);
    }
};

// Resets the process-wide tables when a test is done with them.
struct TablesGuard {
    // Runs on any way out of the test, so tables from its made-up library do not reach later tests
    // in the same process.
    ~TablesGuard() { UpdateLibraryFeatureTables(LibraryCollection{}); }
};

}  // namespace

TEST(SwapCandidates, TheReplacedSoundIsNeverDrawn) {
    Pool pool;
    pool.Add("Hatch.L");
    pool.Add("Hatch.R");
    std::vector<LibraryFile> set = {pool.files[0], pool.files[1]};
    for (LibraryFile& f : set) f.path = "/swap/Hatch/" + f.name + ".wav";
    GroupMultiMonoFiles(set);
    RegisterLibraryGroups(set);
    Pool left;
    // This file was not grouped itself. That it belongs with the right channel can be learned from
    // its registered path alone.
    left.Add("Hatch.L").path = set[0].path;

    Swap s;
    EXPECT_EQ(s.Pick(left, set[0].path), nullptr);
    EXPECT_EQ(s.Pick(left, set[1].path), nullptr) << "a channel file of the same set";
    const uint32_t before = s.seed;
    EXPECT_EQ(s.Pick(left, "/swap/Other.wav"), left.list[0]);
    // A successful pick moves the seed on, so that a repeated request can give another sound.
    EXPECT_NE(s.seed, before);
    EXPECT_EQ(s.Pick(left), left.list[0]);
    // Use is recorded under the first member of a set, so naming the right channel blocks the left
    // one too.
    s.eventUsed.push_back({FirstMemberOf(set[1].path), 0, 0, 0, 0});
    EXPECT_EQ(s.Pick(left), nullptr) << "the event plays it already";
}

TEST(SwapCandidates, WeightedDrawOverEqualScores) {
    Pool pool;
    for (const char* name : {"Gong A", "Gong B", "Gong C"}) pool.Add(name);
    struct Case {
        uint32_t bits;
        size_t expected;
    };
    // Equal scores split the 65536 values at 21845.3 and 43690.7, which puts 43690 in the second
    // share and 43691 in the third. 32767 and 32768 check that the upper half is not read as a
    // signed number.
    for (Case c : {Case{0, 0}, Case{32767, 1}, Case{32768, 1}, Case{43690, 1}, Case{43691, 2}, Case{65535, 2}}) {
        Swap s;
        s.seed = SeedDrawing(c.bits);
        EXPECT_EQ(s.Pick(pool), pool.list[c.expected]) << c.bits;
        // Finding the chosen bits again afterwards shows that the pick used exactly one draw.
        EXPECT_EQ(s.seed >> 16, c.bits);
    }
}

TEST(SwapCandidates, AlternativesAreTheReferenceAndItsNearestTones) {
    Pool pool;
    LibraryFile& reference = pool.Add("Reference");
    reference.centroid = 0.0f;
    // Added from far to near, so the expected order can only come from sorting. The distance is
    // twice the squared difference: 0.02 for Near 1, 0.08 for Near 2, 0.18 for Near 3.
    for (int k = 7; k >= 1; --k) pool.Add("Near " + std::to_string(k)).centroid = 0.1f * static_cast<float>(k);
    pool.Add("Bright").centroid = 0.9f;                 // 2 x 0.81: too far
    pool.Add("Punchy").peakToRmsDb = 25.0f;             // (25 / 20)^2: too far
    LibraryFile& crest = pool.Add("Crest");             // crest, centroid in time and flux do not count
    crest.centroid = 0.0f;
    crest.crestDb = 60.0f;
    crest.temporalCentroid = 1.0f;
    crest.spectralFlux = 5.0f;
    LibraryFile& low = pool.Add("Low");  // band shares 1/3 and 1/6 against 1/5: 0.0667 away
    low.centroid = 0.0f;
    low.bands[0] = 2.0f;

    const auto alternatives = CollectSwapAlternatives(pool.list, reference.path);
    std::vector<std::string> names;
    for (const LibraryFile* f : alternatives) names.push_back(f->name);
    // Low, at 0.0667, falls between Near 1 and Near 2. Near 4, at 0.32, is close enough but cut,
    // because the list ends at six with the reference included.
    EXPECT_EQ(names, (std::vector<std::string>{"Reference", "Crest", "Near 1", "Low", "Near 2", "Near 3"}));

    // Without the reference there is nothing to measure from, so the whole list comes back in its
    // order.
    EXPECT_EQ(CollectSwapAlternatives(pool.list, "/swap/Absent.wav"), pool.list);
    Pool lonely;
    lonely.Add("Reference");
    lonely.Add("Bright").centroid = 1.5f;
    LibraryFile& edge = lonely.Add("Edge");
    edge.zeroCrossingRate = 1.0f;  // exactly 1.5 away
    // A distance of exactly 1.5 is already out, so the reference stands alone.
    EXPECT_EQ(CollectSwapAlternatives(lonely.list, lonely.list[0]->path), std::vector<const LibraryFile*>{lonely.list[0]});
}

TEST(SwapCandidates, FeatureTablesFollowTheEnabledLibraries) {
    TablesGuard guard;
    LibraryCollection collection;
    SFXLibrary& library = collection.libraries.emplace_back();
    library.name = "Impacts";
    // One file short of the 64 the tables need.
    for (int i = 0; i < 63; ++i) {
        LibraryFile& f = library.files.emplace_back();
        f.peakToRmsDb = static_cast<float>(63 - i);  // sorted on the way in
        f.spectralFlux = 0.01f * static_cast<float>(i);
        f.riseTime = i == 0 ? 0.0f : 0.001f * static_cast<float>(i);
    }
    UpdateLibraryFeatureTables(collection);
    const LibraryFeatureTables& first = CurrentLibraryFeatureTables();
    // An update puts a new record in place, so the current one has to be fetched anew each time.
    // The reference named first is kept on purpose to show that the old record survives.
    auto tables = []() -> const LibraryFeatureTables& { return CurrentLibraryFeatureTables(); };
    EXPECT_FALSE(first.ready);
    const uint64_t key63 = tables().key;
    // 63, then each byte b of the name: key x 131 + b.
    uint64_t expected = 63;
    for (unsigned char b : std::string("Impacts")) expected = expected * 131 + b;
    EXPECT_EQ(key63, expected);

    // Rise times are counted separately and zeros are left out: 62 from the loop and this one make
    // 63, so that table is not ready while the others are.
    library.files.emplace_back().riseTime = 0.5f;  // 64 files, 63 positive rise times
    UpdateLibraryFeatureTables(collection);
    EXPECT_TRUE(tables().ready);
    EXPECT_FALSE(tables().riseTimeReady);
    // A build still reading the record it took sees it whole, never a mix.
    EXPECT_FALSE(first.ready);
    EXPECT_EQ(first.key, key63);
    EXPECT_EQ(first.peakToRmsDb[128], 0.0f);
    EXPECT_EQ(tables().riseTime[128], 0.0f);
    // Values 0 (the new file) and 1..63; entry k sits at floor(63 k / 128).
    EXPECT_EQ(tables().peakToRmsDb[0], 0.0f);
    // 63 * 64 / 128 = 31.5, rounded down to entry 31. The sorted values run from 0 to 63, so entry
    // and value agree.
    EXPECT_EQ(tables().peakToRmsDb[64], 31.0f);
    EXPECT_EQ(tables().peakToRmsDb[127], 62.0f);
    EXPECT_EQ(tables().peakToRmsDb[128], 63.0f);
    EXPECT_FLOAT_EQ(tables().spectralFlux[128], 0.62f);
    const uint64_t key64 = tables().key;
    EXPECT_NE(key64, key63);

    // The key is made from names and file counts, so a changed measurement alone does not cause a
    // rebuild.
    library.files.back().peakToRmsDb = 99.0f;  // same names and counts: the tables stand
    UpdateLibraryFeatureTables(collection);
    EXPECT_EQ(tables().peakToRmsDb[128], 63.0f);

    // The 64th positive rise time. The table then starts at 0.001, the smallest positive value,
    // not at the file with 0.
    library.files.emplace_back().riseTime = 0.7f;
    UpdateLibraryFeatureTables(collection);
    EXPECT_TRUE(tables().riseTimeReady);
    EXPECT_FLOAT_EQ(tables().riseTime[0], 0.001f);
    EXPECT_FLOAT_EQ(tables().riseTime[128], 0.7f);
    const uint64_t key65 = tables().key;

    library.name = "Impacts 2";
    UpdateLibraryFeatureTables(collection);
    EXPECT_NE(tables().key, key65);
    const uint64_t renamed = tables().key;
    library.enabled = false;
    UpdateLibraryFeatureTables(collection);
    EXPECT_FALSE(tables().ready);
    EXPECT_NE(tables().key, renamed);
    library.enabled = true;
    collection.libraries.emplace_back().name = "E";
    UpdateLibraryFeatureTables(collection);
    EXPECT_TRUE(tables().ready);
    // The second library has no files, so its count adds nothing and just the letter of its name
    // follows the multiplication. Starting from the renamed key also shows that disabling and
    // enabling again leaves no trace in it.
    EXPECT_EQ(tables().key, renamed * 0x100000001b3ull * 131 + 'E');
}

TEST(SwapCandidates, BandSourcesAndSourceHistory) {
    ResultBlock layer;
    layer.filepath = "C:\\a\\b.wav";
    layer.fileId = "id-b";
    layer.sourceOffset = 1.5f;
    layer.sourceDuration = 2.5f;
    layer.alloyMid = {"/m.wav", "id-m", 0.1f, 0.2f, "m"};
    layer.alloyHigh = {"/h.wav", "id-h", 0.3f, 0.4f, "h"};
    layer.alloyEnv = {"/e.wav", "id-e", 0.5f, 0.6f, "e"};
    const AlloyBandRef base = AlloyBandSource(layer, AlloyBandBase);
    // The base band has no name of its own and takes the last part of the layer's path. Both kinds
    // of slash separate, and a path without one is used whole.
    EXPECT_EQ(base.name, "b.wav");
    EXPECT_EQ(base.filepath, layer.filepath);
    EXPECT_EQ(base.fileId, "id-b");
    EXPECT_EQ(base.offset, 1.5f);
    EXPECT_EQ(base.duration, 2.5f);
    layer.filepath = "/lib/c.wav";
    EXPECT_EQ(AlloyBandSource(layer, AlloyBandBase).name, "c.wav");
    layer.filepath = "d.wav";
    EXPECT_EQ(AlloyBandSource(layer, AlloyBandBase).name, "d.wav");
    EXPECT_EQ(AlloyBandSource(layer, AlloyBandMid).name, "m");
    EXPECT_EQ(AlloyBandSource(layer, AlloyBandHigh).offset, 0.3f);
    EXPECT_EQ(AlloyBandSource(layer, AlloyBandEnv).fileId, "id-e");

    std::vector<LibraryFile> set(2);
    for (int i = 0; i < 2; ++i) {
        set[i].name = i == 0 ? "Vent.L" : "Vent.R";
        set[i].path = "/swap/Vent/" + set[i].name + ".wav";
        set[i].duration = 1.0f;
        set[i].sampleRate = 48000.0f;
        set[i].rmsDb = -20.0f;  // measured and sounding
        set[i].channels = 1;
    }
    GroupMultiMonoFiles(set);
    RegisterLibraryGroups(set);
    // Group 0 means no group. Without this check the comparison below could pass as 0 == 0 even if
    // grouping had failed.
    ASSERT_NE(set[0].groupId, 0u);
    LibraryFile other;
    other.path = "/swap/Other.wav";
    other.groupId = 5;
    const std::vector<const LibraryFile*> candidates = {&other, &set[0]};
    // The right channel is not among the candidates; its group is found through the left one.
    EXPECT_EQ(CandidateGroupIdOf(candidates, set[1].path), set[0].groupId);
    EXPECT_EQ(CandidateGroupIdOf(candidates, other.path), 5u);
    EXPECT_EQ(CandidateGroupIdOf(candidates, "/swap/None.wav"), 0u);

    EXPECT_FALSE(InSourceHistory(layer, set[1].path));
    layer.alternatives.push_back({});
    layer.alternatives.push_back({});
    // The first alternative stays blank and must not end the search. The second holds the left
    // channel, which puts the right channel in the history as well.
    layer.alternatives[1].filepath = set[0].path;
    EXPECT_TRUE(InSourceHistory(layer, set[1].path));
    EXPECT_FALSE(InSourceHistory(layer, other.path));
}
