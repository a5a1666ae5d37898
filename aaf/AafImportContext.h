#pragma once
// What one read of an AAF shares between the walk of its composition and
// the resolving of each clip's source.
#include <cstdint>
#include <map>
#include <string>

#include "aaf/AafCalls.h"
#include "aaf/sdk/AafSdk.h"
#include "core/Clamp.h"
#include "core/TextUtil.h"
#include "interchange/AafImportSession.h"

// Sequences and effects nested deeper than this are dropped.
inline constexpr int32_t kAafWalkDepthLimit = 64;
inline constexpr size_t kAafMaxNameUnits = 1024;

// The interface iid of object, or an empty reference; a refusal is an
// answer ("not of that kind"), not a fault.
template <typename To>
AafRef<To> AafAs(IAAFUnknown* object, const AafAuid& iid) {
    AafRef<To> out;
    if (object != nullptr && object->QueryInterface(iid, out.OutVoid()) < 0) out.Reset();
    return out;
}

enum class AafNext { Got, Skip, End };

// The enumerator's next object. An object of another kind (a vendor's class,
// say) or a dangling reference is skipped: the enumerator has moved past it.
// Any other failure is the enumerator's own and would repeat, so it ends.
template <typename E, typename I>
AafNext AafEnumerate(E* enumerator, AafRef<I>& out) {
    out.Reset();
    const AAFRESULT r = enumerator->NextOne(out.Out());
    if (r >= 0 && out) return AafNext::Got;
    if (r == kAafErrNoInterface || r == kAafErrNotFound) return AafNext::Skip;
    return AafNext::End;
}

// A name as stored, up to its first NUL. Every clip copies its track's name,
// so a hostile file's long names are cut to kAafMaxNameUnits, never between
// the halves of a surrogate pair.
inline std::string AafNameText(std::u16string buffer) {
    const size_t end = buffer.find(u'\0');
    if (end != std::u16string::npos) buffer.resize(end);
    if (buffer.size() > kAafMaxNameUnits) {
        size_t cut = kAafMaxNameUnits;
        if (buffer[cut - 1] >= 0xD800 && buffer[cut - 1] <= 0xDBFF) --cut;
        buffer.resize(cut);
    }
    return WideToUtf8(buffer);
}

// A mob's or a slot's name; empty when it has none or it cannot be read.
template <typename T>
std::string AafObjectName(T* object) {
    uint32_t bytes = 0;
    if (object == nullptr || object->GetNameBufLen(&bytes) < 0 || bytes == 0) return {};
    std::u16string buffer(bytes / 2 + 1, u'\0');
    if (object->GetName(buffer.data(), static_cast<uint32_t>(buffer.size() * sizeof(char16_t))) < 0) return {};
    return AafNameText(std::move(buffer));
}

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
    std::string canonicalAafFolder;  // aafFolder with links and ".." resolved
    // Folders of media paths resolved as canonicalAafFolder is; empty when
    // that failed. Clips' media mostly share a few folders.
    std::map<std::string, std::string> canonicalFolders;
    bool canonicalFolderTried = false;
    bool canonicalFolderKnown = false;
    bool networkNoteGiven = false;
};

// The first source clip in segment: the segment itself, the first found in
// the components of a sequence, searched in order, or what a selector selects
// or an effect's first input plays. Null past the depth limit. The caller
// releases the clip.
IAAFSourceClip* FindSourceClip(IAAFSegment* segment, int32_t depth);

// The source clip that plays at position (edit units from the segment's
// start), searched as above, with how far into it that position lies in
// within; null when no clip plays there.
IAAFSourceClip* FindSourceClipAt(IAAFSegment* segment, int64_t position, int64_t* within, int32_t depth);
