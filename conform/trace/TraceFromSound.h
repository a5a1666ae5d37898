#pragma once
// Trace from sound: a recorded sound turned into an event's length, sync
// point and two curves, one following its loudness and one its spectral
// balance. Interface thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/TraceRecords.h"

struct ProjectContext;

inline constexpr const char* kNothingToTraceText = "Nothing to trace in that sound";
inline constexpr float kNothingToTraceSeconds = 4.0f;
inline constexpr const char* kTraceFromSoundTitle = "Trace from Sound";
inline constexpr const char* kTraceSoundExtensions = "wav,aif,aiff,aifc,flac,ogg,caf,mp3,w64,rf64,bwf";
inline constexpr float kLongestTracedSound = 60.0f;  // seconds

// The analysis of mono samples at sampleRate; not valid when nothing could
// be traced.
TraceFromSoundResult TraceSoundSamples(const std::vector<float>& samples, int sampleRate);

// The trace of the sound at path from startSec for durationSec (at most 60 s);
// not valid when nothing could be traced.
TraceFromSoundResult TraceSoundEnvelope(const std::string& path, float startSec, float durationSec);

// A new Contour event traced from the sound, its traced start at time (or
// its peak there when alignPeak), in folder when one is given. Returns its
// index, or -1 when nothing was made; the caller selects it.
int TraceSoundIntoNewEvent(ProjectContext& ctx, const std::string& path, float startSec, float durationSec,
                           float time, bool alignPeak, const char* folder);
// The same from a trace the caller already has, so the sound is not read twice.
int TraceSoundIntoNewEvent(ProjectContext& ctx, const TraceFromSoundResult& trace, float time, bool alignPeak,
                           const char* folder);

// Asks for a sound and traces it onto the Contour event's curves.
void TraceCurvesFromSound(ProjectContext& ctx, int eventIdx);
