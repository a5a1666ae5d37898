/*
 * Writes small sound files into a temporary folder, reads them back through the metadata readers
 * and compares description, keyword text, raw iXML and channel names. Tests of the merged record
 * build a WavSpec, write it with WriteWav and go through ReadRecord, which needs an open handle.
 * Tests of chunk order, size or header fields lay the file out chunk by chunk with WriteRiff, and
 * ReadIxmlTrackNames then takes the path instead of a handle. The element readers are also tested
 * on plain strings, with no file at all.
 */
#include "library/Metadata.h"

#include <gtest/gtest.h>

#include "library/LibraryFile.h"
#include "library/Ucs.h"
#include "tests/library/WavFixture.h"

using namespace wavfixture;

namespace {

// The name is set before the read because ReadEmbeddedMetadata also derives keywords from a
// category at the start of it. Callers here pass names such as "take" that add no keywords. A
// failed open is noted with EXPECT, since ASSERT cannot be used in a function that returns a
// value.
LibraryFile ReadRecord(const std::string& path, const std::string& name) {
    OpenSoundFile f(path);
    EXPECT_NE(f.handle, nullptr) << path;
    LibraryFile record;
    record.name = name;
    ReadEmbeddedMetadata(f.handle, record);
    return record;
}

}  // namespace

TEST(Metadata, BextCommentAndIxml) {
    TempDir dir;
    WavSpec spec;
    spec.bextDescription = "Door slam";
    spec.strings = {{SF_STR_COMMENT, "wood"}, {SF_STR_TITLE, "Slam Take"}, {SF_STR_ARTIST, "Foley Crew"}};
    spec.ixml = "<BWFXML><Description>Door slam</Description><Notes>heavy</Notes>"
                "<Keywords>oak &amp; iron &#38; brass</Keywords><CatID>DOORWood</CatID></BWFXML>";
    const std::string path = dir.File("take.wav");
    ASSERT_TRUE(WriteWav(path, spec));
    const LibraryFile r = ReadRecord(path, "take");
    // Joined in the order bext description, comment string, iXML Description, iXML Notes. The iXML
    // "Door slam" is already in the text, so it is not added a second time.
    EXPECT_EQ(r.description, "Door slam wood heavy");
    // Title and artist come before the iXML keywords and CatID. The named entity &amp; is decoded,
    // while the numeric &#38; stays as written.
    EXPECT_EQ(r.keywordText, "Slam Take Foley Crew oak & iron &#38; brass DOORWood");
}

TEST(Metadata, TitleStandsInForDescription) {
    TempDir dir;
    WavSpec spec;
    spec.strings = {{SF_STR_TITLE, "Glass Break"}, {SF_STR_ALBUM, "Glass"}, {SF_STR_GENRE, "Break"}};
    const std::string path = dir.File("glass.wav");
    ASSERT_TRUE(WriteWav(path, spec));
    const LibraryFile r = ReadRecord(path, "glass");
    // With no bext text, comment or iXML, the title fills the description and still goes into the
    // keywords as well.
    EXPECT_EQ(r.description, "Glass Break");
    EXPECT_EQ(r.keywordText, "Glass Break");  // album and genre are substrings of it
}

