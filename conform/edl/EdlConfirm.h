#pragma once
// Confirming a picture match with an old and a new EDL, or with a change list
// replayed into such a pair.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conform/PictureMatch.h"
#include "conform/edl/ChangeListReader.h"
#include "conform/edl/EdlReader.h"

struct PictureConformState;

struct EdlCheckResult {
    bool used = false;        // the EDLs were applied to the match
    double agreement = 0.0;   // share of clean matched frames the EDLs agree with
    int32_t pinnedFrames = 0;
    int32_t flaggedFrames = 0;
    std::string note;         // one line for the result toast
};

// The whole frame rate of num / den, rounded; 0 when den is 0.
int64_t NominalFrameRate(int64_t num, int64_t den);

// Rates beyond any picture only come from a damaged match record.
inline constexpr int64_t kMaxEdlCheckFps = 1000;

// The whole rate EDLs and change lists are read at: NominalFrameRate held to
// [0, kMaxEdlCheckFps].
int32_t EdlCheckFrameRate(int64_t num, int64_t den);

// The match confirmed by the two EDLs (parsed at the match's whole rate);
// match itself stays as it is.
PictureConform::MatchResult ConfirmMatchWithEdls(const PictureConform::MatchResult& match, const EdlList& oldEdl,
                                                 const EdlList& newEdl, EdlCheckResult& result);

// The match confirmed by a change list; error receives the list's reading error.
PictureConform::MatchResult ConfirmMatchWithChangeList(const PictureConform::MatchResult& match,
                                                       std::string_view changeListText, EdlCheckResult& result,
                                                       std::string& error);

// One stretch of a cut replayed from a change list, in cut order.
struct CutRun {
    bool fromOld = true;       // old-picture material, else added
    int64_t oldPosition = 0;   // first old frame, from the start frame; 0 for added material
    int64_t length = 0;
};

// Cuts the run holding position in two and returns the index of the run
// that starts there; the number of runs when position lies at or past the end.
int32_t SplitCutRunAt(std::vector<CutRun>& runs, int64_t position);

// Replays changes on an old cut of length frames whose frame 0 is record
// frame startFrame, and writes the old cut and the new one as EDLs (added
// material as black filler).
void BuildEdlPairFromChangeList(const std::vector<ChangeRecord>& changes, int64_t startFrame, int64_t length,
                                EdlList& oldEdl, EdlList& newEdl);

// Record frame of old-picture frame 0 for a change list: the picture's start
// timecode, else the start of the hour holding the earliest change.
int64_t ChangeListStartFrame(const std::string& oldStartTimecode, const std::vector<ChangeRecord>& changes,
                             int64_t rate);

// Confirms state.result with the change list and leaves its note in
// state.edlNote; false, changing nothing, when the text is empty.
bool ApplyChangeListCheck(const std::string& changeListText, PictureConformState& state);
