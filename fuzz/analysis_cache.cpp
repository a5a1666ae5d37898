// The analysis cache's ".qxan" files, read as a summary and as layer arrays.
// The first byte picks whether the rest is the whole file or the payload
// behind a header that matches the key, so both layers of checks are reached.
#include "fuzz/FuzzHarness.h"
#include "library/AnalysisCache.h"

#include <cstdlib>

namespace {

void PutLE(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

TL_FUZZ_HARNESS(analysis_cache) {
    if (size < 1) return 0;
    static const bool pointed = setenv("LOCALAPPDATA", FuzzScratchFolder().c_str(), 1) == 0;
    FuzzRequire(pointed, "LOCALAPPDATA can be set");

    AnalysisCacheFile cache;
    cache.key = SerializeCacheKey(data[0] & 1 ? kAnalysisKindLayer : kAnalysisKindSummary, "/fuzz/a.wav", 1000,
                                  2000, "fuzz");
    cache.HashKey();
    const std::string path = AnalysisCachePath(cache);
    FuzzRequire(!path.empty(), "the cache has a folder");

    std::string file;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    if (data[0] & 2) {
        file.assign(reinterpret_cast<const char*>(rest), restSize);
    } else {
        // The declared payload size comes from the input when it has four
        // bytes to spare, so a claim larger than the file is tried as well.
        uint32_t declared = static_cast<uint32_t>(restSize);
        size_t skip = 0;
        if ((data[0] & 4) && restSize >= 4) {
            declared = static_cast<uint32_t>(rest[0] | rest[1] << 8 | rest[2] << 16 | uint32_t(rest[3]) << 24);
            skip = 4;
        }
        file = "QXAN";
        PutLE(file, kAnalysisFileVersion, 4);
        PutLE(file, cache.hashA, 8);
        PutLE(file, cache.hashB, 8);
        PutLE(file, cache.key.size(), 4);
        PutLE(file, declared, 4);
        file += cache.key;
        file.append(reinterpret_cast<const char*>(rest + skip), restSize - skip);
    }
    WriteFuzzFile(path.substr(FuzzScratchFolder().size() + 1), file);

    AnalysisSummary summary;
    ReadAnalysisSummary(cache, summary);
    AnalysisArrays arrays;
    const uint32_t blocks = data[0] >> 4;
    if (!ReadAnalysisArrays(cache, blocks, blocks / 2, arrays))
        FuzzRequire(arrays.levelPeak.empty() && arrays.streamResume.empty() && arrays.checkpoints.empty(),
                    "a refused cache file leaves the arrays empty");
    ClearFuzzScratchFolder();
    return 0;
}
