/*
 * Tests the path from a recipe to its mono preview file. A recipe becomes an event of bounded
 * length, a rendered engine state becomes a list of voices, and these are mixed, normalised,
 * trimmed and written as a WAV. Each step is checked alone with constant or tiny inputs, so that
 * expected samples can be worked out by hand. The last test runs the whole path, also on its own
 * thread, where there is nothing to render.
 */
#include "engine/RecipePreviewRender.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

#include "build/RecipePreview.h"
#include "engine/AudioMixerState.h"
#include "core/FixedText.h"
#include "library/LibraryCollection.h"
#include "tests/library/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr float kPreviewRateF = static_cast<float>(kPreviewRate);

// A voice over constant samples.
struct SyntheticVoice {
    // The voice only views these vectors. They must outlive it and keep their size, and a copy of
    // this struct would still point at the samples of the one it was copied from.
    std::vector<float> left, right;
    PreviewVoice voice;
    SyntheticVoice(double start, double seconds, float value) {
        left.assign(static_cast<size_t>(seconds * kPreviewRate), value);
        voice.left = left;
        voice.frames = static_cast<int64_t>(left.size());
        voice.start = start;
        voice.length = seconds;
    }
};

// The expected fade-in curve, with q running from 0 to 1. It gives 0 and 1 at the ends; halfway r
// is 0.25, v about 0.839 and the gain about 0.703, close to equal power.
float SmoothFadeAt(float q) {
    const float r = q * (1.0f - q);
    const float v = r * (1.4196f * r + 1.0f) + q;
    return v * v;
}

}  // namespace

TEST(RecipePreviewRender, EventAndMixLengths) {
    struct Case {
        float duration, event;
        double voiceEnd;
        int64_t mix;
    };
    // Event lengths are held between 0.3 and 30 seconds, and NaN counts as the shortest. The mix
    // ends with the last voice, but at most one second after the event: 0.3 + 1 = 1.3 s although
    // the voice runs to 5 s, yet 0.5 s when the voice ends there.
    const Case cases[] = {
        {0.1f, 0.3f, 5.0, static_cast<int64_t>(1.3 * kPreviewRate)},
        {45.0f, 30.0f, 40.0, 31 * kPreviewRate},
        {5.0f, 5.0f, 0.5, kPreviewRate / 2},
        {NAN, 0.3f, 0.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreviewEventLength(c.duration), c.event) << c.duration;
        // Start and length are each half of the wanted end, so the mix length has to take both
        // into account.
        SyntheticVoice v(c.voiceEnd / 2, c.voiceEnd / 2, 1.0f);
        EXPECT_EQ(PreviewMixLength(PreviewEventLength(c.duration), {v.voice}), c.mix) << c.duration;
    }

    EventPreset recipe;
    SetFixedText(recipe.name, "Slam");
    recipe.duration = 0.1f;
    recipe.syncOffset = 0.05f;
    recipe.gain = 0.5f;
    recipe.scatterDensity = 9.0f;
    recipe.shape = ShapeClip;
    recipe.pinnedFile = "/lib/slam.wav";
    recipe.clipFadeIn = 0.2f;
    // The sync offset turns into the event's time, and the duration is raised from 0.1 to 0.3 as
    // above. A pinned file marks the event as pinned but does not lock it.
    const SyncEvent e = PreviewEventOf(recipe);
    EXPECT_EQ(e.duration, 0.3f);
    EXPECT_EQ(e.time, 0.05f);
    EXPECT_EQ(e.gain, 0.5f);
    EXPECT_EQ(e.scatterDensity, 9.0f);
    EXPECT_EQ(FixedTextView(e.presetName), "Slam");
    EXPECT_EQ(e.pinnedFile, "/lib/slam.wav");
    EXPECT_TRUE(e.pinned);
    EXPECT_FALSE(e.locked);
    EXPECT_EQ(e.clipFadeIn, 0.2f);
}

