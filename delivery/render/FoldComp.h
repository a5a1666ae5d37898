#pragma once
// The audio of a fold's comp: its members' rendered voices mixed into one
// voice over their whole span, in the comp's channel format, peaking at
// -1 dBFS with its layer gain keeping the playback level.
#include <array>
#include <cstdint>
#include <vector>

#include "delivery/fit/DeliveryPlan.h"

inline constexpr float kFoldCompPeak = 0.8913f;       // -1 dBFS
inline constexpr float kFoldCompMaxMakeUp = 15.85f;   // +24 dB

// Mixes the fold's members' voices (the first of each layer with audio) into
// voice, in format (0 mono, 1 stereo, 2 5.1, 3 7.1; 5.1 and 7.1 with
// lfeSend), reporting the fades the comp keeps at its edges. With
// carryCurves, members that share one event's curve and span are mixed
// without it and the curve comes back through curve/curveMade. Members
// without cached audio are listed in missing; a voice without frames means
// the comp has no audio.
void BuildFoldComp(const DeliveryPlan& plan, const DeliveryFold& fold, const AudioMixerState& mixer, int sampleRate,
                   int32_t format, float lfeSend, CachedAudio& voice, float* fadeIn, float* fadeOut, bool carryCurves,
                   bool* curveMade, std::array<float, kIntGainPoints>* curve, std::vector<int32_t>* missing);
