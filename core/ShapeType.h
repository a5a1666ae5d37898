#pragma once
// Shape codes of events and their display names.
#include <cstdint>

// Stored as a signed 32-bit code in `SyncEvent::shape`.
enum ShapeType : int32_t {
    ShapeSpot = 0,
    ShapeBloom = 1,
    ShapeContour = 2,
    ShapeFill = 3,
    ShapeScatter = 4,
    ShapeClip = 5,
    ShapeBed = 6,
};

constexpr int kShapeTypeCount = 7;

extern const char* const kShapeNames[kShapeTypeCount];

inline bool IsValidShape(int32_t code) { return code >= 0 && code < kShapeTypeCount; }

// Display name of a shape; any code outside 0..6 is shown as a Spot.
inline const char* ShapeName(int32_t code) { return kShapeNames[IsValidShape(code) ? code : 0]; }
