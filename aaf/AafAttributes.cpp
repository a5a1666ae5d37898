#include "aaf/AafAttributes.h"

#include <cstdio>

#include "core/StandInCalls.h"

bool SetAAFAttribute(IAAFDictionary*, IAAFUnknown*, const AafAuid&, const AafAuid&, const char*, const char*,
                     int32_t) {
    NoteStandInReached();
    return false;
}

bool AppendAAFMarkerSlot(IAAFDictionary*, IAAFDataDef*, IAAFMob*, const std::vector<SessionMarker>& markers,
                         int32_t, uint32_t) {
    if (markers.empty()) return true;
    NoteStandInReached();
    std::printf("[AAF] markers cannot be written yet - %d marker(s) not written\n", int(markers.size()));
    return false;
}
