#pragma once
// Full-screen picture output on a second display. Thin for now: the display
// list it keeps, and whether it has a display to use.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct PictureDisplay {
    int32_t id = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
};

struct PictureOutput {
    std::mutex displaysMutex;  // the output's own threads refresh the list
    std::vector<PictureDisplay> displays;
};

PictureOutput& GetPictureOutput();

// Set while the picture output owns the picture: the in-window player then
// leaves its decoder alone.
std::atomic<bool>& PictureOutputActive();

// False when the "pictureEngineDisabled" preference is set; otherwise true
// when a display other than the primary one is known.
bool HasSecondaryDisplay();

// Per-frame upkeep of the picture output: starts and stops it by the
// preferences and the picture.
void UpdatePictureOutput();
// Sends the picture to the second display or brings it back.
void TogglePictureOutput();
