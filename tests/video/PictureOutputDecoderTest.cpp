// The picture output's FFmpeg decoder on clips made by ffmpeg.
#include "video/PictureOutputDecoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cmath>
#include <cstring>

#include "tests/video/VideoTestClips.h"

namespace {

// FFV1 is lossless and takes 10-bit planar input as it is, so the decoder reports a depth of 10
// with no conversion on the way.
std::string TenBitClip() {
    return testclips::Make("ten_bit.mkv", testclips::Join({testclips::Picture("320x180", 25, 1.0),
                                                           {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"}}));
}
// 4:2:2 keeps every chroma line and halves only the width, so a 640x360 picture has chroma planes
// of 320x360.
std::string DnxhdClip() {
    return testclips::Make("dnxhr.mov", testclips::Join({testclips::Picture("640x360", 24, 1.0),
                                                         {"-c:v", "dnxhd", "-profile:v", "dnxhr_lb",
                                                          "-pix_fmt", "yuv422p"}}));
}

}  // namespace

TEST(PictureOutputDecoder, RationalFrameRateSnapsToKnownRates) {
    struct Case {
        double rate;
        int64_t num, den;
    };
    // Zero and negative rates fall back to 24/1. A rate that matches no known one becomes
    // thousandths and stays unreduced: 12.5 gives 12500/1000.
    const Case cases[] = {{29.97, 30000, 1001}, {2997.0 / 100.0, 30000, 1001}, {23.976, 24000, 1001},
                          {25.0, 25, 1},        {59.94, 60000, 1001},          {12.5, 12500, 1000},
                          {0.0, 24, 1},         {-3.0, 24, 1},                 {119.88, 120000, 1001}};
    for (const Case& c : cases) {
        const RationalRate r = RationalFrameRate(c.rate);
        // Numerator and denominator are compared separately, so an equal ratio in another form,
        // such as 25/2 for 12.5, would fail here.
        EXPECT_EQ(r.num, c.num) << c.rate;
        EXPECT_EQ(r.den, c.den) << c.rate;
    }
}

TEST(PictureOutputDecoder, MatrixFollowsColourSpaceOrPictureHeight) {
    // Without a colour space tag the height decides, and the switch from 601 to 709 lies exactly
    // between 719 and 720 lines. The tagged cases below use heights that would give the other
    // answer, which shows that a tag wins over the height.
    EXPECT_EQ(ColourMatrixForColorspace(AVCOL_SPC_UNSPECIFIED, 719), 601);
    EXPECT_EQ(ColourMatrixForColorspace(AVCOL_SPC_UNSPECIFIED, 720), 709);
    EXPECT_EQ(ColourMatrixForColorspace(AVCOL_SPC_BT709, 480), 709);
    EXPECT_EQ(ColourMatrixForColorspace(AVCOL_SPC_BT470BG, 1080), 601);
    EXPECT_EQ(ColourMatrixForColorspace(AVCOL_SPC_SMPTE170M, 1080), 601);
    EXPECT_EQ(ColourMatrixForColorspace(AVCOL_SPC_BT2020_NCL, 480), 2020);
    EXPECT_EQ(ColourMatrixForColorspace(AVCOL_SPC_BT2020_CL, 2160), 2020);
}

TEST(PictureOutputDecoder, PixelFormatsPlanarYuvOnly) {
    PictureFormat format;
    // Odd sizes show the rounding: half of 321 is taken as 161 and half of 181 as 91, so the last
    // column and line keep their chroma.
    format.lumaWidth = 321;
    format.lumaHeight = 181;
    std::string error;
    ASSERT_TRUE(CheckOutputPixelFormat(AV_PIX_FMT_YUV420P10LE, format, error));
    EXPECT_EQ(format.layout, kPictureLayoutPlanar);
    EXPECT_EQ(format.bitDepth, 10);
    // 10-bit samples sit in 16-bit words, where the largest is 1023. Multiplied by 65535/1023 it
    // becomes 65535, the top of the 16-bit range.
    EXPECT_DOUBLE_EQ(format.sampleScale, 65535.0 / 1023.0);
    EXPECT_EQ(format.chromaWidth, 161);
    EXPECT_EQ(format.chromaHeight, 91);
    // The same format object is passed again, so the check must overwrite the depth, scale and
    // chroma size left by the 10-bit case.
    ASSERT_TRUE(CheckOutputPixelFormat(AV_PIX_FMT_YUV422P, format, error));
    EXPECT_EQ(format.bitDepth, 8);
    EXPECT_DOUBLE_EQ(format.sampleScale, 1.0);
    EXPECT_EQ(format.chromaWidth, 161);
    EXPECT_EQ(format.chromaHeight, 181);
    EXPECT_FALSE(CheckOutputPixelFormat(AV_PIX_FMT_NV12, format, error));
    EXPECT_EQ(error, "pixel format not supported by the output: nv12");
    // Packed RGB, big-endian samples and planar RGB are refused too: being planar is not enough,
    // the samples must be YUV in little-endian order.
    EXPECT_FALSE(CheckOutputPixelFormat(AV_PIX_FMT_RGB24, format, error));
    EXPECT_FALSE(CheckOutputPixelFormat(AV_PIX_FMT_YUV420P10BE, format, error));
    EXPECT_FALSE(CheckOutputPixelFormat(AV_PIX_FMT_GBRP, format, error));
    // A number that is no pixel format has no name to report, so it gets a text of its own.
    EXPECT_FALSE(CheckOutputPixelFormat(-5, format, error));
    EXPECT_EQ(error, "unknown pixel format");
}

TEST(PictureOutputDecoder, OpensDescribesReadsAndSeeks) {
    const std::string path = testclips::Small();
    ASSERT_FALSE(path.empty());
    FfmpegOutputDecoder state;
    PictureFormat format;
    std::string error;
    ASSERT_TRUE(OpenFfmpegOutputDecoder(state, path, format, error, false)) << error;
    EXPECT_EQ(format.pictureWidth, 320);
    EXPECT_EQ(format.lumaHeight, 180);
    EXPECT_EQ(format.chromaWidth, 160);
    EXPECT_EQ(format.rateNum, 25);
    EXPECT_EQ(format.rateDen, 1);
    EXPECT_NEAR(format.duration, 10.0, 0.05);
    EXPECT_EQ(format.frameCount, 250);
    EXPECT_EQ(format.matrix, 601);
    EXPECT_FALSE(state.halveInSoftware);
    double t = -1.0;
    ASSERT_EQ(ReadFfmpegOutputFrame(state, t), 1);
    EXPECT_NEAR(t, 0.0, 1e-6);
    ASSERT_EQ(ReadFfmpegOutputFrame(state, t), 1);
    EXPECT_NEAR(t, 0.04, 1e-6);
    // A seek lands on a key frame at or before the target, not on the target itself, so the caller
    // has to decode forward to reach 5.02.
    ASSERT_TRUE(SeekFfmpegOutputDecoder(state, 5.02));
    ASSERT_EQ(ReadFfmpegOutputFrame(state, t), 1);
    EXPECT_LE(t, 5.02);
    EXPECT_GE(t, 4.0);  // a key frame every second
    int frames = 0;
    int got = 0;
    while ((got = ReadFfmpegOutputFrame(state, t)) == 1) ++frames;
    // 0 marks the end of the stream, and that last call leaves t alone: it still holds the time of
    // frame 249, which is 249 * 0.04 = 9.96.
    EXPECT_EQ(got, 0);
    EXPECT_NEAR(t, 9.96, 1e-6);
    EXPECT_GE(frames, 100);
}

TEST(PictureOutputDecoder, DraftHalvesInSoftwareWhenTheDecoderCannot) {
    FfmpegOutputDecoder state;
    PictureFormat format;
    std::string error;
    ASSERT_TRUE(OpenFfmpegOutputDecoder(state, testclips::Small(), format, error, true)) << error;
    // H.264 decoders have no low-resolution mode.
    EXPECT_TRUE(state.halveInSoftware || state.lowResolution);
    // Exactly one of the two flags may be set, so the draft picture is reduced once, either by the
    // decoder or afterwards.
    EXPECT_NE(state.halveInSoftware, state.lowResolution);
}

TEST(PictureOutputDecoder, TenBitAndDnxhdOpen) {
    const std::string ten = TenBitClip();
    ASSERT_FALSE(ten.empty());
    FfmpegOutputDecoder state;
    PictureFormat format;
    std::string error;
    ASSERT_TRUE(OpenFfmpegOutputDecoder(state, ten, format, error, false)) << error;
    EXPECT_EQ(format.bitDepth, 10);
    EXPECT_DOUBLE_EQ(format.sampleScale, 65535.0 / 1023.0);
    double t = -1;
    EXPECT_EQ(ReadFfmpegOutputFrame(state, t), 1);

    const std::string dnx = DnxhdClip();
    ASSERT_FALSE(dnx.empty());
    // The ten-bit decoder is still open here, so the second clip gets a state and a format of its
    // own.
    FfmpegOutputDecoder dnxState;
    PictureFormat dnxFormat;
    ASSERT_TRUE(OpenFfmpegOutputDecoder(dnxState, dnx, dnxFormat, error, false)) << error;
    EXPECT_STREQ(dnxState.codecName, "dnxhd");
    EXPECT_EQ(dnxFormat.chromaWidth, 320);
    EXPECT_EQ(dnxFormat.chromaHeight, 360);
    EXPECT_EQ(ReadFfmpegOutputFrame(dnxState, t), 1);
}

TEST(PictureOutputDecoder, FailuresSayWhy) {
    // One state serves both failing opens, so a failed open must leave it fit for another try.
    FfmpegOutputDecoder state;
    PictureFormat format;
    std::string error;
    EXPECT_FALSE(OpenFfmpegOutputDecoder(state, testclips::Folder() + "/missing.mp4", format, error, false));
    EXPECT_EQ(error, "FFmpeg cannot open it");
    const std::string sound = testclips::Make("sound_only.wav", testclips::Sine(0.5));
    ASSERT_FALSE(sound.empty());
    EXPECT_FALSE(OpenFfmpegOutputDecoder(state, sound, format, error, false));
    EXPECT_EQ(error, "no video stream");
}

TEST(PictureOutputDecoder, HalvePlaneAveragesFourSamplesAndRepeatsTheEdge) {
    const uint8_t plane[] = {0, 4, 8,  //
                             2, 6, 11,  //
                             100, 101, 255};
    std::vector<uint8_t> out;
    // The 3x3 plane becomes 2x2, the odd size rounded up. Where a block hangs over the right or
    // bottom edge, the last column or line is used twice.
    HalvePlane(plane, 3, 3, 3, 1, 2, 2, out);
    ASSERT_EQ(out.size(), 4u);
    // The added 2 rounds to nearest: 14 / 4 gives 3, the second block 40 / 4 gives 10 and the
    // third 404 / 4 gives 101.
    EXPECT_EQ(out[0], (0 + 4 + 2 + 6 + 2) / 4);
    EXPECT_EQ(out[1], (8 + 8 + 11 + 11 + 2) / 4);
    EXPECT_EQ(out[2], (100 + 101 + 100 + 101 + 2) / 4);
    EXPECT_EQ(out[3], 255);
    const uint16_t deep[] = {1000, 1023, 0, 1};
    // The pitch is in bytes, so two 16-bit samples per line make it 4. The sum must be formed from
    // whole samples, not bytes: 2026 / 4 gives 506.
    HalvePlane(reinterpret_cast<const uint8_t*>(deep), 4, 2, 2, 2, 1, 1, out);
    uint16_t v = 0;
    std::memcpy(&v, out.data(), 2);
    EXPECT_EQ(v, (1000 + 1023 + 0 + 1 + 2) / 4);
}
