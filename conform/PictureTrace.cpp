#include "conform/PictureTrace.h"

TraceAnalysisThread& GetTraceAnalysisThread() {
    static TraceAnalysisThread trace;
    return trace;
}

PictureTraceBlock& GetPictureTraceBlock() {
    static PictureTraceBlock block;
    return block;
}
