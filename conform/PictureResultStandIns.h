#pragma once
// Stand-ins for the picture conform, EDL, picture-update and
// reconform services the frame calls when background work ends, until they
// land. Each call is noted; the answers they would give are kept in
// PictureResultAnswers so the frame's handling can be exercised.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "conform/PictureConform.h"

struct PictureResultAnswers {
    std::atomic<bool> reconformPlanReady{false};  // raised by the reconform job
};

PictureResultAnswers& GetPictureResultAnswers();

// Ends a waiting picture update with the outcome of its picture's load.
void ApplyPendingPictureUpdate(bool loaded);
// Forgets a waiting picture update whose load was superseded.
void DiscardPendingPictureUpdate();
// Puts back the last picture update's marks after a plain picture load.
void RestoreLastPictureUpdate();
// Starts reconforming to an AAF or session-info file.
void StartAAFReconform(const std::string& path);
// Applies a finished reconform plan.
void ApplyReconformPlan();
