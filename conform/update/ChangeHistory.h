#pragma once
// The project's change history ("conformHistory"): one entry text per picture
// update that moved the events, each carrying the update's match as a
// picture change list. At most the three newest are kept.
#include <string>

#include "conform/PictureMatch.h"

struct ProjectModel;

constexpr size_t kConformHistoryEntries = 3;

// The match as the picture change list text.
std::string WritePictureChangeList(const PictureConform::MatchResult& match);
// One history entry; an old offset that is not a number is written as the new one.
std::string WriteConformHistoryEntry(const PictureConform::MatchResult& match, double off, const std::string& when,
                                     double oldOff);
// Reads an entry back; false when it is not usable (not JSON, no "map" object,
// a frame rate below 1). The per-frame lookups of the match stay empty.
bool ReadConformHistoryEntry(const std::string& text, PictureConform::MatchResult& match, double& off,
                             double* oldOff);

// Reads the newest entry when it belongs to the picture open now: the same
// file name and a start on the timeline within a millisecond.
bool ReadLastUpdateOfOpenPicture(const ProjectModel& model, PictureConform::MatchResult& match, double& off,
                                 double& oldOff);

// After an ordinary picture load: rebuilds the last update's notes when the
// newest entry belongs to the picture now open.
void RestoreLastPictureUpdate(const ProjectModel& model);
