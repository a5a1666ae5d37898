// A 3-hour 7.1.4 mixdown streamed to its file: the render's memory beyond
// the voices stays within 1 GiB, however long the range.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "delivery/ExportRequest.h"
#include "delivery/WavExport.h"
#include "engine/FrozenMixerView.h"
#include "tests/delivery/DeliveryWriterFixture.h"

namespace {
using namespace deliverytest;

constexpr int kLongMixRate = 48000;
// 2^30 bytes, or 1 GiB.
constexpr int64_t kMemoryBudgetBytes = int64_t(1) << 30;

// Linux gives ru_maxrss in kilobytes, hence the factor of 1024. It is a high-water mark that does
// not fall when memory is freed, so a difference of two readings shows only growth beyond the
// earlier peak.
int64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_maxrss) * 1024;
}

TEST_F(DeliveryWriterTest, AThreeHourSevenOneFourMixdownStaysWithinItsMemoryBudget) {
    // TESSALOOM_LONG_MIX_HOURS shortens the range for a quick look.
    const char* hoursText = std::getenv("TESSALOOM_LONG_MIX_HOURS");
    const double hours = hoursText != nullptr ? std::atof(hoursText) : 3.0;
    const float seconds = float(hours * 3600.0);
    // 7.1.4 has 7 + 1 + 4 = 12 channels, at 3 bytes a sample. Three hours come to 10800 * 48000 *
    // 36 = 18,662,400,000 bytes.
    const uint64_t fileBytes = uint64_t(double(seconds) * kLongMixRate * 12 * 3);
    std::error_code ec;
    const auto space = std::filesystem::space(dir_.path, ec);
    // Asks for 1 GiB more than the samples need, and skips the test rather than failing it on a
    // small disk.
    if (ec || space.available < fileBytes + (1ull << 30)) GTEST_SKIP() << "needs the file's size free: " << fileBytes;

    FrozenMixerView view;
    AudioMixerState& mixer = *view.mixer;
    mixer.voicesReady.store(true);
    mixer.groupGains.fill(1.0f);
    // A minute-long stereo voice every ten minutes, all held in memory.
    for (float at = 0.0f; at < seconds; at += 600.0f) {
        CachedAudio voice;
        voice.placedStart = at;
        voice.duration = 60.0f;
        // 2,880,000 samples per channel. Three hours hold 18 such voices, starting at 0, 600 and
        // so on up to 10200 s.
        voice.length = 60 * kLongMixRate;
        voice.samplesLeft.assign(size_t(voice.length), 0.25f);
        voice.samplesRight.assign(size_t(voice.length), -0.25f);
        voice.stereo = 1;
        mixer.voices.push_back(std::move(voice));
    }
    // Read after the voices are built, so that their memory is already part of the peak and only
    // the render's own growth counts against the budget.
    const int64_t before = PeakResidentBytes();
    ExportRequest request;
    request.destFolder = dir_.File("long");
    WavTargetOptions options;
    options.kind = kWavTargetMixdown;
    options.layoutCode = kLayoutCode714;
    options.normaliseLoudness = true;  // two passes over the whole range
    options.name = "Long";
    TrackLayout layout;
    std::vector<ResultBlock> layers;
    testing::internal::CaptureStdout();
    ASSERT_EQ(ExportWAV(request, layers, view, kLongMixRate, layout, seconds, options, -1.0f, -1.0f), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_LE(PeakResidentBytes() - before, kMemoryBudgetBytes);
    EXPECT_TRUE(std::filesystem::exists(request.destFolder + "/Long.wav"));
}

}  // namespace
