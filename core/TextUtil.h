#pragma once
// Small byte-string helpers: case, trimming, keyword lists, escaping,
// encodings, identifiers and the channel suffixes of multi-mono names.
// Case always means the ASCII letters only.
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The one-character ellipsis texts are shortened with.
inline constexpr const char* kEllipsis = "\xE2\x80\xA6";

inline bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsDigitAscii(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnumAscii(char c) { return IsLowerAscii(c) || IsUpperAscii(c) || IsDigitAscii(c); }
inline bool IsSpaceAscii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Space, tab, line feed or carriage return: the blanks JSON allows between tokens.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline char ToLowerAscii(char c) { return IsUpperAscii(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ToUpperAscii(char c) { return IsLowerAscii(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The integer a text starts with: blanks, a sign and digits in the base up to
// the first other byte; what follows is ignored. False, leaving out as it
// was, without digits or when the value does not fit T.
template <typename T>
bool ParseLeadingInteger(std::string_view text, T& out, int base = 10) {
    size_t i = 0;
    while (i < text.size() && IsSpaceAscii(text[i])) ++i;
    if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-') ++i;
    T value{};
    const std::from_chars_result res = std::from_chars(text.data() + i, text.data() + text.size(), value, base);
    if (res.ec != std::errc()) return false;
    out = value;
    return true;
}
std::string ToLowerCopy(std::string_view text);
std::string ToUpperText(std::string_view text);
std::string TrimWhitespace(std::string_view text);
// The text without the bytes IsSpaceAscii accepts at either end.
std::string_view TrimAsciiSpace(std::string_view text);
// The runs of text between ASCII white space.
std::vector<std::string_view> SplitAtWhitespace(std::string_view text);
// Words between any of the separator bytes; empty words are not produced.
std::vector<std::string_view> SplitWords(std::string_view text, std::string_view separators);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);
bool LessIgnoreCase(std::string_view a, std::string_view b);
// Position of word in text at or after from, ASCII letters folded;
// npos when word is empty or not found.
size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0);
// Whether what occurs in text, bytes as they are.
bool ContainsText(std::string_view text, std::string_view what);
// Part after the last "/" or "\".
std::string FileNameFromPath(std::string_view path);
// That part without its last extension (a name starting with its only dot,
// and "..", keep it).
std::string FileStemFromPath(std::string_view path);
bool IsValidUtf8(std::string_view text);
// Decodes the well-formed UTF-8 character at text[i] into *cp; its length in
// bytes, 0 when malformed or cut short.
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* cp);
// Length of the longest start of text of at most maxBytes that does not end
// inside a UTF-8 character.
size_t Utf8CutLength(std::string_view text, size_t maxBytes);
// Cuts text to at most maxBytes without splitting a UTF-8 character.
std::string CutUtf8(std::string_view text, size_t maxBytes);
// text with each byte that does not belong to a well-formed UTF-8 character
// replaced by U+FFFD; text read from outside files passes here once.
std::string RepairUtf8(std::string_view text);
// Appends one code point (up to 0x10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);

struct KeywordTerm {
    enum Mode : int32_t { Plain = 0, Required = 1, Excluded = 2 };
    std::string word;
    int32_t mode = Plain;
};

std::vector<KeywordTerm> ParseKeywordTerms(std::string_view text);
std::vector<KeywordTerm> ParseKeywordTerms(const char* text); // null reads as empty
// Empty (or null) list means no restriction (true).
bool CommaListHas(std::string_view list, std::string_view word);
bool CommaListHas(const char* list, std::string_view word);
// Appends word (after a space) unless it already occurs anywhere in text.
void AppendUniqueWord(std::string& text, std::string_view word);

std::string EscapeTsvField(std::string_view text);
// EscapeTsvField appended to out.
void AppendTsvEscaped(std::string& out, std::string_view text);
std::string UnescapeTsvField(std::string_view text);
std::string Base64Encode(const void* bytes, size_t length);
std::string Base64Decode(std::string_view text);
// UTF-16 at the boundary to stored Windows data; invalid input becomes U+FFFD.
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);
std::string Hex64(uint64_t value);

// Cryptographic random bytes from the system; false when none were available.
bool SystemRandom(void* buffer, size_t count);
std::string RandomHex16();
std::string FormatGuid(std::mt19937_64& generator);
// Varies from call to call, never 0.
uint32_t MakeRandomSeed();

// Little-endian appenders for binary keys and files.
void AppendSizedString(std::string& out, std::string_view text);
void AppendU32LE(std::vector<uint8_t>& out, uint32_t value);
void AppendU64LE(std::vector<uint8_t>& out, uint64_t value);
void AppendU32LE(std::string& out, uint32_t value);
void AppendU64LE(std::string& out, uint64_t value);
// Appends the low bytes (at most 8) of value, least significant first.
void AppendLE(std::vector<uint8_t>& out, uint64_t value, int bytes);
void AppendLE(std::string& out, uint64_t value, int bytes);
// The little-endian unsigned integer of bytes (at most 8) at p. Inline: file
// walkers read millions of block headers through it.
inline uint64_t GetLE(const unsigned char* p, int bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (bytes == 4) {
        uint32_t v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    if (bytes == 2) {
        uint16_t v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
#endif
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}
// Stores the low bytes (at most 8) of value at p, least significant first.
void PutLE(unsigned char* p, uint64_t value, int bytes);

// Sort order with every NaN after every number.
bool NanLastLess(double a, double b);
// "door_L" -> 0 with base "door"; -1 (base untouched) when no known suffix.
int32_t SplitChannelSuffix(std::string_view name, std::string* base);
uint32_t SpeakerMaskBit(int32_t channelIndex);
