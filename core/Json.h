#pragma once
// The program's own JSON: a compact value tree whose strings and child lists
// live in one arena per document, a lenient parser that never fails, and a
// writer with one fixed pretty layout.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct JsonMember;
struct JsonDocument;

// A run of items or members inside a document's arena.
template <typename T>
struct JsonSpan {
    const T* first = nullptr;
    size_t count = 0;

    const T* begin() const { return first; }
    const T* end() const { return first + count; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const T& operator[](size_t index) const { return first[index]; }
};

// 16 bytes. Text, items and members point into the arena of the JsonDocument
// the value was parsed into and live exactly as long as it does.
struct JsonValue {
    enum Kind : uint8_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    uint8_t kind = Null;
    bool boolean = false;   // only for Bool
    bool indexed = false;   // only for Object: a table of where each name is follows its members
    uint32_t length = 0;    // bytes of text, items or members
    union {
        double number = 0.0;    // only for Number; 0 for Null and Bool
        const void* data;       // only for String, Array and Object
    };

    JsonValue() noexcept {}
    JsonValue(const JsonValue&) = default;
    JsonValue& operator=(const JsonValue&) = default;
    // A value cut out of its document would point into a freed arena.
    JsonValue(const JsonDocument&) = delete;
    JsonValue(JsonDocument&&) = delete;
    JsonValue& operator=(const JsonDocument&) = delete;
    JsonValue& operator=(JsonDocument&&) = delete;

    // First member with exactly this name, else a shared null value.
    const JsonValue& Get(std::string_view name) const;
    // Item at index, else a shared null value.
    const JsonValue& At(int32_t index) const;
    bool HasMember(std::string_view name) const;
    int32_t Size() const;

    // Empty unless the value is of that kind.
    std::string_view Text() const;
    JsonSpan<JsonValue> Items() const;
    JsonSpan<JsonMember> Members() const;

    bool AsBool(bool fallback) const;
    float AsFloat(float fallback) const;
    int32_t AsInt(int32_t fallback) const;

    bool IsNull() const { return kind == Null; }
    bool IsBool() const { return kind == Bool; }
    bool IsNumber() const { return kind == Number; }
    bool IsString() const { return kind == String; }
    bool IsArray() const { return kind == Array; }
    bool IsObject() const { return kind == Object; }
};

struct JsonMember {
    const char* name = nullptr;   // its length in the four bytes before it
    JsonValue value;

    std::string_view Name() const;
};

struct JsonArena;

// The root value of a parse and the arena all its values live in. Moving it
// keeps every value where it is; destroying it frees them in one go.
struct JsonDocument : JsonValue {
    JsonDocument() noexcept;
    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    std::unique_ptr<JsonArena> arena;
};

// Nesting deeper than this reads as null.
constexpr int kJsonMaxDepth = 64;

// Parses from the first byte up to the first NUL; never fails (see JsonValue).
JsonDocument JsonParse(const char* text);
JsonDocument JsonParse(const std::string& text);
// Parses as JsonParse and tells whether the text held its object or array
// whole: the root's closing bracket read and only blanks after it. A text
// cut short reads as far as it goes, as with JsonParse.
JsonDocument JsonParseWhole(const std::string& text, bool* whole);
// Parses one value at cursor (NUL-terminated text) and moves the cursor past it.
JsonDocument JsonParseValue(const char*& cursor, int depth);
std::string JsonParseString(const char*& cursor);
double JsonParseNumber(const char*& cursor);
void JsonSkipSpace(const char*& cursor);
// The first byte in [p, end) that ends a plain run inside a string: a quote,
// a backslash or a NUL; end when there is none. Sixteen bytes at a time.
const char* JsonStringStop(const char* p, const char* end);

// Where a walk over JSON text stands between blocks of it.
struct JsonScanState {
    bool inString = false;
    bool escaped = false;  // inside a string, the byte after a backslash is next
};
constexpr size_t kJsonMarkBlockBytes = 64;
// The bytes among the 64 from p (fewer where end comes first) that are
// brackets or braces outside strings, or NULs, as bits (bit i for p[i]); moves
// state past them. Inside a string a backslash escapes the byte after it; a
// NUL is marked wherever it stands, and nothing after one is looked at again.
uint64_t JsonBlockMarks(const char* p, const char* end, JsonScanState& state);
// Past the bracket or brace that closes the one just before p, strings
// stepped over; at the first NUL before it, or end when there is neither.
const char* JsonSkipContainer(const char* p, const char* end);

// Reads the \u escape whose four hexadecimal digits start at p and appends
// its character as UTF-8; returns the end of what it read. A high surrogate
// followed at once by a \u low surrogate is one character; any other surrogate
// half gives U+FFFD. The text ends at end or at a NUL (end null: at a NUL only).
// Lenient reading takes up to four bytes, one that is not a hexadecimal digit
// counting as 0; strict reading gives null unless all four are digits.
const char* JsonDecodeUnicodeEscape(const char* p, const char* end, bool strict, std::string& out);

// Escapes control bytes as \u00XX and puts a backslash before '"' and '\'.
std::string JsonEscape(std::string_view text);

// "%.<precision>g" of a value, or "0" when it is NaN or infinite.
void AppendJsonNumber(std::string& out, double value, int precision = 9);
// The same written at p (room for CLocale::kMaxDoubleText bytes), precision at
// most 17; returns the end.
char* WriteJsonNumber(char* p, double value, int precision);
// The same for each value, comma-separated, precision at most 17.
void AppendJsonNumberList(std::string& out, const float* values, size_t count, int precision);
void AppendJsonNumberList(std::string& out, const double* values, size_t count, int precision);

struct JsonWriter {
    std::string out;
    int32_t indent = 0;
    bool needComma = false;
    std::string pendingUtf8;

    void Key(std::string_view name);
    void BeginObject();
    void BeginArray();
    void EndObject();
    void EndArray();
    void String(std::string_view text);
    void Float(std::string_view name, float value);
    void Curve256(std::string_view name, const float* values, bool precise);
    void FlushBadBytes();

    // The top-level object: "{" with nothing before it, and its closing line.
    void BeginDocument();
    void EndDocument();
    // Line start of an unkeyed array element: "," when needed, line feed, indentation.
    void ElementPrefix();
    // A value text after Key, or a whole unkeyed element; both set needComma.
    void Value(std::string_view valueText);
    void Element(std::string_view valueText);
    // Keyed values the caller would otherwise format by hand.
    void Int(std::string_view name, int64_t value);
    void Bool(std::string_view name, bool value);
    void Number(std::string_view name, double value, int precision = 9);
    void StringMember(std::string_view name, std::string_view text);
};
