#pragma once
// CMX 3600-style edit decision lists: the picture events of a cut, read from
// the list's whole text at a whole frame rate. Only picture events matter;
// titles, frame-code-mode lines, transitions and audio events are passed over.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct EdlEvent {
    std::string reel;          // upper-cased
    std::string clipName;      // from a following "FROM CLIP NAME:" comment, upper-cased; may be empty
    int64_t sourceIn = 0;      // absolute timecode frames
    int64_t sourceOut = 0;     // exclusive
    int64_t recordIn = 0;
    int64_t recordOut = 0;     // exclusive, always above recordIn
    bool speedChanged = false; // the source does not play at normal speed
};

struct EdlList {
    std::vector<EdlEvent> events;  // by recordIn; equal recordIns keep file order
    int64_t firstRecordFrame = 0;  // smallest recordIn (0 while empty)
    int64_t lastRecordFrame = 0;   // largest recordOut (0 while empty)
};

inline constexpr const char* kNoPictureEventsText = "no picture events in this EDL";

// Fills list (emptied first) with the picture events of text at fps; false,
// with error set, when there is not one.
bool ParseEdl(std::string_view text, int32_t fps, EdlList& list, std::string& error);

// "hh:mm:ss:ff" with ':', ';', '.' or ',' before the frames: exactly 11 bytes.
bool IsTimecodeToken(std::string_view token);

// ParseTimecodeFrames of a token that is not null-terminated.
bool ParseTimecodeToken(std::string_view token, int32_t fps, int64_t& frames);
