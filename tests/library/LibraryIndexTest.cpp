/*
 * Covers the text index that WriteLibraryIndex produces and ReadLibraryIndex parses: "#" header
 * lines, then one tab-separated line per file. One group of tests writes a library and checks the
 * text or reads it back; the other feeds hand-written text to the reader to fix how it treats
 * older schemas, short lines, bad numbers and odd headers. The library's name is not stored in the
 * text but taken from the file name.
 */
#include "library/LibraryIndex.h"

#include "core/CLocale.h"

#include "tests/library/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using libtest::TempDir;

namespace {

// Gives the value a float has after one trip through the index, where it is stored with six
// digits: 0.123456789 is written as 0.123457. Comparing with the original float would fail.
float SixDigits(float v) {
    return std::stof(CLocale::FormatDouble(v, 6));
}

// Fills a record mostly with distinct values that differ from the defaults, so a lost or swapped
// column tends to show. The texts contain a tab, a line feed, a carriage return and a backslash,
// which must be escaped to stay within one column and one line. The argument varies path, name,
// hash and time only.
LibraryFile SampleRecord(int i) {
    LibraryFile f;
    f.path = "/sfx/Door " + std::to_string(i) + ".wav";
    f.name = "Door " + std::to_string(i);
    f.description = "slam\twith a tab\nand a line feed \\ backslash";
    f.keywordText = "door wood\rslam";
    f.fileId = "0123456789abcdef";
    f.contentHash = 0x00a1b2c3d4e5f607ull + i;
    f.fileSize = 123456789012ull;
    f.modifiedTime = 1700000000 + i;
    f.duration = 1.23456789f;
    f.sampleRate = 48000.0f;
    f.channels = 2;
    f.bitsPerSample = 24;
    // The extra term gives the bands more than six digits, for example 0.4123456 for the last, so
    // rounding is exercised.
    for (int b = 0; b < 5; ++b)
        f.bands[b] = 0.1f * b + 0.0123456f;
    f.centroid = 0.333333333f;
    f.highRatio = 1e-7f;
    f.weight = 0.75f;
    f.crestDb = 12.5f;
    f.peakPosition = 0.25f;
    f.zeroCrossingRate = 0.05f;
    f.peakToRmsDb = 12.5f;
    f.rmsDb = -23.4567f;
    f.temporalCentroid = 0.4f;
    f.spectralFlux = 0.01f;
    f.pitchHz = 440.0f;
    f.midiNote = 69;
    f.pitchCents = -3.5f;
    f.pitchConfidence = 0.9f;
    f.spectralFlatness = 0.2f;
    f.harmonicRatio = 0.6f;
    f.inharmonicity = 0.07f;
    f.attackPosition = 0.01f;
    f.riseTime = 0.002f;
    // Must be non-zero, or the round trip could not show that the reader clears it when grouping
    // is disabled.
    f.groupId = 987654321;
    f.layoutCode = 3;
    f.interpretation = 2;
    return f;
}

} // namespace

// Pins the exact order and format of the columns. A writer and reader changed together would still
// pass the round trip, but existing index files would no longer load correctly.
TEST(LibraryIndex, RecordLineLayout) {
    TempDir dir;
    SFXLibrary lib;
    LibraryFile f;
    f.path = "/a\\b.wav";
    f.name = "b";
    f.duration = 0.123456789f;
    f.sampleRate = 48000.0f;
    f.fileId = "00ff";
    f.contentHash = 0xabc;
    lib.files.push_back(f);
    const std::string path = dir.File("Layout.qxlib");
    ASSERT_TRUE(WriteLibraryIndex(lib, path));
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // The record is the fourth line, after the version, folder and file count; header fields that
    // are unset add no lines.
    for (int i = 0; i < 4; ++i)
        std::getline(in, line);
    // The backslash in the path is doubled and the hash 0xabc is padded to 16 hex digits. The
    // first -1 is midiNote and the last is layoutCode. Inharmonicity comes after the
    // interpretation code, away from the other measurements, and the two closing tabs lead to an
    // empty description and empty keywords.
    EXPECT_EQ(line,
              "/a\\\\b.wav\tb\t0.123457\t48000\t0\t0\t0\t0\t0\t0\t0\t0.5\t0\t0.5\t0\t0\t0\t0\t-100"
              "\t0.5\t0\t0\t-1\t0\t0\t0\t0\t0\t0\t00ff\t0000000000000abc\t0\t0\t0\t-1\t0\t0\t\t");
}

