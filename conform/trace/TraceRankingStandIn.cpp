#include "conform/trace/TraceRanking.h"

#include "core/StandInCalls.h"

// Until the ranking lands the events keep the order and values detection gave them.
void RankTraceEvents(PictureTraceAnalysis& analysis) {
    NoteStandInCall("RankTraceEvents");
    analysis.numFrames = static_cast<int32_t>(analysis.frames.size());
    analysis.present = true;
}
