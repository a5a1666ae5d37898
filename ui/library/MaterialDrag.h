#pragma once
// A result row of the material panel dragged onto a drop target. The payload
// carries only the row index; the hit itself is copied here every frame of
// the drag so targets act on it even when the results change underneath.
#include "library/FindQuery.h"

inline constexpr const char* kMaterialFilePayload = "MATERIAL_FILE";

// True while a toolkit drag is active with its payload set to a material row.
// Drop targets test it before they open their drop area.
bool IsMaterialFileDragActive();

// The process-wide copy of the dragged row's hit.
FindHit& GetDraggedFindHit();
