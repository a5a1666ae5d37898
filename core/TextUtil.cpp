/*
 * Collects the byte-level text helpers: UTF-8 and UTF-16 conversion, trimming and splitting,
 * keyword and list matching, TSV and Base64 coding, little-endian output, random identifiers and
 * channel suffixes. DecodeUtf8 is the single judge of what is valid UTF-8, and validation, repair
 * and conversion to UTF-16 rest on it, with AppendUtf8 as its counterpart for writing. The
 * functions keep no state between calls except the counter behind MakeRandomSeed. Several return
 * views into their argument, which must then outlive the result.
 */
#include "core/TextUtil.h"

#include "platform/Random.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Narrower than the set used by TrimAsciiSpace and SplitAtWhitespace: vertical tab and form feed
// are not trimmed.
inline bool IsTrimByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lowest byte first: 0x12345678 in 4 bytes gives 78 56 34 12. bytes must not exceed 8, since
// shifting a 64-bit value by 64 or more is undefined.
template <typename Buffer> void AppendLE(Buffer& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<typename Buffer::value_type>((value >> (8 * i)) & 0xFF));
}

struct ChannelSuffix {
    const char* suffix;
    int32_t index;
    uint32_t maskBit;
};

// Suffixes must be in upper case here, because SplitChannelSuffix raises the name's suffix before
// comparing.
constexpr ChannelSuffix kChannelSuffixes[] = {
    {"L", 0, 0x1},       {"R", 1, 0x2},       {"C", 2, 0x4},       {"LFE", 3, 0x8},
    {"LS", 4, 0x200},    {"RS", 5, 0x400},    {"LRS", 6, 0x10},    {"RRS", 7, 0x20},
    {"LTF", 8, 0x1000},  {"RTF", 9, 0x4000},  {"LTR", 10, 0x8000}, {"RTR", 11, 0x20000},
};

std::atomic<uint32_t> gSeedCounter{0};

} // namespace

// Returns the length of the character at i, or 0 when it is malformed; i must lie inside text. On
// 0, *cp may hold a partial value and must not be used. E2 82 AC builds up as 0x2, 0x82, 0x20AC
// and returns 3.
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* cp) {
    unsigned char b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t need;
    uint32_t min;
    // Lead bytes C0 and C1 could only start overlong forms and F5 upwards would pass 0x10FFFF, so
    // they fall through to 0, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 2, min = 0x80, *cp = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF) need = 3, min = 0x800, *cp = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4) need = 4, min = 0x10000, *cp = b0 & 0x07;
    else return 0;
    // Must precede the loop, which reads the continuation bytes without a bounds check.
    if (i + need > text.size()) return 0;
    for (size_t k = 1; k < need; ++k) {
        unsigned char b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        *cp = (*cp << 6) | (b & 0x3F);
    }
    // Refuses what the lead byte alone cannot show: overlong forms such as E0 80 80, which decodes
    // to 0 and is below 0x800, surrogates, and values past the Unicode range.
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
    return need;
}

std::string ToLowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToLowerAscii(c);
    return out;
}

std::string ToUpperText(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToUpperAscii(c);
    return out;
}

