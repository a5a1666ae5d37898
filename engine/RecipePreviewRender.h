#pragma once
// The preview sound of a saved recipe: the recipe built as the only event of
// a scratch project, its layers rendered offline at 48 kHz, mixed to one
// channel, normalised, trimmed and written as a 16-bit mono WAV beside the
// recipe file. Runs on one background thread at a time.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "build/Recipes.h"
#include "core/SyncEvent.h"

struct AudioMixerState;
struct LibraryCollection;

constexpr int kPreviewRate = 48000;
// The event's length is the recipe's duration within these bounds.
constexpr float kPreviewMinSeconds = 0.3f;
constexpr float kPreviewMaxSeconds = 30.0f;
// The mix may run this far past the event's length.
constexpr float kPreviewTailSeconds = 1.0f;
// The scratch project is this much longer than the event.
constexpr float kPreviewProjectExtraSeconds = 2.0f;
// A mix louder than the quiet peak is scaled to this peak.
constexpr float kPreviewPeak = 0.708f;
constexpr float kPreviewQuietPeak = 0.001f;
// Samples below this magnitude count as silence at the end.
constexpr float kPreviewSilence = 1e-5f;
constexpr int kPreviewEndFadeSamples = 480;
// A voice's fades when the engine gives none.
constexpr float kVoiceDefaultFadeIn = 0.04f;
constexpr float kVoiceDefaultFadeOut = 0.05f;

// What the mix-down reads of one rendered voice.
struct PreviewVoice {
    std::span<const float> left;
    std::span<const float> right;   // empty for a one-channel voice
    int64_t frames = 0;
    double start = 0.0;             // seconds
    double length = 0.0;            // seconds
    float gain = 1.0f;              // product of the voice's gain factors
    bool muted = false;
    bool smoothFadeOut = false;
    float fadeIn = -1.0f;           // seconds; negative: the default
    float fadeOut = -1.0f;
    std::span<const float> envelope;   // intensity envelope, used from 2 points
    float envelopeScale = 1.0f;
    std::span<const float> gainCurve;  // 256 points, or empty
    std::span<const float> shapeCurve; // 128 points, or empty
    float shapeSpan = 0.0f;            // seconds the shape curve covers; 0: the voice
};

// The preview event's length for a recipe duration (NaN counts as the minimum).
float PreviewEventLength(float duration);

// The scratch event: the recipe's design, at its sync offset, the preview
// length long, with its gain and name; a Clip recipe's file and clip values.
SyncEvent PreviewEventOf(const EventPreset& preset);

// Samples of the mix: up to the latest voice end, at most the event's length
// plus the tail.
int64_t PreviewMixLength(float eventLength, const std::vector<PreviewVoice>& voices);

// The voices of a rendered state as the mix-down reads them; they point into
// the state's buffers.
std::vector<PreviewVoice> PreviewVoicesOf(const AudioMixerState& state);

// One channel of length samples: every voice that is not muted, with its
// fades, envelope and gains.
std::vector<float> MixPreviewVoices(const std::vector<PreviewVoice>& voices, int64_t length);

// Scales a mix that peaks above the quiet peak to kPreviewPeak.
void NormalizePreviewMix(std::vector<float>& mix);
// Cuts silence after the last sound and fades the new end out linearly over
// kPreviewEndFadeSamples; a silent mix becomes empty.
void TrimPreviewMix(std::vector<float>& mix);

// Writes the mix as a 48 kHz 16-bit mono WAV through path + ".tmp" (created
// anew) moved over path. Dithered with a seed made of the samples, so one mix
// always gives the same bytes.
bool WritePreviewWav(const std::string& path, std::vector<float> mix);

// Renders and writes the recipe's preview; false, leaving any previous one,
// while a library scan runs, without a preview path, when nothing is built or
// rendered, or when the file cannot be written.
bool RenderRecipePreview(const EventPreset& preset, LibraryCollection& collection);

// The one preview thread; shutdown joins it.
std::thread& GetRecipePreviewThread();
// Copies of what a build reads of the libraries (the files and the indexes
// made of them), for a thread that builds while the live ones may be replaced.
std::unique_ptr<LibraryCollection> SnapshotLibraries(const LibraryCollection& collection);

// Renders the preview on the thread, with the running flag raised, from a
// snapshot of the libraries taken now. While one renders, this one waits and
// replaces any other waiting; nothing here waits for a render. Failures end
// a preview quietly.
void StartRecipePreview(const EventPreset& preset, LibraryCollection& collection);
