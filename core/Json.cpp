#include "core/Json.h"

#include "core/CLocale.h"
#include "core/TextUtil.h"

#include <charconv>
#include <cmath>
#include <cfloat>
#include <cstring>
#include <limits>

namespace {

const JsonValue& SharedNullForGet() {
    static const JsonValue value;
    return value;
}

const JsonValue& SharedNullForAt() {
    static const JsonValue value;
    return value;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a plain run inside a string: NUL, '"' and '\'.
struct StringStops {
    bool stop[256] = {};
    constexpr StringStops() {
        stop[0] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StringStops kStringStops;

void ParseStringInto(std::string& out, const char*& c) {
    if (*c != '"') return;
    ++c;
    for (;;) {
        const char* run = c;
        while (!kStringStops.stop[static_cast<unsigned char>(*c)]) ++c;
        // Broken UTF-8 in the file is repaired here, where it enters, so nothing
        // downstream carries it (a character never spans two runs).
        const std::string_view raw(run, static_cast<size_t>(c - run));
        if (IsValidUtf8(raw)) out.append(raw);
        else out += RepairUtf8(raw);
        char ch = *c;
        if (ch == '\0') return;
        if (ch == '"') {
            ++c;
            return;
        }
        // Backslash escape.
        ++c;
        char e = *c;
        if (e == '\0') return;
        ++c;
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned code = 0;
            for (int i = 0; i < 4 && *c != '\0'; ++i, ++c) {
                char h = *c;
                unsigned digit = 0;
                if (h >= '0' && h <= '9') digit = static_cast<unsigned>(h - '0');
                else if (h >= 'a' && h <= 'f') digit = static_cast<unsigned>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') digit = static_cast<unsigned>(h - 'A' + 10);
                code = (code << 4) + digit;
            }
            AppendUtf8(out, code); // codes stay below 0x10000: at most three bytes
            break;
        }
        default: out += e; break; // '"', '/', '\' and any other byte stand for themselves
        }
    }
}

constexpr double kExactPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kMaxExactMantissa = 1ULL << 53;
constexpr int kMaxFastDigits = 19;

double ParseNumberAt(const char*& c) {
    const char* start = c;
    bool negative = false;
    if (*c == '-') {
        negative = true;
        ++c;
    }
    // Mantissa digits of the integer and fraction parts together.
    uint64_t mantissa = 0;
    int digits = 0;
    while (IsDigit(*c)) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*c - '0');
        ++digits;
        ++c;
    }
    int fractionDigits = 0;
    if (*c == '.') {
        ++c;
        while (IsDigit(*c)) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(*c - '0');
            ++digits;
            ++fractionDigits;
            ++c;
        }
    }
    bool exponentOk = true;
    int exponent = 0;
    if (*c == 'e' || *c == 'E') {
        ++c;
        bool negativeExponent = false;
        if (*c == '+' || *c == '-') negativeExponent = *c++ == '-';
        const char* expDigits = c;
        while (IsDigit(*c)) {
            if (exponent < 100000) exponent = exponent * 10 + (*c - '0');
            ++c;
        }
        if (c == expDigits) exponentOk = false; // "1e" reads as 1; leave it to the full conversion
        if (negativeExponent) exponent = -exponent;
    }
    // Exact mantissa and an exact power of ten: one correctly rounded operation.
    int scale = exponent - fractionDigits;
    if (digits > 0 && digits <= kMaxFastDigits && exponentOk && mantissa <= kMaxExactMantissa && scale >= -22 &&
        scale <= 22) {
        double v = static_cast<double>(mantissa);
        v = scale < 0 ? v / kExactPowersOf10[-scale] : v * kExactPowersOf10[scale];
        return negative ? -v : v;
    }
    // Only the token is converted, so "0x1A" or "-inf" cannot read past it.
    double value = 0.0;
    auto r = std::from_chars(start, c, value, std::chars_format::general);
    if (r.ec == std::errc()) return value;
    // Out of range (strtod gives infinity or a tiny value) or not a number at all ("-").
    CLocale::ParseDouble(start, c, &value);
    return value;
}

void ParseInto(JsonValue& out, const char*& c, int depth);

// Item count of an array of plain numbers (curves make up most of a project
// file), so its vector is sized once; 0 when the array holds anything else.
size_t CountNumberItems(const char* c) {
    size_t commas = 0;
    for (;; ++c) {
        char ch = *c;
        if (ch == ',') ++commas;
        else if (ch == ']') return commas + 1;
        else if (!(IsDigit(ch) || ch == '.' || ch == '-' || ch == '+' || ch == 'e' || ch == 'E' || IsBlank(ch)))
            return 0;
    }
}

