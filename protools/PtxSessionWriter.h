#pragma once
// The Pro Tools session of a session export, written beside its AAF. The
// writer proves the donor sessions beside the program before anything else;
// it does not write the session itself yet.
#include <string>

#include "protools/PTXSessionOptions.h"

inline constexpr const char* kPtxTemplatesDamaged =
    "the Pro Tools templates in the application are missing or damaged - reinstall it";
inline constexpr const char* kPtxWriterNotYet = "the Pro Tools session writer is not available yet";

// False with the reason in error; no file exists at ptxPath from this call.
bool WriteProToolsSession(const std::string& ptxPath, const PTXSessionOptions& options, std::string* error);

#include <cstdint>
#include <vector>

#include "protools/SessionEssence.h"

// The session export's form: the essence table (one entry per clip), the
// session tracks with their busses (-1 none), the markers on the sample clock
// and the timeline origin. Like the AAF, the session is saved under a
// temporary name and renamed over ptxPath at the end, so a failed write never
// leaves a partial file there. False with the reason in failureText.
bool WriteProToolsSession(const std::string& ptxPath, const PTXSessionOptions& options,
                          const std::vector<std::string>& essencePath, const std::vector<std::string>& essenceName,
                          const std::vector<int64_t>& essenceStart, const std::vector<int64_t>& essenceLength,
                          const std::vector<int64_t>& essenceOffset, const std::vector<int32_t>& essenceTrack,
                          const std::vector<std::string>& trackNames, const std::vector<int32_t>& trackBus,
                          const std::vector<std::string>& busNames, int32_t sampleRate,
                          const std::vector<int32_t>& essenceFadeIn, const std::vector<int32_t>& essenceFadeOut,
                          const std::vector<EssenceCurve>& essenceCurve, const std::vector<float>& essenceGain,
                          const std::vector<SessionMarker>& markers, const EssenceGroups& groups,
                          int64_t timelineOrigin, float frameRate, bool dropFrame, std::string& failureText);
