#pragma once
// Measuring one decoded frame of the picture trace: light, colour, change
// against the frame before, the camera's shift and where the change lies.
#include <cstdint>
#include <vector>

#include "core/TraceRecords.h"

// Measures the RGBA frame (rows top to bottom, width * 4 bytes each, alpha
// ignored) into slot index of analysis.frames. The slots are the room the
// trace was reset with (its capacity): an index outside them changes nothing.
// Publishes framesDone = index + 1 once the slot is written.
void AnalyzeTraceFrame(PictureTraceAnalysis& analysis, int32_t index, float time, const uint8_t* rgba, int32_t width,
                       int32_t height);

// The shift s in -maxShift..maxShift that best lines the current profile up
// with the previous one (content at i now was at i + s before); 0 when no
// shift overlaps enough or either profile is flat.
int32_t EstimateProfileShift(const std::vector<float>& current, const std::vector<float>& previous, int32_t maxShift);
