#include "aaf/AafAttributes.h"

#include "core/StandInCalls.h"

bool SetAAFAttribute(IAAFDictionary*, IAAFUnknown*, const AafAuid&, const AafAuid&, const char*, const char*,
                     int32_t) {
    NoteStandInReached();
    return false;
}

void AppendAAFMarkerSlot(IAAFDictionary*, IAAFDataDef*, IAAFMob*, const std::vector<SessionMarker>& markers,
                         int32_t) {
    if (!markers.empty()) NoteStandInReached();
}
