/*
 * Checks how an event that plays a pinned audio file becomes a single result layer, from the
 * file's format to the layer's times, pitch, gain and fades. The clip tests build a ProjectModel
 * by hand, push an event, call SyncClipLayer with its index and read model.blocks. The sync
 * returns true when it changed the layer, so a test that edits the event calls it again.
 * RefreshClipEventSource may lengthen the project and has to run before the sync, which cuts the
 * layer at the project's end. Tests that use file ids share one process-wide identity cache, so
 * their ids must not collide.
 */
#include "library/ClipEventSource.h"

#include <gtest/gtest.h>

#include "core/FileIdentityHook.h"
#include "library/AudioFileInfo.h"
#include "library/FileIdentityCache.h"
#include "library/IntensityScore.h"
#include "tests/core/HangGuard.h"
#include "tests/library/WavFixture.h"

#include <sys/stat.h>

namespace {
using wavfixture::TempDir;

// The length becomes frames at a fixed 8000 Hz, so 10 s is 80000 frames per channel. Writing to a
// name already in use replaces that file, which the rewrite test relies on. A failed write is
// recorded as a test failure, yet the path is still returned and the test goes on.
std::string WriteSeconds(const TempDir& dir, const std::string& name, float seconds, int channels = 1) {
    wavfixture::WavSpec spec;
    spec.sampleRate = 8000;
    spec.frames = static_cast<int>(seconds * 8000);
    spec.channels = channels;
    std::string path = dir.File(name);
    EXPECT_TRUE(wavfixture::WriteWav(path, spec));
    return path;
}

// The 2 s is the event's length, not the clip's: with a readable file the layer's length comes
// from the source, and the event's length is used only when the file can't be read. The flat curve
// of 1 makes the layer's gain equal to the event's intensity scale. Offset, length, rate and fades
// keep their defaults, so a test sets just what it checks.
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
    // Frames are counted per channel: one second of stereo is 8000, not 16000.
    EXPECT_EQ(info.frames, 8000);
    // An answer remembered for the path alone would still give 8000 frames and two channels after
    // this rewrite.
    WriteSeconds(dir, "a.wav", 2.0f, 1);  // another size and format
    ASSERT_TRUE(GetAudioFileInfo(path, &info));
    EXPECT_EQ(info.frames, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_FALSE(GetAudioFileInfo(dir.File("none.wav"), &info));
}

TEST(AudioFileInfo, AFifoIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.File("pipe.wav");
    if (::mkfifo(fifo.c_str(), 0600) != 0) GTEST_SKIP() << "this file system refuses FIFOs";
    AudioFileInfo info;
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. The call therefore runs under a 5 second limit, so that a blocking open fails
    // this test instead of stalling the whole run.
    EXPECT_EQ(hangguard::RunWithinSeconds([&] { return GetAudioFileInfo(fifo, &info); }, 5), 0);
}

TEST(ClipEventSource, DerivesTheSingleLayer) {
    TempDir dir;
    std::string path = WriteSeconds(dir, "Hit.wav", 10.0f, 2);
    ProjectModel model;
    model.events.push_back(ClipOf(path, 5.0f));
    SyncEvent& e = model.events[0];
    e.clipSourceOffset = 2.0f;
    ASSERT_TRUE(SyncClipLayer(model, 0));
    ASSERT_EQ(model.blocks.size(), 1u);
    // With no source length set, the clip runs from its offset to the end of the file: 10 - 2 = 8
    // s. At rate 1, source seconds and project seconds are the same.
    EXPECT_FLOAT_EQ(model.blocks[0].sourceDuration, 8.0f);
    EXPECT_FLOAT_EQ(model.blocks[0].duration, 8.0f);
    EXPECT_EQ(model.layerGeneration, 1);

    // Doubling the rate plays the same 8 source seconds in 8 / 2 = 4 project seconds and raises
    // the pitch by an octave, 12 semitones. The existing block is updated; a second one is not
    // added.
    e.clipPitchRate = 2.0f;
    ASSERT_TRUE(SyncClipLayer(model, 0));
    ASSERT_EQ(model.blocks.size(), 1u);
    const ResultBlock& layer = model.blocks[0];
    EXPECT_EQ(layer.eventIdx, 0);
    EXPECT_EQ(layer.name, "Hit.wav");
    EXPECT_EQ(layer.procMode, ProcSyncTransient);
    EXPECT_FLOAT_EQ(layer.startTime, 5.0f);
    EXPECT_FLOAT_EQ(layer.sourceOffset, 2.0f);
    EXPECT_FLOAT_EQ(layer.sourceDuration, 8.0f);
    EXPECT_FLOAT_EQ(layer.duration, 4.0f);
    EXPECT_FLOAT_EQ(layer.pitchShift, 12.0f);
    EXPECT_FLOAT_EQ(layer.pitchVarShift, 12.0f);
    EXPECT_FLOAT_EQ(layer.fadeIn, 0.01f);
    EXPECT_FLOAT_EQ(layer.fadeOut, 0.05f);
    EXPECT_TRUE(layer.hasIntGain);
    EXPECT_GE(layer.track, 0);  // routed
    EXPECT_TRUE(model.hasBlocks);

    // Nothing asked changed: the layer stays as it is.
    model.hasBlocks = false;
    // A sync without changes still sets hasBlocks again, but leaves the generation at 2, the count
    // of the two syncs above that did change the layer.
    EXPECT_FALSE(SyncClipLayer(model, 0));
    EXPECT_TRUE(model.hasBlocks);
    EXPECT_EQ(model.layerGeneration, 2);
}

TEST(ClipEventSource, KeepsTheUsersSettingsAndWhatWasMeasuredOfTheSameRegion) {
    TempDir dir;
    ProjectModel model;
    model.events.push_back(ClipOf(WriteSeconds(dir, "Hit.wav", 10.0f), 5.0f));
    ASSERT_TRUE(SyncClipLayer(model, 0));
    // Used only up to the next sync. The later checks index model.blocks again, because a
    // reference into a vector does not survive a reallocation.
    ResultBlock& layer = model.blocks[0];
    const int32_t uid = layer.uid;
    layer.userVolume = 0.5f;
    layer.muted = true;
    // Stands in for a value measured from the audio. Below zero means not measured yet, so finding
    // 0.7 again after a sync shows that the measurement was kept.
    layer.srcW = 0.7f;

    model.events[0].intensityScale = 0.5f;  // the same stretch of the source
    ASSERT_TRUE(SyncClipLayer(model, 0));
    EXPECT_FLOAT_EQ(model.blocks[0].srcW, 0.7f);
    EXPECT_FLOAT_EQ(model.blocks[0].intGain[0], 0.5f);

    // Moving the offset leaves 10 - 4 = 6 s of source. The measurement belonged to the old stretch
    // and is dropped, while the uid, volume and mute belong to the layer and stay.
    model.events[0].clipSourceOffset = 4.0f;
    ASSERT_TRUE(SyncClipLayer(model, 0));
    ASSERT_EQ(model.blocks.size(), 1u);
    EXPECT_EQ(model.blocks[0].uid, uid);
    EXPECT_FLOAT_EQ(model.blocks[0].userVolume, 0.5f);
    EXPECT_TRUE(model.blocks[0].muted);
    EXPECT_FLOAT_EQ(model.blocks[0].sourceDuration, 6.0f);
    EXPECT_LT(model.blocks[0].srcW, 0.0f);  // another region: to be measured again
}

TEST(ClipEventSource, GainFollowsTheIntensityCurveOverTheEvent) {
    TempDir dir;
    ProjectModel model;
    model.events.push_back(ClipOf(WriteSeconds(dir, "Hit.wav", 2.0f), 1.0f));
    SyncEvent& e = model.events[0];
    // A ramp from 0 to 1, so the intensity at a moment equals the fraction of the event that has
    // passed by then.
    for (int i = 0; i < kCurvePoints; ++i) e.intensity[i] = float(i) / (kCurvePoints - 1);
    e.duration = 4.0f;  // the layer covers the first half of the event
    ASSERT_TRUE(SyncClipLayer(model, 0));
    // The gain points are spread over the layer, not over the event. Point 128 lies at 128 / 255
    // of the 2 s layer, about 1.004 s, which is 0.251 of the 4 s event. The last point lies at 2
    // s, half of the event.
    EXPECT_NEAR(model.blocks[0].intGain[128], 0.25f, 0.002f);
    EXPECT_NEAR(model.blocks[0].intGain[255], 0.5f, 0.002f);
}

TEST(ClipEventSource, FadesFormatsAndTheProjectEnd) {
    TempDir dir;
    const std::string mono = WriteSeconds(dir, "mono.wav", 10.0f, 1);
    const std::string stereo = WriteSeconds(dir, "stereo.wav", 10.0f, 2);
    // The fields up to fmtOverride are set on the event, the want fields are read from the layer.
    // A length of 0 means the rest of the file, a negative fade asks for an automatic one, and a
    // fade of 0 means none. Format 0 is mono, 1 is stereo, and an override of 2 takes the file's
    // own format.
    struct Case {
        const char* label;
        std::string path;
        float time, offset, length, fadeIn, fadeOut;
        bool reverse;
        int fmtOverride;
        float wantOffset, wantSource, wantDuration, wantFadeIn, wantFadeOut;
        int wantFmt;
    };
    // A 0.2 s clip gets an automatic fade-in of 0.004 s, and its 1 s fade-out is cut to 0.09 s.
    // Starting at 25 s in a 30 s project leaves 5 s. Played forwards, that keeps the start of the
    // source; reversed, playback begins at the source's end, so the region from 1 to 10 s keeps
    // its last 5 s and the offset becomes 5. A clip starting after the end keeps 0.01 s, not zero.
    const Case cases[] = {
        {"auto fade-in, long fade-out", mono, 1, 0, 0.2f, -1, 1, false, 0, 0, 0.2f, 0.2f, 0.004f, 0.09f, 0},
        {"past the end", mono, 25, 0, 0, 0.001f, 0.001f, false, 0, 0, 5, 5, 0.001f, 0.001f, 0},
        {"past the end, reversed", mono, 25, 1, 0, 0.001f, 0.001f, true, 0, 5, 5, 5, 0.001f, 0.001f, 0},
        {"after the end", mono, 40, 0, 0, 0.001f, 0.001f, false, 0, 0, 0.01f, 0.01f, 0.001f, 0.001f, 0},
        {"stereo by choice", mono, 1, 0, 1, 0, 0, false, 1, 0, 1, 1, 0, 0, 1},
        {"stereo as the file", stereo, 1, 0, 1, 0, 0, false, 2, 0, 1, 1, 0, 0, 1},
        {"mono as the file", mono, 1, 0, 1, 0, 0, false, 2, 0, 1, 1, 0, 0, 0},
        {"mono by choice", stereo, 1, 0, 1, 0, 0, false, 0, 0, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new model for each row, so no layer or user setting carries over from the row before.
        ProjectModel model;
        model.totalDuration = 30.0f;
        model.events.push_back(ClipOf(c.path, c.time));
        SyncEvent& e = model.events[0];
        e.clipSourceOffset = c.offset;
        e.clipSourceDuration = c.length;
        e.clipFadeIn = c.fadeIn;
        e.clipFadeOut = c.fadeOut;
        e.clipReverse = c.reverse;
        e.fmtOverride = c.fmtOverride;
        ASSERT_TRUE(SyncClipLayer(model, 0)) << c.label;
        const ResultBlock& layer = model.blocks[0];
        EXPECT_NEAR(layer.sourceOffset, c.wantOffset, 1e-4f) << c.label;
        EXPECT_NEAR(layer.sourceDuration, c.wantSource, 1e-4f) << c.label;
        EXPECT_NEAR(layer.duration, c.wantDuration, 1e-4f) << c.label;
        EXPECT_NEAR(layer.fadeIn, c.wantFadeIn, 1e-6f) << c.label;
        EXPECT_NEAR(layer.fadeOut, c.wantFadeOut, 1e-6f) << c.label;
        EXPECT_EQ(layer.fmt, c.wantFmt) << c.label;
        EXPECT_EQ(layer.reversed, c.reverse) << c.label;
    }
}

// A pitched clip is cut in source seconds: its rate times the time past the end.
TEST(ClipEventSource, APitchedClipPastTheProjectEndLosesItsRatesWorthOfSource) {
    TempDir dir;
    const std::string path = WriteSeconds(dir, "mono.wav", 10.0f, 1);
    struct Case {
        const char* label;
        bool reverse;
        float wantOffset;
    };
    // All 10 source seconds would play for 5 s, but only 30 - 27 = 3 s are left, which use 3 * 2 =
    // 6 source seconds. Forwards these are the first 6. Reversed they are the last 6, so the
    // offset is 10 - 6 = 4.
    const Case cases[] = {{"rate 2", false, 0.0f}, {"rate 2, reversed", true, 4.0f}};
    for (const Case& c : cases) {
        ProjectModel model;
        model.totalDuration = 30.0f;
        model.events.push_back(ClipOf(path, 27.0f));  // 3 s of room for 5 s at rate 2
        model.events[0].clipPitchRate = 2.0f;
        model.events[0].clipReverse = c.reverse;
        ASSERT_TRUE(SyncClipLayer(model, 0)) << c.label;
        const ResultBlock& layer = model.blocks[0];
        EXPECT_NEAR(layer.duration, 3.0f, 1e-4f) << c.label;
        EXPECT_NEAR(layer.sourceDuration, 6.0f, 1e-4f) << c.label;
        EXPECT_NEAR(layer.sourceOffset, c.wantOffset, 1e-4f) << c.label;
        EXPECT_NEAR(layer.pitchShift, 12.0f, 1e-4f) << c.label;
    }
}

TEST(ClipEventSource, MissingFileStillGetsALayer) {
    TempDir dir;
    ProjectModel model;
    model.events.push_back(ClipOf(dir.File("gone.wav"), 5.0f));
    // With no file to measure, the layer takes this length for both its source and its project
    // duration.
    model.events[0].duration = 3.0f;
    model.events[0].pinnedFileId = "clip-layer-gone-id";  // known nowhere else either
    ASSERT_TRUE(SyncClipLayer(model, 0));
    // An id the cache doesn't know leaves the pinned path as it was.
    EXPECT_EQ(model.events[0].pinnedFile, dir.File("gone.wav"));
    const ResultBlock& layer = model.blocks[0];
    EXPECT_EQ(layer.name, "[Missing] gone.wav");
    EXPECT_FLOAT_EQ(layer.duration, 3.0f);
    EXPECT_FLOAT_EQ(layer.sourceDuration, 3.0f);
    EXPECT_FLOAT_EQ(layer.fadeIn, 0.01f);
    EXPECT_FLOAT_EQ(layer.fadeOut, 0.05f);
    EXPECT_TRUE(layer.unplayable);

    // Three inputs give no layer and add no block: an event of another shape, an index past the
    // end of the events, and a clip whose pinned path is empty.
    model.events.emplace_back();  // a Spot
    EXPECT_FALSE(SyncClipLayer(model, 1));
    EXPECT_FALSE(SyncClipLayer(model, 9));
    model.events.push_back(ClipOf("", 1.0f));
    EXPECT_FALSE(SyncClipLayer(model, 2));
    EXPECT_EQ(model.blocks.size(), 1u);
}

TEST(ClipEventSource, FollowsItsFileIdToWhereTheFileIsNow) {
    TempDir dir;
    const std::string moved = WriteSeconds(dir, "Moved.wav", 1.0f);
    RegisterFile(FileRef{"clip-layer-test-id", moved, 0, 0});
    ProjectModel model;
    // Old.wav is never written. The id alone leads to the file, and the sync writes the path it
    // found back into the event.
    model.events.push_back(ClipOf(dir.File("Old.wav"), 1.0f));
    model.events[0].pinnedFileId = "clip-layer-test-id";
    ASSERT_TRUE(SyncClipLayer(model, 0));
    EXPECT_EQ(model.events[0].pinnedFile, moved);
    EXPECT_EQ(model.blocks[0].name, "Moved.wav");
    EXPECT_FALSE(model.blocks[0].unplayable);
}

TEST(ClipEventSource, ProjectGrowsToHoldTheClip) {
    TempDir dir;
    std::string path = WriteSeconds(dir, "long.wav", 10.0f);
    ProjectModel model;
    model.totalDuration = 30.0f;
    model.events.push_back(ClipOf(path, 25.0f));
    model.events[0].clipSourceOffset = 2.0f;
    RefreshClipEventSource(model, 0);
    // The clip ends at 25 + (10 - 2) = 33 s, and the project ends one second after it.
    EXPECT_FLOAT_EQ(model.totalDuration, 34.0f);
    model.events[0].pinnedFile = dir.File("gone.wav");
    model.events[0].time = 100.0f;
    // A file that can't be read has no known length, so even a start at 100 s doesn't move the
    // project's end.
    RefreshClipEventSource(model, 0);
    EXPECT_FLOAT_EQ(model.totalDuration, 34.0f);
}

TEST(ClipEventSource, IntensityScore) {
    LibraryFile noisy;
    noisy.spectralFlatness = 1.0f;
    noisy.harmonicRatio = 0.0f;
    EXPECT_FLOAT_EQ(EventIntensityScore(noisy), 0.85f);
    LibraryFile tonal;
    tonal.spectralFlatness = 0.0f;
    tonal.harmonicRatio = 1.0f;
    // Reaching 0 takes a temporal centroid of 1 as well. The noisy file leaves that field at its
    // default and scores 0.85.
    tonal.temporalCentroid = 1.0f;
    EXPECT_FLOAT_EQ(EventIntensityScore(tonal), 0.0f);
}

// Facts read earlier of the pinned path stand for the file; facts of another
// path are ignored and the file is read.
TEST(ClipEventSource, KnownFactsOfThePinnedFileStandForReadingIt) {
    TempDir dir;
    const std::string path = WriteSeconds(dir, "Hit.wav", 1.0f);
    ClipSourceFacts facts = ReadClipSourceFacts(path);
    ASSERT_TRUE(facts.readable);
    EXPECT_EQ(facts.info.frames, 8000);
    EXPECT_EQ(facts.fileId, FileIdentityForPath(path).id);
    EXPECT_FALSE(ReadClipSourceFacts(dir.File("none.wav")).readable);

    // The file on disk is still 1 s long, so the layer's length tells which source was used: 4 s
    // for the given facts, 1 s for a fresh read.
    facts.info.frames = 4 * 8000;  // as if the file had been 4 s long when read
    struct Case {
        const char* label;
        std::string factsPath;
        bool readable;
        float layerSeconds;  // 0: a missing layer
        float projectSeconds;
    };
    const Case cases[] = {
        {"facts of the pinned file", path, true, 4.0f, 35.0f},
        {"facts of another file", dir.File("Other.wav"), true, 1.0f, 32.0f},
        {"the pinned file unreadable when read", path, false, 0.0f, 30.0f},
    };
    for (const Case& c : cases) {
        ProjectModel model;
        model.totalDuration = 30.0f;
        model.events.push_back(ClipOf(path, 30.0f));
        model.events[0].pinnedFileId = facts.fileId;
        ClipSourceFacts known = facts;
        known.path = c.factsPath;
        known.readable = c.readable;
        // The event starts exactly at the project's end, so without this call first the sync would
        // cut the layer to almost nothing. Given facts of 4 s the project grows to 30 + 4 + 1 = 35
        // s, and with the file read afresh to 30 + 1 + 1 = 32 s. Facts marked unreadable are
        // believed although the file exists: the project stays at 30 s and the layer is
        // unplayable.
        RefreshClipEventSource(model, 0, &known);
        EXPECT_FLOAT_EQ(model.totalDuration, c.projectSeconds) << c.label;
        ASSERT_TRUE(SyncClipLayer(model, 0, &known)) << c.label;
        ASSERT_EQ(model.blocks.size(), 1u) << c.label;
        EXPECT_EQ(model.blocks[0].unplayable, c.layerSeconds == 0.0f) << c.label;
        if (c.layerSeconds > 0.0f) { EXPECT_FLOAT_EQ(model.blocks[0].sourceDuration, c.layerSeconds) << c.label; }
    }
}
