#pragma once
// The notes the last picture update left on the timeline, and the reasons an
// event was flagged by it. Stand-ins until the picture update lands: the notes
// stay empty and no update counts as on the current picture.
#include <cstdint>
#include <string>
#include <vector>

struct ShotNoteRegion {
    float start = 0.0f;  // seconds
    float end = 0.0f;
    bool strong = false;
    std::string note;
};

struct ShotNoteRemoval {
    std::string note;
    float time = 0.0f;
};

struct ShotNotes {
    std::vector<ShotNoteRegion> regions;
    std::vector<ShotNoteRemoval> removals;
};

// The last picture update's notes.
ShotNotes& GetLastUpdateShotNotes();
// The last picture update's new picture is the one loaded now.
bool IsLastUpdateOnCurrentPicture();
// Why an event with these conform flags was flagged, for its tooltip.
const char* ConformReasonForEvent(int32_t conformFlags);
