#pragma once
// Stand-ins for the readers and voice conversions the block render calls,
// until their own implementations land; each keeps the caller's contract in
// its simplest form (no tuning, no streaming conversion).
#include <cstdint>
#include <string>
#include <vector>

struct CachedAudio;
struct ResultBlock;
struct SyncEvent;

bool ReadPlainSpan(const std::string& path, double offsetSeconds, double seconds, int sampleRate, bool stereo,
                   CachedAudio& voice);
bool ReadSyncTransientSpan(const std::string& path, double offsetSeconds, double seconds, int sampleRate,
                           bool stereo, CachedAudio& voice);
bool RenderScatterVoice(ResultBlock& block, int sampleRate, bool stereo, CachedAudio& voice, int scaleType,
                        int scaleRoot);
bool RenderAlloy(ResultBlock& block, int sampleRate, bool stereo, CachedAudio& voice, int band);
// Assembles the layer's fill chunks into the voice, seconds long (the layer's
// duration when not positive), from the given source buffers or from a read.
bool RenderBlockLayers(const ResultBlock& block, int sampleRate, CachedAudio& voice, const std::vector<float>* left,
                       const std::vector<float>* right, float seconds);
void AttachNativeChannels(CachedAudio& voice, const ResultBlock& block, int sampleRate);
void MakeStreamable(CachedAudio& voice, const ResultBlock& block, int sampleRate, bool usePagedSource);
void AdoptVarispeedStream(CachedAudio& voice, const ResultBlock& block, int sampleRate, int64_t sourceFrames,
                          double rate, const std::vector<struct FillChunk>& segments);
// Resamples the voice's buffers to frames.
void ResampleVoiceTo(CachedAudio& voice, double rate, int64_t frames);
void EstimateSourcePitch(const CachedAudio& voice, int64_t frames, int sampleRate, float& pitchHz,
                         float& confidence);
void TuneBlockToScale(ResultBlock& block, float pitchHz, float confidence, const SyncEvent* events, int eventCount,
                      int scaleType, int scaleRoot);

// Finishes a streamed fill voice from its layer after a placement.
void PrepareVoice(const ResultBlock& layer, int sampleRate, CachedAudio& voice);

// The equaliser record of an event: flat when bypassed, bells by rising
// frequency, no bells when neither has gain.
struct ChannelEQ EventEqualiserRecord(const SyncEvent& event);
