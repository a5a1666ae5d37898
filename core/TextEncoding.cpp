/*
 * Turns the bytes of a text file into UTF-8 and cuts text into lines. ReadTextFile loads the bytes
 * and DecodeTextFile chooses the encoding, falling back to MacRomanToUtf8 and its table.
 * SplitTextLines is separate and works on text already in memory.
 */
#include "core/TextEncoding.h"

#include <cstdint>

#include "core/FileUtil.h"
#include "core/TextUtil.h"

namespace {

// Code points of the Mac OS Roman bytes 0x80..0xFF (0xDB is the euro sign
// since Mac OS 8.5; 0xF0 is the Apple logo in the private use area).
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

} // namespace

// The lines are views into text, which must outlive them. Empty lines inside the text are kept:
// "a\r\r\nb" gives "a", "" and "b".
std::vector<std::string_view> SplitTextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // Steps over the LF of a CR LF pair, which would otherwise end a second, empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string MacRomanToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        // ASCII is the same in both encodings. Higher bytes index the table less 0x80, so 0xFF
        // reaches its last entry, 127.
        if (b < 0x80)
            out += c;
        else
            AppendUtf8(out, kMacRomanHigh[b - 0x80]);
    }
    return out;
}

std::string DecodeTextFile(std::string_view bytes) {
    // Validity is judged over the whole file, so a single bad sequence makes all of it Mac OS
    // Roman. The byte-order mark is itself valid UTF-8 and can be removed after the test.
    if (!IsValidUtf8(bytes)) return MacRomanToUtf8(bytes);
    if (bytes.starts_with(kUtf8ByteOrderMark)) bytes.remove_prefix(kUtf8ByteOrderMark.size());
    return std::string(bytes);
}

bool ReadTextFile(const std::string& path, std::string* text) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
        // Cleared so that the caller does not go on with text from an earlier read.
        text->clear();
        return false;
    }
    *text = DecodeTextFile(bytes);
    return true;
}
