/*
 * Turns an event's pan position into a voice's angles and width. Without an event the voice faces
 * straight ahead, and Scatter events also get a width that shrinks with distance from the centre.
 */
#include "engine/VoicePan.h"

#include <algorithm>
#include <cmath>

#include "core/ClipEvents.h"
#include "core/ShapeType.h"
#include "core/SyncEvent.h"
#include "engine/CachedAudio.h"

namespace {
constexpr float kHalfPi = 1.5707963f;
constexpr float kCentredCloud = 1e-4f;
constexpr float kCloudMinReach = 0.05f;
}  // namespace

void ComputeVoicePan(CachedAudio& voice, const SyncEvent* event) {
    float x = 0.0f, y = 1.0f, z = 0.0f;
    if (event) EventPanGains(*event, &x, &y, &z);
    voice.panX = x;
    voice.panY = y;
    voice.panElevation = z * kHalfPi;
    // Positive x gives a negative angle: x 1, y 0 is -pi/2.
    voice.panAzimuth = (x != 0.0f || y != 0.0f) ? std::atan2(-x, y) : 0.0f;
    voice.panWidth = kDefaultPanWidth;
    voice.panManual = event && event->panManual;
    voice.scatterCloud = {x, y, 1.0f, 1.0f};
    if (!event || event->shape != ShapeScatter) return;
    const float reach = std::hypot(x, y);
    if (reach > kCentredCloud) voice.panAzimuth = std::atan2(-x, y);
    // A reach of 1 gives atan2(1, 1), about 0.785; at the centre the floor of 0.05 gives about
    // 1.52, before clamping.
    const float width = std::atan2(voice.scatterCloud[2], std::max(reach, kCloudMinReach));
    voice.panWidth = std::isnan(width) ? kScatterMinWidth : std::clamp(width, kScatterMinWidth, kScatterMaxWidth);
}
