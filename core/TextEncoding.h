#pragma once
// Text files written by other programs: their line ends and their encoding.
#include <string>
#include <string_view>
#include <vector>

// What some writers put before a UTF-8 text; it is no part of the text.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The lines of a text, ended by LF, CR LF or a lone CR (older Mac exports);
// the line ends are not part of the lines. A final line end adds no empty line.
std::vector<std::string_view> SplitTextLines(std::string_view text);

// Mac OS Roman bytes as UTF-8.
std::string MacRomanToUtf8(std::string_view bytes);

// A text file's bytes as UTF-8: a file that is not valid UTF-8 is read as Mac
// OS Roman, which older Mac programs write; a UTF-8 byte-order mark is dropped.
std::string DecodeTextFile(std::string_view bytes);

// ReadWholeFile, then DecodeTextFile; false when the file cannot be read.
bool ReadTextFile(const std::string& path, std::string* text);
