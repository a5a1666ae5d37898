#pragma once
// Strict JSON for text from outside the program: a document is read exactly
// or the read fails. Works on a byte range and never reads past its end.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct JsonNodeMember;

// JsonNode::kind.
inline constexpr int32_t kJsonNull = 0;
inline constexpr int32_t kJsonBoolean = 1;
inline constexpr int32_t kJsonNumber = 2;
inline constexpr int32_t kJsonString = 3;
inline constexpr int32_t kJsonArray = 4;
inline constexpr int32_t kJsonObject = 5;

struct JsonNode {
    int32_t kind = 0; // 0 null, 1 boolean, 2 number, 3 string, 4 array, 5 object
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonNode> items;
    std::vector<JsonNodeMember> members;

    // Value of the first member named key (byte for byte); null when there
    // is none or this is not an object.
    const JsonNode* FindMember(std::string_view key) const;
};

struct JsonNodeMember {
    std::string name;
    JsonNode value;
};

constexpr int32_t kJsonReaderMaxDepth = 32;

struct JsonReader {
    const char* cur = nullptr;
    const char* end = nullptr;
    int32_t depth = 0;

    // On false, cur is where the error was found and node is partly filled.
    bool ParseValue(JsonNode& node);
    bool ParseObject(JsonNode& node);
    bool ParseArray(JsonNode& node);
    bool ParseString(std::string& text);

    void SkipBlanks();
};
