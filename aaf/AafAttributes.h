#pragma once
// Attribute lists of AAF objects and the composition's marker slot.
#include <cstdint>
#include <vector>

#include "aaf/sdk/AafSdk.h"
#include "interchange/EssenceTable.h"

// Gives object a one-entry attribute list (tag = value) under the optional
// property of classId, registering the property when the file lacks it. An
// existing list is replaced. False (the failing call logged) when any step
// fails.
bool SetAAFAttribute(IAAFDictionary* dictionary, IAAFUnknown* object, const AafAuid& classId,
                     const AafAuid& propertyId, const char* propertyName, const char* tagName, int32_t value);

// Adds the markers (positions from the composition's start) to the
// composition mob as descriptive markers (the comment markers editors write
// for locators) on an event slot of slotId, in ascending position, each
// describing describedSlots; markers before the start are left out. No
// markers: nothing is added. False (logged) when a call fails.
bool AppendAAFMarkerSlot(IAAFDictionary* dictionary, IAAFDataDef* sound, IAAFMob* composition,
                         const std::vector<SessionMarker>& markers, int32_t sampleRate, uint32_t slotId,
                         const std::vector<uint32_t>& describedSlots);
