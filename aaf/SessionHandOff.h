#pragma once
// The last stage of a session export: the session file that refers to the
// essence (a REAPER project, or an AAF composition followed by a Pro Tools
// session when asked), each reported as a delivered file.
#include <functional>
#include <string>

#include "aaf/SessionExport.h"
#include "protools/PTXSessionOptions.h"

// True when the session file was written; its path is in the journal's
// written files and, when asked, in the delivered files. A Pro Tools session
// that cannot be written leaves the AAF standing and the run's session note.
bool HandOffToSessionWriters(SessionExportState& s);

// The session file of the export (the AAF, or the REAPER project when asked).
std::string SessionFilePath(const SessionExportState& s);
// The Pro Tools session written beside the AAF when asked.
std::string ProToolsSessionPath(const SessionExportState& s);
// Sets the earlier session files (the AAF or REAPER project, and the Pro
// Tools session the export will write) aside before anything of the export
// is written. False, the reason noted for the run, when one is there and
// cannot be: the new one would replace it for good, or it would stay, and
// either would be left naming essence the run removed.
bool SetAsideEarlierSession(SessionExportState& s);

// Stands in for the Pro Tools writer (tests play one that fails or throws);
// empty restores the real writer.
using ProToolsWriterOverride =
    std::function<bool(const std::string& ptxPath, const PTXSessionOptions& options, std::string& failureText)>;
void SetProToolsWriterOverride(ProToolsWriterOverride writer);

inline constexpr const char* kPtxNotWrittenPrefix = "Pro Tools session not written: ";
inline constexpr const char* kPtxNotWrittenSuffix = " - the AAF beside it is complete";
// When the export's EQ was to travel as clip EQ, the essence was rendered
// without it, so the note says the AAF's audio lacks it.
inline constexpr const char* kPtxNotWrittenEqSuffix =
    " - the AAF beside it is complete, but its audio is without the export's EQ, which only the session carries";
