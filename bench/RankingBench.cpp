// links: tl_build
// Find and ranking figures, each beside its reference:
//  1. RunFindQuery over 1,000,000 generated library records, through the
//     library's find index, against `grep -c -i -F` of the same word over the
//     same records written as text (one line per record: name, path, keyword
//     text, description), and against the run that reads every record's texts.
//     The word, and one that no name starts with, are typed letter by letter:
//     each keystroke's run is timed, and its hits must equal those of reading
//     every record. Limits: 16 ms (a
//     frame) for every keystroke, 10 ms and a tenth of grep's time for the
//     whole word. The index's build time and size are printed too.
//  2. Find as the user types over 1,000,000 records named as real libraries
//     name them (a UCS category id, descriptive words, the recordist's id
//     and the library's; keywords from the category; descriptions that name
//     the mic and the recordist): queries of one to three words and one with
//     an exclusion, typed letter by letter. Every keystroke's hits must equal
//     those of reading every record; limit 8 ms for every keystroke.
//  3. RankCandidates over 10,000 candidates with the keyword table already
//     cached, per candidate, against the limit of 1 us.
//  4. Heap allocations made by ScoreFileForEvent given a keyword score
//     (counted by the replaced operator new of tests/engine); the limit is none.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "build/CandidateRanking.h"
#include "build/FileMatchScore.h"
#include "bench/BenchTiming.h"
#include "build/FindRun.h"
#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "library/FindIndex.h"
#include "library/LibraryCollection.h"
#include "tests/engine/AllocationCounter.h"

// Times searching and ranking over generated libraries and turns each figure into a named verdict
// that decides the exit status. Each figure builds its own library from a fixed seed, so every run
// of the program sees the same records, and the find figures must refresh the index after the
// records are made and before the first query. A find figure runs each typed prefix with a fresh
// FindState, takes medians over several rounds, and in the first round also compares the hits with
// a run that reads every record. The ranking figure warms the keyword cache before it times
// anything, then counts allocations through a global counter that is on only around the scoring
// loop.
extern char** environ;