void ParseArrayInto(JsonValue& out, const char*& c, int depth) {
    out.kind = JsonValue::Array;
    ++c;
    JsonSkipSpace(c);
    if (IsDigit(*c) || *c == '-') {
        if (size_t n = CountNumberItems(c)) out.items.reserve(n);
    }
    while (*c != '\0' && *c != ']') {
        const char* noted = c;
        JsonValue& item = out.items.emplace_back();
        // Numbers are most items of a document (curves): read them directly.
        if ((IsDigit(*c) || *c == '-') && depth < kJsonMaxDepth) {
            item.kind = JsonValue::Number;
            item.number = ParseNumberAt(c);
        } else {
            ParseInto(item, c, depth + 1);
        }
        JsonSkipSpace(c);
        if (*c == ',') ++c;
        if (c == noted) {
            out.items.pop_back();
            break;
        }
    }
    if (*c == ']') ++c;
}

void ParseObjectInto(JsonValue& out, const char*& c, int depth) {
    out.kind = JsonValue::Object;
    ++c;
    JsonSkipSpace(c);
    if (*c != '\0' && *c != '}') {
        for (;;) {
            const char* noted = c;
            JsonSkipSpace(c);
            out.members.emplace_back();
            JsonMember& member = out.members.back();
            ParseStringInto(member.name, c);
            JsonSkipSpace(c);
            if (*c == ':') ++c;
            ParseInto(member.value, c, depth + 1);
            JsonSkipSpace(c);
            if (*c == ',') ++c;
            if (c == noted) break;
            if (*c == '\0' || *c == '}') break;
        }
    }
    if (*c == '}') ++c;
}

void ParseInto(JsonValue& out, const char*& c, int depth) {
    if (depth > kJsonMaxDepth) {
        while (*c != '\0' && *c != ',' && *c != ']' && *c != '}') ++c;
        return;
    }
    JsonSkipSpace(c);
    switch (*c) {
    case '"':
        out.kind = JsonValue::String;
        ParseStringInto(out.text, c);
        return;
    case '[': ParseArrayInto(out, c, depth); return;
    case '{': ParseObjectInto(out, c, depth); return;
    case 't':
        if (c[1] == 'r' && c[2] == 'u' && c[3] == 'e') {
            out.kind = JsonValue::Bool;
            out.boolean = true;
            c += 4;
        }
        return;
    case 'f':
        if (c[1] == 'a' && c[2] == 'l' && c[3] == 's' && c[4] == 'e') {
            out.kind = JsonValue::Bool;
            c += 5;
        }
        return;
    case 'n':
        if (c[1] == 'u' && c[2] == 'l' && c[3] == 'l') c += 4;
        return;
    default:
        if (*c == '-' || IsDigit(*c)) {
            out.kind = JsonValue::Number;
            out.number = ParseNumberAt(c);
        }
        return;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// JsonValue

const JsonValue& JsonValue::Get(std::string_view name) const {
    if (kind == Object) {
        for (const JsonMember& m : members)
            if (m.name.size() == name.size() && std::memcmp(m.name.data(), name.data(), name.size()) == 0)
                return m.value;
    }
    return SharedNullForGet();
}

const JsonValue& JsonValue::At(int32_t index) const {
    if (index >= 0 && static_cast<size_t>(index) < items.size()) return items[static_cast<size_t>(index)];
    return SharedNullForAt();
}

bool JsonValue::HasMember(std::string_view name) const {
    if (kind != Object) return false;
    for (const JsonMember& m : members)
        if (m.name == name) return true;
    return false;
}

int32_t JsonValue::Size() const { return static_cast<int32_t>(items.size()); }

bool JsonValue::AsBool(bool fallback) const { return kind == Bool ? boolean : fallback; }

float JsonValue::AsFloat(float fallback) const {
    if (kind != Number) return fallback;
    // Beyond float's range the narrowing would be undefined; it gives infinity.
    if (number > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (number < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
}

int32_t JsonValue::AsInt(int32_t fallback) const {
    if (kind != Number) return fallback;
    double t = std::trunc(number);
    // NaN fails both tests and lands here too.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(t);
}

// ---------------------------------------------------------------------------
// Parser

void JsonSkipSpace(const char*& cursor) {
    while (IsBlank(*cursor)) ++cursor;
}

std::string JsonParseString(const char*& cursor) {
    std::string out;
    ParseStringInto(out, cursor);
    return out;
}

double JsonParseNumber(const char*& cursor) { return ParseNumberAt(cursor); }

JsonValue JsonParseValue(const char*& cursor, int depth) {
    JsonValue value;
    ParseInto(value, cursor, depth);
    return value;
}

JsonValue JsonParse(const char* text) {
    JsonValue value;
    if (!text) return value;
    const char* cursor = text;
    ParseInto(value, cursor, 0);
    return value;
}

JsonValue JsonParse(const std::string& text) { return JsonParse(text.c_str()); }

// ---------------------------------------------------------------------------
// Writing

namespace {

const char kHex[] = "0123456789abcdef";

void AppendU4(std::string& out, unsigned char b) {
    char buf[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
    out.append(buf, 6);
}

void AppendIndent(std::string& out, int32_t indent) {
    if (indent > 0) out.append(static_cast<size_t>(indent) * 2, ' ');
}

} // namespace

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x20) {
            AppendU4(out, b);
        } else if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else {
            out += ch;
        }
    }
    return out;
}

void AppendJsonNumber(std::string& out, double value, int precision) {
    if (!std::isfinite(value)) {
        out += '0';
        return;
    }
    CLocale::AppendDouble(out, value, precision);
}

void JsonWriter::Key(std::string_view name) {
    if (needComma) out += ',';
    out += '\n';
    AppendIndent(out, indent);
    out += '"';
    out.append(name);
    out.append("\": ", 3);
    needComma = false;
}

void JsonWriter::ElementPrefix() {
    if (needComma) out += ',';
    out += '\n';
    AppendIndent(out, indent);
}

void JsonWriter::BeginObject() {
    ElementPrefix();
    out += '{';
    ++indent;
    needComma = false;
}

void JsonWriter::BeginArray() {
    ElementPrefix();
    out += '[';
    ++indent;
    needComma = false;
}

void JsonWriter::EndObject() {
    --indent;
    out += '\n';
    AppendIndent(out, indent);
    out += '}';
    needComma = true;
}

void JsonWriter::EndArray() {
    --indent;
    out += '\n';
    AppendIndent(out, indent);
    out += ']';
    needComma = true;
}

void JsonWriter::FlushBadBytes() {
    for (char ch : pendingUtf8) AppendU4(out, static_cast<unsigned char>(ch));
    pendingUtf8.clear();
}

void JsonWriter::String(std::string_view text) {
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Plain printable ASCII goes out in one piece.
        const char* run = p;
        while (p < end) {
            unsigned char b = static_cast<unsigned char>(*p);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
            ++p;
        }
        if (p != run) {
            if (!pendingUtf8.empty()) FlushBadBytes();
            out.append(run, static_cast<size_t>(p - run));
            if (p == end) break;
        }
        unsigned char b = static_cast<unsigned char>(*p++);
        if (b < 0x80) {
            if (!pendingUtf8.empty()) FlushBadBytes();
            switch (b) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\r': out.append("\\r", 2); break;
            case '\t': out.append("\\t", 2); break;
            default: AppendU4(out, b); break;
            }
            continue;
        }
        pendingUtf8 += static_cast<char>(b);
        unsigned char lead = static_cast<unsigned char>(pendingUtf8[0]);
        size_t expected = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (lead < 0xC2 || lead > 0xF4) {
            FlushBadBytes();
        } else if (pendingUtf8.size() == expected) {
            bool valid = true;
            for (size_t i = 1; i < pendingUtf8.size(); ++i) {
                unsigned char cb = static_cast<unsigned char>(pendingUtf8[i]);
                if (cb < 0x80 || cb > 0xBF) valid = false;
            }
            if (valid) {
                out.append(pendingUtf8);
                pendingUtf8.clear();
            } else {
                FlushBadBytes();
            }
        }
    }
    if (!pendingUtf8.empty()) FlushBadBytes();
    out += '"';
    needComma = true;
}