TEST(RecipePreviewRender, MixDownAppliesFadesEnvelopesAndGains) {
    SyntheticVoice plain(0.5, 1.0, 1.0f);
    plain.voice.gain = 0.5f;
    std::vector<float> mix = MixPreviewVoices({plain.voice}, 2 * kPreviewRate);
    const size_t first = kPreviewRate / 2;
    EXPECT_EQ(mix[first - 1], 0.0f);
    EXPECT_EQ(mix[first], 0.0f);  // the fade-in starts from nothing
    // Frame 960 is 0.02 s into the voice, half of the default 0.04 s fade-in, so the value is 0.5
    // times about 0.703.
    EXPECT_FLOAT_EQ(mix[first + 960], 0.5f * SmoothFadeAt(960 / kPreviewRateF / 0.04f));
    EXPECT_FLOAT_EQ(mix[first + kPreviewRate / 2], 0.5f);
    // Default fade-out of 0.05 s, fourth power.
    const float left = 0.02f;
    // With 0.02 s of the 0.05 s left, the fade stands at 0.4, whose fourth power is 0.0256. Times
    // the gain of 0.5 that makes 0.0128.
    EXPECT_NEAR(mix[first + kPreviewRate - static_cast<size_t>(left * kPreviewRateF)],
                0.5f * std::pow(left / 0.05f, 4.0f), 1e-4f);
    EXPECT_EQ(mix[first + kPreviewRate], 0.0f);

    // Two channels are averaged; envelopes, curves and muting.
    SyntheticVoice stereo(0.0, 1.0, 1.0f);
    stereo.right.assign(stereo.left.size(), 0.0f);
    stereo.voice.right = stereo.right;
    // An envelope of zeros does not silence a voice: it lets 0.3 of the level through.
    const std::vector<float> flat(2, 0.0f), quarter(128, 0.25f);
    std::vector<float> ramp(256);
    for (size_t j = 0; j < ramp.size(); ++j) ramp[j] = static_cast<float>(j) / 255.0f;
    SyntheticVoice enveloped(0.0, 1.0, 1.0f), curved(0.0, 1.0, 1.0f), shaped(0.0, 1.0, 1.0f), muted(0.0, 1.0, 1.0f);
    enveloped.voice.envelope = flat;
    curved.voice.gainCurve = ramp;  // read between points 127 and 128
    shaped.voice.shapeCurve = quarter;
    muted.voice.muted = true;
    // Half a second in, both fades are over, so each value below shows only the one factor under
    // test. The ramp is read at 0.5 * 255 = 127.5, between two points, which gives 0.5.
    const size_t mid = kPreviewRate / 2;
    const std::pair<const PreviewVoice*, float> expected[] = {
        {&stereo.voice, 0.5f}, {&enveloped.voice, 0.3f}, {&curved.voice, 0.5f}, {&shaped.voice, 0.25f},
        {&muted.voice, 0.0f}};
    for (const auto& [voice, value] : expected)
        EXPECT_FLOAT_EQ(MixPreviewVoices({*voice}, kPreviewRate)[mid], value);

    // Fades that would take more than 90 % of a very short voice share it.
    SyntheticVoice tiny(0.0, 0.02, 1.0f);
    // The default fades need 0.09 s, but 90 % of this voice is 0.018 s. Each gets half of that,
    // 0.009 s or 432 frames, which puts frame 216 in the middle of the fade-in.
    EXPECT_FLOAT_EQ(MixPreviewVoices({tiny.voice}, kPreviewRate)[216], SmoothFadeAt(0.5f));

    // A voice shorter than its span stops at its last frame.
    SyntheticVoice shortVoice(0.0, 1.0, 1.0f);
    shortVoice.voice.frames = 100;
    EXPECT_EQ(MixPreviewVoices({shortVoice.voice}, kPreviewRate)[100], 0.0f);
}

TEST(RecipePreviewRender, VoicesOfARenderedState) {
    AudioMixerState state;
    state.voices.resize(2);
    CachedAudio& a = state.voices[0];
    a.samplesLeft = {0.1f, 0.2f};
    a.samplesRight = {0.3f, 0.4f};
    a.length = 2;
    a.placedStart = 1.5f;
    a.muted = true;
    a.duration = 2.0;
    a.baseGain = 0.5f;
    a.normGain = 0.5f;
    state.voiceFadeIn = {0.2f};
    state.voiceFadeOut = {0.3f};
    const std::vector<PreviewVoice> voices = PreviewVoicesOf(state);
    ASSERT_EQ(voices.size(), 2u);
    // The same address shows that the samples are viewed, not copied. The state must therefore
    // stay alive and unchanged while its voices are in use.
    EXPECT_EQ(voices[0].left.data(), a.samplesLeft.data());
    EXPECT_EQ(voices[0].right.size(), 2u);
    EXPECT_EQ(voices[0].frames, 2);
    EXPECT_EQ(voices[0].start, 1.5);
    EXPECT_EQ(voices[0].length, 2.0);
    // The gain is the product of baseGain and normGain, 0.5 * 0.5.
    EXPECT_EQ(voices[0].gain, 0.25f);
    EXPECT_EQ(voices[0].fadeIn, 0.2f);
    EXPECT_EQ(voices[0].fadeOut, 0.3f);
    EXPECT_TRUE(voices[0].muted);
    EXPECT_FALSE(voices[1].muted);
    // The fade lists may be shorter than the voice list. A negative fade tells the mixer to use
    // its default length, while 0 would be a real value.
    EXPECT_LT(voices[1].fadeIn, 0.0f);  // none listed: the default
    EXPECT_LT(voices[1].fadeOut, 0.0f);
}

