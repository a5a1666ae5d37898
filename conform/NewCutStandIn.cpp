/*
 * Moves nothing: ignores its arguments, calls NoteStandInReached and returns a default NewCutMove.
 */
#include "conform/NewCut.h"

#include "core/StandInCalls.h"

NewCutMove MoveEventsToNewCut(ProjectModel&, const PictureConform::MatchResult&, double, double, float&, float&, bool,
                              const std::function<std::string(double)>&) {
    NoteStandInReached();
    return {};
}
