#pragma once
// The pending picture update: a finished conform parks its match here until
// the new picture plays, then the update is applied once.
#include <cstdint>
#include <string>

#include "conform/PictureMatch.h"

struct ProjectModel;
struct SyncEvent;

enum PictureUpdateKind : int32_t {
    PictureUpdateMoves = 0,        // events move to the new cut
    PictureUpdateReplaces = 1,     // another picture: nothing moves
    PictureUpdateUnchanged = 2,    // a new version without changes
};

struct PictureUpdate {
    bool pending = false;
    int32_t kind = PictureUpdateMoves;
    PictureConform::MatchResult match;
    std::string oldPicturePath;
    std::string newPicturePath;
    double oldOffset = 0.0;        // seconds on the timeline
    double newOffset = 0.0;
    std::string placementNote;
    std::string keptEdlText;
    std::string edlNote;
    bool deferred = false;         // applying waits for busy work or an export
};

PictureUpdate& GetPictureUpdate();

// A hash of what the user can edit of an event; never 0.
uint64_t ConformSignature(const SyncEvent& event);

// Recounts the flagged events and rewrites the last update's summary line.
void SummarisePictureUpdate(const ProjectModel& model);