TEST(RecipePreviewRender, NormaliseAndTrim) {
    std::vector<float> loud = {0.25f, -0.5f, 0.1f};
    NormalizePreviewMix(loud);
    // The peak counts by magnitude: 0.5 is brought to 0.708, a gain of 1.416, which takes 0.25 to
    // 0.354. A peak of 0.0005 is too low to be raised, or near silence would become loud noise.
    EXPECT_FLOAT_EQ(loud[1], -0.708f);
    EXPECT_FLOAT_EQ(loud[0], 0.354f);
    std::vector<float> quiet = {0.0005f, -0.0002f};
    NormalizePreviewMix(quiet);
    EXPECT_EQ(quiet, (std::vector<float>{0.0005f, -0.0002f}));

    std::vector<float> tail(1000, 0.5f);
    tail.resize(1000 + kPreviewRate, 0.0f);
    tail[1000 + 10] = 5e-6f;  // below the silence mark
    TrimPreviewMix(tail);
    ASSERT_EQ(tail.size(), 1000u);
    // Trimming cuts after the last audible sample, index 999, then fades the last 480 samples, 10
    // ms, in a straight line. The final one keeps 1/480 of its level, the 240th from the end half,
    // and the 480th is the first with full gain.
    EXPECT_FLOAT_EQ(tail[999], 0.5f / 480);
    EXPECT_FLOAT_EQ(tail[999 - 239], 0.5f * 240 / 480);
    EXPECT_FLOAT_EQ(tail[999 - 479], 0.5f);
    EXPECT_FLOAT_EQ(tail[999 - 480], 0.5f);

    std::vector<float> sounding(600, 0.5f);
    TrimPreviewMix(sounding);
    // Nothing was cut here, so no fade is added either.
    EXPECT_EQ(sounding, std::vector<float>(600, 0.5f));
    std::vector<float> shortTail = {0.5f, 0.5f, 0.0f};
    TrimPreviewMix(shortTail);
    // With only two samples left the fade shrinks to two steps, 2/2 and 1/2.
    EXPECT_EQ(shortTail, (std::vector<float>{0.5f, 0.25f}));
    std::vector<float> silent(50, 0.0f);
    TrimPreviewMix(silent);
    EXPECT_TRUE(silent.empty());
}

TEST(RecipePreviewRender, WavIsMono16BitAndTheSameForTheSameMix) {
    libtest::TempDir dir;
    std::vector<float> mix(4800);
    for (size_t i = 0; i < mix.size(); ++i) mix[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
    // NaN has no 16-bit value; it has to come out as silence, which is checked below.
    mix[7] = NAN;
    const std::string a = dir.File("A_preview.wav"), b = dir.File("B_preview.wav");
    // A link at the temporary name is replaced, never written through.
    const std::string victim = dir.Write("victim.txt", "keep me");
    fs::create_symlink(victim, b + ".tmp");
    ASSERT_TRUE(WritePreviewWav(a, mix));
    ASSERT_TRUE(WritePreviewWav(b, mix));
    // The file's bytes depend on the mix alone, not on its name, so equal previews can be compared
    // byte by byte.
    EXPECT_EQ(libtest::ReadFile(a), libtest::ReadFile(b));
    EXPECT_EQ(libtest::ReadFile(victim), "keep me");
    // The status is taken from the link itself. A plain exists would follow a leftover link to the
    // victim file and say nothing about the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(b + ".tmp")));

    SF_INFO info{};
    SNDFILE* sf = sf_open(a.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.frames, 4800);
    std::vector<float> back(4800);
    sf_readf_float(sf, back.data(), 4800);
    sf_close(sf);
    // The tolerance is two steps of a 16-bit sample.
    EXPECT_NEAR(back[100], mix[100], 2.0f / 32768);
    EXPECT_NEAR(back[7], 0.0f, 2.0f / 32768);

    // A change of 0.01 is about 328 steps of 16 bits, far more than rounding could hide.
    mix[100] += 0.01f;
    ASSERT_TRUE(WritePreviewWav(b, mix));
    EXPECT_NE(libtest::ReadFile(a), libtest::ReadFile(b));
    EXPECT_FALSE(WritePreviewWav(dir.File("absent/C_preview.wav"), mix));
}

TEST(RecipePreviewRender, NoFileWithoutLayersOrWhileScanning) {
    libtest::TempDir dir;
    LibraryCollection collection;
    EventPreset recipe;
    SetFixedText(recipe.name, "Empty");
    recipe.sourcePath = dir.File("Empty.qxrecipe");
    EXPECT_FALSE(RenderRecipePreview(recipe, collection));
    collection.scanning = true;
    EXPECT_FALSE(RenderRecipePreview(recipe, collection));
    collection.scanning = false;
    EXPECT_FALSE(fs::exists(RecipePreviewPath(recipe)));

    StartRecipePreview(recipe, collection);
    // Joining comes before the checks, because until then the thread may still be running or
    // writing. It also leaves the thread object free for the next start.
    GetRecipePreviewThread().join();
    EXPECT_FALSE(RecipePreviewRunning().load());
    EXPECT_FALSE(fs::exists(RecipePreviewPath(recipe)));
}
