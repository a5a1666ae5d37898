#pragma once
// The UI scale: the display's DPI scale times the interface size factor.
// Every toolkit coordinate is a logical unit; pixels are units times it.

inline constexpr int kMinInterfacePercent = 50;
inline constexpr int kMaxInterfacePercent = 250;
// The window never starts larger than this share of the usable screen area.
inline constexpr double kMaxWindowShareOfWorkArea = 0.9;
inline constexpr int kBaseWindowWidth = 1280;
inline constexpr int kBaseWindowHeight = 720;
inline constexpr int kMinWindowWidth = 960;
inline constexpr int kMinWindowHeight = 540;

// percent clamped to 50..250 / 100, or the automatic factor when percent <= 0.
float InterfaceSizeFactor(int percent, float autoFactor);

struct PixelSize {
    int width = 0;
    int height = 0;
};

// A base size times the scale, each side limited to 90 % of the work area
// (truncated); an unknown work area (0) limits nothing. Scale 1 keeps the base.
PixelSize ScaledWindowSize(PixelSize base, float scale, PixelSize workArea);

// The current UI scale and the automatic factor, kept for the frame and for display.
struct UiScaleState {
    float uiScale = 1.0f;
    float dpiScale = 1.0f;
    float autoFactor = 1.0f;
    int cachedDisplay = -1;
    float cachedDpiScale = 0.0f;
};

UiScaleState& GetUiScaleState();

// Recomputes the scale; the automatic factor only when the display or the
// DPI scale changed. autoFactorFor is asked for a display's factor.
float UpdateUiScale(UiScaleState& state, int display, float dpiScale, int percent,
                    float (*autoFactorFor)(int display, float dpiScale));
inline float UiScale() { return GetUiScaleState().uiScale; }
