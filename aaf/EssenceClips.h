#pragma once
// Appending a layer's clips to the essence table, the names of its essence
// files, and the sample clock that puts clips on whole video frames.
#include <cstdint>
#include <string>
#include <vector>

#include "aaf/SessionTrackPlan.h"
#include "core/ResultBlock.h"
#include "core/Timecode.h"
#include "engine/CachedAudio.h"
#include "interchange/EssenceTable.h"

// A mono signal written to both sides of a pair plays at -3 dB on each.
inline constexpr float kPairFromMonoGain = 0.70710677f;

// The session's sample clock: where the timecode origin lies and how long a
// video frame is.
struct SessionClock {
    int32_t sampleRate = 48000;
    int64_t startSamples = 0;       // the timecode origin
    bool snapToFrames = false;
    float samplesPerFrame = 0.0f;   // 0: no picture rate
};

// x moved to the nearest whole frame when snapping is on and there is a
// frame length; x unchanged otherwise.
int64_t SnapToFrame(const SessionClock& clock, int64_t x);

// trackTag + block index ("_%03d_") + "src_" when fromSource + baseName + suffix.
std::string EssenceFileName(const std::string& trackTag, int32_t blockIndex, bool fromSource,
                            const std::string& baseName, const std::string& suffix);
// "" for a layout of at most one channel, else "." and the role's name, or
// "." and the channel number from 1 where no role is known.
std::string LayoutChannelSuffix(const std::vector<int32_t>& roles, int32_t index);

// What every clip of one block shares.
struct BlockClipValues {
    int32_t blockIndex = 0;
    int64_t groupBase = 0;
    std::string trackTag;
    std::string baseName;
    int32_t fadeInSamples = 0;
    int32_t fadeOutSamples = 0;
    EssenceCurve curve;
    float gainFactor = 1.0f;
    float voiceGain = 1.0f;  // the voice's own export gain, its event's gain included
};

// The volume curve of a layer: its intensity and fill gains when volume
// automation is asked for, and its decon gain always.
EssenceCurve BlockEssenceCurve(const ResultBlock& layer, bool volumeAutomation);
// printToken: the delivery's "~QX" reference that names carry.
BlockClipValues MakeBlockClipValues(const ResultBlock& layer, int32_t blockIndex,
                                    const std::vector<std::string>& busNames, const std::string& printToken,
                                    const SessionClock& clock, bool volumeAutomation);

// One clip of the block playing the file from head samples in.
void AddEssenceClip(EssenceTable& table, const BlockClipValues& values, const ResultBlock& layer,
                    const CachedAudio& voice, const SessionClock& clock, const std::string& path,
                    const std::string& name, int64_t fileFrames, int64_t head, SessionSeat seat);

// Where the chunks of a fill layer play from one whole-source file.
struct FillChunkPlacement {
    double ratio = 1.0;       // 1 / the layer's pitch ratio
    int64_t clipStart = 0;
    int64_t clipEnd = 0;
    int64_t fileFrames = 0;
};

// The layer's start on the sample clock (without its decon offset) and end.
FillChunkPlacement MakeFillChunkPlacement(const ResultBlock& layer, const CachedAudio& voice,
                                          const SessionClock& clock, double ratio, int64_t fileFrames);

// One clip per fill chunk of the voice, each crossfading into the one before.
void AddFillChunkClips(EssenceTable& table, const BlockClipValues& values, const CachedAudio& voice,
                       const SessionClock& clock, const FillChunkPlacement& place, const std::string& path,
                       const std::string& name, SessionSeat seat);

// Adds the name's stable part (before its print reference) once to the
// export's clip names.
void RememberExportClipName(const std::string& name, int32_t blockIndex);
