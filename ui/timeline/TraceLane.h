#pragma once
// Where the trace lane was drawn last, for hit tests made outside it.
struct TraceLaneGeometry {
    float top = 0.0f;
    float height = 0.0f;
};
const TraceLaneGeometry& LastTraceLaneGeometry();
