/*
 * Pins the exact text the RPP helpers produce, from single strings, numbers and colours up to
 * whole track, item, envelope and picture blocks. The block tests hand an RppWriteContext to a
 * writer and split its text into lines, so indentation, line order and number spelling are all
 * part of what is checked. The same context carries the GUID engine, the sample rate and the next
 * item id from one write to the next. Since GUIDs vary, whole-block comparisons mask them, and
 * other tests seed the engine or compare GUIDs directly.
 */
#include "delivery/reaper/RppText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/TextUtil.h"

namespace {

// Splits at line feeds alone, so a carriage return would stay at the end of its line and fail an
// exact match. A final line feed adds no empty entry, which keeps the counts equal to the lines
// written.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines, indentation included, so a line at the wrong depth or with an extra field
// does not count as found.
bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : TextLines(text)) {
        if (l == line) return true;
    }
    return false;
}

// Lines with GUIDs cut after their key, so blocks compare whole.
std::vector<std::string> Masked(const std::string& text) {
    std::vector<std::string> lines = TextLines(text);
    for (std::string& l : lines) {
        // Replaces the first brace pair and keeps whatever follows it, so stray text after a GUID
        // still shows up in a comparison.
        const size_t brace = l.find('{');
        if (brace != std::string::npos) l = l.substr(0, brace) + "{G}" + l.substr(l.find('}', brace) + 1);
    }
    return lines;
}

// A space, an empty string or a leading #, ;, quote or backtick forces quoting, while a quote
// inside a word does not. The delimiter is the first of double quote, single quote and backtick
// that the text lacks. When all three occur, backticks delimit and the inner ones become single
// quotes. Line feeds, tabs and carriage returns each turn into a space, because a raw break would
// split the project line.
TEST(RppText, NamesAreQuotedOnlyWhenTheyMustBe) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"Door slam", "\"Door slam\""},
        {"Door", "Door"},
        {"#x", "\"#x\""},
        {";x", "\";x\""},
        {"'x", "\"'x\""},
        {"`x", "\"`x\""},
        {"\"x", "'\"x'"},
        {"a\"b", "a\"b"},
        {"say \"hi\" now", "'say \"hi\" now'"},
        {"it's \"the\" one", "`it's \"the\" one`"},
        {"a\"b'c`d e", "`a\"b'c'd e`"},
        {"", "\"\""},
        {"line\nbreak", "\"line break\""},
        {"tab\there\r", "\"tab here \""},
        {"Audio Files/T1_000_Door.wav", "\"Audio Files/T1_000_Door.wav\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteRppString(c.text), c.quoted) << c.text;
    }
}

// Times snap to the nearest sample: 1.00002 s at 48 kHz is 48000.96 samples, so it becomes 48001 /
// 48000, while 1.00001 s is 48000.48 and falls back to 1. A rate of 0 skips the snapping.
TEST(RppText, NumbersAndTimesAreTrimmedAndSnapped) {
    EXPECT_EQ(FormatRppTime(1.00002, 48000.0), "1.0000208333");
    EXPECT_EQ(FormatRppTime(1.00001, 48000.0), "1");
    EXPECT_EQ(FormatRppTime(2.0, 48000.0), "2");
    EXPECT_EQ(FormatRppTime(-0.5 / 48000.0, 48000.0), "-0.0000208333");  // halves away from zero
    EXPECT_EQ(FormatRppTime(1.00002, 0.0), "1.00002");
    EXPECT_EQ(FormatRppFixed(0.5, 10), "0.5");
    EXPECT_EQ(FormatRppFixed(2.0, 10), "2");
    // A value that rounds to nothing must lose its minus sign too, or the output would read "-0".
    EXPECT_EQ(FormatRppFixed(-0.0000000000001, 10), "0");
    // With no decimals there is no fraction to trim, so the zero that belongs to 120 has to stay.
    EXPECT_EQ(FormatRppFixed(120.0, 0), "120");
    EXPECT_EQ(FormatRppFixed(-0.5, 3), "-0.5");
    EXPECT_EQ(FormatRppNumber(1.0), "1");
    EXPECT_EQ(FormatRppNumber(0.5011872), "0.5011872");
    // Ten decimal places down is dropped to 0, but 0.00000001 is kept and spelled out without an
    // exponent. NaN and infinity also come out as 0, so no word such as "nan" reaches the file.
    EXPECT_EQ(FormatRppNumber(0.0000000001), "0");
    EXPECT_EQ(FormatRppNumber(0.00000001), "0.00000001");
    EXPECT_EQ(FormatRppNumber(12345678.0), "12345678");
    EXPECT_EQ(FormatRppNumber(std::numeric_limits<double>::quiet_NaN()), "0");
    EXPECT_EQ(FormatRppFixed(std::numeric_limits<double>::infinity(), 10), "0");
}

