/*
 * Supplies the display names ShapeName looks up.
 */
#include "core/ShapeType.h"

// Order must match ShapeType's codes: 3 gives "Fill".
const char* const kShapeNames[kShapeTypeCount] = {
    "Spot", "Bloom", "Contour", "Fill", "Scatter", "Clip", "Bed",
};
