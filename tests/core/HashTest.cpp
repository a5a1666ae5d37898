#include "core/Hash.h"

#include <gtest/gtest.h>

#include <vector>

// Rendered 16-bit files and recipe previews are dithered from these seeds;
// a changed seed changes every stored sample, so the values are pinned.
TEST(Hash, SampleDitherSeedIsPinned) {
    const struct {
        std::vector<float> samples;
        uint64_t seed;
    } cases[] = {
        {{}, 0xcbf29ce484222325ULL},
        {{0.0f}, 0xaf63bd4c8601b7dfULL},
        {{-0.0f}, 0xaf63bc730601b7dfULL},  // the sign bit counts
        {{0.5f, -0.25f, 1.0f}, 0x5a58ddd1bc0f2fb7ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(SampleDitherSeed(c.samples), c.seed) << c.samples.size();
}
