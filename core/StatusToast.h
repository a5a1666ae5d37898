#pragma once
// The status toast. Kept in core because model edits in core and project
// raise toasts; the interface state refers to this record.
#include <string>
#include <string_view>

constexpr float kToastSeconds = 4.0f;
constexpr float kRefusalToastSeconds = 3.0f;
constexpr double kToastFlashSeconds = 1.4;

struct StatusToast {
    std::string text;           // empty shows nothing
    float seconds = 0.0f;       // remaining display time; the frame counts it down
    std::string lastNote;       // last toast that also went into the activity notes
    std::string lastNotice;     // last toast that was only a notice
    double flashUntil = 0.0;    // interface clock
};

StatusToast& GetStatusToast();

// Toast for 4 s with a flash; kept as the last notice.
void ShowStatus(std::string_view text);
// Toast for 4 s without a flash, for quiet confirmations; kept as the last notice.
void ShowStatusNoFlash(std::string_view text);
// Toast and activity note (kind 1); the display time is left to the caller.
void ShowStatusAndNote(std::string_view text);
// ShowStatus, shown for the given time.
void ShowToastFor(std::string_view text, float seconds);
// ShowStatusAndNote, shown for the given time.
void ShowNoteFor(std::string_view text, float seconds);
// Counts the toast down by one frame's time.
void StepStatusToast(float frameSeconds);
