// The units of H.264 packets, read as far as telling whether another picture
// is decoded from theirs, in both framings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "VideoTestClips.h"
#include "video/H264Units.h"
#include "video/VideoDecode.h"
#include "video/VideoPlayback.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The number is the size in bytes of the length before each unit; start codes have none, hence 0.
constexpr H264Layout kLengths4{H264Framing::Lengths, 4};
constexpr H264Layout kLengths2{H264Framing::Lengths, 2};
constexpr H264Layout kLengths1{H264Framing::Lengths, 1};
constexpr H264Layout kStartCodes{H264Framing::StartCodes, 0};

TEST(H264LayoutOfTest, TheExtradataTellsTheFraming) {
    // In avcC data the low two bits of the fifth byte hold the length size minus one: 0xFF gives 3
    // + 1 = 4 and 0xFD gives 1 + 1 = 2. The short row ends before that byte, so its framing stays
    // unknown. No extradata at all counts as start codes.
    struct Case {
        const char* name;
        Bytes extradata;
        H264Framing framing;
        int lengthSize;
    } cases[] = {
        {"avcC, 4-byte lengths", {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00}, H264Framing::Lengths, 4},
        {"avcC, 2-byte lengths", {0x01, 0x64, 0x00, 0x1F, 0xFD, 0xE1, 0x00}, H264Framing::Lengths, 2},
        {"avcC cut short", {0x01, 0x64, 0x00, 0x1F}, H264Framing::Unknown, 0},
        {"parameter sets after start codes", {0x00, 0x00, 0x00, 0x01, 0x67, 0x64}, H264Framing::StartCodes, 0},
        {"none", {}, H264Framing::StartCodes, 0},
    };
    for (const Case& c : cases) {
        const H264Layout layout = H264LayoutOf(c.extradata.data(), c.extradata.size());
        EXPECT_EQ(layout.framing, c.framing) << c.name;
        EXPECT_EQ(layout.lengthSize, c.lengthSize) << c.name;
    }
}

TEST(FindStartCodeTest, FindsThreeByteCodesOnly) {
    const Bytes data = {0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x65};
    // The result is the index of the first of the three bytes 00 00 01. Zeros stand at 6, 7 and 8
    // before the 01 at 9, so the code starts at 7 and the extra zero is left out.
    EXPECT_EQ(FindStartCode(data.data(), data.size(), 0), 7u);  // the 01 at 2 has one zero before it
    // From 8 only one zero is left before the 01, and the buffer's size is the answer for nothing
    // found.
    EXPECT_EQ(FindStartCode(data.data(), data.size(), 8), data.size());
    // Shorter than a code: a search bound of size minus three would wrap round here, as sizes are
    // unsigned.
    EXPECT_EQ(FindStartCode(data.data(), 2, 0), 2u);
}

TEST(H264PacketIsUnreferencedTest, OnlyPacketsOfSlicesNothingRefersToAreSo) {
    // True needs a packet that splits into units without remainder, holds at least one slice, and
    // has no slice with a nonzero ref_idc. A unit's first byte holds ref_idc in bits 5 and 6 and
    // the type in the low five: 0x01 is type 1 with ref_idc 0, 0x41 is type 1 with ref_idc 2.
    // Delimiters and filler may come along, but SEI and parameter sets make the answer false, as
    // does any damage. Two-byte lengths read as four give 0x0002019E, or 131486 bytes, far past
    // the end of an 8-byte packet.
    struct Case {
        const char* name;
        H264Layout layout;
        Bytes packet;
        bool unreferenced;
    } cases[] = {
        {"slice, ref_idc 0", kLengths4, {0, 0, 0, 3, 0x01, 0x9A, 0x02}, true},
        {"slice, ref_idc 2", kLengths4, {0, 0, 0, 3, 0x41, 0x9A, 0x02}, false},
        {"IDR slice", kLengths4, {0, 0, 0, 3, 0x65, 0x88, 0x84}, false},
        {"delimiter and slice", kLengths4, {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x01, 0x9E}, true},
        {"slice and filler", kLengths4, {0, 0, 0, 2, 0x01, 0x9E, 0, 0, 0, 2, 0x0C, 0xFF}, true},
        {"data partition, ref_idc 0", kLengths4, {0, 0, 0, 2, 0x02, 0x9E}, true},
        {"SEI before the slice", kLengths4, {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 2, 0x01, 0x9E}, false},
        {"parameter set before the slice", kLengths4, {0, 0, 0, 2, 0x68, 0xEE, 0, 0, 0, 2, 0x01, 0x9E}, false},
        {"ref slice after a non-ref one", kLengths4, {0, 0, 0, 2, 0x01, 0x9E, 0, 0, 0, 2, 0x21, 0x9E}, false},
        {"delimiter alone", kLengths4, {0, 0, 0, 2, 0x09, 0xF0}, false},
        {"forbidden bit", kLengths4, {0, 0, 0, 2, 0x81, 0x9E}, false},
        {"length past the end", kLengths4, {0, 0, 0, 9, 0x01, 0x9E}, false},
        {"bytes after the last unit", kLengths4, {0, 0, 0, 2, 0x01, 0x9E, 0x00}, false},
        {"zero length", kLengths4, {0, 0, 0, 0, 0, 0, 0, 2, 0x01, 0x9E}, false},
        // Read past its empty unit, this packet would look like two non-reference slices.
        {"zero length, 1-byte lengths", kLengths1, {0, 0x02, 0x01, 0x9E}, false},
        {"2-byte lengths", kLengths2, {0, 2, 0x01, 0x9E, 0, 2, 0x01, 0x9F}, true},
        {"2-byte lengths read as 4", kLengths4, {0, 2, 0x01, 0x9E, 0, 2, 0x01, 0x9F}, false},
        {"start codes: delimiter and slice", kStartCodes, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x01, 0x9E}, true},
        {"start codes: ref slice", kStartCodes, {0, 0, 1, 0x41, 0x9A}, false},
        {"start codes: zeros before the first", kStartCodes, {0, 0, 0, 0, 0, 1, 0x01, 0x9A}, true},
        {"start codes: trailing zeros", kStartCodes, {0, 0, 1, 0x01, 0x9A, 0, 0, 0, 0, 1, 0x01, 0x9B}, true},
        {"start codes: SEI", kStartCodes, {0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x01, 0x9A}, false},
        {"start codes: ref slice second", kStartCodes, {0, 0, 1, 0x01, 0x9A, 0, 0, 1, 0x41, 0x9A}, false},
        {"start codes: data before the first", kStartCodes, {0x07, 0, 0, 1, 0x01, 0x9A}, false},
        {"start codes: none", kStartCodes, {0x01, 0x9A, 0x02}, false},
        {"start codes: empty unit", kStartCodes, {0, 0, 1, 0, 0, 1, 0x01, 0x9A}, false},
        {"start codes: code at the end", kStartCodes, {0, 0, 1, 0x01, 0x9A, 0, 0, 1}, false},
        {"unknown framing", H264Layout{}, {0, 0, 0, 3, 0x01, 0x9A, 0x02}, false},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the name tells
    // which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(H264PacketIsUnreferenced(c.layout, c.packet.data(), c.packet.size()), c.unreferenced) << c.name;
    // An empty packet holds no slice, and its null pointer must not be read.
    EXPECT_FALSE(H264PacketIsUnreferenced(kLengths4, nullptr, 0));
}

