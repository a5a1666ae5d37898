/*
 * Auditions search hits through PreviewFindHit and checks what reaches the mixer: how many
 * seconds, which channels and which roles. The tests write their own WAV files into a temporary
 * folder, wrap them in a FindHit, and read the mixer's current preview slot and length back. The
 * waveform overview comes separately from a job, so tests that depend on it poll WaitForJob first.
 * Preview state, overview cache and mixer outlive a test, which is why the fixture resets them
 * before and after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioMixerState.h"
#include "library/ChannelRoles.h"
#include "tests/library/WavFixture.h"
#include "ui/library/MaterialPreview.h"
#include "tests/common/TestProject.h"

namespace {
constexpr int kRate = 8000;

class FindHitPreview : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Playback is stopped before the state behind it is cleared. A trim of -1 means no marked
    // range, as 0 is a valid start; the emptied cache makes each test's first overview come from a
    // job.
    static void Reset() {
        StopMaterialPreview();
        MaterialPreviewState& p = GetMaterialPreview();
        p.job.reset();
        p.playingPath.clear();
        p.pendingPath.clear();
        p.ready = false;
        p.overview.clear();
        p.trimStart = p.trimEnd = -1.0f;
        p.viewStart = p.viewEnd = 0.0f;
        GetPreviewOverviewCache() = PreviewOverviewCache{};
        TestProject().mixer.previewLength.store(0);
    }
    // Writes 16-bit PCM whose sign flips with every frame and whose level grows with the channel:
    // 0.3 / 8 for the first, twice that for the second. Mixed-up channels or frames therefore show
    // in the samples.
    std::string Wav(const std::string& name, int channels, double seconds, const std::vector<int>& map = {},
                    const std::string& ixml = {}) {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(wavfixture::WriteSignal(
            path, channels, kRate, static_cast<int64_t>(seconds * kRate),
            [](int64_t k, int c) { return (k % 2 ? 0.3f : -0.3f) * static_cast<float>(c + 1) / 8.0f; }, map,
            SF_FORMAT_WAV | SF_FORMAT_PCM_16, ixml));
        return path;
    }
    // The duration is taken on trust from the caller, so it has to match the length given to
    // Wav().
    static FindHit Hit(const std::string& path, float seconds) {
        FindHit hit;
        hit.path = path;
        hit.name = "hit";
        hit.duration = seconds;
        return hit;
    }
    static const PreviewSlot& Playing() {
        const AudioMixerState& m = TestProject().mixer;
        return m.previewSlots[static_cast<size_t>(m.previewCurrent.load())];
    }
    // Seconds of the audition, from its length at the output rate.
    static double PlayingSeconds() {
        const AudioMixerState& m = TestProject().mixer;
        // The stored length counts frames at the mixer's output rate, not at the file's rate.
        return static_cast<double>(m.previewLength.load()) / m.sampleRate;
    }
    // Nothing collects the job on its own here, so the loop does it until the job is gone. After
    // 10 s it gives up, and the caller's assertion on the result fails instead of the test
    // hanging.
    static bool WaitForJob() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (GetMaterialPreview().job && std::chrono::steady_clock::now() < limit) {
            CollectWaveJob();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return GetMaterialPreview().ready;
    }
    libtest::TempDir dir_;
};

TEST_F(FindHitPreview, AShortFilePlaysWholeALongOneItsFirstTwentySeconds) {
    PreviewFindHit(TestProject(), Hit(Wav("short.wav", 1, 3.0), 3.0f));
    EXPECT_NEAR(PlayingSeconds(), 3.0, 0.001);
    EXPECT_EQ(Playing().channels, 1);
    PreviewFindHit(TestProject(), Hit(Wav("long.wav", 1, 120.0), 120.0f));
    EXPECT_NEAR(PlayingSeconds(), 20.0, 0.001);
}

TEST_F(FindHitPreview, AMarkedRangeOrTheViewDecidesWhatPlays) {
    const FindHit hit = Hit(Wav("ten.wav", 1, 40.0), 40.0f);
    PreviewFindHit(TestProject(), hit);
    // The overview has to be in place first, so that the ranges set below apply to the file now
    // being previewed.
    ASSERT_TRUE(WaitForJob());
    MaterialPreviewState& p = GetMaterialPreview();
    p.trimStart = 1.5f;
    p.trimEnd = 4.0f;
    PreviewFindHit(TestProject(), hit);
    EXPECT_NEAR(PlayingSeconds(), 2.5, 0.001);
    // From 0 to 4 s is 4 s; treating 0 as unset would play something else.
    p.trimStart = 0.0f;  // a range from the very start counts too
    PreviewFindHit(TestProject(), hit);
    EXPECT_NEAR(PlayingSeconds(), 4.0, 0.001);
    p.trimStart = p.trimEnd = -1.0f;
    p.viewStart = 30.0f;
    p.viewEnd = 40.0f;
    PreviewFindHit(TestProject(), hit);
    EXPECT_NEAR(PlayingSeconds(), 10.0, 0.001);  // from 30 s to the end
    // The view of 30 to 40 s belonged to the previous file and must not be applied to this one,
    // which is only 2 s long.
    PreviewFindHit(TestProject(), Hit(Wav("other.wav", 1, 2.0), 2.0f));
    EXPECT_NEAR(PlayingSeconds(), 2.0, 0.001);  // another file plays from its start
    EXPECT_FLOAT_EQ(p.trimStart, -1.0f);
}

TEST_F(FindHitPreview, AKnownLayoutKeepsItsChannelsAnUnknownOneIsAveraged) {
    const std::vector<int> fiveOne = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                                      SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    PreviewFindHit(TestProject(), Hit(Wav("six.wav", 6, 1.0, fiveOne), 1.0f));
    ASSERT_EQ(Playing().channels, 6);
    EXPECT_EQ(Playing().roles[2], kRoleC);
    EXPECT_EQ(Playing().roles[3], kRoleLFE);
    // Four microphones named by the recordist: no speaker layout.
    const std::string mics = wavfixture::IxmlTrackList(
        {"<NAME>Boom</NAME>", "<NAME>Lav1</NAME>", "<NAME>Lav2</NAME>", "<NAME>Plant</NAME>"});
    PreviewFindHit(TestProject(), Hit(Wav("four.wav", 4, 1.0, {}, mics), 1.0f));
    ASSERT_EQ(Playing().channels, 1);
    EXPECT_GT(PlayingSeconds(), 0.99);
    // Each frame is the mean of its own four channels: one level, the sign alternating.
    const std::vector<float>& s = Playing().samples;
    ASSERT_GT(s.size(), 2u);
    // The mean of the four channels is 0.3 * 2.5 / 8, about 0.094, in every frame. Averaging
    // across neighbouring frames instead would cancel the alternating signs and fail both checks.
    for (size_t k = 1; k < s.size(); ++k) {
        ASSERT_NEAR(std::fabs(s[k]), std::fabs(s[0]), 1e-3f) << k;
        ASSERT_LT(s[k] * s[k - 1], 0.0f) << k;
    }
}

TEST_F(FindHitPreview, AGroupOfMonoFilesPlaysAsOneWithTheirRolesAStereoMemberStopsIt) {
    FindHit group = Hit(Wav("Door.L.wav", 1, 1.0), 1.0f);
    group.members = {{group.path, "", kRoleL}, {Wav("Door.C.wav", 1, 1.0), "", kRoleC}, {Wav("Door.R.wav", 1, 0.5), "", kRoleR}};
    PreviewFindHit(TestProject(), group);
    ASSERT_EQ(Playing().channels, 3);
    EXPECT_EQ(Playing().roles[1], kRoleC);
    EXPECT_NEAR(PlayingSeconds(), 0.5, 0.001);  // the shortest member
    // A group needs mono members. One stereo file among them stops the audition, so the length
    // drops to 0 instead of the earlier group playing on.
    group.members[1].path = Wav("Door.Stereo.wav", 2, 1.0);
    PreviewFindHit(TestProject(), group);
    EXPECT_EQ(TestProject().mixer.previewLength.load(), 0);
}

TEST_F(FindHitPreview, GroupReadsInterleaveMembersFromTheStart) {
    std::vector<ChannelMember> members = {{Wav("a.wav", 1, 1.0), "", 0}, {Wav("b.wav", 1, 1.0), "", 1}};
    std::vector<float> out;
    int rate = 0;
    // Starting at 0.5 s of a 1 s file leaves 4000 frames, however many are asked for. With two
    // members that makes 8000 interleaved samples, which happens to equal kRate.
    EXPECT_EQ(ReadChannelGroupSpan(members, 0.5, 100000, out, rate), kRate / 2);
    EXPECT_EQ(rate, kRate);
    ASSERT_EQ(out.size(), static_cast<size_t>(kRate));
    EXPECT_EQ(ReadChannelGroupSpan(members, 2.0, 10, out, rate), 0);  // starts past the end
    EXPECT_EQ(ReadChannelGroupSpan(members, 0.0, 0, out, rate), 0);
    members.push_back({Wav("c.wav", 1, 1.0), "", 2});
    // One member that cannot be opened makes the whole read return 0, even though the other two
    // are readable.
    members.back().path = dir_.File("missing.wav");
    EXPECT_EQ(ReadChannelGroupSpan(members, 0.0, 10, out, rate), 0);
}

TEST_F(FindHitPreview, TwentyFivePreviewedFilesKeepTwentyFourOverviews) {
    std::vector<std::string> paths;
    for (int i = 0; i < 25; ++i) {
        paths.push_back(Wav("f" + std::to_string(i) + ".wav", 1, 0.1));
        PreviewFindHit(TestProject(), Hit(paths.back(), 0.1f));
        // Waiting for each job lets its overview enter the cache before the next file is
        // requested.
        ASSERT_TRUE(WaitForJob()) << i;
    }
    const PreviewOverviewCache& cache = GetPreviewOverviewCache();
    EXPECT_EQ(cache.entries.size(), kPreviewOverviewCacheSize);
    // The 25th entry pushes out the first file, the one previewed longest ago.
    EXPECT_EQ(cache.entries.count(paths.front()), 0u);
    // A recent one comes back at once, without a job.
    RequestFindHitOverview(Hit(paths[10], 0.1f), 0.1f);
    EXPECT_TRUE(GetMaterialPreview().ready);
    EXPECT_FALSE(GetMaterialPreview().job);
}
}  // namespace
