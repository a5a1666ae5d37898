#pragma once
// Head and tail handles of a fold comp, rendered from its members' sources:
// the material just before and after each member's region at the member's
// edge gain, routed like the member and summed into the comp's channels.
#include <cstdint>
#include <vector>

#include "core/ResultBlock.h"
#include "engine/CachedAudio.h"

struct AudioMixerState;

struct FoldCompHandles {
    int32_t headLength = 0;  // samples; the head's last lies just before the comp's first
    int32_t tailLength = 0;  // samples; the tail's first lies just after the comp's last
    std::vector<std::vector<float>> head;  // one per output channel
    std::vector<std::vector<float>> tail;
};

// How one member's source frames reach the comp's channels.
struct HandleRouting {
    bool stereo = false;      // the member has a right channel
    bool layoutRows = false;  // rows over a speaker layout, else the stereo pan
    std::vector<std::vector<float>> rows;  // per source channel, a gain per output channel
    float ll = 0.0f, lr = 0.0f, rl = 0.0f, rr = 0.0f;
    bool monoOut = false;  // a mono comp takes the pan's two sides at -3 dB
};

// Adds one source frame (left, right; right is 0 for a mono member) at gain
// into every output channel at column.
void AddHandleSample(std::vector<std::vector<float>>& channels, int32_t column, float left, float right, float gain,
                     const HandleRouting& routing);

// handleSeconds: negative means 10 s, 0 none. voiceOfBlock (may be null)
// names each block's voice; without it a member's first voice with audio.
// Empty when nothing applies.
FoldCompHandles RenderFoldCompHandles(const std::vector<ResultBlock>& blocks, int32_t compIndex,
                                      const CachedAudio& compVoice, const AudioMixerState& mixer,
                                      int32_t sampleRate, float handleSeconds, float lfeSend,
                                      const std::vector<int32_t>* voiceOfBlock);
