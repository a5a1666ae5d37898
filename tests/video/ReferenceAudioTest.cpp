// The video's soundtrack: decoding, the ".qxpcm" cache, the player's reading
// thread and the mix on the audio thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "VideoTestClips.h"
#include "core/TextUtil.h"
#include "video/ReferenceAudio.h"
#include "video/ReferenceAudioCache.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace fs = std::filesystem;

namespace {

// Ten seconds at 48000 frames a second. A frame is one left and one right sample, so the sample
// vectors hold twice this number and the cache file four bytes for each frame.
constexpr uint64_t kTenSecondFrames = 480000;

// The cache keeps a margin of free disk; a full build machine must not turn it off.
bool PlentyOfSpace(const std::string&, uint64_t& available) {
    // Four times the reserve, whatever folder is asked about, so a write in these tests does not
    // depend on the disk of the machine that runs them.
    available = kReferenceAudioMinFreeBytes * 4;
    return true;
}

// A private LOCALAPPDATA for each test, so the cache starts empty.
class ReferenceAudioTest : public ::testing::Test {
protected:
    // Holds both the cache folder and the copied clips, so removing it at the end takes away
    // whatever a test wrote.
    fs::path root;
    std::string savedLocal;
    // Kept apart from savedLocal because an unset variable and an empty one differ: TearDown has
    // to unset it again if it was not there before.
    bool hadLocal = false;
    void SetUp() override {
        // The process id and the test name together keep tests that run side by side in separate
        // processes out of each other's folder.
        root = fs::temp_directory_path() / ("tl_refaudio_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run may have left a folder of the same name, and an old entry in it would turn
        // an expected decode into a cache hit.
        fs::remove_all(root);
        fs::create_directories(root);
        const char* local = std::getenv("LOCALAPPDATA");
        hadLocal = local != nullptr;
        // Copied at once, since the pointer from getenv may no longer be valid after the setenv
        // below.
        if (local) savedLocal = local;
        setenv("LOCALAPPDATA", root.c_str(), 1);
        // The free space query, the gain and the published soundtrack belong to the process, not
        // to the fixture. They are set here and put back in TearDown so that no test sees what
        // another one left.
        detail::SetReferenceAudioFreeSpaceQuery(&PlentyOfSpace);
        SetReferenceAudioGain(1.0f);
        PublishReferenceAudio(nullptr);
    }
    void TearDown() override {
        if (hadLocal)
            setenv("LOCALAPPDATA", savedLocal.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
        // Takes the test's query out again, or tests that run later in this process would go on
        // seeing an ample disk.
        detail::SetReferenceAudioFreeSpaceQuery(nullptr);
        PublishReferenceAudio(nullptr);
        SetReferenceAudioGain(1.0f);
        fs::remove_all(root);
    }
    // Spelled out by hand instead of asking ReferenceAudioCacheFolder, so the tests would notice
    // if the real location moved.
    std::string Folder() const { return (root / "Tessaloom" / "RefAudioCache").string(); }

    // Loads path with stdout captured into log.
    std::shared_ptr<VideoRefAudio> Load(const std::string& path, std::string* log, bool* capped = nullptr) {
        // The loader gets a local flag, which lets callers of this helper leave capped out.
        bool c = false;
        std::atomic<bool> cancel{false};
        std::atomic<float> progress{0.0f};
        // The log line is how the tests tell a decode ("stereo 48kHz") from a cache hit ("from
        // cache"). The captured text replaces the content of log, so a check after a second Load
        // sees that load alone.
        testing::internal::CaptureStdout();
        auto audio = LoadReferenceAudio(path.c_str(), &c, &cancel, &progress);
        *log = testing::internal::GetCapturedStdout();
        if (capped) *capped = c;
        return audio;
    }
    // A copy of the HD clip this test may touch.
    std::string OwnClip() const {
        // Tests change the write time of the clip, which must not happen to the file the other
        // tests share. The copy lies under root and goes away with it.
        const std::string copy = (root / "clip.mov").string();
        fs::copy_file(testclips::HdWithPcm(), copy, fs::copy_options::overwrite_existing);
        return copy;
    }
};

TEST_F(ReferenceAudioTest, TheSoundtrackIsDecodedWholeAndCachedThenReadBack) {
    const std::string clip = OwnClip();
    std::string log;
    auto audio = Load(clip, &log);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->frames, kTenSecondFrames);
    // Left and right are interleaved, so ten seconds make 960000 values.
    EXPECT_EQ(audio->samples.size(), kTenSecondFrames * 2);
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_NE(log.find("[Video] reference audio: 10.0s stereo 48kHz (" + clip + ")"), std::string::npos) << log;

    // The key is taken from the file on disk and carries its path, size and write time. The cache
    // path follows from the key, so the test can find the file that Load wrote without being told
    // its name.
    ReferenceAudioKey key;
    ASSERT_TRUE(MakeReferenceAudioKey(clip, &key));
    const std::string cache = ReferenceAudioCachePath(key);
    EXPECT_EQ(fs::path(cache).parent_path().string(), Folder());
    const std::string name = fs::path(cache).filename().string();
    // Sixteen hex digits and the six characters of ".qxpcm". The next check finds the first
    // character that is not a lowercase hex digit at position 16, which is the dot.
    EXPECT_EQ(name.size(), 16u + 6u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_EQ(name.substr(16), ".qxpcm");
    ASSERT_TRUE(fs::exists(cache));
    // A 44-byte header, then the path, then two 16-bit samples for each frame: 480000 x 4 =
    // 1920000 bytes of sound.
    EXPECT_EQ(fs::file_size(cache), 44 + clip.size() + kTenSecondFrames * 4);

    // Same path, size and write time, so the same key: this load has to come from the file written
    // by the first one.
    auto again = Load(clip, &log);
    ASSERT_TRUE(again);
    EXPECT_NE(log.find("[Video] reference audio: 10.0s from cache (" + clip + ")"), std::string::npos) << log;
    // The samples are stored as they are, so the comparison is exact and needs no tolerance.
    EXPECT_EQ(again->samples, audio->samples);

    // A new write time is a new version of the file: a new name.
    fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
    ReferenceAudioKey touched;
    ASSERT_TRUE(MakeReferenceAudioKey(clip, &touched));
    EXPECT_NE(ReferenceAudioCachePath(touched), cache);
    // The changed write time leads to a name with no file behind it, so the soundtrack is decoded
    // once more, and the first entry is not touched.
    Load(clip, &log);
    EXPECT_NE(log.find("stereo 48kHz"), std::string::npos) << "decoded again: " << log;
    EXPECT_TRUE(fs::exists(cache)) << "the old version stays until pruned";
}

// Takes one valid cache file, damages one header field at a time and expects two things of each
// version: the reader refuses it and leaves no samples behind, and a full load still succeeds by
// decoding the clip.
TEST_F(ReferenceAudioTest, DamagedHeadersFallBackToDecoding) {
    const std::string clip = OwnClip();
    std::string log;
    ASSERT_TRUE(Load(clip, &log));
    ReferenceAudioKey key;
    ASSERT_TRUE(MakeReferenceAudioKey(clip, &key));
    const std::string cache = ReferenceAudioCachePath(key);
    std::string good;
    {
        std::ifstream in(cache, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Confirms the layout before the offsets below are relied on. With another header size the
    // cases would hit other fields than the ones they name.
    ASSERT_EQ(good.size(), 44 + clip.size() + kTenSecondFrames * 4);
    // Overwrites a little-endian field in place. The value is written as eight bytes and cut to
    // the width, which keeps the low ones: version 2 at width 4 becomes 02 00 00 00. As many bytes
    // go in as come out, so the file length stays right and cannot be the reason for a refusal.
    auto put = [](std::string& bytes, size_t at, uint64_t value, int width) {
        std::string le;
        AppendU64LE(le, value);
        bytes.replace(at, static_cast<size_t>(width), le.substr(0, static_cast<size_t>(width)));
    };
    // The offsets follow the header: magic at 0, version at 4, rate at 8, frames at 16, file size
    // at 24, write time at 32, path length at 40 and the path itself from 44. Most values miss the
    // right one by a single step, so a loose comparison would let them through.
    struct Case {
        const char* what;
        size_t at;
        uint64_t value;
        int width;
    } cases[] = {
        {"magic", 0, 0x41525851 + 1, 4},
        {"version", 4, 2, 4},
        {"rate zero", 8, 0, 4},
        {"frames above rate x 3660", 16, 48000ull * 3660 + 1, 8},
        {"frames not matching the length", 16, kTenSecondFrames - 1, 8},
        {"size", 24, key.size + 1, 8},
        {"write time", 32, static_cast<uint64_t>(key.writeTime + 1), 8},
        {"path length", 40, clip.size() - 1, 4},
        {"path", 44, static_cast<uint64_t>('#'), 1},
    };
    for (const Case& c : cases) {
        // Starts from the good bytes again, so the damage of one case does not carry over into the
        // next.
        std::string bad = good;
        put(bad, c.at, c.value, c.width);
        {
            // Written afresh in each round, because the Load further down may have replaced the
            // file in the round before.
            std::ofstream out(cache, std::ios::binary | std::ios::trunc);
            out.write(bad.data(), static_cast<std::streamsize>(bad.size()));
        }
        // Filled beforehand, so the check for an empty vector proves that the failing read cleared
        // it.
        std::vector<int16_t> samples = {1, 2};
        int rate = 0;
        bool capped = false;
        EXPECT_FALSE(ReadReferenceAudioCache(key, samples, &rate, &capped, nullptr, nullptr)) << c.what;
        EXPECT_TRUE(samples.empty()) << c.what;
        // The same damaged file seen from the outside: the caller gets a complete soundtrack, and
        // the log shows it was decoded and not taken from the cache.
        auto audio = Load(clip, &log);
        ASSERT_TRUE(audio) << c.what;
        EXPECT_EQ(audio->frames, kTenSecondFrames) << c.what;
        EXPECT_NE(log.find("stereo 48kHz"), std::string::npos) << c.what << ": decoded, " << log;
    }
    // A file cut short is refused too, before anything is allocated for it.
    {
        std::ofstream out(cache, std::ios::binary | std::ios::trunc);
        // Four bytes less is exactly one stereo frame. The header still promises 480000 frames, so
        // the mismatch shows from the file length alone.
        out.write(good.data(), static_cast<std::streamsize>(good.size() - 4));
    }
    std::vector<int16_t> samples;
    int rate = 0;
    bool capped = false;
    EXPECT_FALSE(ReadReferenceAudioCache(key, samples, &rate, &capped, nullptr, nullptr));
}

TEST_F(ReferenceAudioTest, WritesClearStrayTempsAndPruneTheLeastRecentlyReadFirst) {
    // The folder has to exist before the first cache write here, since the stray temporary must be
    // lying in it by then.
    fs::create_directories(Folder());
    const fs::path stray = fs::path(Folder()) / "0123456789abcdef.qxpcm.tmp";
    std::ofstream(stray) << "half a file";
    // Does not look like a cache file, so the cleaning must pass over it.
    const fs::path other = fs::path(Folder()) / "notes.txt";
    std::ofstream(other) << "left alone";
    const std::vector<int16_t> samples(2000, 7);
    // Made-up films will do: writing and reading an entry go by the key that is passed in, and the
    // film itself need not exist.
    auto keyFor = [](const std::string& name) { return ReferenceAudioKey{"/films/" + name, 100, 5}; };
    const auto now = fs::file_time_type::clock::now();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const ReferenceAudioKey key = keyFor("reel" + std::to_string(i) + ".mov");
        WriteReferenceAudioCache(key, samples.data(), 1000, 48000, false);
        paths.push_back(ReferenceAudioCachePath(key));
        ASSERT_TRUE(fs::exists(paths.back()));
        // Sets the times three, two and one hours back. Files written within the same moment could
        // otherwise share a time, and their order for the pruning would be left to chance.
        fs::last_write_time(paths.back(), now - std::chrono::hours(3 - i));  // reel0 oldest
    }
    EXPECT_FALSE(fs::exists(stray)) << "the next write deletes a stray temporary";
    EXPECT_TRUE(fs::exists(other));
    // Reading reel0 makes it the most recently used.
    std::vector<int16_t> back;
    int rate = 0;
    // Starts as true, so the check for false below shows that the reader sets it.
    bool capped = true;
    // The order from least to most recently used is now reel1, reel2, reel0, although reel0 was
    // written first.
    ASSERT_TRUE(ReadReferenceAudioCache(keyFor("reel0.mov"), back, &rate, &capped, nullptr, nullptr));
    EXPECT_EQ(back, samples);
    EXPECT_EQ(rate, 48000);
    EXPECT_FALSE(capped);
    // The three entries are equally large, as their paths have the same length: 44 + 16 + 4000 =
    // 4060 bytes.
    const uint64_t each = fs::file_size(paths[0]);
    // Room for exactly two of the three. The limit itself is still allowed, so one file goes, and
    // it is reel1.
    PruneReferenceAudioCache(2 * each);
    EXPECT_TRUE(fs::exists(paths[0]));
    EXPECT_FALSE(fs::exists(paths[1])) << "least recently used";
    EXPECT_TRUE(fs::exists(paths[2]));
    // With room for one, reel2 is next and the freshly read reel0 stays.
    PruneReferenceAudioCache(each);
    EXPECT_TRUE(fs::exists(paths[0]));
    EXPECT_FALSE(fs::exists(paths[2]));
}

TEST_F(ReferenceAudioTest, TheCappedFlagRoundTripsAndLowDiskOrNoFolderWritesNothing) {
    const std::vector<int16_t> samples(20, 3);
    // Path, size and write time, in that order. The name refers to the flag stored with the entry,
    // which marks a soundtrack that was cut at the length limit.
    const ReferenceAudioKey capped{"/films/long.mov", 7, 9};
    WriteReferenceAudioCache(capped, samples.data(), 10, 48000, true);
    std::vector<int16_t> back;
    int rate = 0;
    bool flag = false;
    ASSERT_TRUE(ReadReferenceAudioCache(capped, back, &rate, &flag, nullptr, nullptr));
    EXPECT_TRUE(flag);

    // The entry takes 44 + 12 + 40 = 96 bytes, and 95 are free beyond the reserve. The write must
    // be given up without leaving a file under the final name.
    detail::SetReferenceAudioFreeSpaceQuery([](const std::string&, uint64_t& available) {
        available = kReferenceAudioMinFreeBytes + 44 + 12 + 10 * 4 - 1;  // one byte short
        return true;
    });
    const ReferenceAudioKey tight{"/films/a.mov", 1, 2};  // 12-byte path
    WriteReferenceAudioCache(tight, samples.data(), 10, 48000, false);
    EXPECT_FALSE(fs::exists(ReferenceAudioCachePath(tight)));
    // One byte more and the entry just fits: the reserve may be met exactly.
    detail::SetReferenceAudioFreeSpaceQuery([](const std::string&, uint64_t& available) {
        available = kReferenceAudioMinFreeBytes + 44 + 12 + 10 * 4;
        return true;
    });
    WriteReferenceAudioCache(tight, samples.data(), 10, 48000, false);
    EXPECT_TRUE(fs::exists(ReferenceAudioCachePath(tight)));
    detail::SetReferenceAudioFreeSpaceQuery(&PlentyOfSpace);

    // Without any folder to name, the cache is off.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // Copied before the variables are unset, because the pointers may then no longer lead to the
    // text. Further down xdg and home serve just to tell whether there was a value to put back.
    const std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    EXPECT_EQ(ReferenceAudioCacheFolder(), "");
    EXPECT_EQ(ReferenceAudioCachePath(tight), "");
    // This entry was read successfully above and still lies on disk. It is refused now because no
    // path can be formed for it.
    EXPECT_FALSE(ReadReferenceAudioCache(capped, back, &rate, &flag, nullptr, nullptr));
    // LOCALAPPDATA is missing here because TearDown restores it.
    if (xdg) setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    if (home) setenv("HOME", savedHome.c_str(), 1);
}

// A soundtrack longer than one read chunk comes back whole, with progress in
// between; a cancel before a chunk gives nothing.
TEST_F(ReferenceAudioTest, LongCachedSoundtracksAreReadInChunks) {
    // The chunk is counted in samples and a frame has two, so this makes twice the chunk plus
    // 24690 samples.
    const uint64_t frames = kReferenceAudioReadChunkSamples + 12345;  // two chunks and a bit
    std::vector<int16_t> samples(frames * 2);
    // The cast wraps around, and as 31 is odd the values repeat only after 65536 samples. A chunk
    // put down a few samples off would therefore not compare equal.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 31);
    const ReferenceAudioKey key{"/films/feature.mov", 123456789, 42};
    WriteReferenceAudioCache(key, samples.data(), frames, 48000, false);
    std::vector<int16_t> back;
    int rate = 0;
    bool capped = true;
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
    ASSERT_TRUE(ReadReferenceAudioCache(key, back, &rate, &capped, &cancel, &progress));
    EXPECT_TRUE(back == samples);
    EXPECT_FLOAT_EQ(progress.load(), 1.0f);
    // The entry itself is still valid, so the failure comes from the flag alone. The vector holds
    // the whole soundtrack from the read before and must be emptied, not left as it was.
    cancel.store(true);
    EXPECT_FALSE(ReadReferenceAudioCache(key, back, &rate, &capped, &cancel, &progress));
    EXPECT_TRUE(back.empty());
}

TEST_F(ReferenceAudioTest, AVideoWithoutSoundOrABrokenFileGivesNothingAndSaysNothing) {
    // No audio track, a file that is damaged, and no path at all. The three end alike, with a null
    // result and not a word in the log.
    for (const std::string& path : {testclips::Silent(), testclips::Corrupt(), std::string()}) {
        std::string log;
        EXPECT_FALSE(Load(path, &log)) << path;
        EXPECT_EQ(log, "") << path;
    }
}

TEST_F(ReferenceAudioTest, AacAt44100IsResampledTo48000) {
    std::string log;
    auto audio = Load(testclips::Small(), &log);
    ASSERT_TRUE(audio) << log;
    // 10 s of sound, give or take the encoder's priming and last block.
    EXPECT_NEAR(static_cast<double>(audio->frames), 480000.0, 48000.0 * 0.1);
    // Silence of the right length would pass the check above, so the loudest sample is looked at
    // too.
    int16_t peak = 0;
    for (int16_t s : audio->samples) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
    EXPECT_GT(peak, 1000) << "the sine is there";
}

// The mix, against a published ramp whose sample k holds 100 + k (left) and
// its negative (right).
class MixTest : public ::testing::Test {
protected:
    // The value of a sample tells its position: what the mix adds, times 32768 and less 100, is
    // the source frame it was read from. The opposite sign on the right shows when the channels
    // are swapped.
    void SetUp() override {
        auto ramp = std::make_shared<VideoRefAudio>();
        ramp->frames = 1000;
        for (int k = 0; k < 1000; ++k) {
            ramp->samples.push_back(static_cast<int16_t>(100 + k));
            ramp->samples.push_back(static_cast<int16_t>(-100 - k));
        }
        PublishReferenceAudio(ramp);
        SetReferenceAudioGain(1.0f);
    }
    void TearDown() override {
        PublishReferenceAudio(nullptr);
        SetReferenceAudioGain(1.0f);
    }
};

TEST_F(MixTest, GainOneAddsSamplesOver32768AndATinyGainAddsNothing) {
    // The left buffer starts at 0.5 to show that the mix adds to what is there and does not
    // replace it.
    float left[4] = {0.5f, 0.5f, 0.5f, 0.5f}, right[4] = {};
    // A start of 10/48000 s is source frame 10, so the four output frames take the values 110 to
    // 113.
    MixReferenceAudio(left, right, 4, 10.0 / 48000.0, 48000);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(left[i], 0.5f + (110 + i) / 32768.0f, 1e-6f) << i;
        EXPECT_NEAR(right[i], -(110 + i) / 32768.0f, 1e-6f) << i;
    }
    SetReferenceAudioGain(1e-4f);
    float quiet[4] = {};
    MixReferenceAudio(quiet, quiet, 4, 10.0 / 48000.0, 48000);
    for (float v : quiet) EXPECT_EQ(v, 0.0f);
    SetReferenceAudioGain(0.5f);
    float half[1] = {};
    float r[1] = {};
    // Source frame 100 holds 200, which half the gain turns into 100.
    MixReferenceAudio(half, r, 1, 100.0 / 48000.0, 48000);
    EXPECT_NEAR(half[0], 100.0f / 32768.0f, 1e-6f);
}

TEST_F(MixTest, TheMeterTakesTheLoudestSampleAddedSinceItLastLooked) {
    // The peaks start at -1, a value no magnitude can have, so a call that left them unwritten
    // would be noticed.
    float left[4] = {}, right[4] = {}, peakLeft = -1.0f, peakRight = -1.0f;
    TakeReferenceAudioPeaks(&peakLeft, &peakRight);  // whatever an earlier mix left
    MixReferenceAudio(left, right, 4, 10.0 / 48000.0, 48000);
    TakeReferenceAudioPeaks(&peakLeft, &peakRight);
    // Frames 10 to 13 were mixed, and 113 is the largest of them. The right channel holds -113 and
    // is reported by its magnitude.
    EXPECT_NEAR(peakLeft, 113.0f / 32768.0f, 1e-6f);
    EXPECT_NEAR(peakRight, 113.0f / 32768.0f, 1e-6f);
    TakeReferenceAudioPeaks(&peakLeft, &peakRight);
    EXPECT_EQ(peakLeft, 0.0f) << "taken once";
    // A gain this low counts as silence. Scaled in the usual way the peak would be tiny but not
    // zero, and the check asks for exactly zero.
    SetReferenceAudioGain(1e-4f);
    MixReferenceAudio(left, right, 4, 10.0 / 48000.0, 48000);
    TakeReferenceAudioPeaks(&peakLeft, &peakRight);
    EXPECT_EQ(peakRight, 0.0f) << "silenced, it shows nothing";
}

TEST_F(MixTest, At44100TheSourceAdvances48000Over44100FramesPerFrame) {
    float left[100] = {}, right[100] = {};
    // Output frame 50 falls on source position 50 x 48000 / 44100 = 54.42. On a ramp,
    // interpolating between neighbours gives 154.42 there, so a wrong step or a missing
    // interpolation shows at once.
    MixReferenceAudio(left, right, 100, 0.0, 44100);
    for (int i = 0; i < 100; ++i) EXPECT_NEAR(left[i] * 32768.0f, 100.0f + i * 48000.0f / 44100.0f, 2e-3f) << i;
}

TEST_F(MixTest, NothingBeforeOneSampleAheadOfTheStartOrFromTheLastSampleOn) {
    // Half a sample before the start something is already heard, a whole sample before it nothing.
    // At the end, frame 998 still has a sample after it to interpolate towards, and frame 999, the
    // last one, has not.
    struct Case {
        double frame;  // of the first output frame, in 48 kHz samples
        bool adds;
    } cases[] = {{-1.0, false}, {-0.5, true}, {0.0, true}, {997.5, true}, {998.0, true}, {999.0, false}, {1200, false}};
    for (const Case& c : cases) {
        float left[1] = {}, right[1] = {};
        MixReferenceAudio(left, right, 1, c.frame / 48000.0, 48000);
        // The ramp holds no zero, so a changed channel means the mix took part.
        EXPECT_EQ(left[0] != 0.0f || right[0] != 0.0f, c.adds) << c.frame;
    }
    float left[1] = {}, right[1] = {};
    MixReferenceAudio(left, right, 1, 1.0, 0);
    EXPECT_EQ(left[0], 0.0f) << "no output rate, no mix";
    PublishReferenceAudio(nullptr);
    // At 0.01 s, frame 480, the ramp would be heard, so the silence comes from nothing being
    // published.
    MixReferenceAudio(left, right, 1, 0.01, 48000);
    EXPECT_EQ(left[0], 0.0f);
}

// The player's reading thread, through StartReferenceAudio and CollectReferenceAudio.
TEST_F(ReferenceAudioTest, ThePlayerReadsOnItsThreadAndPublishesWhatItCollects) {
    VideoPlayer player;
    ASSERT_TRUE(testclips::Open(player, OwnClip()));
    // -1 stands for no read under way. It holds before the start and again after the result has
    // been collected.
    EXPECT_EQ(player.ReferenceAudioProgress(), -1.0f);
    player.StartReferenceAudio();
    bool limited = true;
    // A read that does not finish fails the test after 20 seconds instead of hanging the run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool collected = false;
    // Polls as a user interface would from frame to frame. CollectReferenceAudio returns false
    // while the thread is busy, and the call that returns true is the one that has published the
    // soundtrack.
    while (!collected && std::chrono::steady_clock::now() < end) {
        const float progress = player.ReferenceAudioProgress();
        EXPECT_LE(progress, 1.0f);
        collected = player.CollectReferenceAudio(&limited);
        if (!collected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(collected);
    EXPECT_FALSE(limited);
    EXPECT_FALSE(player.refCapped);
    EXPECT_EQ(player.ReferenceAudioProgress(), -1.0f);
    auto published = PublishedReferenceAudio();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->frames, kTenSecondFrames);
    // A second start does nothing once the sound has been collected: no new thread is running, and
    // the first one has already been joined.
    player.StartReferenceAudio();
    EXPECT_FALSE(player.playback->refThread.joinable()) << "once per video";
    UnloadVideo(player);
    EXPECT_FALSE(PublishedReferenceAudio()) << "unloading stops its mix";
}

TEST_F(ReferenceAudioTest, ACancelDuringTheReadLogsItAndNothingIsPublished) {
    // Ten minutes of sound, so the read is still going when the cancel comes.
    const std::string path = testclips::LongSound();
    ASSERT_FALSE(path.empty());
    // With the three variables gone there is no cache folder, so the read has to decode and takes
    // long enough to be interrupted.
    unsetenv("LOCALAPPDATA");  // never from the cache
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    VideoPlayer player;
    ASSERT_TRUE(testclips::Open(player, path));
    // Begins before the thread starts, since the message comes from the reading side and could
    // otherwise slip out uncaptured.
    testing::internal::CaptureStdout();
    player.StartReferenceAudio();
    VideoPlayback& p = *player.playback;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until the decoding has made some progress, so the cancel lands in the middle of it and
    // not before its first step. The state is checked as well, to leave the loop if the read ends
    // early.
    while (p.refProgress.load() <= 0.0f && p.refState.load() == ReferenceAudioReading &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    p.refCancel.store(true);  // as an unload would
    // The cancel is a request. The thread notices it in its own time and then reports that it has
    // finished.
    while (p.refState.load() != ReferenceAudioFinished && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Collecting a cancelled read yields false and publishes nothing. The caller may pass null if
    // it does not want to know about the limit.
    EXPECT_FALSE(player.CollectReferenceAudio(nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    if (xdg) setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    if (home) setenv("HOME", savedHome.c_str(), 1);
    EXPECT_NE(log.find("[Video] reference audio: load cancelled (" + path + ")"), std::string::npos) << log;
    EXPECT_FALSE(PublishedReferenceAudio());
    EXPECT_FALSE(p.collected);
}

}  // namespace
