#pragma once
// A clip's gain line: a list of gain points over the clip, kept in the
// session's clip gain table and named by index from the clip's name record.
#include <cstdint>
#include <string>
#include <vector>

#include "protools/PtxFile.h"

namespace Ptx {

constexpr uint16_t kClipGainTableType = 0x2637;
constexpr uint32_t kGainLineTag = 0x00014601u;
constexpr size_t kMaxGainPoints = 65535;
constexpr float kMinClipGainDb = -144.0f;
constexpr float kMaxClipGainDb = 36.0f;

struct ClipGainPoint {
    uint32_t time = 0;    // samples from the clip's start
    float gainDb = 0.0f;  // finite, -144 to 36
};

// The clip record of that index in the session's last clip list; null with
// the reason in session.error ("no clip list", "no such clip").
const Block* FindClipRecord(File& session, uint32_t clipIndex);

// The gain line as the table stores it, for a clip that starts startOffset
// samples into its file.
std::vector<uint8_t> BuildGainLine(uint32_t startOffset, const std::vector<ClipGainPoint>& points);

// One gain line of a batch.
struct ClipGainRequest {
    uint32_t clipIndex = 0;
    uint64_t startOffset = 0;
    std::vector<ClipGainPoint> points;
};

// All the gain lines in one splice; on false nothing was added.
bool AddClipGainsImpl(File& session, const std::vector<ClipGainRequest>& requests);

bool AddClipGainImpl(File& session, uint32_t clipIndex, uint64_t startOffset, const std::vector<ClipGainPoint>& points,
                     std::string* report);
bool AddClipGain(File& session, uint32_t clipIndex, uint64_t startOffset, const std::vector<ClipGainPoint>& points,
                 std::string* report);

}  // namespace Ptx
