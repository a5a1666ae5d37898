#pragma once
// Layout pieces the project file uses beyond the writer's standard ones.
#include <cstdint>
#include <string_view>

#include "core/Json.h"

namespace ProjectJson {

// An array element that opens with "{ " and keeps its members at the
// element's own indentation, closed by " }" right after the last value.
void BeginInlineObject(JsonWriter& w);
void EndInlineObject(JsonWriter& w);

// A keyed standard array, one number per line.
void WriteNumberArray(JsonWriter& w, std::string_view key, const float* values, int count, int precision);
void WriteNumberArray(JsonWriter& w, std::string_view key, const int32_t* values, int count, int precision);

} // namespace ProjectJson