std::string TrimWhitespace(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsTrimByte(text[begin])) ++begin;
    while (end > begin && IsTrimByte(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string_view TrimAsciiSpace(std::string_view text) {
    while (!text.empty() && IsSpaceAscii(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpaceAscii(text.back())) text.remove_suffix(1);
    return text;
}

// Runs of separators count as one and yield no empty words: ",a,,b," split at commas gives "a" and
// "b".
std::vector<std::string_view> SplitWords(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separators.find(text[i]) != std::string_view::npos) ++i;
        const size_t start = i;
        while (i < text.size() && separators.find(text[i]) == std::string_view::npos) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The bytes IsSpaceAscii accepts.
std::vector<std::string_view> SplitAtWhitespace(std::string_view text) { return SplitWords(text, " \t\n\v\f\r"); }

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    return true;
}

size_t FindNoCase(std::string_view text, std::string_view word, size_t from) {
    // An empty word is never found, unlike with string_view::find. Testing from before the
    // subtraction keeps the unsigned difference from wrapping.
    if (word.empty() || from > text.size() || word.size() > text.size() - from) return std::string_view::npos;
    for (size_t p = from; p + word.size() <= text.size(); ++p) {
        size_t i = 0;
        while (i < word.size() && ToLowerAscii(text[p + i]) == ToLowerAscii(word[i])) ++i;
        if (i == word.size()) return p;
    }
    return std::string_view::npos;
}

bool ContainsText(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Compares as unsigned bytes, so non-ASCII text sorts after ASCII whether or not char is signed.
// Texts differing only in ASCII case are equivalent, and a prefix sorts before the longer text.
bool LessIgnoreCase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(ToLowerAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(ToLowerAscii(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Accepts both slash kinds on every platform. A path ending in a separator gives an empty name.
std::string FileNameFromPath(std::string_view path) {
    size_t sep = path.find_last_of("/\\");
    if (sep == std::string_view::npos) return std::string(path);
    return std::string(path.substr(sep + 1));
}

std::string FileStemFromPath(std::string_view path) {
    std::string name = FileNameFromPath(path);
    const size_t dot = name.rfind('.');
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". A leading dot is part of the name,
    // so ".profile" stays whole, and ".." needs its own test because its last dot is at position
    // 1.
    if (dot != std::string::npos && dot > 0 && name != "..") name.resize(dot);
    return name;
}

// Encodes cp without checking it, so callers must keep out surrogates and values above 0x10FFFF.
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // Runs of ASCII, eight bytes at a time, need no decoding.
        uint64_t eight;
        // The mask picks the top bit of each of the eight bytes, so the machine's byte order does
        // not matter. memcpy allows the read at an unaligned address.
        if (i + 8 <= text.size() && (std::memcpy(&eight, text.data() + i, 8), (eight & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp;
        size_t n = DecodeUtf8(text, i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

size_t Utf8CutLength(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // text[n] is the first byte to be dropped. While it is a continuation byte the cut would split
    // a character, so n moves back: 61 C3 A9 cut to 2 bytes keeps only 61.
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string CutUtf8(std::string_view text, size_t maxBytes) {
    return std::string(text.substr(0, Utf8CutLength(text, maxBytes)));
}

std::string RepairUtf8(std::string_view text) {
    constexpr uint32_t kReplacement = 0xFFFD;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        const size_t n = DecodeUtf8(text, i, &cp);
        if (n == 0) {
            AppendUtf8(out, kReplacement);
            // Advances one byte, not a whole sequence, so that good text right after the damage
            // survives. E2 82 41 becomes two replacement characters and "A".
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::vector<KeywordTerm> ParseKeywordTerms(std::string_view text) {
    std::vector<KeywordTerm> terms;
    size_t i = 0;
    while (i < text.size()) {
        auto isCut = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; };
        while (i < text.size() && isCut(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isCut(text[i])) ++i;
        // Only separators were left, so there is no further term.
        if (i == start) break;
        std::string_view word = text.substr(start, i - start);
        KeywordTerm term;
        // A sign needs text after it: "+rain" is a required "rain", while a lone "+" is kept as an
        // ordinary word.
        if (word.size() > 1 && word[0] == '+') {
            term.word = std::string(word.substr(1));
            term.mode = KeywordTerm::Required;
        } else if (word.size() > 1 && word[0] == '-') {
            term.word = std::string(word.substr(1));
            term.mode = KeywordTerm::Excluded;
        } else {
            term.word = std::string(word);
        }
        terms.push_back(std::move(term));
    }
    return terms;
}

std::vector<KeywordTerm> ParseKeywordTerms(const char* text) {
    // The explicit string_view picks the other overload; passing text itself would call this
    // function again.
    return text ? ParseKeywordTerms(std::string_view(text)) : std::vector<KeywordTerm>();
}

bool CommaListHas(const char* list, std::string_view word) {
    // A null list, like an empty one, sets no restriction and accepts each word.
    return list ? CommaListHas(std::string_view(list), word) : true;
}

bool CommaListHas(std::string_view list, std::string_view word) {
    if (list.empty()) return true;
    size_t i = 0;
    // The loop includes i == list.size() so that the empty item after a final comma is still
    // handled; i then becomes size + 1 and ends it. Items are compared with case, after their
    // leading spaces are dropped.
    while (i <= list.size()) {
        size_t comma = list.find(',', i);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view item = list.substr(i, comma - i);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (!item.empty() && item == word) return true;
        i = comma + 1;
    }
    return false;
}

void AppendUniqueWord(std::string& text, std::string_view word) {
    while (!word.empty() && IsTrimByte(word.back())) word.remove_suffix(1);
    if (word.empty() || text.find(word) != std::string::npos) return;
    if (!text.empty()) text += ' ';
    text.append(word);
}

void AppendTsvEscaped(std::string& out, std::string_view text) {
    // Runs without an escape go in whole: most fields are one such run.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* escape;
        switch (text[i]) {
        case '\\': escape = "\\\\"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        // Continues the for loop, leaving this byte in the current run.
        default: continue;
        }
        // Flushes the run before the escape. For "a<tab>b" this writes "a", then the two
        // characters \t, and the append after the loop writes "b".
        out.append(text.data() + run, i - run);
        out += escape;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

std::string EscapeTsvField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendTsvEscaped(out, text);
    return out;
}

// Reads pairs from left to right, so an escaped backslash followed by n gives a backslash and an
// n, not a line feed. Unknown pairs and a final backslash stay as they are.
std::string UnescapeTsvField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            char mapped = n == '\\' ? '\\' : n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : 0;
            if (mapped) {
                out += mapped;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string Base64Encode(const void* bytes, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    size_t left = length - i;
    if (left > 0) {
        // One or two bytes remain, padded with zero bits to fill the last digit. The single byte
        // 4D gives digits 19 and 16, hence "TQ==".
        uint32_t v = uint32_t(p[i]) << 16;
        if (left == 2) v |= uint32_t(p[i + 1]) << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += left == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Padding, spaces and line ends are skipped wherever they stand. Another foreign character gives
// an empty result, the same as for empty input.
std::string Base64Decode(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=' || c == ' ' || c == '\n' || c == '\r') continue;
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return std::string();
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        // count is the number of bits not yet written. For "TQ==" it reaches 12, the top 8 give
        // 4D, and the 4 padding bits left over are dropped. Older bits shifted out of the top have
        // already been written.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t u = text[i];
        // The text ends at the first zero unit, even if the view is longer.
        if (u == 0) break;
        // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
        // surrogate without its partner becomes U+FFFD below, as AppendUtf8 would encode it
        // unchecked.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\0') break;
        uint32_t cp;
        size_t n = DecodeUtf8(text, i, &cp);
        // A bad byte costs one replacement character and one step, as in RepairUtf8.
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        i += n;
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction: 0x1F600 leaves 0xF600, giving D83D
            // and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Hex64(uint64_t value) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

bool SystemRandom(void* buffer, size_t count) { return Platform::RandomBytes(buffer, count); }

std::string RandomHex16() {
    unsigned char bytes[8];
    if (!SystemRandom(bytes, sizeof bytes)) {
        // Without the kernel generator an id must still be unlikely to repeat.
        std::random_device rd;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rd());
    }
    char text[17];
    // Each call writes two digits and a terminator that the next call overwrites. The last
    // terminator lands in text[16], which is why the buffer has 17 bytes.
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return std::string(text, 16);
}

// Advances the generator by two draws, so an equal generator state gives an equal GUID. The text
// has 38 characters and fits the buffer with its terminator.
std::string FormatGuid(std::mt19937_64& generator) {
    uint64_t a = generator();
    uint64_t b = generator();
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

uint32_t MakeRandomSeed() {
    uint32_t t = static_cast<uint32_t>(std::time(nullptr));
    // Makes calls that read the same clock values still differ. Relaxed order is enough because
    // only the count itself matters.
    uint32_t c = gSeedCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t k = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
    uint32_t x = (c * 0x9E37u) ^ k ^ (t * 0x9E3779B1u);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    // Zero is never returned.
    return x ? x : 1;
}

// The length goes first, in 4 bytes: "ab" becomes 02 00 00 00 61 62. The text must be shorter than
// 4 GiB for the length to fit.
void AppendSizedString(std::string& out, std::string_view text) {
    AppendLE(out, static_cast<uint32_t>(text.size()), 4);
    out.append(text);
}

// The explicit template argument selects the template above; a plain call would prefer this
// overload and recurse without end.
void AppendLE(std::vector<uint8_t>& out, uint64_t value, int bytes) { AppendLE<std::vector<uint8_t>>(out, value, bytes); }
void AppendLE(std::string& out, uint64_t value, int bytes) { AppendLE<std::string>(out, value, bytes); }
void AppendU32LE(std::vector<uint8_t>& out, uint32_t value) { AppendLE(out, value, 4); }
void AppendU64LE(std::vector<uint8_t>& out, uint64_t value) { AppendLE(out, value, 8); }
void AppendU32LE(std::string& out, uint32_t value) { AppendLE(out, value, 4); }
void AppendU64LE(std::string& out, uint64_t value) { AppendLE(out, value, 8); }

// Writes into existing storage, so p must have room for the given number of bytes.
void PutLE(unsigned char* p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Gives a valid sort order even with NaN, which sorts after the numbers and is equivalent to
// another NaN. Plain < would break the ordering std::sort requires.
bool NanLastLess(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

int32_t SplitChannelSuffix(std::string_view name, std::string* base) {
    if (name.empty()) return -1;
    size_t sep = name.find_last_of("._-");
    // Both sides of the last separator must be non-empty. "Drums_lfe" gives index 3 and base
    // "Drums"; on -1, base is left unchanged.
    if (sep == std::string_view::npos || sep == 0 || sep + 1 == name.size()) return -1;
    std::string suffix(name.substr(sep + 1));
    for (char& c : suffix) c = ToUpperAscii(c);
    for (const ChannelSuffix& s : kChannelSuffixes) {
        if (suffix == s.suffix) {
            if (base) *base = std::string(name.substr(0, sep));
            return s.index;
        }
    }
    return -1;
}

uint32_t SpeakerMaskBit(int32_t channelIndex) {
    for (const ChannelSuffix& s : kChannelSuffixes)
        if (s.index == channelIndex) return s.maskBit;
    return 0;
}