TEST(LibraryIndex, WriteAndReadBackGivesTheSameLibrary) {
    TempDir dir;
    SFXLibrary lib;
    lib.folder = "/sfx/Doors";
    lib.scanned = 1700001234;
    lib.savedPalette = true;
    lib.paletteInterpret = 4;
    lib.mmDisableGrouping = true;
    // A carriage return is allowed in a header value because lines end at line feeds only.
    lib.previousNames = {"Old Doors", "Doors\rCR"};
    // The first and third records share a path on purpose: the index must keep both, in order.
    lib.files = {SampleRecord(1), SampleRecord(2), SampleRecord(1)};
    const std::string path = dir.File("Doors.qxlib");
    ASSERT_TRUE(WriteLibraryIndex(lib, path));

    const std::string text = libtest::ReadFile(path);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(text.rfind("# Tessaloom SFX Library v11\n# folder: /sfx/Doors\n# files: 3\n", 0), 0u);

    SFXLibrary back;
    ASSERT_TRUE(ReadLibraryIndex(path, back));
    // lib.name was never set; "Doors" comes from Doors.qxlib.
    EXPECT_EQ(back.name, "Doors");
    EXPECT_EQ(back.schema, 11);
    EXPECT_EQ(back.folder, lib.folder);
    EXPECT_EQ(back.scanned, lib.scanned);
    EXPECT_TRUE(back.savedPalette);
    EXPECT_EQ(back.paletteInterpret, 4);
    EXPECT_TRUE(back.mmDisableGrouping);
    EXPECT_EQ(back.previousNames, lib.previousNames);
    ASSERT_EQ(back.files.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const LibraryFile& a = lib.files[i];
        const LibraryFile& b = back.files[i];
        EXPECT_EQ(b.path, a.path);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.description, a.description);
        EXPECT_EQ(b.keywordText, a.keywordText);
        EXPECT_EQ(b.fileId, a.fileId);
        EXPECT_EQ(b.contentHash, a.contentHash);
        EXPECT_EQ(b.fileSize, a.fileSize);
        EXPECT_EQ(b.modifiedTime, a.modifiedTime);
        EXPECT_EQ(b.channels, a.channels);
        EXPECT_EQ(b.bitsPerSample, a.bitsPerSample);
        EXPECT_EQ(b.midiNote, a.midiNote);
        EXPECT_EQ(b.layoutCode, a.layoutCode);
        EXPECT_EQ(b.interpretation, a.interpretation);
        EXPECT_EQ(b.groupId, 0u);  // grouping switched off for this library
        EXPECT_EQ(b.groupChannel, -1);
        const float fa[] = {a.duration, a.sampleRate, a.bands[0], a.bands[4], a.centroid, a.highRatio,
                            a.weight, a.crestDb, a.peakPosition, a.zeroCrossingRate, a.peakToRmsDb,
                            a.rmsDb, a.temporalCentroid, a.spectralFlux, a.pitchHz, a.pitchCents,
                            a.pitchConfidence, a.spectralFlatness, a.harmonicRatio, a.inharmonicity,
                            a.attackPosition, a.riseTime};
        // Must list the same fields in the same order as fa, since the loop pairs them by position
        // and a failure reports only that position.
        const float fb[] = {b.duration, b.sampleRate, b.bands[0], b.bands[4], b.centroid, b.highRatio,
                            b.weight, b.crestDb, b.peakPosition, b.zeroCrossingRate, b.peakToRmsDb,
                            b.rmsDb, b.temporalCentroid, b.spectralFlux, b.pitchHz, b.pitchCents,
                            b.pitchConfidence, b.spectralFlatness, b.harmonicRatio, b.inharmonicity,
                            b.attackPosition, b.riseTime};
        for (size_t k = 0; k < std::size(fa); ++k)
            EXPECT_EQ(fb[k], SixDigits(fa[k])) << "float " << k;
    }
    // Two records of one path: both lines kept, FindFile gives the first.
    EXPECT_EQ(back.FindFile("", lib.files[0].path), 0);
}

// A line feed in a header value would start a new line and be read as something else. Header
// values are refused for it, while record texts are escaped. The refusal has to come before the
// target is touched, so the old content survives.
TEST(LibraryIndex, RefusesLineFeedsInHeaderValuesAndKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.Write("Lib.qxlib", "old");
    SFXLibrary lib;
    lib.folder = "/sfx/a\nb";
    EXPECT_FALSE(WriteLibraryIndex(lib, path));
    lib.folder = "/sfx/a";
    lib.previousNames = {"fine", "bad\nname"};
    EXPECT_FALSE(WriteLibraryIndex(lib, path));
    EXPECT_EQ(libtest::ReadFile(path), "old");
}

