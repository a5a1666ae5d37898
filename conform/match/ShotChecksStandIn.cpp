#include "conform/match/ShotChecks.h"

#include "core/StandInCalls.h"

namespace PictureConform::detail {

// Until the shot checks land, every matched frame is taken as certain.
ShotMarks CheckMatchedShots(const PassResult& pass, const Fingerprint&, const Fingerprint&,
                            const std::vector<uint8_t>&, const Params&) {
    NoteStandInReached();
    const size_t frames = pass.newFeatures.unusable.size();
    ShotMarks marks;
    marks.frameAmbiguous.assign(frames, 0);
    marks.frameSuspect.assign(frames, 0);
    marks.frameReasons.assign(frames, 0);
    return marks;
}

}  // namespace PictureConform::detail
