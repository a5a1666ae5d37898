#include "conform/edl/EdlConfirm.h"

#include <vector>

#include "conform/edl/ChangeListReader.h"
#include "core/StandInCalls.h"

// Until lining EDLs up with the picture lands, neither confirmation touches
// the match; each says it was not used, as a real one does when EDLs cover
// too little of the picture.

PictureConform::MatchResult ConfirmMatchWithEdls(const PictureConform::MatchResult& match, const EdlList&,
                                                 const EdlList&, EdlCheckResult& result) {
    NoteStandInReached();
    result = EdlCheckResult{};
    if (match.status == PictureConform::MatchFound) result.note = "the EDLs don't cover this picture - not used";
    return match;
}

PictureConform::MatchResult ConfirmMatchWithChangeList(const PictureConform::MatchResult& match,
                                                       std::string_view changeListText, EdlCheckResult& result,
                                                       std::string& error) {
    NoteStandInReached();
    result = EdlCheckResult{};
    std::vector<ChangeRecord> changes;
    const int32_t rate = static_cast<int32_t>(NominalFrameRate(match.fpsNum, match.fpsDen));
    if (!ParseChangeList(changeListText, rate, true, changes, error)) return match;
    if (match.status == PictureConform::MatchFound)
        result.note = "the change list don't cover this picture - not used";
    return match;
}