// The text pointers only borrow from strings in the test, which must outlive the table of cases.
struct FixtureCase {
    const char* label;
    const char* text;
    int schema;
    const char* description;
    const char* keywordText;
};

TEST(LibraryIndex, ReadsOlderSchemasAndSparseLines) {
    // These 27 numbers, with path and name in front, make up the 29 columns that the fixtures of
    // every age share.
    const std::string nums29 = "\t1\t48000\t2\t16\t0.1\t0.2\t0.3\t0.4\t0.5\t0.6\t0.7\t0.8\t1\t0.2\t0.3\t1\t-20\t0.5"
                               "\t0.1\t440\t69\t2\t0.9\t0.1\t0.4\t0.3\t0.02";
    // The seven columns schema 8 adds: id, hash in hex, size, modified time, group, layout code
    // and interpretation.
    const std::string v8ids = "\tabc\t00000000000000ff\t1000\t1600000000\t77\t5\t2";
    // Before schema 9 the description is the last column and takes the rest of the line, so raw
    // tabs belong to it.
    const std::string noVersion = "# folder: /x\n/x/a.wav\ta" + nums29 + "\tdesc\twith\ttabs\n";
    const std::string v8 = "# Tessaloom SFX Library v8\n/x/a.wav\ta" + nums29 + v8ids + "\tdesc\tmore\n";
    // From schema 9 the description ends at its tab and the keywords take the rest, so the same
    // kind of tail splits differently: "desc" and "kw\tkw2".
    const std::string v9 = "# Tessaloom SFX Library v9\n/x/a.wav\ta" + nums29 + v8ids + "\tdesc\tkw\tkw2\n";
    // Schema 10 puts inharmonicity, here 0.5, before the description. Read by the schema 9 rule,
    // "0.5" would become the description.
    const std::string v10 = "# Tessaloom SFX Library v10\n/x/a.wav\ta" + nums29 + v8ids + "\t0.5\tdesc\tkw\tkw2\n";
    const FixtureCase cases[] = {
        {"no version line", noVersion.c_str(), 0, "desc\twith\ttabs", ""},
        {"schema 8", v8.c_str(), 8, "desc\tmore", ""},
        {"schema 9: keywords follow the description", v9.c_str(), 9, "desc", "kw\tkw2"},
        {"schema 10", v10.c_str(), 10, "desc", "kw\tkw2"},
    };
    TempDir dir;
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.Write("Fixture.qxlib", c.text);
        SFXLibrary lib;
        ASSERT_TRUE(ReadLibraryIndex(path, lib));
        EXPECT_EQ(lib.schema, c.schema);
        ASSERT_EQ(lib.files.size(), 1u);
        const LibraryFile& f = lib.files[0];
        EXPECT_EQ(f.description, c.description);
        EXPECT_EQ(f.keywordText, c.keywordText);
        EXPECT_FLOAT_EQ(f.sampleRate, 48000.0f);
        EXPECT_EQ(f.midiNote, 69);
        EXPECT_FLOAT_EQ(f.riseTime, 0.02f);
        // Without a version line the schema is 0 and the id columns are not expected, so fileId
        // stays empty and layoutCode keeps -1.
        if (c.schema >= 8) {
            EXPECT_EQ(f.fileId, "abc");
            EXPECT_EQ(f.contentHash, 0xffu);
            EXPECT_EQ(f.fileSize, 1000u);
            EXPECT_EQ(f.modifiedTime, 1600000000);
            EXPECT_EQ(f.layoutCode, 5);
            EXPECT_EQ(f.interpretation, 2);
        } else {
            EXPECT_TRUE(f.fileId.empty());
            EXPECT_EQ(f.layoutCode, -1);
        }
        EXPECT_FLOAT_EQ(f.inharmonicity, c.schema >= 10 ? 0.5f : 0.0f);
    }
}

