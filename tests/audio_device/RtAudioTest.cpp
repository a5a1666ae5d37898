/*
 * Checks how the front class chooses a back-end, what it reports for an API it cannot provide, and
 * when it lets go of the one it holds. Scoped fakes are set up before the object under test,
 * because its constructor already makes the choice. A kind with an entry in their map can be
 * created, even with an empty device list; the created list then records which kinds were tried,
 * in order.
 */
#include "audio_device/RtAudio.h"

#include "tests/audio_device/FakeRtApi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rt::audio {
namespace {

using fake::AsFake;
using fake::FakeDevice;
using fake::MakeFakeDevice;
using fake::ScopedFakeBackends;

using fake::Report;

constexpr const char* kNoSupport = "RtAudio: no compiled support for specified API argument!";

// Jack is tried first but kept only if it lists a device. ALSA is the last resort and is kept even
// when empty, as the final row shows.
TEST(RtAudio, AutomaticChoicePrefersJackWithDevicesAndKeepsAlsaOtherwise) {
    const std::vector<FakeDevice> some = {MakeFakeDevice("Out", 2)};
    struct Case {
        const char* name;
        bool jackExists;
        std::vector<FakeDevice> jack;
        std::vector<FakeDevice> alsa;
        ApiKind chosen;
        std::vector<ApiKind> tried;
    };
    const std::vector<Case> cases = {
        {"jack lists a device", true, some, some, kAudioApiJack, {kAudioApiJack}},
        {"jack without devices", true, {}, some, kAudioApiAlsa, {kAudioApiJack, kAudioApiAlsa}},
        {"no jack server", false, {}, some, kAudioApiAlsa, {kAudioApiAlsa}},
        {"neither lists a device", true, {}, {}, kAudioApiAlsa, {kAudioApiJack, kAudioApiAlsa}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFakeBackends fakes;
        // Leaving the entry out differs from an empty list: without it Jack is never created and
        // does not appear among the tried kinds.
        if (c.jackExists) fakes.apis[kAudioApiJack] = c.jack;
        fakes.apis[kAudioApiAlsa] = c.alsa;
        RtAudio audio(kAudioApiNone);
        ASSERT_NE(audio.backend(), nullptr);
        EXPECT_EQ(audio.backend()->apiKind(), c.chosen);
        EXPECT_EQ(fakes.created, c.tried);
    }
}

TEST(RtAudio, ARequestedApiIsOpenedWithoutChoosing) {
    ScopedFakeBackends fakes;
    fakes.apis[kAudioApiJack] = {MakeFakeDevice("Out", 2)};
    fakes.apis[kAudioApiAlsa] = {};
    RtAudio audio(kAudioApiAlsa);
    ASSERT_NE(audio.backend(), nullptr);
    EXPECT_EQ(audio.backend()->apiKind(), kAudioApiAlsa);
    // Jack has a device and ALSA has none, yet only ALSA is created: an explicit request skips the
    // comparison.
    EXPECT_EQ(fakes.created, std::vector<ApiKind>{kAudioApiAlsa});
}

TEST(RtAudio, AnApiWithoutBackEndIsReportedThenChosenFor) {
    // Jack is a known kind but has no entry here, so it is refused just like the out-of-range -1.
    for (ApiKind api : {6, 7, 1, 4, 9, -1, kAudioApiJack}) {
        SCOPED_TRACE(api);
        ScopedFakeBackends fakes;
        fakes.apis[kAudioApiAlsa] = {MakeFakeDevice("Out", 2)};
        std::vector<Report> reports;
        RtAudio audio(api, [&](ErrorType type, const std::string& text) { reports.push_back({type, text}); });
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].type, InvalidUse);
        EXPECT_EQ(reports[0].text, kNoSupport);
        ASSERT_NE(audio.backend(), nullptr);
        EXPECT_EQ(audio.backend()->apiKind(), kAudioApiAlsa);
        // The callback went on to the chosen back-end.
        audio.backend()->getDeviceInfo(1);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[1].type, InvalidParameter);
    }
}

TEST(RtAudio, WithoutACallbackTheRefusalGoesToStandardError) {
    ScopedFakeBackends fakes;
    ::testing::internal::CaptureStderr();
    RtAudio audio(7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("\n") + kNoSupport + "\n\n");
    EXPECT_EQ(audio.backend(), nullptr);  // no back-end can be made at all

    std::vector<Report> reports;
    RtAudio withCallback(kAudioApiNone, [&](ErrorType type, const std::string& text) { reports.push_back({type, text}); });
    // With no API requested, finding no back-end is silent, so callers have to test backend() for
    // null.
    EXPECT_EQ(withCallback.backend(), nullptr);
    EXPECT_TRUE(reports.empty());
}

TEST(RtAudio, OpeningAnotherApiReleasesTheBackEnd) {
    ScopedFakeBackends fakes;
    fakes.apis[kAudioApiAlsa] = {MakeFakeDevice("Out", 2)};
    auto audio = std::make_unique<RtAudio>(kAudioApiAlsa);
    ASSERT_NE(AsFake(*audio), nullptr);
    // A weak pointer watches the fake without keeping it alive, so expired() shows whether the
    // last owner has let go.
    std::weak_ptr<fake::FakeRtApi> alsa = fakes.last;
    audio->openRtApi(6);
    EXPECT_TRUE(alsa.expired());
    // Unlike the constructor, openRtApi does not fall back to another API. The old back-end is
    // released even though the new kind is refused.
    EXPECT_EQ(audio->backend(), nullptr);

    audio->openRtApi(kAudioApiAlsa);
    alsa = fakes.last;
    audio.reset();
    EXPECT_TRUE(alsa.expired());
}

}  // namespace
}  // namespace rt::audio
