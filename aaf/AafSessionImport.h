#pragma once
// Reading a returned AAF session into the reconform's session record.
#include <cstdint>
#include <string>

#include "interchange/AafImportSession.h"

// Reads the top-level compositions of the AAF at aafPath into session (each
// on the session clock from its own start; more than one is noted by name);
// embedded media is written under mediaFolder. True when the file opened and
// held a composition, even one without clips; notes say what went wrong.
bool ImportAafSession(const std::string& aafPath, const std::string& mediaFolder, AafImportSession& session);

// The session start, in seconds, of a timecode starting at startFrame at fps
// (ntsc: at fps x 1000/1001).
double AafTimecodeStartSeconds(int64_t startFrame, uint16_t fps, bool ntsc);