TEST(LibraryIndex, LineOfOnlyAPathLoadsZerosNotDefaults) {
    TempDir dir;
    const std::string path = dir.Write("Sparse.qxlib", "# Tessaloom SFX Library v11\n/x/only.wav\n\n/x/bad.wav\tb\tnope\t1e99\t999\n\tno path\n");
    SFXLibrary lib;
    ASSERT_TRUE(ReadLibraryIndex(path, lib));
    // Four lines follow the header but only two load: the blank line and the line with an empty
    // path are skipped.
    ASSERT_EQ(lib.files.size(), 2u);
    const LibraryFile& f = lib.files[0];
    EXPECT_EQ(f.path, "/x/only.wav");
    // A missing column reads as 0, not as the default of a new record, which would be 0.5 here and
    // -100 for rmsDb. layoutCode is the exception and stays -1.
    EXPECT_EQ(f.weight, 0.0f);
    EXPECT_EQ(f.centroid, 0.0f);
    EXPECT_EQ(f.rmsDb, 0.0f);
    EXPECT_EQ(f.midiNote, 0);
    EXPECT_EQ(f.layoutCode, -1);
    EXPECT_EQ(f.interpretation, 0);
    EXPECT_TRUE(f.name.empty() && f.description.empty() && f.keywordText.empty());
    const LibraryFile& g = lib.files[1];
    EXPECT_EQ(g.duration, 0.0f);    // not a number
    // 1e99 is a valid number but above the largest float, about 3.4e38, so it becomes 0 rather
    // than infinity.
    EXPECT_EQ(g.sampleRate, 0.0f);  // out of range for a float
    EXPECT_EQ(g.channels, 64);      // clamped
}

// The number parser can meet "nan", "inf" and overflow, and each must become 0 so that later
// arithmetic does not spread them. The final 1e3 shows that ordinary exponents still work and that
// a bad column does not shift the ones after it.
TEST(LibraryIndex, NonFiniteNumbersLoadAsZero) {
    TempDir dir;
    const std::string path =
        dir.Write("Odd.qxlib", "# Tessaloom SFX Library v11\n/x/odd.wav\to\tnan\tinf\t1\t16\t-1e999\t-inf\t1e3\n");
    SFXLibrary lib;
    ASSERT_TRUE(ReadLibraryIndex(path, lib));
    ASSERT_EQ(lib.files.size(), 1u);
    const LibraryFile& f = lib.files[0];
    EXPECT_EQ(f.duration, 0.0f);
    EXPECT_EQ(f.sampleRate, 0.0f);
    EXPECT_EQ(f.bands[0], 0.0f);
    EXPECT_EQ(f.bands[1], 0.0f);
    EXPECT_EQ(f.bands[2], 1000.0f);
}

TEST(LibraryIndex, HeaderLinesAreLenient) {
    TempDir dir;
    const std::string path = dir.Write("Hdr.qxlib",
              "# Tessaloom SFX Library vX\n# folder: /a\n# folder: /b\r\n# scanned: soon\n"
              "# savedPalette: 0\n# paletteInterpret: ?\n# previousName: A\n# previousName: B\n# other\n");
    SFXLibrary lib;
    // Set beforehand to show that an unreadable "scanned" value leaves the field alone, whereas an
    // unreadable paletteInterpret gives 0.
    lib.scanned = 5;
    ASSERT_TRUE(ReadLibraryIndex(path, lib));
    // A version line whose number cannot be read counts as schema 3, unlike a file with no version
    // line, which gives 0.
    EXPECT_EQ(lib.schema, 3);
    EXPECT_EQ(lib.folder, "/b\r");  // split at line feeds only
    EXPECT_EQ(lib.scanned, 5);
    // The presence of the savedPalette line sets the flag; its value 0 does not clear it.
    EXPECT_TRUE(lib.savedPalette);
    EXPECT_EQ(lib.paletteInterpret, 0);
    // Repeated previousName lines add up in order, while for a repeated folder the last one wins.
    EXPECT_EQ(lib.previousNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(lib.files.empty());
}

TEST(LibraryIndex, MissingOrEmptyIndexIsNotALibrary) {
    TempDir dir;
    SFXLibrary lib;
    // Two blank records act as a marker: a failed read of an absent file must leave the caller's
    // library as it was.
    lib.files.resize(2);
    EXPECT_FALSE(ReadLibraryIndex(dir.File("absent.qxlib"), lib));
    EXPECT_EQ(lib.files.size(), 2u);  // untouched
    // A version and a file count alone do not make a library. The header test above also has no
    // records, yet loads because its header carries values such as a folder.
    dir.Write("empty.qxlib", "# Tessaloom SFX Library v11\n# files: 0\n");
    SFXLibrary empty;
    EXPECT_FALSE(ReadLibraryIndex(dir.File("empty.qxlib"), empty));
}