// Red and blue swap places and bit 24 is set: 0xFF0000 becomes 0x010000FF, which is 16777471 in
// decimal.
TEST(RppText, ColoursPutRedLowWithAFlagBit) {
    EXPECT_EQ(RppColor(0xFF0000), 16777471);
    EXPECT_EQ(RppColor(0x0000FF), 0x01FF0000);
    EXPECT_EQ(RppColor(0x123456), 0x01563412);
}

// The header leaves its block open, so the nine lines end without a closing ">" and the caller has
// to write it. The GUID after TRACK must return unchanged in TRACKID; drawing a second one from
// the engine would break the match.
TEST(RppText, TrackHeaderOpensABlockWithOneGuidTwice) {
    RppWriteContext context;
    context.guidEngine.seed(7);
    WriteRppTrackHeader(context, 1, "Bus 1", 0.5f, true, 0, 1, 1, 6);
    const std::vector<std::string> lines = TextLines(context.text);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].substr(0, 9), "  <TRACK ");
    const std::string guid = lines[0].substr(9);
    // 36 characters of GUID plus the two braces.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"    NAME \"Bus 1\"", "    PEAKCOL 16576", "    VOLPAN 0.5 0 -1 -1 1",
                                        "    MUTESOLO 1 0 0", "    ISBUS 1 1", "    NCHAN 6", "    TRACKID " + guid,
                                        "    MAINSEND 1 0"}));
    // Colour 0 above gave the fixed value 16576, whereas a real colour passes through the RppColor
    // packing.
    RppWriteContext coloured;
    WriteRppTrackHeader(coloured, 1, "T", 1.0f, false, 0xFF0000, 0, 0, 2);
    EXPECT_TRUE(HasLine(coloured.text, "    PEAKCOL 16777471"));
    EXPECT_TRUE(HasLine(coloured.text, "    MUTESOLO 0 0 0"));
    EXPECT_EQ(coloured.text.find('\r'), std::string::npos);
}

