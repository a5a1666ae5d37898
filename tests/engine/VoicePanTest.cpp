/*
 * Checks the direction, height and width that ComputeVoicePan stores in a voice, from its event's
 * pan fields or from no event at all.
 */
#include "engine/VoicePan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/ShapeType.h"
#include "core/SyncEvent.h"
#include "engine/CachedAudio.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

TEST(VoicePanTest, EventPanGivesDirectionHeightAndWidth) {
    struct Case {
        bool hasEvent, manual;
        int32_t shape;
        float x, y, z;
        float azimuth, elevation, width;
    };
    // The azimuth is atan2(-x, y): x = 1, y = 0 gives -pi/2, and x = 0, y = -1 gives -pi rather
    // than pi because -x is a negative zero. The elevation is z times pi/2, so 0.5 gives pi/4.
    // Without the manual flag the position is ignored. A scatter shape at distance 1 gets atan2(1,
    // 1) = pi/4, and one at 0.01 reaches the width limit.
    for (const Case& c : {Case{false, false, ShapeSpot, 0, 0, 0, 0.0f, 0.0f, kDefaultPanWidth},
                          Case{true, false, ShapeSpot, 1, 0, 1, 0.0f, 0.0f, kDefaultPanWidth},
                          Case{true, true, ShapeSpot, 1, 0, 0.5f, -kPi / 2, kPi / 4, kDefaultPanWidth},
                          Case{true, true, ShapeSpot, 0, -1, 0, -kPi, 0.0f, kDefaultPanWidth},
                          Case{true, true, ShapeScatter, 0.6f, 0.8f, 0, std::atan2(-0.6f, 0.8f), 0.0f, kPi / 4},
                          Case{true, false, ShapeScatter, 0, 0, 0, 0.0f, 0.0f, std::atan2(1.0f, 1.0f)},
                          Case{true, true, ShapeScatter, 0, 0.01f, 0, 0.0f, 0.0f, kScatterMaxWidth}}) {
        SyncEvent event;
        event.shape = c.shape;
        event.panManual = c.manual;
        event.panX = c.x;
        event.panY = c.y;
        event.panZ = c.z;
        CachedAudio voice;
        ComputeVoicePan(voice, c.hasEvent ? &event : nullptr);
        EXPECT_NEAR(voice.panAzimuth, c.azimuth, 1e-5f) << c.x << "," << c.y << " shape " << c.shape;
        EXPECT_NEAR(voice.panElevation, c.elevation, 1e-5f);
        EXPECT_NEAR(voice.panWidth, c.width, 1e-5f);
        EXPECT_EQ(voice.panManual, c.hasEvent && c.manual);
    }
}

}  // namespace
