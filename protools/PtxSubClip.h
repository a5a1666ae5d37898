#pragma once
// Sub-clips: clips that play part of one of the session's audio files, copied
// from a sub-clip of the session or of the parts donor and given their own
// name, span, file, identifiers and no gain line.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "protools/PtxFile.h"

namespace Ptx {

// A clip name record in the sub-clip form, to copy.
struct SubClipTemplate {
    const File* session = nullptr;
    const Block* clip = nullptr;
    const Block* nameRecord = nullptr;
    uint32_t afterGeometry = 0;  // image position just past the geometry's four fields
};

bool FindSubClipTemplate(const File& session, SubClipTemplate& out);

// The geometry of a sub-clip of length frames from start.
std::vector<uint8_t> SubClipGeometry(uint64_t start, uint64_t length);

// One sub-clip of a batch.
struct SubClipRequest {
    unsigned fileIndex = 0;
    uint64_t start = 0;
    uint64_t length = 0;
    std::string name;
};

// All the sub-clips in one splice; on true indexesOut holds their indexes in
// request order. On false nothing was added.
bool AddSubClipsImpl(File& session, const std::vector<SubClipRequest>& requests, const File* parts, std::mt19937& rng,
                     std::vector<unsigned>& indexesOut);

// On true clipIndexOut is the new clip's index.
bool AddSubClipImpl(File& session, unsigned fileIndex, uint64_t start, uint64_t length, const std::string& name,
                    const File* parts, std::mt19937& rng, unsigned& clipIndexOut, std::string* report);
bool AddSubClip(File& session, unsigned fileIndex, uint64_t start, uint64_t length, const std::string& name,
                const File* parts, std::mt19937& rng, unsigned& clipIndexOut, std::string* report);

}  // namespace Ptx
