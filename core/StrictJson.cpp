/*
 * Reads JSON by recursive descent over the range from cur to end, building a tree of JsonNode.
 * ParseValue looks at the first byte and hands objects, arrays and strings to their own parsers,
 * which call it again for nested values. They all advance the same cur, so a failure leaves it
 * where reading stopped. FindMember then looks up values in the finished tree.
 */
#include "core/StrictJson.h"

#include "core/CLocale.h"
#include "core/Json.h"
#include "core/TextUtil.h"

#include <cstdint>
#include <cstring>

namespace {


// The length is tested first so that memcmp stays inside the range. Only the word itself is
// matched: in "[truex]" the x is left over, and ParseArray fails on it.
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
    // Bounds the recursion. The outermost value has depth 1 and its elements depth 2, so a value
    // at depth 33 is refused unread.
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
    // Success and failure both pass here, so depth is back at its former value for the caller.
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
        // The element is added before it is parsed, so a failed read leaves it in the list, partly
        // filled.
        node.items.emplace_back();
        if (!ParseValue(node.items.back())) return false;
        SkipBlanks();
        if (cur >= end) return false;
        if (*cur == ',') {
            // A comma commits to another value, so "[1,]" fails in the next ParseValue.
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
        // The reference stays valid during ParseValue because nested members go into member.value
        // and not into this vector. Repeated names are all kept, and FindMember returns the first.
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

// Appends to text without clearing it, so the caller passes an empty string.
bool JsonReader::ParseString(std::string& text) {
    if (cur >= end || *cur != '"') return false;
    ++cur;
    while (cur < end) {
        char c = *cur;
        if (c == '"') {
            ++cur;
            return true;
        }
        // A backslash as the last byte has nothing to escape. It is copied, the loop ends and the
        // string fails as unterminated.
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

