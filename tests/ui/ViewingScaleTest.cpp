/*
 * Checks ComputeViewingScale against a table of monitor metrics and system scaling factors, from
 * ordinary screens to the cap, the rejected densities and diagonals, and unusable input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/ViewingScale.h"

// The limit rows use 3-4-5 triangles so that the diagonal comes out exact: 1280 by 960 has a
// diagonal of 1600, which at 200 is 8 inches, and 4800 by 6400 at 80 is 100 inches. Both limits
// are themselves excluded and give 1.0.
TEST(ViewingScaleTest, Monitors) {
    struct Case {
        const char* what;
        MonitorMetrics monitor;
        float dpiScale, scale;
    } cases[] = {
        {"27-inch 4K at 150 %", {163, 3840, 2160}, 1.5f, 1.25f},
        {"24-inch full HD", {92, 1920, 1080}, 1.0f, 1.0f},
        // p = 92.25, d = 28, v = 72: e = 1.08 exactly
        {"exactly 1.08", {461.25f, 7749, 10332}, 5.0f, 1.10f},
        {"dense and large: capped", {300, 12000, 9000}, 1.0f, 2.0f},
        {"no DPI", {0, 3840, 2160}, 1.0f, 1.0f},
        {"no size", {163, 0, 2160}, 1.0f, 1.0f},
        {"diagonal of 8 inches is too small", {200, 1280, 960}, 0.5f, 1.0f},
        {"density of 600 is too high", {600, 12000, 9000}, 1.0f, 1.0f},
        {"diagonal of 100 inches is too large", {80, 4800, 6400}, 1.0f, 1.0f},
        {"diagonal just under 100 inches", {80, 4799, 6400}, 1.0f, 1.15f},
        {"scaling below a half counts as a half", {163, 3840, 2160}, 0.25f, 2.0f},
        {"no scaling known", {163, 3840, 2160}, std::numeric_limits<float>::quiet_NaN(), 1.85f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ComputeViewingScale(c.monitor, c.dpiScale), c.scale) << c.what;
}