namespace {

constexpr int kFindRecords = 1000000;
constexpr int kRankCandidates = 10000;
constexpr double kRankLimitUs = 1.0;
// RankFigure multiplies this by three, so it keeps the best of nine timed calls.
constexpr int kRuns = 3;
constexpr int kFindRuns = 15;
// Applies to the whole of kWord only. A median of 12 ms for it passes kKeystrokeLimitMs yet fails
// this limit.
constexpr double kFindLimitMs = 10.0;
constexpr double kKeystrokeLimitMs = 16.0;  // one frame, for every prefix of the word
constexpr double kFindLimitOfGrep = 0.1;
// Must be a word the generated records contain, as both the index and grep look for it. It is
// lower case while the records hold "Thunder", so grep needs its -i to count them.
const char* const kWord = "thunder";
constexpr double kTypedKeystrokeLimitMs = 8.0;
constexpr int kTypedRuns = 5;
// Between them these cover one word, several words, words in another order than a name may hold
// them, and an exclusion. FindTypedFigure fails when a whole query finds nothing, so a new query
// here must match something MakeLibraryRecords can produce.
const char* const kTypedQueries[] = {"whoosh", "thunder heavy", "mic wet", "rain roof metal", "door -wood"};
const char* const kInnerWord = "heavy";

// Holds "Thunder", which gives kWord its hits: about one name in 24 begins with it, and others
// carry it in the path, keywords or description.
const char* const kNouns[] = {"Door",  "Rain",   "Wind",  "Crowd", "Engine", "Glass",   "Metal", "Water",
                              "Fire",  "Impact", "Whoosh", "Creak", "Birds", "Traffic", "Wood",  "Hum",
                              "Steps", "Cloth",  "Splash", "Rumble", "Thunder", "Alarm", "Bell",  "Hit"};
const char* const kAdjectives[] = {"Heavy", "Light", "Distant", "Close", "Soft", "Hard", "Long",
                                   "Short", "Low",   "High",    "Dry",   "Wet",  "Big",  "Small"};

// Linear congruential step that relies on unsigned wraparound at 32 bits. The low bits of such a
// sequence repeat after very few steps, so they are dropped and 24 bits are returned. From seed 7
// the state becomes 3429651764 and the result 13397077, which modulo 24 picks entry 13 of kNouns,
// "Traffic".
uint32_t Next(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

// The array length is deduced, so a list can grow without a count to update. Any change in a
// list's length, or in the number of draws per record, changes the records that follow.
template <size_t N>
const char* Pick(const char* const (&list)[N], uint32_t& seed) {
    return list[Next(seed) % N];
}

// Elapsed time up to now in fractional seconds. The clock is read when the call is made, so
// callers call it directly after the measured work and scale to ms or us later.
double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Fills the library with short names of the form noun, adjective, number. The seed is restarted on
// each call, so RankFigure's 10,000 records equal the first 10,000 of FindFigure's million.
void MakeRecords(SFXLibrary& lib, int count) {
    uint32_t seed = 7;
    lib.files.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        LibraryFile& f = lib.files[static_cast<size_t>(i)];
        std::string noun = Pick(kNouns, seed), adj = Pick(kAdjectives, seed);
        // The adjective is the second word, which is why kInnerWord occurs in names but never
        // begins one.
        f.name = noun + " " + adj + " " + std::to_string(i % 97);
        // Paths are not unique: 24 folder nouns, 24 nouns, 14 adjectives and 97 numbers give
        // 782,208 combinations, fewer than the million records. A path therefore can't serve as a
        // key for a record here.
        f.path = std::string("/media/sfx/") + Pick(kNouns, seed) + " Library/" + noun + "/" + f.name + ".wav";
        f.keywordText = noun + " " + adj + " " + Pick(kNouns, seed) + " " + Pick(kAdjectives, seed);
        f.description = std::string("A ") + Pick(kAdjectives, seed) + " " + Pick(kNouns, seed) +
                        " recorded with a " + Pick(kAdjectives, seed) + " mic";
        // Ranges from 0.2 to 10.19.
        f.duration = 0.2f + static_cast<float>(Next(seed) % 1000) / 100.0f;
        for (float& b : f.bands) b = static_cast<float>(Next(seed) % 100) / 100.0f;
        f.weight = static_cast<float>(Next(seed) % 100) / 100.0f;
        f.peakToRmsDb = static_cast<float>(Next(seed) % 20);
        f.spectralFlux = static_cast<float>(Next(seed) % 100) / 250.0f;
        f.riseTime = static_cast<float>(Next(seed) % 100) / 500.0f;
        f.temporalCentroid = static_cast<float>(Next(seed) % 100) / 100.0f;
        f.zeroCrossingRate = static_cast<float>(Next(seed) % 100) / 200.0f;
    }
}

// Keeps each record on one line, since grep -c counts matching lines and not matches; a record
// with the word in both name and path then counts once.
bool WriteRecordsText(const SFXLibrary& lib, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    for (const LibraryFile& f : lib.files)
        std::fprintf(out, "%s\t%s\t%s\t%s\n", f.name.c_str(), f.path.c_str(), f.keywordText.c_str(),
                     f.description.c_str());
    // Buffered text may reach the disk only at the close, so a full disk can first show here.
    return std::fclose(out) == 0;
}

// Runs grep without a shell and reads its count through a pipe (GNU grep
// stops at the first match when its output is /dev/null); -1 when it cannot run.
double TimeGrep(const std::string& path, long* count) {
    int fds[2];
    if (pipe(fds) != 0) return -1.0;
    // The child gets the pipe's write end as its standard output and drops the read end, which
    // belongs to the parent.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {"grep", "-c", "-i", "-F", kWord, path.c_str(), nullptr};
    // The clock starts before the spawn, so the figure includes starting the process, reading the
    // file and the exit.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Looks grep up in PATH and returns an error number directly instead of setting errno. The
    // cast is there because the interface takes pointers to non-const strings.
    int rc = posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before the read. While it stayed open, a grep
    // that ended without printing would never give end of file, and the read would wait forever.
    close(fds[1]);
    // Zero filled and read one byte short of its size, so strtol finds a terminator whatever
    // arrives.
    char buffer[64] = {};
    // Blocks until grep prints its count, which comes after it has searched the file. One read is
    // enough for a single short number.
    ssize_t got = rc == 0 ? read(fds[0], buffer, sizeof buffer - 1) : -1;
    close(fds[0]);
    // No child was started, so there is nothing to wait for; both pipe ends are closed by now.
    if (rc != 0) return -1.0;
    int status = 0;
    // Reaps the child, so repeated rounds leave no zombies, and fetches the exit status tested
    // below.
    waitpid(pid, &status, 0);
    double t = Seconds(start);
    // grep -c exits 0 with matches and 1 without; anything else is a failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1 || got <= 0) return -1.0;
    *count = std::strtol(buffer, nullptr, 10);
    return t;
}

// Builds the records, writes the same ones as text for grep, then measures every prefix and grep
// in each round. The early returns add only a failed "find" verdict and skip the rest.
void FindFigure(bench::Verdicts& verdicts) {
    LibraryCollection collection;
    // The reference stays valid because no other library is added to the collection afterwards.
    SFXLibrary& lib = collection.libraries.emplace_back();
    lib.name = "Generated";
    MakeRecords(lib, kFindRecords);
    char tmpl[] = "/tmp/tl_rankbench_XXXXXX";
    // Creates the file and writes its final name into tmpl, which is why tmpl is a writable array.
    // The descriptor is not needed, as WriteRecordsText opens the file by name.
    int fd = mkstemp(tmpl);
    if (fd < 0) {
        verdicts.Add("find", false);
        return;
    }
    close(fd);
    const std::string textPath = tmpl;
    if (!WriteRecordsText(lib, textPath)) {
        std::printf("could not write %s\n", textPath.c_str());
        verdicts.Add("find", false);
        return;
    }
    auto built = std::chrono::steady_clock::now();
    // Has to follow MakeRecords, as the index is built from the records, and to precede the
    // queries timed as indexed. The size printed below is read through lib.findIndex.
    RefreshFindIndexes(collection.libraries);
    const double buildSeconds = Seconds(built);
    std::printf("find index of %d records: built in %.0f ms, %.0f MB\n", kFindRecords, buildSeconds * 1e3,
                static_cast<double>(lib.findIndex->MemoryBytes()) / 1048576.0);
    ProjectModel model;
    // Words typed letter by letter, as the find box runs them: each prefix in
    // turn, the whole word again and again; every prefix's hits beside those
    // of reading every record. The first word begins many names; the second
    // follows the first word of a name, so no name starts with most of its
    // prefixes.
    const std::string typedWords[] = {kWord, kInnerWord};
    std::vector<std::vector<double>> finds;
    std::vector<std::string> prefixes;
    // Gives 12 prefixes: "t" to "thunder" at 0 to 6, then "h" to "heavy" at 7 to 11. No prefix of
    // the second word equals kWord, so the search below finds one place, wordAt = 6.
    for (const std::string& w : typedWords)
        for (size_t n = 1; n <= w.size(); ++n) prefixes.push_back(w.substr(0, n));
    finds.resize(prefixes.size());
    std::vector<double> greps;
    double straightBest = 1e9;
    long grepCount = 0;
    bool same = true;
    size_t wordHits = 0;
    size_t wordAt = 0;  // the first typed word in prefixes
    for (size_t k = 0; k < prefixes.size(); ++k)
        if (prefixes[k] == kWord) wordAt = k;
    // Each round runs all prefixes and then grep once, so a slow spell of the machine falls on
    // both sides of the ratio instead of on one.
    for (int r = 0; r < kFindRuns; ++r) {
        for (size_t k = 0; k < prefixes.size(); ++k) {
            // A new state for every run, so no hits of the previous prefix carry over into the
            // timing or the comparison.
            FindState state;
            SetFixedText(state.query, prefixes[k]);
            auto start = std::chrono::steady_clock::now();
            RunFindQuery(state, model, collection, -1);
            finds[k].push_back(Seconds(start));
            if (k == wordAt) wordHits = state.hits.size();
            // The records do not change between rounds, so one comparison per prefix is enough. It
            // costs 12 full readings of the records instead of 180.
            if (r > 0) continue;
            FindState straight;
            SetFixedText(straight.query, prefixes[k]);
            start = std::chrono::steady_clock::now();
            RunFindQueryOn(straight, model, collection, -1, false);
            // Set once, in the first round, so the printed figure is a single timing and not a
            // best or a median.
            if (k == wordAt) straightBest = Seconds(start);
            // The sizes are compared first because the loop indexes both lists with the same i.
            // Hits are matched position by position, so a different order fails as well as a
            // different score, and the loop stops at the first difference.
            bool prefixSame = state.hits.size() == straight.hits.size();
            for (size_t i = 0; prefixSame && i < state.hits.size(); ++i)
                prefixSame = state.hits[i].path == straight.hits[i].path && state.hits[i].score == straight.hits[i].score;
            if (!prefixSame)
                std::printf("the indexed hits of \"%s\" DIFFER from the hits of reading every record\n",
                            prefixes[k].c_str());
            same = same && prefixSame;
        }
        double g = TimeGrep(textPath, &grepCount);
        // A failed grep gives -1 and is left out, so it can't pull the median down. If every round
        // fails, the list stays empty and the verdict below is a failure.
        if (g >= 0.0) greps.push_back(g);
    }
    // Only after the last round, as every round's grep reads the file again.
    std::remove(textPath.c_str());
    bool everyKey = true;
    for (size_t k = 0; k < prefixes.size(); ++k) {
        const double t = bench::Median(finds[k]) * 1e3;
        everyKey = everyKey && t <= kKeystrokeLimitMs;
        std::printf("  keystroke \"%s\": %.2f ms median of %d (limit %.0f) %s\n", prefixes[k].c_str(), t, kFindRuns,
                    kKeystrokeLimitMs, t <= kKeystrokeLimitMs ? "OK" : "SLOWER");
    }
    const double find = bench::Median(finds[wordAt]);
    std::printf("RunFindQuery over %d records: %.2f ms median of %d (limit %.0f) %s, %zu hits; reading every record %.1f ms\n",
                kFindRecords, find * 1e3, kFindRuns, kFindLimitMs, find * 1e3 <= kFindLimitMs ? "OK" : "SLOWER",
                wordHits, straightBest * 1e3);
    verdicts.Add("find", find * 1e3 <= kFindLimitMs);
    verdicts.Add("find-keystrokes", everyKey);
    verdicts.Add("find-hits", same);
    if (!greps.empty()) {
        const double grep = bench::Median(greps);
        std::printf("grep -c -i -F over the same records: %.1f ms median (%ld lines); ratio %.3f (limit %.2f) %s\n",
                    grep * 1e3, grepCount, find / grep, kFindLimitOfGrep,
                    find <= kFindLimitOfGrep * grep ? "OK" : "SLOWER");
        // The stricter limit when grep is fast: with grep at 80 ms the search must finish in 8 ms,
        // while kFindLimitMs would still allow 10. Above 100 ms the fixed limit is the tighter
        // one.
        verdicts.Add("find-vs-grep", find <= kFindLimitOfGrep * grep);
    } else {
        std::printf("grep could not run\n");
        verdicts.Add("find-vs-grep", false);
    }
}

// UCS categories as libraries use them: the category id, its category and
// subcategory, and the noun its names lead with.
struct UcsCategory {
    const char* catId;
    const char* category;
    const char* subCategory;
    const char* noun;
};
const UcsCategory kCategories[] = {
    {"DOORWood", "DOORS", "Wood", "Door"},        {"DOORMetl", "DOORS", "Metal", "Door"},
    {"DOORGlas", "DOORS", "Glass", "Door"},       {"WEATThun", "WEATHER", "Thunder", "Thunder"},
    {"RAINHvy", "RAIN", "Heavy", "Rain"},         {"RAINSurf", "RAIN", "On Surface", "Rain"},
    {"AMBForst", "AMBIENCE", "Forest", "Forest"}, {"AMBUrbn", "AMBIENCE", "Urban", "Street"},
    {"WATRSurf", "WATER", "Surf", "Waves"},       {"WATRFlow", "WATER", "Flow", "Stream"},
    {"VEHCar", "VEHICLES", "Car", "Car"},         {"VEHTruck", "VEHICLES", "Truck", "Truck"},
    {"FOLYClth", "FOLEY", "Cloth", "Cloth"},      {"FOLYProp", "FOLEY", "Prop", "Prop"},
    {"FEETWood", "FOOTSTEPS", "Wood", "Footsteps"}, {"FEETGrvl", "FOOTSTEPS", "Gravel", "Footsteps"},
    {"WHSH", "WHOOSHES", "Swish", "Whoosh"},      {"IMPTMetl", "IMPACTS", "Metal", "Impact"},
    {"IMPTWood", "IMPACTS", "Wood", "Impact"},    {"GUNAuto", "GUNS", "Automatic", "Gunfire"},
    {"CRWDReac", "CROWDS", "Reaction", "Crowd"},  {"MECHGear", "MECHANICAL", "Gears", "Gears"},
    {"BIRDSong", "BIRDS", "Song", "Birds"},       {"FIREBurn", "FIRE", "Burning", "Fire"},
    {"GLASBrk", "GLASS", "Break", "Glass"},       {"ELECHum", "ELECTRICITY", "Hum", "Hum"},
    {"ROCKCrsh", "ROCKS", "Crash", "Rocks"},      {"WINDGust", "WIND", "Gust", "Wind"},
    {"ALRMSirn", "ALARMS", "Siren", "Siren"},     {"BELLChrch", "BELLS", "Church", "Bell"},
};
// Some entries hold two words, such as "Wet Mic", so a name may have more words than the number of
// entries drawn for it.
const char* const kDescriptive[] = {
    "Heavy", "Light", "Distant", "Close", "Soft", "Hard", "Long", "Short", "Low", "High", "Dry", "Wet", "Big",
    "Small", "Slow", "Fast", "Creak", "Slam", "Open", "Shut", "Rattle", "Rumble", "Crack", "Roll", "Squeak",
    "Scrape", "Thud", "Knock", "Bang", "Hiss", "Buzz", "Drip", "Splash", "Howl", "Whistle", "Crunch", "Snap",
    "Rustle", "Flutter", "Old", "New", "Rusty", "Wooden", "Metallic", "Plastic", "Concrete", "Gravel", "Mud",
    "Snow", "Leaves", "Interior", "Exterior", "Urban", "Rural", "Night", "Morning", "Busy", "Quiet", "Loud",
    "Single", "Multiple", "Layered", "Processed", "Organic", "Roof", "Window", "Tin", "Oak", "Steel", "Iron",
    "Sliding", "Swinging", "Rolling", "Passing", "Approach", "Away", "Onboard", "Idle", "Rev", "Skid", "Tires",
    "Engine", "Horn", "Brakes", "Gust", "Breeze", "Storm", "Downpour", "Drizzle", "Gutter", "Puddle", "Stream",
    "River", "Ocean", "Lapping", "Crash", "Debris", "Shatter", "Tinkle", "Chime", "Toll", "Ring", "Hum", "Drone",
    "Pulse", "Sweep", "Rise", "Fall", "Short Tail", "Long Tail", "Reverb", "Echo", "Medium", "Tension", "Release",
    "Grab", "Handle", "Latch", "Lock", "Key", "Hinge", "Frame", "Panel", "Crowd", "Applause", "Cheer", "Murmur",
    "Wet Mic", "Muffled", "Bright", "Dark", "Warm", "Thin", "Deep", "Sharp", "Smooth", "Rough"};
// Runs parallel to kRecordists: one index selects from both, and its range comes from this list.
// Add or remove entries in both at the same position, or the id in a name and the recordist in its
// description stop matching.
const char* const kCreators[] = {"JSMITH", "AKLEIN", "MRIVERA", "TNGUYEN", "PDUBOIS", "KSATO", "LROSSI", "EWALSH",
                                 "DCHEN", "BOKAFOR", "RHOLM", "SPATEL", "GMORI", "HVOSS", "IBERG", "NKOVAC"};
const char* const kRecordists[] = {"John Smith", "Anna Klein", "Maria Rivera", "Tam Nguyen", "Paul Dubois",
                                   "Ken Sato", "Luca Rossi", "Erin Walsh", "Dan Chen", "Bola Okafor",
                                   "Rune Holm", "Sita Patel", "Gen Mori", "Hanna Voss", "Ida Berg", "Nina Kovac"};
const char* const kSources[] = {"CINEFX", "FIELDREC", "BOOMLIB", "STORMPACK", "URBANKIT", "FOLEYPRO",
                                "WILDTRAX", "METALWORKS", "AIRWAVES", "DEEPSEA", "NIGHTSHIFT", "ROADTRIP"};
const char* const kMics[] = {"MKH416", "MKH8040 ORTF", "MKH30 MS", "Schoeps CMC6 XY", "DPA 4060 AB", "Hydrophone",
                             "Contact mic", "Binaural head", "Ambisonic array", "Neumann KMR81", "Rode NTG3",
                             "Lavalier"};

// Fills the library with long names made of a category id, a noun, two to four descriptive
// entries, a number, a creator id and a source. Only the texts, duration and weight are set; the
// other sound measures that MakeRecords fills keep their defaults.
void MakeLibraryRecords(SFXLibrary& lib, int count) {
    uint32_t seed = 11;
    lib.files.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        LibraryFile& f = lib.files[static_cast<size_t>(i)];
        const UcsCategory& cat = kCategories[Next(seed) % std::size(kCategories)];
        std::string words[4];
        // Yields 2, 3 or 4, which fits the array of four and guarantees that words[0] and words[1]
        // are filled for the keyword text below.
        const int wordCount = 2 + static_cast<int>(Next(seed) % 3);
        // The noun leads and the chosen entries follow, for example "Door Heavy Slam". The same
        // text goes into the name and the description.
        std::string fxName = cat.noun;
        for (int w = 0; w < wordCount; ++w) {
            words[w] = Pick(kDescriptive, seed);
            fxName += " " + words[w];
        }
        const uint32_t who = Next(seed) % std::size(kCreators);
        const char* source = Pick(kSources, seed);
        f.name = std::string(cat.catId) + "_" + fxName + " " + std::to_string(1 + i % 24) + "_" + kCreators[who] + "_" +
                 source;
        f.path = std::string("/Volumes/SFX/") + source + "/" + cat.category + "/" + cat.subCategory + "/" + f.name + ".wav";
        f.keywordText = std::string(cat.category) + ", " + cat.subCategory + ", " + words[0] + ", " + words[1];
        f.description = fxName + ", " + Pick(kDescriptive, seed) + ". Recorded by " + kRecordists[who] + " with " +
                        Pick(kMics, seed) + " mic, " + (Next(seed) % 2 ? "96k" : "192k") + ".";
        f.duration = 0.2f + static_cast<float>(Next(seed) % 1000) / 100.0f;
        f.weight = static_cast<float>(Next(seed) % 100) / 100.0f;
    }
}

