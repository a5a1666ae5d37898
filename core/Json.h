#pragma once
// The program's own JSON: a value tree, a lenient parser that never fails, and
// a writer with one fixed pretty layout.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct JsonMember;

struct JsonValue {
    enum Kind : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    int32_t kind = Null;
    bool boolean = false; // beside kind: no padding, a smaller tree
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;

    // Written out so a new item is not cleared with a slow block fill; defined
    // below JsonMember, which the member vectors need complete.
    JsonValue() noexcept;

    // First member with exactly this name, else a shared null value.
    const JsonValue& Get(std::string_view name) const;
    // Item at index, else a shared null value.
    const JsonValue& At(int32_t index) const;
    bool HasMember(std::string_view name) const;
    int32_t Size() const;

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
    std::string name;
    JsonValue value;
};

inline JsonValue::JsonValue() noexcept {}

// Nesting deeper than this reads as null.
constexpr int kJsonMaxDepth = 64;

// Parses from the first byte up to the first NUL; never fails (see JsonValue).
JsonValue JsonParse(const char* text);
JsonValue JsonParse(const std::string& text);
// Parses one value at cursor (NUL-terminated text) and moves the cursor past it.
JsonValue JsonParseValue(const char*& cursor, int depth);
std::string JsonParseString(const char*& cursor);
double JsonParseNumber(const char*& cursor);
void JsonSkipSpace(const char*& cursor);

// Escapes control bytes as \u00XX and puts a backslash before '"' and '\'.
std::string JsonEscape(std::string_view text);

// "%.<precision>g" of a value, or "0" when it is NaN or infinite.
void AppendJsonNumber(std::string& out, double value, int precision = 9);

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
