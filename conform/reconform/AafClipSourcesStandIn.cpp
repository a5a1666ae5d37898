/*
 * Answers each clip lookup by clearing the five outputs and returning false, so a caller keeps no
 * values from an earlier clip.
 */
#include "conform/reconform/AafClipSources.h"

#include "core/StandInCalls.h"

bool ResolveClipSource(AafImportContext&, IAAFSourceClip*, std::string& mediaPath, bool& embedded,
                       int64_t& sourceOffset, std::string& sourceName, std::string& clipName) {
    NoteStandInReached();
    mediaPath.clear();
    embedded = false;
    sourceOffset = 0;
    sourceName.clear();
    clipName.clear();
    return false;
}
