#pragma once
// Decoded soundtracks kept as ".qxpcm" files, one per version of a video
// file, so that a video opened again does not decode its sound again.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kReferenceAudioCacheSubfolder = "RefAudioCache";
inline constexpr const char* kReferenceAudioCacheExtension = ".qxpcm";
inline constexpr size_t kReferenceAudioHeaderBytes = 44;
inline constexpr uint32_t kReferenceAudioCacheVersion = 1;
// At most 61 minutes of frames at the stored rate.
inline constexpr uint64_t kReferenceAudioMaxCachedSeconds = 3660;
inline constexpr size_t kReferenceAudioReadChunkSamples = 4194304;
inline constexpr uint64_t kReferenceAudioCacheLimitBytes = 2147483648ull;  // 2 GiB, the folder and one file
// Free space a write leaves on the volume beyond the file.
inline constexpr uint64_t kReferenceAudioMinFreeBytes = 4294967296ull;    // 4 GiB

// A video file's identity: its path as given, size and last write time
// (100-ns ticks since 1601).
struct ReferenceAudioKey {
    std::string path;
    uint64_t size = 0;
    int64_t writeTime = 0;
};

// Key of the file at path; false when its size or time cannot be read.
bool MakeReferenceAudioKey(const std::string& path, ReferenceAudioKey* key);
// The cache folder; empty when there is none (the cache is off).
std::string ReferenceAudioCacheFolder();
// Folder plus "%016llx.qxpcm"; empty without a folder.
std::string ReferenceAudioCachePath(const ReferenceAudioKey& key);
// True with samples (interleaved stereo), rate and capped filled from the
// file of key; false leaves samples empty. Marks the file recently used.
bool ReadReferenceAudioCache(const ReferenceAudioKey& key, std::vector<int16_t>& samples, int* rate, bool* capped,
                             const std::atomic<bool>* cancel, std::atomic<float>* progress);
void WriteReferenceAudioCache(const ReferenceAudioKey& key, const int16_t* samples, uint64_t frames, int rate,
                              bool capped);
// Deletes stray ".tmp" files, then the least recently used ".qxpcm" files
// until the folder holds at most byteLimit bytes.
void PruneReferenceAudioCache(uint64_t byteLimit);

namespace detail {
using ReferenceAudioFreeSpaceQuery = bool (*)(const std::string& folder, uint64_t& available);
void SetReferenceAudioFreeSpaceQuery(ReferenceAudioFreeSpaceQuery query);  // null restores the real one
}  // namespace detail
