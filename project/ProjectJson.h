#pragma once
// Layout pieces the project file uses beyond the writer's standard ones.
#include <cstdint>
#include <string_view>

#include "core/Json.h"
#include "core/TrackLayout.h"

namespace ProjectJson {

// An array element that opens with "{ " and keeps its members at the
// element's own indentation, closed by " }" right after the last value.
void BeginInlineObject(JsonWriter& w);
void EndInlineObject(JsonWriter& w);

// A keyed standard array, one number per line.
void WriteNumberArray(JsonWriter& w, std::string_view key, const float* values, int count, int precision);
void WriteNumberArray(JsonWriter& w, std::string_view key, const int32_t* values, int count, int precision);

// The integer part of a number limited to [lo, hi] (a huge one gives the
// nearer end); fallback when the value is not a number.
int32_t ClampedInt(const JsonValue& v, int32_t fallback, int32_t lo, int32_t hi);

// A bus's "slots" list: n limited to 0..32 and fmt (1 when absent) to 0..3,
// labels cut at a character; slots with n 0 are skipped and at most eight
// kept. Returns how many were stored.
int32_t ReadBusSlots(const JsonValue& slots, BusSlot (&out)[kMaxBusSlots]);
// A keyed "slots" list, one inline object per slot; a label only when set.
void WriteBusSlots(JsonWriter& w, const BusSlot* slots, int32_t count);

} // namespace ProjectJson
