/*
 * Turns the display's DPI scale and the user's size setting into the UI scale, and sizes the first
 * window from it. UpdateUiScale refreshes the shared state that UiScale reads.
 */
#include "app/UiScale.h"

#include <algorithm>
#include <cmath>

float InterfaceSizeFactor(int percent, float autoFactor) {
    if (percent <= 0) return autoFactor;
    return static_cast<float>(std::clamp(percent, kMinInterfacePercent, kMaxInterfacePercent)) / 100.0f;
}

PixelSize ScaledWindowSize(PixelSize base, float scale, PixelSize workArea) {
    if (scale == 1.0f) return base;
    double w = base.width * static_cast<double>(scale);
    double h = base.height * static_cast<double>(scale);
    // A 1280 x 720 base at scale 2 on a 1920 x 1080 work area wants 2560 x 1440 and gets 1728 x
    // 972.
    if (workArea.width > 0) w = std::min(w, workArea.width * kMaxWindowShareOfWorkArea);
    if (workArea.height > 0) h = std::min(h, workArea.height * kMaxWindowShareOfWorkArea);
    return {static_cast<int>(w), static_cast<int>(h)};
}

UiScaleState& GetUiScaleState() {
    static UiScaleState state;
    return state;
}

float UpdateUiScale(UiScaleState& state, int display, float dpiScale, int percent,
                    float (*autoFactorFor)(int, float)) {
    // Written as a negation so that NaN also becomes 1; NaN would differ from the cached value on
    // each call.
    if (!(dpiScale > 0.0f)) dpiScale = 1.0f;
    if (display != state.cachedDisplay || dpiScale != state.cachedDpiScale) {
        state.autoFactor = autoFactorFor ? autoFactorFor(display, dpiScale) : 1.0f;
        state.cachedDisplay = display;
        state.cachedDpiScale = dpiScale;
    }
    state.dpiScale = dpiScale;
    state.uiScale = InterfaceSizeFactor(percent, state.autoFactor) * dpiScale;
    return state.uiScale;
}