// The position is snapped to the sample grid, and the id is taken from the context, which then
// moves on by one. No COLOR line appears until the item has a colour.
TEST(RppText, ItemBlockWithDefaultFades) {
    RppWriteContext context;
    context.sampleRate = 48000.0;
    context.nextItemId = 4;
    RppItem item;
    item.position = 1.00002;
    item.length = 2.0;
    item.sourceOffset = 0.5;
    item.file = "Audio Files/Door slam.wav";
    item.name = "Door slam";
    item.fadeIn = item.fadeOut = 0.015;
    item.gain = 0.00000001f;
    WriteRppItem(context, 2, item);
    EXPECT_EQ(Masked(context.text),
              (std::vector<std::string>{"    <ITEM",
                                        "      POSITION 1.0000208333",
                                        "      SNAPOFFS 0",
                                        "      LENGTH 2",
                                        "      LOOP 0",
                                        "      ALLTAKES 0",
                                        "      FADEIN 5 0.015 0 5 0 -0.5 0",
                                        "      FADEOUT 0 0.015 0 0 0 -1 0",
                                        "      MUTE 0 0",
                                        "      SEL 0",
                                        "      IGUID {G}",
                                        "      IID 4",
                                        "      NAME \"Door slam\"",
                                        "      VOLPAN 0.00000001 0 1 -1",
                                        "      SOFFS 0.5",
                                        "      PLAYRATE 1 1 0 -1 0 0.0025",
                                        "      CHANMODE 0",
                                        "      GUID {G}",
                                        "      <SOURCE WAVE",
                                        "        FILE \"Audio Files/Door slam.wav\"",
                                        "      >",
                                        "    >"}));
    EXPECT_EQ(context.nextItemId, 5);
    item.color = 0xFF0000;
    // Below the printed precision the gain collapses to 0, while the 0.00000001 of the first item
    // survived.
    item.gain = 0.0000000001f;
    WriteRppItem(context, 2, item);
    EXPECT_TRUE(HasLine(context.text, "      COLOR 16777471"));
    EXPECT_TRUE(HasLine(context.text, "      VOLPAN 0 0 1 -1"));
    EXPECT_TRUE(HasLine(context.text, "      IID 5"));
}

// Two engines with one seed yield the same sequence, so b predicts what a writes: the first draw
// goes to IGUID and the second to GUID. An extra draw ahead of either, or a swap of the two,
// shifts the values and fails here.
TEST(RppText, GuidsFollowTheEngineInLineOrder) {
    RppWriteContext a;
    RppWriteContext b;
    a.guidEngine.seed(42);
    b.guidEngine.seed(42);
    WriteRppItem(a, 2, RppItem{});
    const std::string first = FormatGuid(b.guidEngine);
    const std::string second = FormatGuid(b.guidEngine);
    EXPECT_TRUE(HasLine(a.text, "      IGUID " + first));
    EXPECT_TRUE(HasLine(a.text, "      GUID " + second));
}

// Wobble of 0.0005 around 1 is about 0.004 dB, so the whole envelope block is left out.
TEST(RppText, EnvelopeNearUnityIsNotWritten) {
    RppItem item;
    item.length = 6.3;
    item.hasEnvelope = true;
    for (int i = 0; i < kRppEnvelopePoints; ++i) item.envelope[size_t(i)] = (i % 2) ? 1.0005f : 0.9995f;
    RppWriteContext context;
    WriteRppItem(context, 2, item);
    EXPECT_EQ(context.text.find("<VOLENV"), std::string::npos);
    item.envelope[10] = 1.001f;
    // With the flag off the points are ignored, even after one of them has moved further from
    // unity.
    item.hasEnvelope = false;
    WriteRppItem(context, 2, item);
    EXPECT_EQ(context.text.find("<VOLENV"), std::string::npos);
}

// The points spread evenly over the item from first to last, so 6.3 s in 63 steps puts them 0.1 s
// apart and index 32 lands at 3.2 s. Its neighbours at 3.1 and 3.3 s survive the reduction to keep
// the dip narrow.
TEST(RppText, EnvelopeBlockKeepsTheReducedPoints) {
    RppItem item;
    item.length = 6.3;
    item.hasEnvelope = true;
    item.envelope.fill(1.0f);
    item.envelope[32] = 0.5f;
    RppWriteContext context;
    context.sampleRate = 48000.0;
    WriteRppItem(context, 2, item);
    const std::vector<std::string> lines = Masked(context.text);
    // Guards the iterator arithmetic below, which would step before the start of a shorter list.
    ASSERT_GE(lines.size(), 14u);
    const std::vector<std::string> tail(lines.end() - 14, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"      <VOLENV", "        EGUID {G}", "        ACT 1 -1",
                                              "        VIS 1 1 1", "        LANEHEIGHT 0 0", "        ARM 0",
                                              "        DEFSHAPE 0 -1 -1", "        PT 0 1 0", "        PT 3.1 1 0",
                                              "        PT 3.2 0.5 0", "        PT 3.3 1 0", "        PT 6.3 1 0",
                                              "      >", "    >"}));
}

