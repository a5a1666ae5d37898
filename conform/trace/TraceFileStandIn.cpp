#include "conform/trace/TraceFile.h"

#include "core/StandInCalls.h"

// Nothing is written until the trace file lands.
bool WriteTraceAnalysis(const std::string&, const PictureTraceAnalysis&, const TraceParams&, const TraceSource&) {
    NoteStandInCall("WriteTraceAnalysis");
    return false;
}
