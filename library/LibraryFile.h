#pragma once
// One library's records in memory: `LibraryFile` per sound file and the
// `SFXLibrary` that holds them, with the id/path lookup `FindFile`.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct LibraryFile {
    std::string path;
    std::string name;
    std::string description;
    std::string keywordText;
    std::string fileId;             // id text from the file identity cache; empty = none
    uint64_t contentHash = 0;
    uint64_t fileSize = 0;
    int64_t modifiedTime = 0;       // seconds since 1970 UTC; 0 = not recorded
    float duration = 0.0f;
    float sampleRate = 0.0f;
    int32_t channels = 0;           // 0..64
    int32_t bitsPerSample = 0;
    uint64_t groupId = 0;           // multi-mono set id, 0 = none; recomputed on load
    int32_t groupChannel = -1;      // never stored in the index
    int32_t layoutCode = -1;
    int32_t interpretation = 0;     // 0 = the library's paletteInterpret applies
    float bands[5] = {0, 0, 0, 0, 0};
    float centroid = 0.5f;
    float highRatio = 0.0f;
    float weight = 0.5f;
    float crestDb = 0.0f;
    float peakPosition = 0.0f;
    float zeroCrossingRate = 0.0f;
    float peakToRmsDb = 0.0f;
    float rmsDb = -100.0f;
    float temporalCentroid = 0.5f;
    float spectralFlux = 0.0f;
    float pitchHz = 0.0f;
    int32_t midiNote = -1;
    float pitchCents = 0.0f;
    float pitchConfidence = 0.0f;
    float spectralFlatness = 0.0f;
    float harmonicRatio = 0.0f;
    float inharmonicity = 0.0f;
    float attackPosition = 0.0f;
    float riseTime = 0.0f;
};

// The level the analysis gives digital silence: such a file is never material
// for a layer, and the material list says so. A record never measured (no
// sample rate) holds the level only as its default.
constexpr float kSilentRmsDb = -100.0f;
constexpr const char* kSilentFileText = "silent";
inline bool IsSilentFile(const LibraryFile& file) { return file.sampleRate > 0.0f && file.rmsDb <= kSilentRmsDb; }

struct FindIndex;

struct SFXLibrary {
    // Built for one state of `files`; a different first address or count makes it stale.
    struct FileLookup {
        const LibraryFile* first = nullptr;
        size_t count = 0;
        std::unordered_map<std::string, int> byId;
        std::unordered_map<std::string, int> byPath;
    };

    std::string folder;              // empty for a palette library
    std::string name;                // also the index file's stem
    std::vector<LibraryFile> files;
    bool enabled = true;
    int32_t groupBinding = -1;       // event group served; -1 = any
    std::string summary;
    std::string summaryWords;
    std::string summaryLayouts;
    int64_t scanned = 0;             // seconds since 1970 of the last completed scan
    bool folderMissing = false;
    bool savedPalette = false;
    int32_t paletteInterpret = 0;
    bool mmDisableGrouping = false;
    std::vector<std::string> previousNames;
    int32_t schema = 0;
    std::shared_ptr<FileLookup> lookup;
    // Built for one state of the files' texts and sets, like `lookup`; code
    // that edits a name, path, keyword text, description or groupId in place
    // drops it (RegroupLibrary does).
    std::shared_ptr<const FindIndex> findIndex;

    // Index of the record with this file id or path, -1 when none. Rebuilds
    // `lookup` on demand, so callers serialise access to one library.
    int FindFile(const std::string& fileId, const std::string& path);
    void ResetFileLookup();
};
