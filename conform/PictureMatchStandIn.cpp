/*
 * Answers a match request without comparing any frames: the result is a refusal, filled with the
 * identity, rate and frame counts of the two fingerprints so that a caller can still report on
 * both pictures. The regions, removed spans and change points stay empty, so the result moves
 * nothing.
 */
#include "conform/PictureMatch.h"

#include "core/StandInCalls.h"

namespace PictureConform {

// Until the matcher lands, the new picture replaces the current one and
// nothing moves.
MatchResult MatchPictures(const Fingerprint& current, const Fingerprint& incoming, const Params&,
                          const std::atomic<bool>*, const MatchProgressFn& progress) {
    NoteStandInReached();
    MatchResult result;
    result.status = MatchNotANewVersion;
    result.message = "This doesn't look like a new version of the current picture";
    result.fpsNum = current.fpsNum;
    result.fpsDen = current.fpsDen;
    result.oldFrames = static_cast<int32_t>(current.filled.size());
    result.newFrames = static_cast<int32_t>(incoming.filled.size());
    result.oldContentId = current.contentId;
    result.newContentId = incoming.contentId;
    result.oldFile = current.fileName;
    result.newFile = incoming.fileName;
    result.oldStartTimecode = current.startTimecode;
    result.newStartTimecode = incoming.startTimecode;
    result.irregularFrames = current.irregularFrames + incoming.irregularFrames;
    // The progress function may be empty, and calling an empty std::function throws.
    if (progress) progress(1.0f);
    return result;
}

}  // namespace PictureConform