TEST(Metadata, FileNameCategory) {
    const UcsCategory* doorWood = FindUcsCategory("DOORWood");
    ASSERT_NE(doorWood, nullptr);
    // Builds the expected text from the category table instead of repeating it here: "a|b|"
    // becomes "a b " and then "a b". The pop_back needs a list that is not empty and ends in a
    // separator.
    std::string synonyms(doorWood->synonyms);
    for (char& c : synonyms)
        if (c == '|') c = ' ';
    synonyms.pop_back();  // the trailing blank is trimmed when appended
    // The category is looked up in the part before "_" or "-", in any letter case. A name with
    // neither separator gives no keywords, even when it is as short as "IR".
    const struct {
        const char* name;
        std::string keywords;
    } cases[] = {
        {"DOORWood_Creak", "doors wood " + synonyms},
        {"doorwood-creak", "doors wood " + synonyms},
        {"DSGNMisc_Whoosh", ""},
        {"ab_x", ""},
        {"IR", ""},
        {"Creak", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFile record;
        record.name = c.name;
        // A null handle leaves the name as the one source of text, so the description must stay
        // empty.
        ReadEmbeddedMetadata(nullptr, record);
        EXPECT_EQ(record.keywordText, c.keywords);
        EXPECT_EQ(record.description, "");
    }
}

TEST(Metadata, IxmlReadCap) {
    TempDir dir;
    // The cap is inclusive: 1048576 bytes (1024 * 1024) are still read, one byte more is refused.
    for (size_t size : {size_t(1048576), size_t(1048577)}) {
        SCOPED_TRACE(size);
        std::string ixml = "<BWFXML><Description>big</Description></BWFXML>";
        // Blanks after the closing tag bring the chunk to the exact size and leave the Description
        // element readable.
        ixml.resize(size, ' ');
        const std::string path = dir.File("big.wav");
        WriteRiff(path, "RIFF", {{"fmt ", PcmFormat(1, 48000)}, {"data", std::string(200, '\0')}, {"iXML", ixml}});
        OpenSoundFile f(path);
        ASSERT_NE(f.handle, nullptr);
        // Capture starts after the ASSERT, which would otherwise leave the test with stdout still
        // captured, and it spans just the one call whose log is compared.
        testing::internal::CaptureStdout();
        const std::string text = ReadIxmlChunk(f.handle);
        const std::string log = testing::internal::GetCapturedStdout();
        if (size == 1048576) {
            EXPECT_EQ(text.size(), size);
            EXPECT_EQ(XmlElementText(text, "Description"), "big");
            EXPECT_EQ(log, "");
        } else {
            // An oversized chunk gives an empty text, not a cut one, and the log line is what
            // tells it apart from a file without iXML.
            EXPECT_EQ(text, "");
            EXPECT_EQ(log, "[iXML] chunk is 1048577 bytes, over the 1048576-byte read cap - refusing "
                           "(provenance present but unread)\n");
        }
    }
}

TEST(Metadata, XmlElementText) {
    const std::string xml = "<A x=\"1\">no</A><A>one &amp; two &lt;&gt;&quot;&apos; &#38; &amp</A><B>open";
    // The first <A> carries an attribute and is passed over, as the opening tag must match
    // exactly. The five named entities are decoded; a numeric one and an "&amp" without its
    // semicolon stay as they are.
    EXPECT_EQ(XmlElementText(xml, "A"), "one & two <>\"' &#38; &amp");
    // <B> is never closed, which counts as having no text.
    EXPECT_EQ(XmlElementText(xml, "B"), "");
    EXPECT_EQ(XmlElementText(xml, "C"), "");
    EXPECT_EQ(XmlElementText("<a>lower</a>", "A"), "");

    const std::string tracks = "<T><N>one</N></T><T><N>t&amp;o</N></T>";
    // The last two arguments are the start and the limit of the search. The first <N> opens at 3
    // and the second at 20, so a start of 4 finds the second.
    EXPECT_EQ(XmlElementTextIn(tracks, "N", 0, 18), "one");
    // This reader returns the raw text; entities are decoded by XmlElementText.
    EXPECT_EQ(XmlElementTextIn(tracks, "N", 4, tracks.size()), "t&amp;o");
    EXPECT_EQ(XmlElementTextIn(tracks, "N", 4, 24), "");  // closes after the limit
    EXPECT_EQ(XmlElementTextIn(tracks, "N", 19, 20), "");
}

TEST(Metadata, TrackNames) {
    TempDir dir;
    // Names are returned when each channel from 1 to the channel count gets one that is not blank,
    // otherwise the list is empty. Tracks are placed by INTERLEAVE_INDEX or CHANNEL_INDEX, and by
    // their position when they have neither. The index is read leniently, " +2x" being 2, but -1
    // spoils the list. Names are trimmed, so " R " becomes "R".
    const struct {
        std::vector<std::string> tracks;
        int channels;
        std::vector<std::string> names;
    } cases[] = {
        {{"<INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME> R </NAME>", "<INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>L</NAME>"},
         2, {"L", "R"}},
        {{"<CHANNEL_INDEX> +2x</CHANNEL_INDEX><NAME>b</NAME>", "<CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>a</NAME>"},
         2, {"a", "b"}},
        {{"<NAME>W</NAME>", "<NAME>X</NAME>", "<NAME>Y</NAME>"}, 3, {"W", "X", "Y"}},
        {{"<NAME>W</NAME>", "<NAME>X</NAME>", "<NAME>Y</NAME>"}, 4, {}},
        // Two tracks claim channel 1: the first keeps it and channel 2 stays unnamed.
        {{"<INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>A</NAME>",
          "<INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>B</NAME>"}, 2, {}},
        {{"<INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>A</NAME>",
          "<INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>B</NAME>", "<INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>C</NAME>"},
         2, {"A", "C"}},
        {{"<NAME>a</NAME>", "<NAME> </NAME>"}, 2, {}},
        {{"<INTERLEAVE_INDEX>-1</INTERLEAVE_INDEX><NAME>a</NAME>", "<NAME>b</NAME>"}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(IxmlTrackList(c.tracks));
        const std::string path = dir.File("tracks.wav");
        // An odd-sized XMP chunk before the iXML: its pad byte must be stepped over.
        WriteRiff(path, "RIFF", {{"fmt ", PcmFormat(c.channels, 48000)}, {"data", std::string(8, '\0')},
                                 {"_PMX", "<x:xmpmeta />"}, {"iXML", IxmlTrackList(c.tracks)}});
        EXPECT_EQ(ReadIxmlTrackNames(path, c.channels), c.names);
    }
    // The path still holds the two tracks of the last case. A file that does not exist also gives
    // an empty list.
    EXPECT_EQ(ReadIxmlTrackNames(dir.File("tracks.wav"), 1), std::vector<std::string>{});
    EXPECT_EQ(ReadIxmlTrackNames(dir.File("missing.wav"), 2), std::vector<std::string>{});
}

// Two iXML chunks: both readers take the first, before the audio or behind it.
TEST(Metadata, TheFirstOfTwoIxmlChunksIsRead) {
    TempDir dir;
    const std::string first = IxmlTrackList({"<NAME>L1</NAME>", "<NAME>R1</NAME>"});
    const std::string second = IxmlTrackList({"<NAME>L2</NAME>", "<NAME>R2</NAME>"});
    const std::string path = dir.File("twice.wav");
    for (bool beforeAudio : {true, false}) {
        SCOPED_TRACE(beforeAudio);
        std::vector<RawChunk> chunks = {{"fmt ", PcmFormat(2, 48000)}, {"iXML", first}, {"iXML", second}};
        // Offset 3 puts the audio behind both iXML chunks, offset 1 puts it between the format and
        // the first of them.
        chunks.insert(chunks.begin() + (beforeAudio ? 3 : 1), {"data", std::string(8, '\0')});
        WriteRiff(path, "RIFF", chunks);
        EXPECT_EQ(ReadIxmlTrackNames(path, 2), (std::vector<std::string>{"L1", "R1"}));
        OpenSoundFile f(path);
        ASSERT_NE(f.handle, nullptr);
        EXPECT_EQ(ReadIxmlChunk(f.handle), first);
    }
}

TEST(Metadata, TrackNamesBehindRf64Audio) {
    TempDir dir;
    const std::string audio(4000, '\0');
    // The ds64 fields in order: RIFF size, data size, sample count (4000 / 4 = 1000) and a table
    // length of 0. The data chunk's own 32-bit size is 0xFFFFFFFF, which in RF64 means that the
    // real size is in ds64, so the walk needs the 4000 from here to reach the iXML.
    std::string ds64;
    PutU64(ds64, 0);             // RIFF size (not read)
    PutU64(ds64, audio.size());  // data size
    PutU64(ds64, audio.size() / 4);
    PutU32(ds64, 0);
    const std::string path = dir.File("long.rf64");
    WriteRiff(path, "RF64", {{"ds64", ds64}, {"fmt ", PcmFormat(2, 48000)},
                             {"data", audio, 0xFFFFFFFFu},
                             {"iXML", IxmlTrackList({"<NAME>Left</NAME>", "<NAME>Right</NAME>"})}});
    EXPECT_EQ(ReadIxmlTrackNames(path, 2), (std::vector<std::string>{"Left", "Right"}));

    // Without the ds64 size the walk cannot get past the audio.
    const std::string noDs64 = dir.File("broken.rf64");
    // Taken literally, 0xFFFFFFFF points far beyond the end of this file of a little over 4000
    // bytes.
    WriteRiff(noDs64, "RF64", {{"fmt ", PcmFormat(2, 48000)}, {"data", audio, 0xFFFFFFFFu},
                               {"iXML", IxmlTrackList({"<NAME>Left</NAME>", "<NAME>Right</NAME>"})}});
    EXPECT_EQ(ReadIxmlTrackNames(noDs64, 2), std::vector<std::string>{});
}

// Keyword text follows a fixed order: keywords, category, subcategory, CatID. The last case guards
// against matching by prefix, which would take CATEGORYFULL for CATEGORY and CATIDS for CATID.
TEST(Metadata, IxmlElementsInAnyLetterCase) {
    TempDir dir;
    const struct {
        const char* ixml;
        const char* description;
        const char* keywords;
    } cases[] = {
        // iXML as sound-library tools write it: upper-case elements inside <USER>.
        {"<BWFXML><USER><DESCRIPTION>Door slam</DESCRIPTION><NOTES>oak</NOTES><KEYWORDS>heavy</KEYWORDS>"
         "<CATEGORY>DOORS</CATEGORY><SUBCATEGORY>WOOD</SUBCATEGORY><CATID>DOORWood</CATID></USER></BWFXML>",
         "Door slam oak", "heavy DOORS WOOD DOORWood"},
        // The same elements outside <USER>, in mixed case, entities decoded.
        {"<BWFXML><description>Rain &amp; wind</description><CatId>RAINGen</CatId></BWFXML>",
         "Rain & wind", "RAINGen"},
        // A longer element name is a different element.
        {"<BWFXML><USER><CATEGORYFULL>DOORS-WOOD</CATEGORYFULL><CATIDS>x</CATIDS></USER></BWFXML>", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ixml);
        WavSpec spec;
        spec.ixml = c.ixml;
        const std::string path = dir.File("library.wav");
        ASSERT_TRUE(WriteWav(path, spec));
        const LibraryFile r = ReadRecord(path, "take");
        EXPECT_EQ(r.description, c.description);
        EXPECT_EQ(r.keywordText, c.keywords);
    }
    // The shared element reader keeps its exact match for the manifests.
    EXPECT_EQ(XmlElementText("<DESCRIPTION>x</DESCRIPTION>", "Description"), "");
    EXPECT_EQ(XmlElementText("<Description>x</Description>", "Description"), "x");
}
