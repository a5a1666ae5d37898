#include "video/PictureOutput.h"

#include <algorithm>

#include "project/Prefs.h"

PictureOutput& GetPictureOutput() {
    static PictureOutput output;
    return output;
}

std::atomic<bool>& PictureOutputActive() {
    static std::atomic<bool> active{false};
    return active;
}

bool HasSecondaryDisplay() {
    if (GetPreferences().pictureEngineDisabled) return false;
    PictureOutput& output = GetPictureOutput();
    std::lock_guard<std::mutex> lock(output.displaysMutex);
    return std::any_of(output.displays.begin(), output.displays.end(),
                       [](const PictureDisplay& d) { return !d.primary; });
}
