#pragma once
// Files dropped on the main window: the hover flags the panels read while a
// drop is under way, and the pending lists the next frame takes, by kind.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/DropHover.h"

struct PendingDrops {
    float x = 0.0f, y = 0.0f;  // interface units
    std::string video;         // the last dropped video
    std::string trace;         // the last dropped trace file
    std::vector<std::string> changeDocuments;
    std::vector<std::string> folders;
    std::vector<std::string> audio;
    bool altAtDrop = false;  // set only by drops with audio files
    // Where the audio files landed, taken from the drag's last frame: the
    // hover that gave them is gone by the time the files are placed.
    bool overLibrary = false;
    bool overBed = false;
    int32_t overScene = -1;  // the scene lane's scene under the files
};

PendingDrops& GetPendingDrops();

// Text after the last '.' of the file name; empty when the name has none.
std::string_view PathExtension(std::string_view path);
bool IsVideoExtension(std::string_view extension);
bool IsAudioExtension(std::string_view extension);

// The hover position and kind flags for paths being dragged.
void SetDropHover(const std::vector<std::string>& paths, float clientX, float clientY, bool altHeld, float uiScale);
// Sorts dropped paths into the pending lists, notes the panel the audio
// files landed on and clears the hover flags; false when nothing was taken
// (the drop is refused).
bool Drop(const std::vector<std::string>& paths, float clientX, float clientY, bool altHeld, float uiScale);
