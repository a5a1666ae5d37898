/*
 * Runs tables of literal bytes through the two text readers and compares whole results. The first
 * table pins where lines end for LF, CR and CRLF; the second pins how a file's bytes become UTF-8.
 * Non-ASCII text is spelled as byte escapes, so the encoding of this source plays no part.
 */
#include "core/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A terminator closes a line instead of separating two: "a\nb\n" gives two lines, "\n" one empty
// line, "" none. CRLF is one terminator, so "\n\r\n" is two and leaves one empty line between.
TEST(TextEncoding, SplitTextLinesTable) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\r\n\rb", {"a", "", "b"}},
        {"last", {"last"}},
        {"", {}},
        {"\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lines;
        for (std::string_view line : SplitTextLines(c.text)) lines.emplace_back(line);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(TextEncoding, DecodeTextFileTable) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                   // UTF-8 stays
        {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},    // its byte-order mark goes
        // Mac OS Roman: both ends of the table and a few between.
        {"\x80\x8E\xA5\xC9\xCA\xD1\xDB\xF0\xFF",
         "\xC3\x84\xC3\xA9\xE2\x80\xA2\xE2\x80\xA6\xC2\xA0\xE2\x80\x94\xE2\x82\xAC\xEF\xA3\xBF\xCB\x87"},
        {"\xEF\xBB\xBF\x8E", "\xC3\x94\xC2\xAA\xC3\xB8\xC3\xA9"},   // no UTF-8 after the mark: all Mac Roman
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeTextFile(c.bytes), c.text);
    }
}

} // namespace
