#include "app/BuildJob.h"

BuildJobState& GetBuildJob() {
    static BuildJobState state;
    return state;
}
