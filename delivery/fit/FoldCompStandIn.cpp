/*
 * Resets the voice to an empty one and clears the fade and curve-made outputs that are given,
 * leaving curve and missing untouched.
 */
#include "delivery/fit/FoldCompStandIn.h"

void BuildFoldComp(const DeliveryPlan&, const DeliveryFold&, const AudioMixerState&, int, int32_t, float,
                   CachedAudio& voice, float* fadeIn, float* fadeOut, bool, bool* curveMade,
                   std::array<float, kIntGainPoints>*, std::vector<int32_t>*) {
    voice = CachedAudio{};
    if (fadeIn) *fadeIn = 0.0f;
    if (fadeOut) *fadeOut = 0.0f;
    if (curveMade) *curveMade = false;
}
