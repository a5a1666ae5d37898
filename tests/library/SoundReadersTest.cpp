// Every reader of sound files in the library goes through the one opener: a
// file on which libsndfile's own open spins is unreadable to each of them
// within seconds, and a header's claims never size a buffer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "library/PagedSource.h"
#include "library/AudioFileHelpers.h"
#include "library/AudioFileInfo.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryFile.h"
#include "library/Metadata.h"
#include "library/SourceEnvelope.h"
#include "library/WaveformOverview.h"
#include "tests/core/HangGuard.h"
#include "tests/library/WavFixture.h"

namespace {

using libtest::ReadFile;
using libtest::TempDir;
using libtest::WriteFile;
using hangguard::RunWithinSeconds;
using hangguard::SpinningWav;

TEST(SoundReaders, EveryReaderFindsTheSpinningWavUnreadableWithinSeconds) {
    TempDir dir;
    const std::string path = dir.File("spin.wav");
    WriteFile(path, SpinningWav());
    const struct {
        const char* name;
        std::function<bool()> read;
    } readers[] = {
        {"AnalyseLibraryFile", [&] { LibraryFile r; return AnalyseLibraryFile(path, r, nullptr); }},
        {"GetAudioFileInfo", [&] { return GetAudioFileInfo(path, nullptr); }},
        {"GetWaveformOverview",
         [&] {
             GetWaveformOverview(path);
             WaitForWaveformOverviews();
             ApplyQueuedWaveformOverviews();
             return FindWaveformOverview(path) != nullptr;
         }},
        {"RunWaveJob", [&] { WaveJob job; job.path = path; RunWaveJob(job); return !job.overview.empty(); }},
        {"LoadSourceEnvelope", [&] { return !LoadSourceEnvelope(path, 1.0f, 0.01f).empty(); }},
        {"ReadAudioRangeMono", [&] { std::vector<float> m; int rate = 0; return ReadAudioRangeMono(path, 0, 1, m, rate); }},
        {"CachedChannelCount", [&] { return CachedChannelCount(path) != 0; }},
        {"OpenSourceFile",
         [&] {
             Paged::Source s;
             s.path = path;
             s.targetRate = 48000;
             return OpenSourceFile(s);
         }},
        {"ReadIxmlTrackNames", [&] { return !ReadIxmlTrackNames(path, 2).empty(); }},
    };
    for (const auto& r : readers) EXPECT_EQ(RunWithinSeconds(r.read, 5), 0) << r.name;
}

// A FLAC of a few hundred bytes whose header claims 655,350 Hz, 8 channels and
// a length of 2^36 - 1 frames.
std::string ClaimingFlac(const TempDir& dir) {
    const std::string path = dir.File("claims.flac");
    wavfixture::WavSpec spec;
    spec.channels = 8;
    spec.sampleRate = 655350;
    spec.frames = 16;
    spec.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (!wavfixture::WriteWav(path, spec)) return {};
    std::string bytes = ReadFile(path);
    // STREAMINFO follows "fLaC" and its block header; the total sample count
    // is the low 36 bits of its bytes 10..17.
    constexpr size_t kTotal = 8 + 13;
    bytes[kTotal] = char(bytes[kTotal] | 0x0F);
    for (size_t i = kTotal + 1; i < kTotal + 5; ++i) bytes[i] = char(0xFF);
    WriteFile(path, bytes);
    return path;
}

long PeakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

TEST(SoundReaders, AHeaderClaimingGigabytesAllocatesWhatIsRead) {
    TempDir dir;
    const std::string path = ClaimingFlac(dir);
    ASSERT_FALSE(path.empty());
    ASSERT_LT(ReadFile(path).size(), 1024u);
    {
        wavfixture::OpenSoundFile check(path);
        ASSERT_TRUE(check.handle);
        ASSERT_EQ(check.info.samplerate, 655350);
        ASSERT_GT(check.info.frames, 1ll << 35);
    }
    // Peak memory of a child that only runs the readers.
    const pid_t child = ::fork();
    if (child == 0) {
        const long before = PeakResidentMiB();
        std::vector<float> mono;
        int rate = 0;
        const bool read = ReadAudioRangeMono(path, 0, 60, mono, rate);
        LoadSourceEnvelope(path, 600.0f, 0.01f);
        GetWaveformOverview(path);
        WaitForWaveformOverviews();
        const bool small = PeakResidentMiB() - before < 64;
        ::_exit(read && mono.size() == 16 && rate == 655350 && small ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
