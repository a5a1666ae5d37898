#pragma once
// Attribute lists of AAF objects and the composition's marker slot.
// Stand-ins until they are built: they write nothing.
#include <cstdint>
#include <vector>

#include "aaf/sdk/AafSdk.h"
#include "protools/SessionEssence.h"

// Gives object a one-entry attribute list (tag = value) under the optional
// property of its class; true when set. The callers ignore the result.
bool SetAAFAttribute(IAAFDictionary* dictionary, IAAFUnknown* object, const AafAuid& classId,
                     const AafAuid& propertyId, const char* propertyName, const char* tagName, int32_t value);

// Adds the markers (positions from the composition's start) to the
// composition mob as comment markers on an event slot of slotId. True when
// every marker was written.
bool AppendAAFMarkerSlot(IAAFDictionary* dictionary, IAAFDataDef* sound, IAAFMob* composition,
                         const std::vector<SessionMarker>& markers, int32_t sampleRate, uint32_t slotId);