void JsonWriter::Float(std::string_view name, float value) {
    Key(name);
    AppendJsonNumber(out, static_cast<double>(value), 9);
    needComma = true;
}

void JsonWriter::Curve256(std::string_view name, const float* values, bool precise) {
    Key(name);
    out += '[';
    for (int i = 0; i < 256; ++i) {
        if (i) out += ',';
        AppendJsonNumber(out, static_cast<double>(values[i]), precise ? 9 : 4);
    }
    out += ']';
    needComma = true;
}

void JsonWriter::BeginDocument() {
    out += '{';
    indent = 1;
    needComma = false;
}

void JsonWriter::EndDocument() {
    out += '\n';
    out += '}';
    indent = 0;
    needComma = false;
}

void JsonWriter::Value(std::string_view valueText) {
    out.append(valueText);
    needComma = true;
}

void JsonWriter::Element(std::string_view valueText) {
    ElementPrefix();
    out.append(valueText);
    needComma = true;
}

void JsonWriter::Int(std::string_view name, int64_t value) {
    Key(name);
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
    needComma = true;
}

void JsonWriter::Bool(std::string_view name, bool value) {
    Key(name);
    out.append(value ? "true" : "false");
    needComma = true;
}

void JsonWriter::Number(std::string_view name, double value, int precision) {
    Key(name);
    AppendJsonNumber(out, value, precision);
    needComma = true;
}

void JsonWriter::StringMember(std::string_view name, std::string_view text) {
    Key(name);
    String(text);
}
