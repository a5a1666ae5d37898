// Reading source audio whole (or one section of it) at the engine rate:
// folded to mono or stereo like the page loader folds, or with every channel
// of a multichannel file; resampled with the shared polyphase filter, cut at
// three hours, and kept in the decoded-audio caches so that re-rendering a
// layer does not decode its file again. Safe on any background thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/SourceAudioCaches.h"

// The cache key of a mono/stereo read.
std::string SourceAudioKey(const std::string& path, float startSeconds, float durationSeconds, int32_t targetRate,
                           bool keepStereo);

// Decodes [start, start + duration) of path (from the first frame when start
// lies outside the file) at targetRate. true when at least one frame came.
// The caller gets a copy of the cached entry, or, for a read too large for
// the cache, the decoded buffers themselves.
bool ReadSourceAudio(const std::string& path, float startSeconds, float durationSeconds, int32_t targetRate,
                     bool keepStereo, std::vector<float>& left, std::vector<float>& right, int32_t& rate,
                     bool& stereo, bool* truncated = nullptr);
// The cached form of ReadSourceAudio: the cache's own entry, shared and never
// changed, so one read costs one buffer; null when the read fails.
std::shared_ptr<const RawAudioEntry> LoadNativeSource(const std::string& path, float startSeconds,
                                                      float durationSeconds, int32_t targetRate, bool keepStereo);
// A mono buffer of the section (stereo reads averaged).
bool ReadSourceSection(const std::string& path, float startSeconds, float durationSeconds, int32_t targetRate,
                       std::vector<float>& samples);
// Every channel of a 3 to 12 channel file with known roles, or, when bFormat
// is given, of a 4-channel Ambisonic file (then roles is empty).
bool ReadSourceMultichannel(const std::string& path, float startSeconds, float durationSeconds, int32_t targetRate,
                            std::vector<std::vector<float>>& channels, std::vector<int32_t>& roles,
                            bool* bFormat = nullptr);
// The cached form of ReadSourceMultichannel from the file's start; null on failure.
std::shared_ptr<NativeAudioEntry> LoadMultichannelSource(const std::string& path, float durationSeconds,
                                                         int32_t targetRate);
