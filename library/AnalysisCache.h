// The analysis cache: measurements of a sound (source summaries, layer
// analysis arrays) kept in small ".qxan" files, one per key, so that the next
// load under the same decode parameters reads them back instead of measuring.
// A pure accelerator: every miss, damaged file or failed write is silent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FillChunk;

constexpr uint32_t kAnalysisKeyLayout = 4;
constexpr uint32_t kAnalysisFileVersion = 4;
constexpr uint32_t kAnalysisMaxPayload = 33554432;         // 32 MiB
constexpr uint64_t kAnalysisCacheLimit = 234881024;        // 224 MiB kept after pruning
constexpr uint64_t kAnalysisMinFreeSpace = 1073741824;     // 1 GiB
constexpr uint32_t kAnalysisSummaryMaxWindows = 1677721;
constexpr uint32_t kAnalysisMaxResumeEntries = 4194304;
constexpr uint32_t kAnalysisMaxSpectrumValues = 16777216;
constexpr uint32_t kAnalysisMaxBandAverages = 64;
constexpr int kAnalysisPruneEveryWrites = 64;
constexpr int kAnalysisStaleTempSeconds = 60;

constexpr char kAnalysisKindSummary = 'S';
constexpr char kAnalysisKindLayer = 'L';

// One analysis window of a source (20 bytes when stored).
struct WindowFeatures {
    int32_t position = 0;
    float level = 0;
    float brightness = 0;
    float highShare = 0;
    float crossings = 0;
};

// Payload of a kind "S" entry: sounding range and window analysis.
struct AnalysisSummary {
    int32_t first = 0;
    int32_t end = 0;
    bool hasWindows = false;
    int32_t hop = 0;
    int32_t window = 0;
    std::vector<WindowFeatures> windows;
};

// Payload of a kind "L" entry: a layer voice's analysis, kept byte for byte.
struct AnalysisArrays {
    std::vector<float> levelPeak;    // per 256 frames
    std::vector<float> levelPower;   // per 256 frames, same count
    std::vector<float> overviewPeak;
    std::vector<float> overviewRms;  // same count as overviewPeak
    float loudness = -100.0f;
    float peak = 0.0f;
    std::vector<uint64_t> streamResume;  // 8-byte entries
    std::string checkpoints;             // whole 256-byte records
    int32_t spectrumLead = 0;
    std::vector<int16_t> spectrumFrames;    // 31 bands per frame, 1/100 dB
    std::vector<int16_t> spectrumAverages;  // 1/100 dB
};

struct AnalysisCacheFile {
    std::string key;  // binary
    uint64_t hashA = 0;
    uint64_t hashB = 0;

    void HashKey();
    void Serialize(const AnalysisSummary& summary) const;
    void Store(const AnalysisArrays& arrays) const;
    void Write(const std::string& payload) const;
};

// The common head of a key: layout, kind, path, size, time, text.
std::string SerializeCacheKey(char kind, const std::string& path, int64_t fileSize, int64_t fileTime,
                              const std::string& text);

// Builds a kind "L" key into cache and hashes it; false (cache untouched) for
// an empty path, a rate below 1 or a size and time both 0.
bool AppendRenderCacheKey(const std::string& path, int64_t fileSize, int64_t fileTime, int32_t sampleRate,
                          bool stereoPair, bool fillLoop, int32_t voiceFrames, int32_t analysedFrames,
                          const std::vector<FillChunk>& fillChunks, AnalysisCacheFile& cache, double ratio);

inline constexpr const char* kAnalysisCacheSubfolder = "AnalysisCache";
// LOCALAPPDATA/Tessaloom/<subfolder>, else the same under the XDG cache
// folder; empty (the cache switched off) when neither can be named.
std::string AnalysisCacheFolder(const char* subfolder = kAnalysisCacheSubfolder);
// Bytes the user may still write on folder's volume; false when unknown.
bool FolderFreeSpace(const std::string& folder, uint64_t& available);
std::string AnalysisCachePath(const AnalysisCacheFile& cache);

bool ReadAnalysisCache(const AnalysisCacheFile& cache, std::string& payload);
bool ReadAnalysisSummary(const AnalysisCacheFile& cache, AnalysisSummary& summary);
bool ReadAnalysisArrays(const AnalysisCacheFile& cache, uint32_t blockCount, uint32_t overviewCount,
                        AnalysisArrays& arrays);

// Deletes the least recently used ".qxan" files until at most limit bytes
// remain, and temporary files a crashed writer left behind.
void PruneAnalysisCache(uint64_t limit);
// Deletes ".tmp" files in folder older than tempMinAgeSeconds (all of them
// when it is 0 or less), then the
// least recently written files ending in extension until the folder holds at
// most limit bytes of them.
void PruneCacheFolder(const std::string& folder, const char* extension, uint64_t limit, int tempMinAgeSeconds);

// Successful ReadAnalysisArrays calls of this process.
uint64_t AnalysisCacheHits();

namespace detail {
// How free space on the cache's volume is asked; tests inject their own.
using FreeSpaceQuery = bool (*)(const std::string& folder, uint64_t& available);
void SetAnalysisFreeSpaceQuery(FreeSpaceQuery query);  // null restores the real one
void ResetAnalysisWriteCount();
// A fresh temporary name beside an entry's path: the process id, a per-process
// sequence number and ".tmp".
std::string AnalysisTempPath(const std::string& path);
}  // namespace detail
