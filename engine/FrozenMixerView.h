// A still picture of the live mixer for offline renders. Engine threads
// (streaming loader, event renders, cache rebuild, stem installs) swap and
// free voice buffers while an export reads them; the view takes the voices'
// sample buffers away from the live voices instead of copying them, so no
// engine thread can reach what the renders read, and the memory of a session
// is never held twice. The live voices lent their buffers play silent while
// the view lives; when it ends, each buffer goes back to its voice where that
// voice is still the same layer's and holds nothing new.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/AudioMixerState.h"

struct FrozenMixerView {
    FrozenMixerView() = default;
    FrozenMixerView(const FrozenMixerView&) = delete;
    FrozenMixerView& operator=(const FrozenMixerView&) = delete;
    ~FrozenMixerView();

    // A private engine that never plays, in the live mixer's voice order: the
    // voices with their buffers, fade and side lists, master and group
    // gains, mutes and solos, loudness targets, reverb settings and rate.
    // Readers treat the sample buffers as read-only: they go back to the
    // live voices.
    std::unique_ptr<AudioMixerState> mixer = std::make_unique<AudioMixerState>();
    // Where the lent buffers go back; null once they went back (or never lent).
    AudioMixerState* live = nullptr;
    // Per voice: whether its buffers were taken from the live voice, and
    // whether that voice was released before.
    std::vector<uint8_t> lent;
    std::vector<uint8_t> wasReleased;
    // The lent left and right buffers as taken, so a buffer a reader replaced
    // is never handed to the live voice.
    std::vector<const float*> lentLeft;
    std::vector<const float*> lentRight;
};

using FrozenMixer = std::shared_ptr<FrozenMixerView>;

// Takes the view under the live engine's mutex: the voices' settings are
// copied, their sample buffers moved (never copied), shared source handles
// shared. Call after the voices were made whole.
FrozenMixer FreezeMixer(AudioMixerState& live);

// Frees the lent audio of the voices the streaming window refills from their
// layers, for a run that reads no audio any more: those live voices stay
// released and get their audio back as the playhead nears them, so a long
// session is not held beside what the run builds next. Voices at the
// playhead, and the other buffers, go back as usual.
void ReleaseFrozenAudio(FrozenMixerView& view);

// Gives the lent buffers back now (the voices that gave them back then hold
// none); the destructor does the same when it was not called.
void ThawMixer(FrozenMixerView& view);
