#include "app/UiScale.h"

#include <algorithm>
#include <cmath>

namespace {

// A typical desktop monitor's density: the factor grows beyond it.
constexpr float kReferenceDpi = 108.0f;
constexpr float kMinPlausibleDpi = 50.0f;
constexpr float kMaxPlausibleDpi = 600.0f;
constexpr float kMinPlausibleDiagonal = 7.0f;
constexpr float kMaxPlausibleDiagonal = 120.0f;
constexpr float kAutoFactorFloor = 1.08f;
constexpr float kAutoFactorStep = 0.05f;
constexpr float kAutoFactorMax = 2.0f;

}  // namespace

float InterfaceSizeFactor(int percent, float autoFactor) {
    if (percent <= 0) return autoFactor;
    return static_cast<float>(std::clamp(percent, kMinInterfacePercent, kMaxInterfacePercent)) / 100.0f;
}

float AutoInterfaceScale(float rawDpi, float diagonalInches) {
    if (!(rawDpi >= kMinPlausibleDpi && rawDpi <= kMaxPlausibleDpi)) return 1.0f;
    if (!(diagonalInches >= kMinPlausibleDiagonal && diagonalInches <= kMaxPlausibleDiagonal)) return 1.0f;
    float factor = rawDpi / kReferenceDpi;
    if (factor < kAutoFactorFloor) return 1.0f;
    factor = std::round(factor / kAutoFactorStep) * kAutoFactorStep;
    return std::min(factor, kAutoFactorMax);
}

PixelSize ScaledWindowSize(PixelSize base, float scale, PixelSize workArea) {
    if (scale == 1.0f) return base;
    double w = base.width * static_cast<double>(scale);
    double h = base.height * static_cast<double>(scale);
    if (workArea.width > 0) w = std::min(w, workArea.width * kMaxWindowShareOfWorkArea);
    if (workArea.height > 0) h = std::min(h, workArea.height * kMaxWindowShareOfWorkArea);
    return {static_cast<int>(w), static_cast<int>(h)};
}

UiScaleState& GetUiScaleState() {
    static UiScaleState state;
    return state;
}

float UpdateUiScale(UiScaleState& state, int display, float dpiScale, int percent, float (*autoFactorFor)(int)) {
    if (!(dpiScale > 0.0f)) dpiScale = 1.0f;
    if (display != state.cachedDisplay || dpiScale != state.cachedDpiScale) {
        state.autoFactor = autoFactorFor ? autoFactorFor(display) : 1.0f;
        state.cachedDisplay = display;
        state.cachedDpiScale = dpiScale;
    }
    state.dpiScale = dpiScale;
    state.uiScale = InterfaceSizeFactor(percent, state.autoFactor) * dpiScale;
    return state.uiScale;
}
