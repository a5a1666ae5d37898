#pragma once
// A picture reduced to a 32 x 18 grid of luma cells per frame on a regular
// frame grid: frame i stands for the file's first frame time + i / fps.
#include <cstdint>
#include <string>
#include <vector>

namespace PictureConform {

struct Fingerprint {
    int64_t fpsNum = 24;
    int64_t fpsDen = 1;
    std::string startTimecode;  // empty when the file carries none
    std::string fileName;
    std::string description;    // decoder, codec and size
    uint64_t fileSize = 0;
    uint64_t writeTime = 0;     // 100-ns ticks since 1601-01-01
    uint64_t contentId = 0;     // hash of the first frames
    std::vector<uint8_t> frames;  // 576 cells per frame, row by row
    std::vector<uint8_t> filled;  // per frame: 1 = a copy put in to fill a hole
    int32_t irregularFrames = 0;  // dropped plus filled frames; 0 when read from the cache
};

}  // namespace PictureConform