// Queries typed letter by letter into the find box over records named as
// real libraries name them; every keystroke's run against the limit.
void FindTypedFigure(bench::Verdicts& verdicts) {
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    lib.name = "Libraries";
    MakeLibraryRecords(lib, kFindRecords);
    RefreshFindIndexes(collection.libraries);
    ProjectModel model;
    std::vector<std::string> prefixes;
    // Stops at the terminator, so "whoosh" gives six prefixes and the five queries 51. Half-typed
    // states are among them, such as "thunder " with its trailing space and "door -" with nothing
    // yet to exclude, and the indexed run must agree with the full reading there too.
    for (const char* query : kTypedQueries)
        for (size_t n = 1; query[n - 1] != '\0'; ++n) prefixes.push_back(std::string(query, n));
    std::vector<std::vector<double>> times(prefixes.size());
    bool same = true, found = true;
    for (int r = 0; r < kTypedRuns; ++r)
        for (size_t k = 0; k < prefixes.size(); ++k) {
            FindState state;
            SetFixedText(state.query, prefixes[k]);
            const auto start = std::chrono::steady_clock::now();
            RunFindQuery(state, model, collection, -1);
            times[k].push_back(Seconds(start));
            // What follows runs in the first round only: the full reading, the comparison and the
            // check for empty results.
            if (r > 0) continue;
            FindState straight;
            SetFixedText(straight.query, prefixes[k]);
            // Not timed here; this run only supplies the hits to compare with.
            RunFindQueryOn(straight, model, collection, -1, false);
            bool prefixSame = state.hits.size() == straight.hits.size();
            for (size_t i = 0; prefixSame && i < state.hits.size(); ++i)
                prefixSame = state.hits[i].path == straight.hits[i].path && state.hits[i].score == straight.hits[i].score;
            if (!prefixSame)
                std::printf("the indexed hits of \"%s\" DIFFER from the hits of reading every record\n",
                            prefixes[k].c_str());
            same = same && prefixSame;
            // Each whole query finds files: the records hold what it asks.
            for (const char* query : kTypedQueries)
                if (prefixes[k] == query && state.hits.empty()) {
                    std::printf("\"%s\" found nothing\n", query);
                    found = false;
                }
        }
    double worst = 0.0;
    std::string worstKey;
    for (size_t k = 0; k < prefixes.size(); ++k) {
        const double t = bench::Median(times[k]) * 1e3;
        // Remembers the prefix with the slowest median. As the verdict tests only this one value,
        // a single slow keystroke fails the figure.
        if (t > worst) worst = t, worstKey = prefixes[k];
        if (t > kTypedKeystrokeLimitMs)
            std::printf("  keystroke \"%s\": %.2f ms median of %d (limit %.0f) SLOWER\n", prefixes[k].c_str(), t,
                        kTypedRuns, kTypedKeystrokeLimitMs);
    }
    std::printf("find as typed over %d library-named records, %zu keystrokes of", kFindRecords, prefixes.size());
    for (const char* query : kTypedQueries) std::printf(" \"%s\"", query);
    std::printf(": slowest \"%s\" %.2f ms median of %d (limit %.0f) %s\n", worstKey.c_str(), worst, kTypedRuns,
                kTypedKeystrokeLimitMs, worst <= kTypedKeystrokeLimitMs ? "OK" : "SLOWER");
    for (const char* query : kTypedQueries)
        for (size_t k = 0; k < prefixes.size(); ++k)
            if (prefixes[k] == query)
                std::printf("  \"%s\": %.2f ms\n", query, bench::Median(times[k]) * 1e3);
    verdicts.Add("typed-keystrokes", worst <= kTypedKeystrokeLimitMs);
    verdicts.Add("typed-hits", same && found);
}

