#include "library/ClipEventSource.h"

#include <gtest/gtest.h>

#include "library/AudioFileInfo.h"
#include "library/IntensityScore.h"
#include "tests/library/WavFixture.h"

namespace {
using wavfixture::TempDir;

std::string WriteSeconds(const TempDir& dir, const std::string& name, float seconds, int channels = 1) {
    wavfixture::WavSpec spec;
    spec.sampleRate = 8000;
    spec.frames = static_cast<int>(seconds * 8000);
    spec.channels = channels;
    std::string path = dir.File(name);
    EXPECT_TRUE(wavfixture::WriteWav(path, spec));
    return path;
}

SyncEvent ClipOf(const std::string& path, float time) {
    SyncEvent e;
    e.shape = ShapeClip;
    e.time = time;
    e.duration = 2.0f;
    e.pinnedFile = path;
    e.intensity.fill(1.0f);
    return e;
}
}  // namespace

TEST(AudioFileInfo, ReadsAndFollowsRewrites) {
    TempDir dir;
    std::string path = WriteSeconds(dir, "a.wav", 1.0f, 2);
    AudioFileInfo info;
    ASSERT_TRUE(GetAudioFileInfo(path, &info));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 8000);
    EXPECT_EQ(info.frames, 8000);
    WriteSeconds(dir, "a.wav", 2.0f, 2);  // another size
    ASSERT_TRUE(GetAudioFileInfo(path, &info));
    EXPECT_EQ(info.frames, 16000);
    EXPECT_FALSE(GetAudioFileInfo(dir.File("none.wav"), &info));
}

TEST(ClipEventSource, BuildsTheSingleLayer) {
    TempDir dir;
    std::string path = WriteSeconds(dir, "Hit.wav", 10.0f, 2);
    ProjectModel model;
    model.events.push_back(ClipOf(path, 5.0f));
    SyncEvent& e = model.events[0];
    e.clipSourceOffset = 2.0f;
    e.clipPitchRate = 2.0f;
    ASSERT_TRUE(ReportMissingSources(model, 0));
    ASSERT_EQ(model.blocks.size(), 1u);
    ResultBlock& layer = model.blocks[0];
    EXPECT_EQ(layer.eventIdx, 0);
    EXPECT_EQ(layer.name, "Hit.wav");
    EXPECT_FLOAT_EQ(layer.sourceDuration, 8.0f);
    EXPECT_FLOAT_EQ(layer.duration, 4.0f);
    EXPECT_FLOAT_EQ(layer.pitchShift, 12.0f);
    EXPECT_EQ(layer.fmt, 1);
    EXPECT_FLOAT_EQ(layer.fadeIn, 0.01f);
    EXPECT_FLOAT_EQ(layer.fadeOut, 0.05f);
    EXPECT_TRUE(layer.hasIntGain);

    // Rebuilding keeps the layer and what the user set on it.
    int32_t uid = layer.uid;
    layer.userVolume = 0.5f;
    layer.muted = true;
    e.clipSourceOffset = 4.0f;
    ASSERT_TRUE(ReportMissingSources(model, 0));
    ASSERT_EQ(model.blocks.size(), 1u);
    EXPECT_EQ(model.blocks[0].uid, uid);
    EXPECT_FLOAT_EQ(model.blocks[0].userVolume, 0.5f);
    EXPECT_TRUE(model.blocks[0].muted);
    EXPECT_FLOAT_EQ(model.blocks[0].sourceDuration, 6.0f);
}

TEST(ClipEventSource, MissingFileStillGetsALayer) {
    TempDir dir;
    ProjectModel model;
    model.events.push_back(ClipOf(dir.File("gone.wav"), 5.0f));
    model.events[0].duration = 3.0f;
    ASSERT_TRUE(ReportMissingSources(model, 0));
    const ResultBlock& layer = model.blocks[0];
    EXPECT_EQ(layer.name, "[Missing] gone.wav");
    EXPECT_FLOAT_EQ(layer.duration, 3.0f);
    EXPECT_TRUE(layer.unplayable);

    model.events.emplace_back();  // a Spot
    EXPECT_FALSE(ReportMissingSources(model, 1));
    EXPECT_FALSE(ReportMissingSources(model, 9));
}

TEST(ClipEventSource, ProjectGrowsToHoldTheClip) {
    TempDir dir;
    std::string path = WriteSeconds(dir, "long.wav", 10.0f);
    ProjectModel model;
    model.totalDuration = 30.0f;
    model.events.push_back(ClipOf(path, 25.0f));
    RefreshClipEventSource(model, 0);
    EXPECT_FLOAT_EQ(model.totalDuration, 36.0f);
    model.events[0].pinnedFile = dir.File("gone.wav");
    model.events[0].time = 100.0f;
    RefreshClipEventSource(model, 0);
    EXPECT_FLOAT_EQ(model.totalDuration, 36.0f);
}

TEST(ClipEventSource, IntensityScore) {
    LibraryFile noisy;
    noisy.spectralFlatness = 1.0f;
    noisy.harmonicRatio = 0.0f;
    EXPECT_FLOAT_EQ(EventIntensityScore(noisy), 0.85f);
    LibraryFile tonal;
    tonal.spectralFlatness = 0.0f;
    tonal.harmonicRatio = 1.0f;
    tonal.temporalCentroid = 1.0f;
    EXPECT_FLOAT_EQ(EventIntensityScore(tonal), 0.0f);
}
