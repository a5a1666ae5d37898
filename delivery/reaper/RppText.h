#pragma once
// The text elements a REAPER project (".RPP") is built from: indented lines,
// number and time formats, quoting of names and paths, colours, GUIDs, the
// opening of a track block, and the blocks of an audio item and the picture
// item. Every element is a pure function of its arguments and the context.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Points of an item's volume envelope, spread evenly over the item.
inline constexpr int kRppEnvelopePoints = 64;
// Envelope points within this of unity write no envelope at all.
inline constexpr float kRppEnvelopeUnityTolerance = 0.0006f;
// The dB tolerance of the envelope point reduction.
inline constexpr float kRppEnvelopeToleranceDb = 0.25f;
// PEAKCOL of a track without a colour of its own.
inline constexpr int kRppDefaultPeakColor = 16576;
// What an item's fades default to before the writer settles them.
inline constexpr int kRppFadeInShape = 5;
inline constexpr int kRppFadeOutShape = 0;
inline constexpr double kRppFadeInCurve = -0.5;
inline constexpr double kRppFadeOutCurve = -1.0;

// One project write: the text so far, the rate times snap to, the source of
// every GUID and the running item id.
struct RppWriteContext {
    std::string text;
    double sampleRate = 0.0;
    std::mt19937_64 guidEngine;
    int nextItemId = 1;
};

// One audio item as written.
struct RppItem {
    int track = 0;
    double position = 0.0;      // seconds on the timeline
    double length = 0.0;
    double sourceOffset = 0.0;
    std::string file;           // relative to the project folder
    std::string name;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    int fadeInShape = kRppFadeInShape;
    int fadeOutShape = kRppFadeOutShape;
    double fadeInCurve = kRppFadeInCurve;
    double fadeOutCurve = kRppFadeOutCurve;
    float gain = 1.0f;          // linear
    std::array<float, kRppEnvelopePoints> envelope{};  // linear
    bool hasEnvelope = false;
    int block = -1;             // the layer it came from, -1 none
    int color = 0;              // 0xRRGGBB, 0 none
};

// The picture item's values.
struct RppPictureItem {
    std::string videoFile;      // file name alone, the item's name
    double videoStart = 0.0;
    double videoLength = 0.0;
    float referenceGain = 1.0f;
    bool referenceMuted = false;
    std::string videoPath;      // where the source is, absolute; empty: the name alone
};

// Seeds the context's GUID engine with one value from the system's random source.
void SeedRppGuidEngine(RppWriteContext& context);

// 2 x level spaces, the line and a line feed.
void AppendRppLine(RppWriteContext& context, int level, std::string_view line);
// "%.*f" with trailing zeros (and then a trailing '.') removed; "-0" is "0".
std::string FormatRppFixed(double value, int decimals);
// "%.7g", or nine fixed decimals trimmed when that would need an exponent.
std::string FormatRppNumber(double value);
// Seconds snapped to the nearest whole sample (when sampleRate > 0), ten decimals trimmed.
std::string FormatRppTime(double seconds, double sampleRate);
// A name or path made safe for one line, quoted only when it must be.
std::string QuoteRppString(std::string_view text);
// 0xRRGGBB as REAPER's colour value (a flag bit over blue, green, red).
int RppColor(int rgb);

// Opens a track block; the caller writes its items and the closing ">".
void WriteRppTrackHeader(RppWriteContext& context, int level, std::string_view name, float gain, bool muted,
                         int color, int busFlag, int busDepth, int channelCount);
// One whole audio item block, with its volume envelope when it has one.
void WriteRppItem(RppWriteContext& context, int level, const RppItem& item);
// The picture's item block on the picture track.
void WriteRppPictureItem(RppWriteContext& context, int level, const RppPictureItem& picture);

// Ascending indices of the envelope points kept when points that a straight
// line between kept ones meets within toleranceDb are left out.
std::vector<int> ReduceEnvelopePoints(const float* values, int count, float toleranceDb);
