/*
 * Turns down each AAF it is given: records its path, adds one note naming it and returns false.
 */
#include "conform/reconform/AafSessionImport.h"

#include "core/StandInCalls.h"

bool ImportAafSession(const std::string& aafPath, const std::string&, AafImportSession& session) {
    NoteStandInReached();
    session.sourcePath = aafPath;
    session.notes.push_back("could not open AAF: " + aafPath);
    return false;
}
