#pragma once
// The automatic interface scale: large, dense monitors are seen from further
// away, so the interface grows with the pixel density and the viewing
// distance a monitor of that size implies.

// What is known of a monitor; 0 where unknown.
struct MonitorMetrics {
    float rawDpi = 0.0f;  // physical horizontal pixels per inch
    int widthPixels = 0;
    int heightPixels = 0;
};

// 1, or a factor in steps of 0.05 up to 2; any missing or implausible value
// gives 1. dpiScale is the desktop's scaling (the window's DPI / 96).
float ComputeViewingScale(const MonitorMetrics& monitor, float dpiScale);
