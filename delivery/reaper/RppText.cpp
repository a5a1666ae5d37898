/*
 * Formats REAPER project text, one line at a time, into the string of a shared write context.
 * Item, track and envelope writers build their lines from a few formatters that keep numbers
 * finite and names on one line, and AppendRppLine adds indentation and the line end. The context
 * also holds the GUID engine, to be seeded before the first writer runs, and the counter for item
 * ids. Item writers close their own block, while the track header leaves its block open for the
 * caller. Volume curves are thinned before they are written.
 */
#include "delivery/reaper/RppText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/CLocale.h"
#include "core/TextUtil.h"

namespace {

// Below this (-60 dB) a level counts as -60 dB in the point reduction.
constexpr double kEnvelopeFloor = 0.001;
constexpr size_t kFixedTextBytes = 64;
constexpr int kNumberFixedDecimals = 9;
// Ten decimals keep the printed error far below one sample, which at 192 kHz is still about
// 0.0000052 s.
constexpr int kTimeDecimals = 10;
constexpr int kFadeCurveDecimals = 3;
// A picture whose length is zero still gets an item, one millisecond long.
constexpr double kPictureMinLength = 0.001;
constexpr int kColorFlag = 0x01000000;

std::string Quoted(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    out += text;
    out += quote;
    return out;
}

// The floor keeps log10 away from zero, where it would give minus infinity. Full level gives 0 dB,
// 0.5 about -6.02 and silence -60.
double EnvelopeDb(double linear) { return 20.0 * std::log10(std::max(kEnvelopeFloor, linear)); }

// Nothing is put between the two parts, so the key has to bring its own trailing space.
void AppendKeyed(RppWriteContext& context, int level, std::string_view key, std::string_view value) {
    std::string line(key);
    line += value;
    AppendRppLine(context, level, line);
}

// The shape number is written twice. Shape 5 over half a second with curve 0.5 gives "FADEOUT 5
// 0.5 0 5 0 0.5 0".
void AppendFadeLine(RppWriteContext& context, int level, const char* key, int shape, double seconds, double curve) {
    const std::string s = std::to_string(shape);
    AppendRppLine(context, level,
                  std::string(key) + s + " " + FormatRppTime(seconds, context.sampleRate) + " 0 " + s + " 0 " +
                      FormatRppFixed(curve, kFadeCurveDecimals) + " 0");
}

// A curve that stays at unity changes nothing and is left out; one that is flat at 0.5 is written.
// The negated comparison also counts a value that is not a number as different.
bool EnvelopeIsWritten(const RppItem& item) {
    if (!item.hasEnvelope) return false;
    for (float v : item.envelope) {
        if (!(std::fabs(v - 1.0f) <= kRppEnvelopeUnityTolerance)) return true;
    }
    return false;
}

void WriteVolumeEnvelope(RppWriteContext& context, int level, const RppItem& item) {
    AppendRppLine(context, level, "<VOLENV");
    AppendKeyed(context, level + 1, "EGUID ", FormatGuid(context.guidEngine));
    AppendRppLine(context, level + 1, "ACT 1 -1");
    AppendRppLine(context, level + 1, "VIS 1 1 1");
    AppendRppLine(context, level + 1, "LANEHEIGHT 0 0");
    AppendRppLine(context, level + 1, "ARM 0");
    AppendRppLine(context, level + 1, "DEFSHAPE 0 -1 -1");
    const int last = kRppEnvelopePoints - 1;
    for (int i : ReduceEnvelopePoints(item.envelope.data(), kRppEnvelopePoints, kRppEnvelopeToleranceDb)) {
        // The points are spread evenly over the item, first at 0 and last at its end, so in an
        // item of 4 s the middle index lands at 2 s.
        const double time = double(i) * item.length / double(last);
        AppendRppLine(context, level + 1,
                      "PT " + FormatRppTime(time, context.sampleRate) + " " +
                          FormatRppNumber(std::max(item.envelope[size_t(i)], 0.0f)) + " 0");
    }
    AppendRppLine(context, level, ">");
}

void AppendItemId(RppWriteContext& context, int level) {
    AppendKeyed(context, level, "IGUID ", FormatGuid(context.guidEngine));
    // Session items and the picture item draw from the same counter, so ids do not repeat within
    // one context.
    AppendKeyed(context, level, "IID ", std::to_string(context.nextItemId++));
}

} // namespace

void SeedRppGuidEngine(RppWriteContext& context) {
    uint32_t seed = 0;
    // Without the system's source a varying seed still keeps projects apart.
    if (!SystemRandom(&seed, sizeof seed)) seed = MakeRandomSeed();
    context.guidEngine.seed(seed);
}

void AppendRppLine(RppWriteContext& context, int level, std::string_view line) {
    context.text.append(size_t(std::max(level, 0)) * 2, ' ');
    context.text += line;
    context.text += '\n';
}

