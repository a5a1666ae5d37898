/*
 * Builds small libraries in memory and checks the short texts that describe them: file count,
 * tone, typical length, frequent categories and words, and channel layouts. SummariseLibrary works
 * from the fields of the file records, so no sound is read and the paths need not exist. The
 * helpers give each file neutral values, and a test changes only what it is about. The splitting
 * of names into words and the choice of the most frequent ones are also checked on their own.
 */
#include "library/LibrarySummary.h"

#include "library/ChannelRoles.h"

#include <gtest/gtest.h>

namespace {

// The defaults describe a mono sound of one second with the middle band strongest, which reads as
// "mid-range" and "medium". The bands are copied as given, so a list must not be longer than the
// array in the record; the callers here pass five.
LibraryFile File(const std::string& name, float duration = 1.0f, int channels = 1, int layoutCode = 1,
                 std::initializer_list<float> bands = {0.2f, 0.2f, 1.0f, 0.2f, 0.2f}) {
    LibraryFile f;
    f.name = name;
    f.path = "/lib/" + name + ".wav";
    f.duration = duration;
    f.channels = channels;
    f.layoutCode = layoutCode;
    std::copy(bands.begin(), bands.end(), f.bands);
    return f;
}

SFXLibrary Library(std::vector<LibraryFile> files) {
    SFXLibrary lib;
    lib.files = std::move(files);
    return lib;
}

TEST(LibrarySummary, FileCounts) {
    const std::pair<int64_t, const char*> cases[] = {
        {1, "1"}, {999, "999"}, {1000, "1,000"}, {1204, "1,204"}, {999999, "999,999"}, {1234567, "1,234,567"}};
    for (auto [n, text] : cases) EXPECT_EQ(detail::FormatFileCount(n), text);

    // The comparison covers only the start of the text, up to and including the comma after the
    // count. The plural stays even for a single file.
    SFXLibrary one = Library({File("x")});
    SummariseLibrary(one);
    EXPECT_EQ(one.summary.rfind("1 files, ", 0), 0u) << one.summary;
    SFXLibrary thousand = Library(std::vector<LibraryFile>(1000, File("x")));
    SummariseLibrary(thousand);
    EXPECT_EQ(thousand.summary.rfind("1,000 files, ", 0), 0u) << thousand.summary;

    SFXLibrary empty;
    // An empty library has to clear all three texts, not leave those of an earlier run.
    empty.summary = empty.summaryWords = empty.summaryLayouts = "stale";
    SummariseLibrary(empty);
    EXPECT_EQ(empty.summary, "");
    EXPECT_EQ(empty.summaryWords, "");
    EXPECT_EQ(empty.summaryLayouts, "");
}

TEST(LibrarySummary, Layouts) {
    std::vector<LibraryFile> files;
    for (int i = 0; i < 120; ++i) files.push_back(File("m", 1, 1, kLayoutMono));
    for (int i = 0; i < 30; ++i) files.push_back(File("s", 1, 2, kLayoutStereo));
    files.push_back(File("a", 1, 6, kLayout51));
    files.push_back(File("b", 1, 6, kLayoutUndetermined));   // known roles by count: 5.1
    files.push_back(File("c", 1, 11, kLayoutUndetermined));  // no layout: multi
    SFXLibrary lib = Library(files);
    SummariseChannelLayouts(lib);
    EXPECT_EQ(lib.summaryLayouts, "120 mono, 30 stereo, 2 5.1, 1 multi");

    // For this layout code the channel count is not taken as a speaker layout: 2 and 4 channels
    // yield neither stereo nor quad.
    SFXLibrary zero = Library({File("s", 1, 2, kLayoutChannels), File("q", 1, 4, kLayoutChannels)});
    SummariseChannelLayouts(zero);
    EXPECT_EQ(zero.summaryLayouts, "1 mono, 1 multi");

    const std::pair<int, const char*> names[] = {{1, "mono"}, {2, "stereo"}, {3, "LCR"}, {4, "quad"},
                                                 {5, "5.0"},  {6, "5.1"},    {7, "7.1"}, {8, "7.1.2"},
                                                 {9, "7.1.4"}, {10, "ambisonic"}};
    for (auto [code, name] : names) EXPECT_EQ(ChannelLayoutName(code, 0), name);
    // Codes without a name fall back to the channel count, and a negative count is shown as 0.
    EXPECT_EQ(ChannelLayoutName(0, 11), "11ch");
    EXPECT_EQ(ChannelLayoutName(-1, 0), "0ch");
    EXPECT_EQ(ChannelLayoutName(42, -3), "0ch");
}

TEST(LibrarySummary, ToneAndLength) {
    struct Case {
        std::initializer_list<float> bands;
        const char* tone;
    };
    // All five bands near the strongest, here 0.71 or more, read as balanced. In the second case
    // 0.65 earns a second word, three bands away from the strongest; in the third the 0.9 right
    // beside the strongest does not.
    const Case cases[] = {
        {{0.8f, 0.9f, 1.0f, 0.75f, 0.71f}, "balanced"},
        {{1.0f, 0.2f, 0.2f, 0.65f, 0.1f}, "sub-heavy and bright"},
        {{1.0f, 0.9f, 0.2f, 0.2f, 0.1f}, "sub-heavy"},
        {{0.1f, 0.2f, 0.3f, 0.4f, 1.0f}, "airy"},
    };
    for (const Case& c : cases) {
        SFXLibrary lib = Library({File("a", 0.1f, 1, 1, c.bands)});
        SummariseLibrary(lib);
        EXPECT_EQ(lib.summary, std::string("1 files, ") + c.tone + ", mostly transient") << c.tone;
    }

    // Without energy in any band there is no tone to name, so that part is left out together with
    // its comma.
    SFXLibrary silent = Library({File("a", 5.0f, 1, 1, {0, 0, 0, 0, 0})});
    SummariseLibrary(silent);
    EXPECT_EQ(silent.summary, "1 files, mostly sustained");

    // 6 medium, 4 transient, 0 sustained: no "mostly", and the second length is named.
    std::vector<LibraryFile> files;
    for (int i = 0; i < 6; ++i) files.push_back(File("a", 1.0f));
    for (int i = 0; i < 4; ++i) files.push_back(File("b", 0.2f));
    SFXLibrary mixed = Library(files);
    SummariseLibrary(mixed);
    EXPECT_EQ(mixed.summary, "10 files, mid-range, medium, transient");
}

TEST(LibrarySummary, CategoriesAndWords) {
    std::vector<LibraryFile> files;
    for (int i = 0; i < 3; ++i) files.push_back(File("DSGNBoom_0" + std::to_string(i)));
    // The leading DOORWood gives the category Door. Slam follows with three uses and Whoosh with
    // two.
    for (int i = 0; i < 3; ++i) files.push_back(File("DOORWood_Door Slam " + std::to_string(i)));
    for (int i = 0; i < 2; ++i) files.push_back(File("Take2 Whoosh"));
    // Descriptions are searched for words as well as names, so these would count if they were not
    // filtered.
    files.back().description = "boom boom Boom FX mix 48k";
    SFXLibrary lib = Library(files);
    SummariseLibrary(lib);
    // DSGN names no category, "boom" is a stop word, "48k" holds a digit, and
    // the word door is not taken again after the category Door.
    EXPECT_EQ(lib.summaryWords, "Door, Slam, Whoosh");
    EXPECT_EQ(lib.summary, "8 files, mid-range, mostly medium, Door, Slam, Whoosh");
}

TEST(LibrarySummary, ThresholdsGrowWithTheLibrary) {
    // With 100 files a category needs 5 files and a word 4 uses.
    std::vector<LibraryFile> files;
    // Four files stay below the 5 a category needs, while Wood reaches the 4 uses a word needs.
    for (int i = 0; i < 4; ++i) files.push_back(File("DOORWood Wood"));
    // Names made of digits add no words, so these files only raise the file count and with it the
    // thresholds.
    for (int i = 0; i < 96; ++i) files.push_back(File(std::to_string(i)));
    SFXLibrary lib = Library(files);
    SummariseLibrary(lib);
    EXPECT_EQ(lib.summaryWords, "Wood");
    // A fifth file of the category brings in Door, placed before the words. Summarising again
    // replaces the earlier text.
    lib.files[4].name = "DOORWood";
    SummariseLibrary(lib);
    EXPECT_EQ(lib.summaryWords, "Door, Wood");

    // With 59 files two of each are enough.
    SFXLibrary small;
    for (int i = 0; i < 59; ++i) small.files.push_back(File(i < 2 ? "DOORWood Crackle" : std::to_string(i)));
    SummariseLibrary(small);
    // Wood is not listed although two uses would do, so the token DOORWood counts towards the
    // category and not as a word.
    EXPECT_EQ(small.summaryWords, "Door, Crackle");
}

TEST(LibrarySummary, WordSplitting) {
    SummaryWordTables t;
    // Words end at a space, an underscore, a hyphen or a change to a capital, and are stored in
    // small letters. "the" is a stop word, "5ch" holds a digit and "ab" is too short, which leaves
    // door, slam, wind and rain.
    AddSummaryWords("DoorSlam the_wind 5ch ab Rain-rain", t);
    // Words are counted in two tables, depending on whether they belong to a category. The test
    // merges them to check the total.
    const SummaryCountTable all = [&] {
        SummaryCountTable m = t.other;
        m.insert(t.ucs.begin(), t.ucs.end());
        return m;
    }();
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all.at("rain"), 2);
    EXPECT_EQ(all.count("door") + all.count("slam") + all.count("wind"), 3u);
    EXPECT_EQ(t.ucs.count("door"), 1u);

    const SummaryCountTable counts = {{"a", 5}, {"b", 9}, {"c", 1}};
    // The highest counts come first. A limit above the table's size returns what there is.
    const auto top = TopCounts(counts, 2);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].first, "b");
    EXPECT_EQ(top[1].first, "a");
    EXPECT_EQ(TopCounts(counts, 10).size(), 3u);
}

}  // namespace
