#pragma once
// The two mobs an AAF file carries per essence file: a file source mob that
// describes the mono 24-bit WAV file and points to it, and the master mob
// the composition's clips reference.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "aaf/sdk/AafSdk.h"

inline constexpr size_t kAafWaveSummaryBytes = 44;

// The canonical 44-byte header of a mono 24-bit PCM WAV file of length
// samples; a data size beyond 32 bits is written as 0xFFFFFFFF.
std::array<uint8_t, kAafWaveSummaryBytes> AafWaveSummary(int64_t length, int32_t sampleRate);

// The absolute file URL of the essence file where it lies ("file:///" and its
// path, percent-encoded byte by byte); a relative essence path is taken from
// the AAF file's folder.
std::string EssenceLocatorUrl(const std::string& essencePath, const std::string& aafPath);
// A locator's path as a local path: the file URL's scheme and local host
// dropped, "%XX" decoded ("file:///C:/a%20b.wav" gives "C:/a b.wav").
std::string LocatorToPath(std::string_view locator);

// Adds the file source mob and the master mob of one essence file to the
// header. On success fills the master mob's ID and a reference to it, which
// the caller releases. False (and the failing call logged) when any call fails.
bool CreateAAFEssenceMobs(IAAFHeader* header, IAAFDictionary* dictionary, IAAFDataDef* sound,
                          const std::string& aafPath, const std::string& essencePath, const std::string& essenceName,
                          int64_t essenceLength, int32_t sampleRate, AafMobId* masterMobId, IAAFMob** masterMob);