// Times the ranking of a whole candidate list, then counts the allocations of scoring one file.
void RankFigure(bench::Verdicts& verdicts) {
    SFXLibrary lib;
    MakeRecords(lib, kRankCandidates);
    // The pointers refer into lib.files, so that vector must not grow or be resized while they are
    // in use.
    std::vector<const LibraryFile*> candidates;
    for (const LibraryFile& f : lib.files) candidates.push_back(&f);
    ProjectModel model;
    const std::vector<KeywordTerm> terms = ParseKeywordTerms("sfx heavy -alarm");
    ToneProfile tone;
    tone.bands[0] = 0.8f;
    tone.bands[2] = 0.3f;
    // Uses the same terms and candidates as the timed calls, so the first timed one already finds
    // the keyword table.
    RankCandidates(model, candidates, 0.4f, 2.0f, ShapeSpot, terms, 16, 0.6f, &tone, 0.5f, 1);  // fills the cache
    double best = 1e9;
    size_t listed = 0;
    for (int r = 0; r < kRuns * 3; ++r) {
        auto start = std::chrono::steady_clock::now();
        // The returned list is a temporary destroyed at the end of this statement, so the timing
        // covers building and freeing it.
        listed = RankCandidates(model, candidates, 0.4f, 2.0f, ShapeSpot, terms, 16, 0.6f, &tone, 0.5f, 1).size();
        best = std::min(best, Seconds(start));
    }
    // Seconds to microseconds, shared over the candidates: a best call of 5 ms gives 0.5 us, and
    // the limit of 1 us allows 10 ms per call.
    double perCandidate = best * 1e6 / kRankCandidates;
    std::printf("RankCandidates over %d candidates, cached keyword table: %.3f us per candidate (limit %.1f) %s, %zu listed\n",
                kRankCandidates, perCandidate, kRankLimitUs, perCandidate <= kRankLimitUs ? "OK" : "SLOWER", listed);
    verdicts.Add("rank", perCandidate <= kRankLimitUs);

    const LibraryFile& file = lib.files[0];
    // Reset before counting is switched on, so allocations made earlier do not show up in the
    // figure.
    alloccount::allocations = 0;
    alloccount::counting = true;
    float sum = 0.0f;
    for (int i = 0; i < 1000; ++i)
        sum += ScoreFileForEvent(file, 0.5f, 2.0f, ShapeSpot, terms, 0.5f, &tone, 0.3f, 2, 25.0f);
    // Switched off before the printing, so that whatever printf allocates is not charged to the
    // scoring.
    alloccount::counting = false;
    const long made = static_cast<long>(alloccount::allocations.load());
    // Printing the sum uses the result of every call, which keeps the scoring loop from being
    // dropped as dead code.
    std::printf("ScoreFileForEvent with a keyword score: %ld allocations in 1000 calls (limit 0) %s [%g]\n", made,
                made == 0 ? "OK" : "FAILED", static_cast<double>(sum));
    verdicts.Add("score-allocations", made == 0);
}

}  // namespace

int main(int argc, char** argv) {
    bench::Verdicts verdicts("RankingBench");
    // "typed" as the argument gives that figure alone.
    if (argc > 1 && std::string(argv[1]) == "typed") {
        FindTypedFigure(verdicts);
        verdicts.Print();
        return verdicts.Status();
    }
    // Its million records are freed when it returns, before FindTypedFigure makes its own, so the
    // two large libraries are never in memory together.
    FindFigure(verdicts);
    bench::PrintMachineLoad("a keystroke timed in wall time");
    FindTypedFigure(verdicts);
    RankFigure(verdicts);
    verdicts.Print();
    return verdicts.Status();
}
