/*
 * Keeps the table of buses, the order they are shown in and the home bus of each shape, and
 * answers questions about a bus's slots. A bus has an index, which shifts when an earlier bus is
 * removed, and an id, which does not; homes and open rows are matched by id, the order by index.
 * Track numbers count through the slots in sequence, and both the format and the name of a track
 * come from one shared slot search.
 */
#include "core/TrackLayout.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/FixedText.h"

namespace {
struct DefaultBus {
    const char* name;
    float targetLUFS;
    int32_t colorIdx;
};
constexpr DefaultBus kDefaultBusses[] = {
    {"FX A", -16.0f, 102},
    {"FX B", -25.0f, 105},
    {"FX C", -48.0f, 103},
};
constexpr int kDefaultBusCount = 3;
// Warm and cool colours alternate before the darker row is used.
constexpr int32_t kPaletteSpread[8] = {2, 5, 3, 1, 6, 0, 4, 7};
// Spot, Bloom, Contour, Fill, Scatter, Clip, Bed.
constexpr int32_t kDefaultShapeHome[kShapeTypeCount] = {0, 1, 1, 2, 0, 0, 2};
}  // namespace

void TrackLayout::InitBusGroups() {
    for (int i = 0; i < kMaxBusses; ++i) {
        groups[i] = BusGroup{};
        busOrder[i] = i;
    }
    for (int i = 0; i < kDefaultBusCount; ++i) {
        SetFixedText(groups[i].name, kDefaultBusses[i].name);
        groups[i].targetLUFS = kDefaultBusses[i].targetLUFS;
        groups[i].busId = i;
        groups[i].colorIdx = kDefaultBusses[i].colorIdx;
    }
    busCount = kDefaultBusCount;
    // Ids 0 to 2 are taken, so the next new bus starts at 3.
    nextBusId = kDefaultBusCount;
    for (int s = 0; s < kShapeTypeCount; ++s) shapeHome[s] = kDefaultShapeHome[s];
}

void TrackLayout::RemoveFromBusOrder(int32_t g) {
    int count = ActiveBusCount(*this);
    for (int i = 0; i < count; ++i) {
        if (busOrder[i] != g) continue;
        // With three buses shown as 2, 0, 1, removing index 0 leaves 2, 1, and the lowering below
        // turns that into 1, 0.
        for (int k = i; k + 1 < kMaxBusses; ++k) busOrder[k] = busOrder[k + 1];
        busOrder[kMaxBusses - 1] = kMaxBusses - 1;
        break;
    }
    for (int32_t& entry : busOrder)
        if (entry > g) --entry;
    if (busCount > 0) --busCount;
}

void KeepRowOpenStates(const TrackLayout& from, TrackLayout& to) {
    // A group whose id does not occur in the other layout keeps its own state.
    for (BusGroup& group : to.groups)
        for (const BusGroup& shown : from.groups)
            if (shown.busId == group.busId) group.rowOpen = shown.rowOpen;
}

int32_t GroupColorIndex(int32_t color) {
    if (color - kBusPaletteFirst >= 0 && color - kBusPaletteFirst < kBusPaletteSize) return color;
    // The second modulo lifts negative remainders: -1 becomes 15, which gives 100 + 8 + 7 = 115.
    // Colour 3 gives 100 + 0 + 1 = 101.
    int32_t m = ((color % kBusPaletteSize) + kBusPaletteSize) % kBusPaletteSize;
    return kBusPaletteFirst + 8 * (m / 8) + kPaletteSpread[m % 8];
}

int ActiveBusCount(const TrackLayout& layout) { return std::clamp(layout.busCount, 0, kMaxBusses); }

int BusDeclaredTracks(const BusGroup& group) {
    int total = 0;
    int count = group.slotCount < kMaxBusSlots ? group.slotCount : kMaxBusSlots;
    for (int i = 0; i < count; ++i) total += group.slots[i].n;
    return total;
}

int BusIndexForShape(const TrackLayout& layout, int32_t shape) {
    int count = ActiveBusCount(layout);
    // Index 0 is returned even without buses, so the result alone does not prove that a bus
    // exists.
    if (count == 0) return 0;
    if (IsValidShape(shape)) {
        int32_t home = layout.shapeHome[shape];
        for (int i = 0; i < count; ++i)
            if (layout.groups[i].busId == home) return i;
    }
    int pos = (shape == ShapeFill || shape == ShapeBed) ? count - 1 : 0;
    int32_t bus = layout.busOrder[pos];
    // An order entry that points past the active buses falls back to the first record.
    if (bus < 0 || bus >= count) return 0;
    return bus;
}

const char* SlotFormatName(int32_t fmt) {
    switch (fmt) {
    case 0: return "mono";
    case 1: return "stereo";
    case 2: return "5.1";
    case 3: return "7.1";
    default: return "?";
    }
}

int32_t SlotFormatFromName(std::string_view name) {
    // The loop stops at the highest format, so the text "?" matches nothing and gives -1.
    for (int32_t fmt = 0; fmt <= kMaxSlotFormat; ++fmt)
        if (name == SlotFormatName(fmt)) return fmt;
    return -1;
}

int ChannelsForFormat(int32_t fmt) {
    switch (fmt) {
    case 0: return 1;
    case 2: return 6;
    case 3: return 8;
    default: return 2;
    }
}

namespace {

// The slot holding the bus's k-th declared track and the tracks before it; -1 when none.
int SlotOfDeclaredTrack(const BusGroup& group, int k, int* start) {
    if (k < 0) return -1;
    const int count = std::clamp(group.slotCount, 0, kMaxBusSlots);
    int total = 0;
    for (int i = 0; i < count; ++i) {
        const int n = group.slots[i].n;
        // Empty slots hold no track. With slots of 2, 0 and 6 tracks, k = 3 lands in slot 2 with
        // start 2.
        if (n <= 0) continue;
        if (k < total + n) {
            *start = total;
            return i;
        }
        total += n;
    }
    return -1;
}
}  // namespace

bool SlotFormatForTrack(const BusGroup& group, int k, int32_t* fmt) {
    int start = 0;
    const int slot = SlotOfDeclaredTrack(group, k, &start);
    if (slot < 0) return false;
    *fmt = std::clamp(group.slots[slot].fmt, 0, kMaxSlotFormat);
    return true;
}

void BusTrackName(const BusGroup& group, int k, char* buffer, size_t size) {
    if (size == 0) return;
    const std::string_view busName(group.name, FixedTextLength(group.name));
    int start = 0;
    const int slot = SlotOfDeclaredTrack(group, k, &start);
    std::string name(busName);
    if (slot >= 0 && group.slots[slot].label[0] != '\0') {
        name.append(" ").append(group.slots[slot].label, FixedTextLength(group.slots[slot].label));
        // For bus "FX A", label "Hits", k = 3 and start 2 the name is "FX A Hits 2"; without a
        // label it is "FX A 04".
        name.append(" ").append(std::to_string(k - start + 1));
    } else {
        char number[16];
        std::snprintf(number, sizeof number, " %02d", k + 1);
        name.append(number);
    }
    // One byte is held back for the terminator.
    const size_t n = Utf8CutLength(name, size - 1);
    name.copy(buffer, n);
    buffer[n] = '\0';
}
