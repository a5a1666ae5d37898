// One real delivery past 4 GiB: written as RF64 through the streamed form and
// read back at its end.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/BroadcastWav.h"
#include "delivery/NeverClipGain.h"
#include "tests/delivery/DeliveryWriterFixture.h"

namespace {
using namespace deliverytest;

TEST_F(DeliveryWriterTest, StereoPastFourGigabytesIsWrittenAsRf64) {
    // At 6 bytes a frame, 715653120 frames make 4293918720 bytes, exactly 1 MiB below 2^32.
    constexpr int64_t kFrames = 715653120 + 48000;  // one second past the WAV limit
    std::error_code ec;
    const auto space = std::filesystem::space(dir_.path, ec);
    // The error is tested first because space holds no usable figures after a failure. 512 MiB are
    // asked for on top of the audio.
    if (ec || space.available < uint64_t(kFrames) * 6 + (512ull << 20))
        GTEST_SKIP() << "needs 4.3 GB free in the temporary folder";
    SetRf64Allowed(true);
    BwfFileSpec spec;
    spec.path = dir_.File("long.wav");
    spec.ixml = "<BWFXML/>";
    BwfBlockWriter writer;
    ASSERT_TRUE(OpenBwfBlockWriter(writer, BwfWriterKind::kStereo, spec, kFrames, 0.5f));
    std::vector<float> left(1 << 20), right(1 << 20);
    // The right channel is the left negated, so swapped channels would show up at the end.
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = float(i % 1000) / 2000.0f;
        right[i] = -left[i];
    }
    const float* channels[2] = {left.data(), right.data()};
    // The same block is appended again and again; the last one is shortened to 572288 frames so
    // that the total matches the count given at opening.
    for (int64_t at = 0; at < kFrames; at += int64_t(left.size()))
        ASSERT_TRUE(AppendBwfBlock(writer, channels, std::min<int64_t>(int64_t(left.size()), kFrames - at)));
    ASSERT_TRUE(CloseBwfBlockWriter(writer));

    SF_INFO info{};
    SNDFILE* file = sf_open(spec.path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, kFrames);
    float last[2] = {};
    sf_seek(file, kFrames - 1, SEEK_SET);
    EXPECT_EQ(sf_readf_float(file, last, 1), 1);
    sf_close(file);
    // Maps the last frame back to its place in the repeated block: index 572287, where left is
    // 0.1435 and right -0.1435. The tolerance covers the rounding to integer samples.
    const int64_t i = (kFrames - 1) % int64_t(left.size());
    EXPECT_NEAR(last[0], left[size_t(i)], 1e-6);
    EXPECT_NEAR(last[1], right[size_t(i)], 1e-6);
}

}  // namespace
