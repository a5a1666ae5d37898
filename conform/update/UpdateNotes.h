#pragma once
// What the last applied picture update left for the user to check: shot notes
// and removed-picture notes on the ruler, the change points to step through
// and one summary line. Derived from the newest history entry; never saved.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conform/PictureMatch.h"

struct ProjectContext;
struct ProjectModel;

struct ShotNote {
    float start = 0.0f;  // seconds on the timeline
    float end = 0.0f;
    bool isNew = false;  // new material rather than something to check
    std::string text;
};

struct RemovedNote {
    float time = 0.0f;  // seconds on the timeline
    std::string text;
};

struct LastPictureUpdate {
    bool valid = false;
    bool noteDismissed = false;      // the user closed its activity note
    std::string newPicturePath;      // the record holds only while this is the project's picture
    std::vector<ShotNote> shotNotes;
    std::vector<RemovedNote> removedNotes;
    std::vector<float> changePoints;  // timeline seconds, in the match's order
    int32_t changeCount = 0;
    int32_t toCheckCount = 0;
    int32_t removedCount = 0;
    float newSeconds = 0.0f;
    std::string summary;
};

LastPictureUpdate& GetLastPictureUpdate();
// Empties the record and forgets the activity note's last text.
void ResetLastPictureUpdate();

// "%d:%02d" of whole minutes and seconds.
std::string FormatMinutesSeconds(double seconds);
// A timeline time as timecode at the project's rate and start timecode.
std::string TimelineTimecodeText(const ProjectModel& model, double seconds);

// Replaces the record with the notes and change points of the match.
void WriteShotNotes(const ProjectModel& model, const PictureConform::MatchResult& match, double oldOffset,
                    double newOffset, const std::string& newPicturePath);

// The record is valid and describes the picture open now.
bool IsLastUpdateOnCurrentPicture();


// Reason texts of bits 0x1 to 0x40 and 0x100, in bit order, joined by ", ".
std::string ConformReasonText(int32_t flags);
// As ConformReasonText, with a removed picture and a split scene first.
std::string ConformReasonForEvent(int32_t conformFlags);

// Where a step between conform marks landed.
struct ConformMarkStep {
    bool moved = false;
    float playhead = 0.0f;     // seconds
    int32_t selectEvent = -1;  // the flagged event at the mark, -1 none
};

// The interface's side of a step, installed by the shell: where its playhead
// is, and showing a step (playhead, the event selected alone, the view).
struct ConformMarkHooks {
    std::function<float()> playhead;
    std::function<void(const ConformMarkStep&)> showMark;
};
void SetConformMarkHooks(ConformMarkHooks hooks);

// Moves the playhead to the previous (-1) or next (above 0) mark: the last
// update's change points and every flagged event.
ConformMarkStep StepToConformMark(ProjectContext& ctx, int direction);
// Keeps the "conform" activity note in step with the summary; once a frame.
void SyncConformActivity(ProjectContext& ctx);
// The user closed the "conform" note: it stays away until a step or a new update.
void DismissConformNote();
