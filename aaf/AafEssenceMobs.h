#pragma once
// The two mobs an AAF file carries per essence file: a file source mob that
// describes the mono 24-bit WAV file and points to it, and the master mob
// the composition's clips reference.
#include <array>
#include <cstdint>
#include <string>

#include "aaf/sdk/AafSdk.h"

inline constexpr size_t kAafWaveSummaryBytes = 44;

// The canonical 44-byte header of a mono 24-bit PCM WAV file of length
// samples; a data size beyond 32 bits is written as 0xFFFFFFFF.
std::array<uint8_t, kAafWaveSummaryBytes> AafWaveSummary(int64_t length, int32_t sampleRate);

// "file:///" and the essence path relative to the AAF file's folder (or its
// file name alone when it lies elsewhere), percent-encoded byte by byte.
std::string EssenceLocatorUrl(const std::string& essencePath, const std::string& aafPath);

// Adds the file source mob and the master mob of one essence file to the
// header. On success fills the master mob's ID and a reference to it, which
// the caller releases. False (and the failing call logged) when any call fails.
bool CreateAAFEssenceMobs(IAAFHeader* header, IAAFDictionary* dictionary, IAAFDataDef* sound,
                          const std::string& aafPath, const std::string& essencePath, const std::string& essenceName,
                          int64_t essenceLength, int32_t sampleRate, AafMobId* masterMobId, IAAFMob** masterMob);
