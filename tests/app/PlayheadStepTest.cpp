/*
 * Puts a table of steps, good and bad, through StepPlayheadFrames and checks that the playhead
 * stays between 0 and the duration.
 */
#include "app/PlayheadStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// One frame at 25 fps is 0.04 s, so 59.99 would reach 60.03 and is held at 60. A NaN playhead or a
// negative or NaN duration gives 0.
TEST(PlayheadStepTest, StepsWholeFramesInsideTheProject) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float playhead, fps, duration;
        int frames;
        float expected;
    } cases[] = {
        {10.0f, 25.0f, 60.0f, 1, 10.04f},  {10.0f, 25.0f, 60.0f, -1, 9.96f},
        {10.0f, 0.0f, 60.0f, 1, 11.0f},    {10.0f, 0.0f, 60.0f, -1, 9.0f},  // no rate: one second
        {10.0f, -24.0f, 60.0f, 1, 11.0f},  {10.0f, nan, 60.0f, -1, 9.0f},
        {0.01f, 25.0f, 60.0f, -1, 0.0f},   {59.99f, 25.0f, 60.0f, 1, 60.0f},
        {5.0f, 25.0f, -3.0f, 1, 0.0f},     {nan, 25.0f, 60.0f, 1, 0.0f},
        {5.0f, 25.0f, nan, 1, 0.0f},       {0.0f, 25.0f, 60.0f, -1, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(StepPlayheadFrames(c.playhead, c.fps, c.duration, c.frames), c.expected, 1e-5)
            << c.playhead << " " << c.fps << " " << c.duration << " " << c.frames;
}
