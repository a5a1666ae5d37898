#include "core/StrictJson.h"

#include "core/CLocale.h"
#include "core/Json.h"
#include "core/TextUtil.h"

#include <cstdint>
#include <cstring>

namespace {


bool Remains(const char* cur, const char* end, const char* word, size_t n) {
    return static_cast<size_t>(end - cur) >= n && std::memcmp(cur, word, n) == 0;
}

} // namespace

void JsonReader::SkipBlanks() {
    while (cur < end && IsBlank(*cur)) ++cur;
}

bool JsonReader::ParseValue(JsonNode& node) {
    ++depth;
    bool ok = false;
    if (depth <= kJsonReaderMaxDepth) {
        SkipBlanks();
        if (cur < end) {
            char c = *cur;
            if (c == '{') {
                ok = ParseObject(node);
            } else if (c == '[') {
                ok = ParseArray(node);
            } else if (c == '"') {
                node.kind = 3;
                ok = ParseString(node.text);
            } else if (Remains(cur, end, "true", 4)) {
                node.kind = 1;
                node.boolean = true;
                cur += 4;
                ok = true;
            } else if (Remains(cur, end, "false", 5)) {
                node.kind = 1;
                node.boolean = false;
                cur += 5;
                ok = true;
            } else if (Remains(cur, end, "null", 4)) {
                node.kind = 0;
                cur += 4;
                ok = true;
            } else {
                // Converted within [cur, end) only; strtod's forms ("+1", ".5",
                // hexadecimal, inf, nan) are accepted.
                double v = 0.0;
                size_t used = CLocale::ParseDouble(cur, end, &v);
                if (used > 0) {
                    node.kind = 2;
                    node.number = v;
                    cur += used;
                    ok = true;
                }
            }
        }
    }
    --depth;
    return ok;
}

bool JsonReader::ParseArray(JsonNode& node) {
    node.kind = 4;
    if (cur >= end || *cur != '[') return false;
    ++cur;
    SkipBlanks();
    if (cur < end && *cur == ']') {
        ++cur;
        return true;
    }
    for (;;) {
        node.items.emplace_back();
        if (!ParseValue(node.items.back())) return false;
        SkipBlanks();
        if (cur >= end) return false;
        if (*cur == ',') {
            ++cur;
            continue;
        }
        if (*cur == ']') {
            ++cur;
            return true;
        }
        return false;
    }
}

bool JsonReader::ParseObject(JsonNode& node) {
    node.kind = 5;
    if (cur >= end || *cur != '{') return false;
    ++cur;
    SkipBlanks();
    if (cur < end && *cur == '}') {
        ++cur;
        return true;
    }
    for (;;) {
        SkipBlanks();
        node.members.emplace_back();
        JsonNodeMember& member = node.members.back();
        if (!ParseString(member.name)) return false;
        if (cur >= end) return false;
        SkipBlanks();
        if (cur >= end || *cur != ':') return false;
        ++cur;
        if (!ParseValue(member.value)) return false;
        SkipBlanks();
        if (cur >= end) return false;
        if (*cur == ',') {
            ++cur;
            continue;
        }
        if (*cur == '}') {
            ++cur;
            return true;
        }
        return false;
    }
}

bool JsonReader::ParseString(std::string& text) {
    if (cur >= end || *cur != '"') return false;
    ++cur;
    while (cur < end) {
        char c = *cur;
        if (c == '"') {
            ++cur;
            return true;
        }
        if (c != '\\' || cur + 1 == end) {
            text += c;
            ++cur;
            continue;
        }
        char e = cur[1];
        cur += 2;
        switch (e) {
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
            const char* next = JsonDecodeUnicodeEscape(cur, end, true, text);
            if (!next) return false;
            cur = next;
            break;
        }
        default: text += e; break;
        }
    }
    return false;
}

const JsonNode* JsonNode::FindMember(std::string_view key) const {
    if (kind != 5) return nullptr;
    for (const JsonNodeMember& member : members)
        if (member.name == key) return &member.value;
    return nullptr;
}

namespace {

// The bytes the whole-text check stops at outside strings.
struct WholeTextStops {
    bool stop[256] = {};
    WholeTextStops() {
        for (unsigned char c : {'"', '{', '}', '[', ']', '\0'}) stop[c] = true;
    }
};

// Whether any of the eight bytes is a stop: "[{ and ]} fold onto { and }
// by their 0x20 bit, and no other byte folds onto either.
inline bool WordHasStop(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    const auto anyZero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    const uint64_t folded = word | (kOnes * 0x20);
    return (anyZero(word) | anyZero(word ^ (kOnes * '"')) | anyZero(folded ^ (kOnes * '{')) |
            anyZero(folded ^ (kOnes * '}'))) != 0;
}

}  // namespace

bool JsonTextIsWhole(std::string_view text) {
    static const WholeTextStops kStops;
    const char* p = text.data();
    const char* const end = p + text.size();
    int64_t depth = 0;
    for (;;) {
        // Numbers and punctuation pass eight bytes at a time, then a byte at a time up to the stop.
        for (uint64_t word = 0; end - p >= 8; p += 8) {
            std::memcpy(&word, p, sizeof word);
            if (WordHasStop(word)) break;
        }
        while (p < end && !kStops.stop[static_cast<unsigned char>(*p)]) ++p;
        if (p == end) return false;
        const char c = *p++;
        if (c == '"') {
            for (;;) {
                const void* found = std::memchr(p, '"', static_cast<size_t>(end - p));
                if (found == nullptr) return false;
                const char* quote = static_cast<const char*>(found);
                const char* escapes = quote;
                while (escapes > p && escapes[-1] == '\\') --escapes;
                p = quote + 1;
                // An odd run of backslashes escapes the quote.
                if ((quote - escapes) % 2 == 0) break;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth < 0) return false;
            if (depth > 0) continue;
            for (; p < end; ++p)
                if (!IsBlank(*p)) return false;
            return true;
        } else {
            return false;  // a NUL byte
        }
    }
}
