/*
 * Keeps one build job record, created on the first call.
 */
#include "ui/BuildJobState.h"

BuildJobState& GetBuildJob() {
    static BuildJobState state;
    return state;
}
