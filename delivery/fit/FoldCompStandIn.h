#pragma once
// Thin stand-in for mixing a fold's members into its comp voice: it makes no
// audio yet, so the fit ships every fold's members unfolded.
#include <array>
#include <cstdint>
#include <vector>

#include "delivery/fit/DeliveryPlan.h"

// Mixes the fold's members' voices into voice, in the comp's format, with
// the fades it keeps and, with carryCurves, their shared intensity curve.
// Members without cached audio are listed in missing.
void BuildFoldComp(const DeliveryPlan& plan, const DeliveryFold& fold, const AudioMixerState& mixer, int sampleRate,
                   int32_t format, float lfeSend, CachedAudio& voice, float* fadeIn, float* fadeOut, bool carryCurves,
                   bool* curveMade, std::array<float, kIntGainPoints>* curve, std::vector<int32_t>* missing);
