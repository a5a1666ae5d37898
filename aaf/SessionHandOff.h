#pragma once
// The last stage of a session export: the session file that refers to the
// essence. Until the full hand-off lands it writes the AAF composition only;
// a REAPER project ends the export with a reason.
#include "aaf/SessionExport.h"

// True when the session file was written; its path is in the journal's
// written files and, when asked, in the delivered files.
bool HandOffToSessionWriters(SessionExportState& s);
