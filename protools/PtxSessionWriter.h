#pragma once
// The Pro Tools session of a session export, written beside its AAF: the
// donor sessions shipped with the program are loaded, edited track by track
// and clip by clip, and the result saved as "<name>.ptx".
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interchange/EssenceTable.h"
#include "protools/PTXSessionOptions.h"
#include "protools/PtxFile.h"

inline constexpr const char* kPtxTemplatesDamaged =
    "the Pro Tools templates in the application are missing or damaged - reinstall it";
inline constexpr const char* kPtxRateRefused = "Pro Tools sessions are written at 44.1, 48, 96 and 192 kHz for now";
inline constexpr const char* kPtxFrameRateRefused =
    "Pro Tools sessions are written at 23.976, 24, 25, 29.97 (drop or not) and 30 fps for now";
inline constexpr const char* kPtxStartOutOfRange = "the start timecode is out of range";
inline constexpr const char* kPtxCreatorProduct = "Tessaloom";

// Seconds from 1 January 1904, where session stamps count from, to 1970.
inline constexpr int64_t kPtxStampEpochOffset = 2082844800;

// The session's frame rate code: 9, 1, 2, 3 (5 at drop-frame) and 7 for
// 23.976, 24, 25, 29.97 and 30 fps; 0 for any other rate or a drop-frame
// rate other than 29.97.
int PtxRateCode(double fps, bool dropFrame);

// The frame count of a WAV file's data chunk as its head gives it; 0 when
// the file cannot be read or gives none.
int64_t WavFrameCount(const std::string& path);

// The creation stamp with every block-marker byte moved off the marker: the
// stamp heads track and session IDs, which may hold no such byte.
uint32_t StampWithoutMarkerBytes(uint32_t stamp);

// Tests give the writer a fixed Unix time; empty restores the system clock.
void SetPtxSessionClockForTests(std::function<int64_t()> clock);

// Writes the session of the export's clip plan to ptxPath. Clips are indexed
// by clip number; samples are frames at sampleRate, clip starts and markers
// count from the timeline's origin, sessionStart is where the session
// begins. Each clip's group key gives its layer (groupKey >> 20), and its
// channel places it on a track extras lists as combined. On false error
// holds the reason and nothing exists at ptxPath from this call; on true
// notice (when given) says what of the plan is not in the session, or is
// empty. cancelFlag may be null.
bool WriteProToolsSession(const std::string& ptxPath, const PTXSessionOptions& options,
                          const EssenceTable& clips, const std::vector<std::string>& trackNames,
                          const std::vector<int32_t>& trackBuses, const std::vector<std::string>& busNames,
                          int32_t sampleRate, const std::vector<SessionMarker>& markers, const EssenceGroups& extras,
                          int64_t sessionStart, float fps, bool dropFrame, std::string* error,
                          const std::atomic<bool>* cancelFlag = nullptr, std::string* notice = nullptr);
