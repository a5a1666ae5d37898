/*
 * Remembers the fit switch, off at start; the fit merely notes its call.
 */
#include "conform/FitEventsToCutStandIn.h"

#include "core/StandInCalls.h"

namespace {
bool gFitToCut = false;
}

bool FitToCutEnabled() { return gFitToCut; }
void SetFitToCutEnabled(bool on) { gFitToCut = on; }
void FitEventsToCut() { NoteStandInCall("FitEventsToCut"); }
