#pragma once
// The delivery layout held in the model: bus groups, their order and slots,
// and the home bus of each shape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ShapeType.h"

constexpr int kMaxBusses = 16;
constexpr int kMaxBusSlots = 8;
constexpr int kBusNameSize = 32;
constexpr int kBusSlotLabelSize = 24;
constexpr int32_t kMaxSlotFormat = 3;   // slot formats: 0 mono, 1 stereo, 2 5.1, 3 7.1
constexpr int32_t kMaxSlotTracks = 32;
// A bus's loudness target, LUFS.
constexpr float kMinBusTargetLufs = -60.0f;
constexpr float kMaxBusTargetLufs = -6.0f;
constexpr float kDefaultBusTargetLufs = -24.0f;

struct BusSlot {
    int32_t n = 2;      // tracks in the slot, 0..32
    int32_t fmt = 1;    // 0 mono, 1 stereo, 2 5.1, 3 7.1
    char label[kBusSlotLabelSize] = {};
};

struct BusGroup {
    char name[kBusNameSize] = {};
    float targetLUFS = -24.0f;
    int32_t busId = -1;          // -1: none
    int32_t colorIdx = 0;
    BusSlot slots[kMaxBusSlots];
    int32_t slotCount = 0;       // 0..8
    int32_t lanes = 0;           // lanes the layers use; recomputed, never stored
    float gain = 1.0f;           // copied into the engine's per-group gains
    bool rowOpen = false;        // the track area shows its tracks; kept with the project
};

struct TrackLayout {
    TrackLayout() { InitBusGroups(); }

    // Resets all groups, the order, the bus count, the next id and the shape homes.
    void InitBusGroups();
    // Takes bus index g out of the order and lowers every later index by one;
    // the bus count drops by one. The caller has removed the record itself.
    void RemoveFromBusOrder(int32_t g);

    int32_t busCount = 3;
    BusGroup groups[kMaxBusses];
    int32_t busOrder[kMaxBusses] = {};   // busOrder[k] is the bus index shown k-th
    int32_t nextBusId = 3;
    int32_t shapeHome[kShapeTypeCount] = {};  // home bus id per shape
};

// Gives each group of `to` the open row of the group with its bus id in `from`:
// which groups show their tracks is a view, and an undo leaves it.
void KeepRowOpenStates(const TrackLayout& from, TrackLayout& to);

// busCount limited to the buses that exist (0 to kMaxBusses).
int ActiveBusCount(const TrackLayout& layout);

// The first of the 16 bus palette colours.
constexpr int32_t kBusPaletteFirst = 100;
constexpr int32_t kBusPaletteSize = 16;
// The palette index a bus (or mixer strip) is drawn with: 100..115 stay, any
// other value is spread over the palette so neighbouring numbers differ.
int32_t GroupColorIndex(int32_t color);

// Number of tracks the bus declares through its slots.
int BusDeclaredTracks(const BusGroup& group);

// Index of the bus that is the shape's home; falls back to the last shown bus
// for Fill and Bed and the first shown bus for the others.
int BusIndexForShape(const TrackLayout& layout, int32_t shape);

// Channels of a slot's channel format: 0 mono 1, 2 5.1 6, 3 7.1 8, any other (stereo) 2.
int ChannelsForFormat(int32_t fmt);
// "mono", "stereo", "5.1" or "7.1"; "?" outside 0..3.
const char* SlotFormatName(int32_t fmt);
// The format (0..3) SlotFormatName names; -1 for any other text.
int32_t SlotFormatFromName(std::string_view name);

// The channel format (0..3) of the bus's k-th declared track; false when k is
// negative or beyond the declared tracks.
bool SlotFormatForTrack(const BusGroup& group, int k, int32_t* fmt);

// Name of the bus's k-th declared track into buffer (at most size - 1 bytes):
// bus name, slot label and number within the slot when the slot has a label,
// otherwise bus name and k + 1 in two digits.
void BusTrackName(const BusGroup& group, int k, char* buffer, size_t size);
