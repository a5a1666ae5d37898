#include "conform/PictureTrace.h"

TraceAnalysisThread& GetTraceAnalysisThread() {
    static TraceAnalysisThread trace;
    return trace;
}
