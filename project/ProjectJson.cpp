/*
 * Writes number arrays and bus slots through a JsonWriter, and reads bus slots back from parsed
 * JSON. Both array overloads share one template that converts each value to double before
 * formatting it. Slots go out as inline objects, so each begin call needs its matching end call,
 * and come back through a clamp that keeps damaged numbers in range.
 */
#include "project/ProjectJson.h"

#include <algorithm>
#include <cmath>

#include "core/FixedText.h"

namespace ProjectJson {

namespace {
template <typename T>
void WriteArray(JsonWriter& w, std::string_view key, const T* values, int count, int precision) {
    w.Key(key);
    w.BeginArray();
    std::string number;
    for (int i = 0; i < count; ++i) {
        number.clear();
        AppendJsonNumber(number, static_cast<double>(values[i]), precision);
        w.Element(number);
    }
    w.EndArray();
}
} // namespace

void BeginInlineObject(JsonWriter& w) {
    w.ElementPrefix();
    w.out.append("{ ", 2);
    // Cleared so that no comma precedes the first member; closing sets it again for the next
    // element.
    w.needComma = false;
}

void EndInlineObject(JsonWriter& w) {
    w.out.append(" }", 2);
    w.needComma = true;
}

void WriteNumberArray(JsonWriter& w, std::string_view key, const float* values, int count, int precision) {
    WriteArray(w, key, values, count, precision);
}

void WriteNumberArray(JsonWriter& w, std::string_view key, const int32_t* values, int count, int precision) {
    WriteArray(w, key, values, count, precision);
}

int32_t ClampedInt(const JsonValue& v, int32_t fallback, int32_t lo, int32_t hi) {
    if (!v.IsNumber()) return fallback;
    const double t = std::trunc(v.number);
    // The range is tested as a double because casting an out-of-range double to int32_t is
    // undefined. With limits 0 to 32, 3.9 gives 3 and 1e12 gives 32.
    if (!(t >= lo)) return lo;  // NaN too
    if (t > hi) return hi;
    return static_cast<int32_t>(t);
}

int32_t ReadBusSlots(const JsonValue& slots, BusSlot (&out)[kMaxBusSlots]) {
    for (BusSlot& slot : out) slot = BusSlot{};
    int32_t count = 0;
    for (const JsonValue& item : slots.Items()) {
        if (count >= kMaxBusSlots) break;
        const int32_t n = ClampedInt(item.Get("n"), 0, 0, kMaxSlotTracks);
        // Skipped before a place is taken, so the kept slots stay contiguous.
        if (n < 1) continue;
        BusSlot& slot = out[count++];
        slot.n = n;
        slot.fmt = ClampedInt(item.Get("fmt"), 1, 0, kMaxSlotFormat);
        SetFixedText(slot.label, item.Get("label").Text());
    }
    return count;
}

void WriteBusSlots(JsonWriter& w, const BusSlot* slots, int32_t count) {
    w.Key("slots");
    w.BeginArray();
    for (int32_t s = 0; s < std::clamp(count, 0, kMaxBusSlots); ++s) {
        const BusSlot& slot = slots[s];
        BeginInlineObject(w);
        w.Int("n", slot.n);
        w.Int("fmt", slot.fmt);
        if (slot.label[0]) w.StringMember("label", FixedTextView(slot.label));
        EndInlineObject(w);
    }
    w.EndArray();
}

} // namespace ProjectJson
