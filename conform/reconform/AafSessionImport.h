#pragma once
// Reading a returned AAF session into the reconform's session record.
#include <string>

#include "protools/AafImportSession.h"

// Reads the first composition of the AAF at aafPath into session; embedded
// media is written under mediaFolder. True when the file opened and held a
// composition, even one without clips; notes say what went wrong.
bool ImportAafSession(const std::string& aafPath, const std::string& mediaFolder, AafImportSession& session);
