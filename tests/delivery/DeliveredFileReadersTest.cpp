// Delivered files as the tools of a mixing stage read them: ffprobe, mediainfo
// and sox. A tool that is not installed skips its part with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "delivery/BroadcastWav.h"
#include "delivery/SpeakerLayout.h"
#include "platform/Spawn.h"
#include "tests/delivery/DeliveryWriterFixture.h"

namespace {
using namespace deliverytest;

// The channels value is written out by hand rather than taken from the layout, so it checks the
// layout table as well as the tool's answer.
struct LayoutFile {
    int32_t code;
    const char* file;
    int channels;
    const char* ffprobeLayout;     // empty: not checked; '|' between the names of older and newer readers
    const char* mediainfoLayout;   // empty: not checked
};

// An empty layout field skips only the name check; channel count and bit depth are still compared
// for that row.
constexpr LayoutFile kLayoutFiles[] = {
    {kLayoutCodeStereo, "stereo.wav", 2, "", ""},  // plain WAV: ffprobe names no layout
    {kLayoutCode51, "five_one.wav", 6, "5.1", "L R C LFE Lb Rb"},
    {kLayoutCode714, "bed_714.wav", 12, "7.1.4|12 channels (FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBL+TBR)",
     "L R C LFE Lb Rb Ls Rs Tfl Tfr Tbl Tbr"},
    {kLayoutCodeAmbiX, "ambix.wav", 4, "", ""},
};

// Starting the program is not enough: it must also exit with 0. The status begins at -1, so a run
// that leaves it untouched counts as not installed.
bool ToolRuns(const std::string& tool, const std::string& versionFlag) {
    int status = -1;
    std::string output;
    return RunProgram({tool, versionFlag}, &output, &status) && status == 0;
}

class DeliveredFileReadersTest : public DeliveryWriterTest {
protected:
    // Writes a file of the layout the way the WAV export does.
    std::string Write(const LayoutFile& entry) {
        // The number of channels written comes from the layout's roles, not from the entry, which
        // leaves the entry's count as an independent expectation.
        const SpeakerLayout layout = MakeSpeakerLayout(entry.code);
        // 4800 frames at 48000 Hz are a tenth of a second. The sox test expects exactly this
        // length, so the two numbers must change together.
        std::vector<std::vector<float>> channels(layout.roles.size(), std::vector<float>(4800, 0.1f));
        const std::string path = dir_.File(entry.file);
        // Two channels go through the stereo writer, which takes no speaker mask. The other
        // layouts need the multichannel writer to pass on their mask and the ambisonic and
        // extensible flags.
        if (channels.size() == 2) {
            EXPECT_TRUE(WriteBWFStereo(path, channels[0].data(), channels[1].data(), 4800, 48000, 0.0, "",
                                       "<BWFXML>\n</BWFXML>\n"));
        } else {
            EXPECT_TRUE(WriteBWFMulti(path, channels, layout.channelMask, 48000, 0.0, "", layout.ambisonic,
                                      layout.extensible, "<BWFXML>\n</BWFXML>\n"));
        }
        return path;
    }
};

TEST_F(DeliveredFileReadersTest, FfprobeReadsChannelsAndLayout) {
    if (!ToolRuns("ffprobe", "-version")) GTEST_SKIP() << "ffprobe is not installed";
    for (const LayoutFile& entry : kLayoutFiles) {
        const std::string path = Write(entry);
        std::string output;
        int status = -1;
        // The assertion ends the test when the program cannot be started, since output would then
        // hold nothing worth comparing.
        ASSERT_TRUE(RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=channels,channel_layout,bits_per_sample", "-of", "default=nw=1", path},
                               &output, &status));
        EXPECT_EQ(status, 0) << entry.file;
        EXPECT_NE(output.find("channels=" + std::to_string(entry.channels)), std::string::npos) << output;
        EXPECT_NE(output.find("bits_per_sample=24"), std::string::npos) << output;
        if (entry.ffprobeLayout[0] != '\0') {
            const std::string names = entry.ffprobeLayout;
            bool named = false;
            // Tries each name between the bars; one hit is enough. For "7.1.4|12 channels (...)"
            // the bar is at 5, so the first name is "7.1.4" and the search resumes at 6. No
            // further bar is found, the end of the string closes the second name, and from passes
            // the size, which ends the loop.
            for (size_t from = 0; from <= names.size();) {
                const size_t bar = std::min(names.find('|', from), names.size());
                // The newline belongs to the match: without it "5.1" would also accept a longer
                // name such as "5.1(side)".
                named |= output.find("channel_layout=" + names.substr(from, bar - from) + "\n") != std::string::npos;
                from = bar + 1;
            }
            EXPECT_TRUE(named) << output;
        }
    }
}

TEST_F(DeliveredFileReadersTest, MediainfoReadsChannelsBitDepthAndSpeakers) {
    if (!ToolRuns("mediainfo", "--version")) GTEST_SKIP() << "mediainfo is not installed";
    for (const LayoutFile& entry : kLayoutFiles) {
        const std::string path = Write(entry);
        std::string output;
        int status = -1;
        // The template makes mediainfo print both numbers joined by a bar, so the 7.1.4 bed must
        // read "12|24".
        ASSERT_TRUE(RunProgram({"mediainfo", "--Inform=Audio;%Channels%|%BitDepth%", path}, &output, &status));
        EXPECT_EQ(status, 0) << entry.file;
        // Only the first line is compared, whichever line ending the tool prints. With no line
        // ending the search gives npos and substr keeps the whole text.
        EXPECT_EQ(output.substr(0, output.find_first_of("\r\n")), std::to_string(entry.channels) + "|24")
            << entry.file;
        if (entry.mediainfoLayout[0] == '\0') continue;
        std::string positions;
        ASSERT_TRUE(RunProgram({"mediainfo", "--Inform=Audio;%ChannelLayout%", path}, &positions, &status));
        EXPECT_EQ(positions.substr(0, positions.find_first_of("\r\n")), entry.mediainfoLayout) << entry.file;
    }
}

TEST_F(DeliveredFileReadersTest, SoxReadsChannelsAndLength) {
    if (!ToolRuns("sox", "--version")) GTEST_SKIP() << "sox is not installed";
    for (const LayoutFile& entry : kLayoutFiles) {
        const std::string path = Write(entry);
        std::string channels, samples;
        int status = -1;
        // soxi prints one bare number per option; stoi and stoll stop at the newline after it.
        ASSERT_TRUE(RunProgram({"soxi", "-c", path}, &channels, &status));
        EXPECT_EQ(status, 0) << entry.file;
        EXPECT_EQ(std::stoi(channels), entry.channels) << entry.file;
        ASSERT_TRUE(RunProgram({"soxi", "-s", path}, &samples, &status));
        // The length is counted per channel, so the expected value is the same for each layout.
        EXPECT_EQ(std::stoll(samples), 4800) << entry.file;
        std::string bits;
        ASSERT_TRUE(RunProgram({"soxi", "-b", path}, &bits, &status));
        EXPECT_EQ(std::stoi(bits), 24) << entry.file;
    }
}

}  // namespace
