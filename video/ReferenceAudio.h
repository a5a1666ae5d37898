#pragma once
// The video's own soundtrack, decoded once to 48 kHz stereo 16-bit (at most
// 60 minutes) and mixed under the program's output as a reference.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int kReferenceAudioRate = 48000;
// 60 minutes of stereo 16-bit at 48 kHz; the soundtrack stops at the first
// block past it.
inline constexpr uint64_t kReferenceAudioMaxBytes = 691199999;
inline constexpr int kReferenceAudioProgressPackets = 256;
inline constexpr float kReferenceAudioSilentGain = 1e-4f;

struct VideoRefAudio {
    std::vector<int16_t> samples;  // interleaved left, right
    uint64_t frames = 0;
    int sampleRate = kReferenceAudioRate;
};

struct VideoPlayback;

// Decodes (or reads back from the cache) the first audio stream of the file;
// empty when there is none, on a failure and when cancelled.
std::shared_ptr<VideoRefAudio> LoadReferenceAudio(const char* utf8Path, bool* capped,
                                                  const std::atomic<bool>* cancel, std::atomic<float>* progress);
// Body of the reference-audio thread.
void ReferenceAudioThreadMain(VideoPlayback& state);

// What the audio thread mixes; the interface thread replaces it at any time.
std::shared_ptr<VideoRefAudio> PublishedReferenceAudio();
void PublishReferenceAudio(std::shared_ptr<VideoRefAudio> audio);
