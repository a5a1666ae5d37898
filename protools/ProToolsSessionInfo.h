#pragma once
// Pro Tools session-info text exports ("File > Export > Session Info as
// Text") read as a returned session, so that a session can be reconformed
// from such a text as from an AAF.
#include <string>
#include <string_view>
#include <vector>

#include "core/Timecode.h"
#include "interchange/AafImportSession.h"

// Fills session from the text at path: name, start, tracks and the clip rows
// of the track listing, whichever time format the text was exported in;
// rows in bars|beats are left out with a note that says why. True when the file opened and held "SESSION NAME:";
// without that line false, with what was found kept. A file that does not
// open leaves only the path set. Lines not understood are skipped.
bool ParseProToolsSessionInfo(const std::string& path, AafImportSession& session);

// Fades are listed as clips named like "(fade in)" or "(cross fade)".
bool IsFadeClipName(std::string_view name);
// A line's tab-separated fields, each trimmed.
std::vector<std::string> SplitTabFields(std::string_view line);