std::string FormatRppFixed(double value, int decimals) {
    // A stored project never carries nan or inf.
    if (!std::isfinite(value)) return "0";
    char buffer[kFixedTextBytes];
    int n = CLocale::Format(buffer, sizeof buffer, "%.*f", decimals, value);
    if (n < 0) return "0";
    // The reported length may exceed the buffer, so the copy is capped: a reported 70 still copies
    // 63 characters.
    std::string text(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
    // Zeros are stripped only behind a decimal point; without this test "100" would shrink to "1".
    // With it 1.500 becomes "1.5" and 2.000 becomes "2".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    // A tiny negative value rounds to "-0.000" and is stripped down to "-0".
    if (text == "-0") text = "0";
    return text;
}

std::string FormatRppNumber(double value) {
    if (!std::isfinite(value)) return "0";
    std::string text = CLocale::FormatString("%.7g", value);
    // Seven significant digits turn to exponent form for very small or large values. Those are
    // printed again with fixed decimals, so 0.00001 comes out as "0.00001" and not "1e-05".
    if (text.find('e') != std::string::npos) return FormatRppFixed(value, kNumberFixedDecimals);
    return text;
}

// Snaps to the nearest sample, so times meant for the same sample get the same text: 1.00001 s at
// 48 kHz is sample 48,000.48 and prints as "1". Without a sample rate the time is only rounded to
// its decimals.
std::string FormatRppTime(double seconds, double sampleRate) {
    double time = seconds;
    if (sampleRate > 0.0) time = std::round(seconds * sampleRate) / sampleRate;
    return FormatRppFixed(time, kTimeDecimals);
}

std::string QuoteRppString(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        // A line break inside a name would end the project line early.
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    if (s.empty()) return "\"\"";
    const char first = s.front();
    const bool leadingMark = first == '"' || first == '\'' || first == '`' || first == '#' || first == ';';
    // A leading quote mark, # or ; would not be read as part of a plain word, so such text is
    // quoted even without a space.
    if (s.find(' ') == std::string::npos && !leadingMark) return s;
    // Takes the first mark the text does not contain: Big Door goes into double quotes, while 5"
    // Gun goes into single ones. With all three in use, the backticks inside become apostrophes so
    // that a backtick can enclose the text.
    for (char quote : {'"', '\'', '`'}) {
        if (s.find(quote) == std::string::npos) return Quoted(s, quote);
    }
    std::replace(s.begin(), s.end(), '`', '\'');
    return Quoted(s, '`');
}

// Swaps red and blue and sets the flag bit, so 0xFF8040 becomes 0x014080FF. Both callers treat 0
// as no colour and do not pass it on.
int RppColor(int rgb) {
    const int red = (rgb >> 16) & 0xFF;
    const int green = (rgb >> 8) & 0xFF;
    const int blue = rgb & 0xFF;
    return kColorFlag | (blue << 16) | (green << 8) | red;
}

void WriteRppTrackHeader(RppWriteContext& context, int level, std::string_view name, float gain, bool muted,
                         int color, int busFlag, int busDepth, int channelCount) {
    // Drawn once and used twice, so the block's opening line and TRACKID agree.
    const std::string guid = FormatGuid(context.guidEngine);
    AppendKeyed(context, level, "<TRACK ", guid);
    AppendKeyed(context, level + 1, "NAME ", QuoteRppString(name));
    AppendKeyed(context, level + 1, "PEAKCOL ", std::to_string(color != 0 ? RppColor(color) : kRppDefaultPeakColor));
    AppendRppLine(context, level + 1, "VOLPAN " + FormatRppNumber(gain) + " 0 -1 -1 1");
    AppendRppLine(context, level + 1, std::string("MUTESOLO ") + (muted ? "1" : "0") + " 0 0");
    AppendRppLine(context, level + 1, "ISBUS " + std::to_string(busFlag) + " " + std::to_string(busDepth));
    AppendKeyed(context, level + 1, "NCHAN ", std::to_string(channelCount));
    AppendKeyed(context, level + 1, "TRACKID ", guid);
    AppendRppLine(context, level + 1, "MAINSEND 1 0");
}

void WriteRppItem(RppWriteContext& context, int level, const RppItem& item) {
    const double rate = context.sampleRate;
    const int in = level + 1;
    AppendRppLine(context, level, "<ITEM");
    AppendKeyed(context, in, "POSITION ", FormatRppTime(item.position, rate));
    AppendRppLine(context, in, "SNAPOFFS 0");
    AppendKeyed(context, in, "LENGTH ", FormatRppTime(item.length, rate));
    AppendRppLine(context, in, "LOOP 0");
    AppendRppLine(context, in, "ALLTAKES 0");
    AppendFadeLine(context, in, "FADEIN ", item.fadeInShape, item.fadeIn, item.fadeInCurve);
    AppendFadeLine(context, in, "FADEOUT ", item.fadeOutShape, item.fadeOut, item.fadeOutCurve);
    AppendRppLine(context, in, "MUTE 0 0");
    AppendRppLine(context, in, "SEL 0");
    if (item.color != 0) AppendKeyed(context, in, "COLOR ", std::to_string(RppColor(item.color)));
    AppendItemId(context, in);
    AppendKeyed(context, in, "NAME ", QuoteRppString(item.name));
    AppendRppLine(context, in, "VOLPAN " + FormatRppNumber(item.gain) + " 0 1 -1");
    AppendKeyed(context, in, "SOFFS ", FormatRppTime(item.sourceOffset, rate));
    AppendRppLine(context, in, "PLAYRATE 1 1 0 -1 0 0.0025");
    AppendRppLine(context, in, "CHANMODE 0");
    // A fresh draw, so it differs from the IGUID written above.
    AppendKeyed(context, in, "GUID ", FormatGuid(context.guidEngine));
    AppendRppLine(context, in, "<SOURCE WAVE");
    AppendKeyed(context, in + 1, "FILE ", QuoteRppString(item.file));
    AppendRppLine(context, in, ">");
    // The envelope belongs inside the item and has to come before the closing line.
    if (EnvelopeIsWritten(item)) WriteVolumeEnvelope(context, in, item);
    AppendRppLine(context, level, ">");
}

void WriteRppPictureItem(RppWriteContext& context, int level, const RppPictureItem& picture) {
    const double rate = context.sampleRate;
    const int in = level + 1;
    AppendRppLine(context, level, "<ITEM");
    AppendKeyed(context, in, "POSITION ", FormatRppTime(picture.videoStart, rate));
    AppendRppLine(context, in, "SNAPOFFS 0");
    AppendKeyed(context, in, "LENGTH ", FormatRppTime(std::max(picture.videoLength, kPictureMinLength), rate));
    AppendRppLine(context, in, "LOOP 0");
    AppendRppLine(context, in, "ALLTAKES 0");
    AppendRppLine(context, in, std::string("MUTE ") + (picture.referenceMuted ? "1" : "0") + " 0");
    AppendRppLine(context, in, "SEL 0");
    AppendItemId(context, in);
    AppendKeyed(context, in, "NAME ", QuoteRppString(picture.videoFile));
    AppendRppLine(context, in, "VOLPAN " + FormatRppNumber(picture.referenceGain) + " 0 1 -1");
    AppendRppLine(context, in, "SOFFS 0");
    AppendRppLine(context, in, "PLAYRATE 1 1 0 -1 0 0.0025");
    AppendRppLine(context, in, "CHANMODE 0");
    AppendKeyed(context, in, "GUID ", FormatGuid(context.guidEngine));
    AppendRppLine(context, in, "<SOURCE VIDEO");
    // The picture lies outside the session folder: a bare name would not be found.
    AppendKeyed(context, in + 1, "FILE ",
                QuoteRppString(picture.videoPath.empty() ? picture.videoFile : picture.videoPath));
    AppendRppLine(context, in, ">");
    AppendRppLine(context, level, ">");
}

// Splits the curve at its worst point until straight lines stay within the tolerance. The lines
// run in linear gain, but the error is measured in dB. For 1, 0.75, 0.5, 0.5, 0.5 and 0.5 dB, the
// line from end to end is off by 3.52 dB at index 2; both halves then fit exactly, and 0, 2 and 4
// are kept.
std::vector<int> ReduceEnvelopePoints(const float* values, int count, float toleranceDb) {
    if (count <= 0) return {};
    if (count == 1) return {0};
    std::vector<char> selected(size_t(count), 0);
    // Both ends are kept whatever the curve does, so the envelope covers the full item.
    selected[0] = selected[size_t(count - 1)] = 1;
    std::vector<std::pair<int, int>> work{{0, count - 1}};
    while (!work.empty()) {
        const auto [a, b] = work.back();
        work.pop_back();
        if (b - a <= 1) continue;
        const double va = std::max(values[a], 0.0f);
        const double vb = std::max(values[b], 0.0f);
        // Starting at the tolerance means pick stays -1 when no point deviates by more than that,
        // and the stretch is done.
        double worst = toleranceDb;
        int pick = -1;
        for (int i = a + 1; i < b; ++i) {
            const double t = double(i - a) / double(b - a);
            const double line = (1.0 - t) * va + t * vb;
            const double deviation = std::fabs(EnvelopeDb(std::max(values[i], 0.0f)) - EnvelopeDb(line));
            if (deviation > worst) {
                worst = deviation;
                pick = i;
            }
        }
        if (pick < 0) continue;
        selected[size_t(pick)] = 1;
        // Both parts are shorter than the stretch they came from, so the loop ends. The order of
        // the work does not matter, because the flags are read in ascending order afterwards.
        work.push_back({a, pick});
        work.push_back({pick, b});
    }
    std::vector<int> kept;
    for (int i = 0; i < count; ++i) {
        if (selected[size_t(i)]) kept.push_back(i);
    }
    return kept;
}