// The two ends are kept, and a point between them is dropped when the straight line across it
// stays within the tolerance. That line is straight in gain while the error is measured in
// decibels, which is why a linear ramp shrinks to its two ends.
TEST(RppText, PointReductionInDecibels) {
    auto reduce = [](const std::vector<float>& v) {
        return ReduceEnvelopePoints(v.data(), int(v.size()), kRppEnvelopeToleranceDb);
    };
    std::vector<float> constant(64, 0.5f);
    EXPECT_EQ(reduce(constant), (std::vector<int>{0, 63}));
    std::vector<float> ramp(64);
    for (int i = 0; i < 64; ++i) ramp[size_t(i)] = float(i) / 63.0f;
    EXPECT_EQ(reduce(ramp), (std::vector<int>{0, 63}));
    std::vector<float> dip(64, 1.0f);
    dip[32] = 0.5f;
    // Without 31 and 33 the lines would slope from index 0 down to the dip and back up to 63,
    // pulling down points that are at 1.
    EXPECT_EQ(reduce(dip), (std::vector<int>{0, 31, 32, 33, 63}));
    // Below -60 dB everything is -60 dB; negatives count as silence.
    std::vector<float> quiet{0.0001f, 0.0005f, -1.0f, 0.001f};
    EXPECT_EQ(reduce(quiet), (std::vector<int>{0, 3}));
    // A step just over the tolerance is kept, one just under is not.
    std::vector<float> over{1.0f, 0.97f, 1.0f};
    std::vector<float> under{1.0f, 0.975f, 1.0f};
    EXPECT_EQ(reduce(over), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(reduce(under), (std::vector<int>{0, 2}));
    // Counts of 0, 1 and 2 leave no inner point to judge, so each existing index is returned as it
    // is.
    EXPECT_TRUE(ReduceEnvelopePoints(dip.data(), 0, 0.25f).empty());
    EXPECT_EQ(ReduceEnvelopePoints(dip.data(), 1, 0.25f), (std::vector<int>{0}));
    EXPECT_EQ(ReduceEnvelopePoints(dip.data(), 2, 0.25f), (std::vector<int>{0, 1}));
}

// A length of 0 is written as 0.001 s, so the item does not vanish. Unlike an audio item it has no
// fade lines, and its source is VIDEO, but it takes its id from the same counter.
TEST(RppText, PictureItemCarriesTheFileTwice) {
    RppWriteContext context;
    context.sampleRate = 48000.0;
    context.nextItemId = 1;
    WriteRppPictureItem(context, 2, {"Reel 2.mov", 4.0, 0.0, 0.5f, true});
    EXPECT_EQ(Masked(context.text),
              (std::vector<std::string>{"    <ITEM", "      POSITION 4", "      SNAPOFFS 0", "      LENGTH 0.001",
                                        "      LOOP 0", "      ALLTAKES 0", "      MUTE 1 0", "      SEL 0",
                                        "      IGUID {G}", "      IID 1", "      NAME \"Reel 2.mov\"",
                                        "      VOLPAN 0.5 0 1 -1", "      SOFFS 0", "      PLAYRATE 1 1 0 -1 0 0.0025",
                                        "      CHANMODE 0", "      GUID {G}", "      <SOURCE VIDEO",
                                        "        FILE \"Reel 2.mov\"", "      >", "    >"}));
    EXPECT_EQ(context.nextItemId, 2);
}

// Seeding two contexts back to back must give different GUIDs, so a seed that repeats between
// quick calls, such as a clock in whole seconds, would fail.
TEST(RppText, SeededEnginesDiffer) {
    RppWriteContext a;
    RppWriteContext b;
    SeedRppGuidEngine(a);
    SeedRppGuidEngine(b);
    EXPECT_NE(FormatGuid(a.guidEngine), FormatGuid(b.guidEngine));
}

} // namespace
