/*
 * Stores a delivered session's clip layout as JSON and reads it back. Each clip is a bare array
 * without field names, so the writer's order of values and the ClipField positions must change
 * together. Reading is strict about the frame and lenient about single values: a bad rate or a
 * short clip array refuses the whole layout, while a number that is not finite falls back to a
 * default or is dropped.
 */
#include "ledger/DeliveredLayout.h"

#include <cmath>

namespace {

constexpr const char* kLayoutMember = "deliveredLayout";
// Doubles round-trip through their text at this precision.
constexpr int kExactDigits = 17;

// Each clip is one array: name, path, position, length, source offset, gain,
// fade-in, fade-out, then its level points as (time, gain) pairs when it has any.
enum ClipField : int32_t { kName, kPath, kPosition, kLength, kOffset, kGain, kFadeIn, kFadeOut, kPoints };

void AppendInteger(std::string& out, int64_t value) { out += std::to_string(value); }

// The number passes through a double, which is exact for whole numbers up to 2^53. A fraction is
// cut toward zero, so 12.9 gives 12, and NaN or infinity gives 0.
int64_t IntegerAt(const JsonValue& clip, int32_t field) {
    const double value = clip.At(field).number;
    return std::isfinite(value) ? static_cast<int64_t>(value) : 0;
}

}  // namespace

void WriteDeliveredLayoutJson(JsonWriter& w, const DeliveredLayout& layout) {
    w.Key(kLayoutMember);
    w.BeginObject();
    w.Number("sessionStart", layout.sessionStart, kExactDigits);
    w.Number("editRate", layout.editRate, kExactDigits);
    w.Key("clips");
    w.BeginArray();
    for (const DeliveredLayoutClip& clip : layout.clips) {
        w.ElementPrefix();
        w.out += '[';
        w.String(clip.name);
        w.out += ", ";
        w.String(clip.path);
        for (const int64_t value : {clip.position, clip.length, clip.sourceOffset}) {
            w.out += ", ";
            AppendInteger(w.out, value);
        }
        w.out += ", ";
        AppendJsonNumber(w.out, clip.gain, kExactDigits);
        for (const int64_t value : {clip.fadeIn, clip.fadeOut}) {
            w.out += ", ";
            AppendInteger(w.out, value);
        }
        // The points go in as one flat list, so (0, 1) and (480, 0.5) become [0, 1, 480, 0.5].
        // Without points the clip ends after its eighth value.
        if (!clip.gainPoints.empty()) {
            w.out += ", [";
            for (size_t i = 0; i < clip.gainPoints.size(); ++i) {
                if (i > 0) w.out += ", ";
                AppendJsonNumber(w.out, clip.gainPoints[i].first, kExactDigits);
                w.out += ", ";
                AppendJsonNumber(w.out, clip.gainPoints[i].second, kExactDigits);
            }
            w.out += ']';
        }
        w.out += ']';
        // The brackets went straight into the text, past the writer, so it must be told that an
        // element now stands before the next one.
        w.needComma = true;
    }
    w.EndArray();
    w.EndObject();
}

std::shared_ptr<const DeliveredLayout> ReadDeliveredLayoutJson(const JsonValue& record) {
    const JsonValue& member = record.Get(kLayoutMember);
    if (!member.IsObject()) return nullptr;
    auto layout = std::make_shared<DeliveredLayout>();
    layout->sessionStart = member.Get("sessionStart").number;
    layout->editRate = member.Get("editRate").number;
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!std::isfinite(layout->sessionStart) || !(layout->editRate > 0.0) || !std::isfinite(layout->editRate))
        return nullptr;
    const JsonValue& clips = member.Get("clips");
    layout->clips.reserve(clips.Items().size());
    for (const JsonValue& item : clips.Items()) {
        // kPoints is 8, the number of values each clip must have; the points after them are
        // optional.
        if (!item.IsArray() || item.Size() < kPoints) return nullptr;
        DeliveredLayoutClip& clip = layout->clips.emplace_back();
        clip.name = std::string(item.At(kName).Text());
        clip.path = std::string(item.At(kPath).Text());
        clip.position = IntegerAt(item, kPosition);
        clip.length = IntegerAt(item, kLength);
        clip.sourceOffset = IntegerAt(item, kOffset);
        clip.gain = std::isfinite(item.At(kGain).number) ? item.At(kGain).number : 1.0;
        clip.fadeIn = IntegerAt(item, kFadeIn);
        clip.fadeOut = IntegerAt(item, kFadeOut);
        const JsonSpan<JsonValue> points = item.At(kPoints).Items();
        // Takes two numbers at a time and leaves out an odd last one: five numbers give two
        // points.
        for (size_t i = 0; i + 1 < points.size(); i += 2) {
            const double time = points[i].number, gain = points[i + 1].number;
            if (std::isfinite(time) && std::isfinite(gain)) clip.gainPoints.emplace_back(time, gain);
        }
    }
    return layout;
}
