#pragma once
// What one read of an AAF shares between the walk of its composition and
// the resolving of each clip's source.
#include <cstdint>
#include <map>
#include <string>

#include "aaf/sdk/AafSdk.h"
#include "protools/AafImportSession.h"

// Sequences and effects nested deeper than this are dropped.
inline constexpr int32_t kAafWalkDepthLimit = 64;

struct AafImportContext {
    IAAFHeader* header = nullptr;  // held by the import for the whole read
    std::string aafFolder;         // the AAF's folder, without a trailing separator
    std::string mediaFolder;       // where embedded essence is written
    AafImportSession* session = nullptr;
    // Keyed by a source mob's id text: each source mob is resolved once per read.
    std::map<std::string, std::string> mediaPathByMob;
    std::map<std::string, std::string> sourceNameByMob;
    std::map<std::string, std::string> clipNameByMob;
    std::map<std::string, std::string> mediaNameIndex;  // lower-case file name -> path
    bool indexBuilt = false;
    bool networkNoteGiven = false;
};

// The first source clip in segment: the segment itself, or the first found in
// the components of a sequence, searched in order; effects are not entered.
// Null past the depth limit. The caller releases the clip.
IAAFSourceClip* FindSourceClip(IAAFSegment* segment, int32_t depth);
