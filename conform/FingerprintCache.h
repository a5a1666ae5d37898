#pragma once
// Fingerprints kept on disk, one ".qxfp" file per version of a video, named
// from the video's identity; least recently used files go above a size limit.
#include <cstdint>
#include <string>

#include "conform/PictureFingerprint.h"

inline constexpr const char* kFingerprintCacheSubfolder = "PictureFingerprints";
inline constexpr uint64_t kFingerprintCacheLimit = 4294967296ull;  // 4 GiB
inline constexpr uint32_t kFingerprintChunkFrames = 1024;
inline constexpr uint32_t kMaxFingerprintFileFrames = 50000000;

// Empty when there is no cache folder: every lookup misses, nothing is stored.
std::string FingerprintCacheFolder();
std::string FingerprintCachePath(const PictureConform::FileIdentity& identity);

// True on a hit whose stored size and time still match the video; a hit
// marks the cache file as recently used.
bool LoadCachedFingerprint(const std::string& videoPath, PictureConform::Fingerprint& out);
bool LoadCachedFingerprint(const PictureConform::FileIdentity& identity, PictureConform::Fingerprint& out);
bool ReadFingerprintFile(const std::string& path, PictureConform::Fingerprint& out);
bool WriteFingerprintFile(const PictureConform::Fingerprint& print, const std::string& path);
// Stores the fingerprint (over any older file of that name) and prunes.
void SaveFingerprintToCache(const std::string& videoPath, const PictureConform::Fingerprint& print);
void SaveFingerprintToCache(const PictureConform::FileIdentity& identity, const PictureConform::Fingerprint& print);
// Deletes the least recently used cache files while more than limit bytes remain.
void PruneFingerprintCache(uint64_t limit = kFingerprintCacheLimit);
