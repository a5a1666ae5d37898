/*
 * Draws a plain two-bar output meter with no state between frames: the trough first, then, while
 * the mixer plays, the left and right peaks as they are at that moment, read through relaxed
 * atomic references because the fields are shared plain floats.
 */
#include "ui/events/LevelMeterStandIn.h"

#include <algorithm>
#include <atomic>

#include "engine/AudioMixerState.h"
#include "ui/ThemePalette.h"

void DrawLevelMeter(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, bool vertical, bool) {
    const ThemePalette& theme = GetThemePalette();
    drawList->AddRectFilled(min, max, theme.troughBg, 2.0f);
    AudioMixerState& mixer = GetAudioMixerState();
    if (!mixer.playing.load()) return;
    const float peaks[2] = {std::atomic_ref<float>(mixer.meters.peakLeft).load(std::memory_order_relaxed),
                            std::atomic_ref<float>(mixer.meters.peakRight).load(std::memory_order_relaxed)};
    for (int i = 0; i < 2; ++i) {
        // The bar length is linear in amplitude, not in dB: a peak of 0.5 fills half.
        const float level = std::clamp(peaks[i], 0.0f, 1.0f);
        if (vertical) {
            const float w = (max.x - min.x) * 0.5f, x = min.x + i * w;
            drawList->AddRectFilled(ImVec2(x, max.y - (max.y - min.y) * level), ImVec2(x + w, max.y), theme.meterBar);
        } else {
            const float h = (max.y - min.y) * 0.5f, y = min.y + i * h;
            drawList->AddRectFilled(ImVec2(min.x, y), ImVec2(min.x + (max.x - min.x) * level, y + h), theme.meterBar);
        }
    }
}