// The packets of a file its own decoder would frame one way or the other,
// counted by whether they are pictures nothing refers to.
struct PacketCount {
    // Stays false when the file cannot be opened, which tells that case from a file with no
    // matching packets.
    bool opened = false;
    H264Framing framing = H264Framing::Unknown;
    int unreferenced = 0, total = 0;
};

// Opens the file through the player's own analysis path, so the framing tested is the one it
// stores in ff.h264, and then reads packets without decoding them. The loop stops at the end of
// the file and on a read error alike; the caller's check of the total would show a file cut short.
PacketCount CountPackets(const std::string& path) {
    PacketCount count;
    VideoPlayback state;
    FFmpegDecoder& ff = state.ff;
    if (!OpenVideoFFmpegForAnalysis(state, path.c_str())) return count;
    count.opened = true;
    count.framing = ff.h264.framing;
    while (av_read_frame(ff.format, ff.packet) >= 0) {
        if (ff.packet->stream_index == ff.videoStream) {
            ++count.total;
            if (H264PacketIsUnreferenced(ff.h264, ff.packet->data, static_cast<size_t>(ff.packet->size)))
                ++count.unreferenced;
        }
        // Every packet read holds a reference to its data, those of other streams too, so this
        // stands outside the stream check; skipping it would leak.
        av_packet_unref(ff.packet);
    }
    return count;
}

// One encode, in MP4 (lengths) and MPEG-TS (start codes, with delimiters):
// the same pictures are found unreferenced in both, none without B-frames.
TEST(H264PacketIsUnreferencedTest, FindsTheSamePicturesInBothFramings) {
    // The options below are libx264's own, so another encoder could not make these clips.
    if (testclips::kH264[1] != "libx264") GTEST_SKIP() << "no H.264 encoder with B-frames";
    struct Case {
        const char* name;
        const char* bFrames;
        bool some;
    } cases[] = {{"units_b3", "3", true}, {"units_b0", "0", false}};
    // b-adapt=0 keeps the runs of B-frames at a fixed length instead of letting the encoder
    // choose. With three in a run, even if one of them is referred to, two pictures in four are
    // not: about 24 of 48, well over the 10 asked for below.
    for (const Case& c : cases) {
        const std::string mp4 =
            testclips::Make(std::string(c.name) + ".mp4",
                            testclips::Join({{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=2"},
                                             {"-c:v", "libx264", "-preset", "veryfast", "-bf", c.bFrames, "-g", "24",
                                              "-x264-params", "b-adapt=0", "-pix_fmt", "yuv420p", "-threads", "2"}}));
        ASSERT_FALSE(mp4.empty()) << c.name;
        // Copied, not encoded again, so both files hold the same pictures and only the framing
        // around them differs.
        const std::string ts = testclips::Make(std::string(c.name) + ".ts", {"-i", mp4, "-c", "copy"});
        ASSERT_FALSE(ts.empty()) << c.name;
        const PacketCount lengths = CountPackets(mp4), startCodes = CountPackets(ts);
        ASSERT_TRUE(lengths.opened && startCodes.opened) << c.name;
        EXPECT_EQ(lengths.framing, H264Framing::Lengths) << c.name;
        EXPECT_EQ(startCodes.framing, H264Framing::StartCodes) << c.name;
        // 24 frames a second for 2 s is 48 pictures, so this also shows that each packet holds one
        // picture in either container.
        EXPECT_EQ(lengths.total, 48) << c.name;
        EXPECT_EQ(startCodes.total, 48) << c.name;
        // Equal counts show that the delimiters and start codes of the second file do not change
        // the answer.
        EXPECT_EQ(lengths.unreferenced, startCodes.unreferenced) << c.name;
        if (c.some) {
            EXPECT_GT(lengths.unreferenced, 10) << c.name;
        } else {
            // Without B-frames each picture may serve the next one, so a single hit would be a
            // wrong answer.
            EXPECT_EQ(lengths.unreferenced, 0) << c.name;
        }
    }
}

}  // namespace
