#pragma once
// Applying a finished conform once its new picture plays: a backup of the
// project, one undo step back to the old picture, and for a new version the
// move to the new cut with its history entry, notes and summary toast.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "conform/PictureMatch.h"

struct ProjectContext;

// What applying asks of the shell; installed at start-up.
struct PictureUpdateHooks {
    std::function<std::string()> projectPath;  // empty while the project was never saved
    // Writes the live project to target as a save would, with this picture and start;
    // a failure is logged with the file's name by the writer.
    std::function<bool(const std::string& target, const std::string& picturePath, float pictureStart)> writeProject;
};
void SetPictureUpdateHooks(PictureUpdateHooks hooks);

// "Backups/<name>.pre-conform-YYYYmmdd-HHMM.qxproj" beside the project file,
// holding the old picture; nothing while the project was never saved.
void BackupBeforeConform(const std::string& oldPicturePath, float oldOffset);
// Moves events, scenes and layers to the new cut, keeps the history entry,
// writes the notes and shows the summary toast.
void ApplyPictureUpdate(ProjectContext& ctx, const PictureConform::MatchResult& match,
                        const std::string& oldPicturePath, const std::string& newPicturePath, double oldOffset,
                        double newOffset, const std::string& placementNote);

// The applied update's toast: the summary, the scenes the cut split, the
// placement note and the match's warnings.
std::string PictureUpdateToastText(const std::string& summary, int32_t scenesSplit, const std::string& placementNote,
                                   const std::vector<std::string>& warnings);

// Ends the waiting update with the outcome of its picture's load; deferred
// while busy work or an export runs.
void ApplyPendingPictureUpdate(ProjectContext& ctx, bool pictureLoaded);
// Forgets a waiting update whose load was superseded.
void DiscardPendingPictureUpdate();

// The event menu's "Fit to Cut": served by the next frame's housekeeping.
void RequestFitToCut();
// Once a frame after the conform poll: a requested Fit to Cut on the selected
// events, the finished fingerprint-ahead thread, and every 15th frame the
// flags of events edited since the update flagged them.
void ConformFrameHousekeeping(ProjectContext& ctx, const std::set<int32_t>& selectedEvents);
