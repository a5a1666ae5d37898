/*
 * Checks how ChooseScatterSources cuts member files into weighted slices. Sound regions come from
 * a map through the region callback, so no audio file is needed. The first test compares exact
 * start and length pairs for one member at a time, while the second gives it more regions and a
 * longer file than it may use and counts the slices of each member against the two caps.
 */
#include "core/ScatterSources.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Region lists handed in directly, by member path.
ScatterRegionsFn Regions(std::map<std::string, std::vector<SoundRegion>> byPath) {
    // The map is captured by value, so the callback stays usable after the caller's temporary is
    // gone. A path not in the map gives no regions, which is how long.wav gets only fillers below.
    return [byPath](const ScatterMemberFile& m) {
        auto it = byPath.find(m.path);
        return it == byPath.end() ? std::vector<SoundRegion>{} : it->second;
    };
}

SoundRegion Region(float start, float end, bool transient = false) {
    SoundRegion r;
    r.start = start;
    r.end = end;
    r.peak = 1.0f;
    r.transient = transient ? 1 : 0;
    return r;
}

}  // namespace

TEST(ScatterSources, SlicesMembersByRegionsAndFillers) {
    struct Case {
        const char* what;
        float duration;
        float length;
        std::vector<SoundRegion> regions;
        std::vector<std::pair<float, float>> expected;  // start, length
    };
    std::vector<std::pair<float, float>> eightFillers;
    // A 0.5 s slice in a 1 s file can start anywhere in the first 0.5 s. Fillers start at the
    // centres of eight equal parts of that range, from 0.03125 to 0.46875, so each one ends inside
    // the file.
    for (int k = 0; k < 8; ++k) eightFillers.push_back({0.5f * (k + 0.5f) / 8.0f, 0.5f});
    std::vector<std::pair<float, float>> regionThenFillers{{0.1f, 0.5f}};
    regionThenFillers.insert(regionThenFillers.end(), eightFillers.begin(), eightFillers.end());

    std::vector<std::pair<float, float>> twoRegionsThenFillers{{0.1f, 0.5f}, {0.6f, 0.4f}};
    twoRegionsThenFillers.insert(twoRegionsThenFillers.end(), eightFillers.begin(), eightFillers.end());
    std::vector<std::pair<float, float>> clampedThenFillers{{0.0f, 4.0f}};
    // The asked 10 s becomes 4 s, which leaves 2 s of start range in a 6 s file: starts run from
    // 0.125 to 1.875.
    for (int k = 0; k < 8; ++k) clampedThenFillers.push_back({2.0f * (k + 0.5f) / 8.0f, 4.0f});

    const std::vector<Case> cases = {
        {"10 ms member", 0.01f, 0.5f, {Region(0.0f, 0.01f)}, {}},
        {"unreadable member", 0.0f, 0.5f, {}, {}},
        {"one 0.3 s region", 1.0f, 0.5f, {Region(0.1f, 0.4f)}, regionThenFillers},
        {"regions reach to the next one", 1.0f, 0.5f, {Region(0.1f, 0.4f), Region(0.6f, 1.0f)},
         twoRegionsThenFillers},
        {"all transients", 1.0f, 0.5f, {Region(0.1f, 0.15f, true), Region(0.5f, 0.56f, true)},
         {{0.1f, 0.4f}, {0.5f, 0.5f}}},
        {"no regions, long slice", 0.4f, 0.5f, {}, {{0.0f, 0.4f}}},
        {"one region, long slice", 0.4f, 4.0f, {Region(0.1f, 0.3f)}, {{0.1f, 0.3f}}},
        {"too short a region is skipped", 0.4f, 4.0f, {Region(0.1f, 0.11f)}, {{0.0f, 0.4f}}},
        {"slice length clamps to 4 s", 6.0f, 10.0f, {Region(0.0f, 5.0f)}, clampedThenFillers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ScatterMemberFile> members{{"m.wav", c.duration, 0.7f}};
        std::vector<ScatterSlice> slices = ChooseScatterSources(members, c.length, Regions({{"m.wav", c.regions}}));
        ASSERT_EQ(slices.size(), c.expected.size());
        for (size_t i = 0; i < slices.size(); ++i) {
            EXPECT_EQ(slices[i].member, 0);
            EXPECT_NEAR(slices[i].start, c.expected[i].first, 1e-6f);
            EXPECT_NEAR(slices[i].length, c.expected[i].second, 1e-6f);
            EXPECT_EQ(slices[i].weight, 0.7f);
        }
    }
}

TEST(ScatterSources, CapsRegionSlicesAndFillers) {
    std::vector<SoundRegion> many;
    for (int i = 0; i < 100; ++i) many.push_back(Region(0.1f * i, 0.1f * i + 0.05f));
    std::vector<ScatterMemberFile> members{{"many.wav", 10.0f, 0.2f}, {"long.wav", 60.0f, 0.9f}};
    // long.wav has no entry in the map, so its slices can come only from fillers.
    std::vector<ScatterSlice> slices = ChooseScatterSources(members, 0.02f, Regions({{"many.wav", many}}));
    int first = 0, second = 0;
    for (const ScatterSlice& s : slices) {
        (s.member == 0 ? first : second) += 1;
        EXPECT_LE(s.length, 0.05f + 1e-6f);
        EXPECT_GE(s.length, 0.015f);
        EXPECT_GE(s.start, 0.0f);
    }
    EXPECT_EQ(first, kScatterMaxRegionSlices);
    EXPECT_EQ(second, kScatterMaxFillers);
}
