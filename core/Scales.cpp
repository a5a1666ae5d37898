/*
 * Holds the fixed table of musical scales and looks up a name or the degrees by scale type. The
 * type is the row number, so both lookups check the range first and then index directly.
 */
#include <array>

#include "core/ProjectModel.h"

namespace {

struct ScaleEntry {
    const char* name;
    std::span<const int32_t> degrees;
};

constexpr int32_t kMajor[] = {0, 2, 4, 5, 7, 9, 11};
constexpr int32_t kNaturalMinor[] = {0, 2, 3, 5, 7, 8, 10};
constexpr int32_t kHarmonicMinor[] = {0, 2, 3, 5, 7, 8, 11};
constexpr int32_t kDorian[] = {0, 2, 3, 5, 7, 9, 10};
constexpr int32_t kMixolydian[] = {0, 2, 4, 5, 7, 9, 10};
constexpr int32_t kPentatonic[] = {0, 2, 4, 7, 9};
constexpr int32_t kMinorPentatonic[] = {0, 3, 5, 7, 10};
constexpr int32_t kBlues[] = {0, 3, 5, 6, 7, 10};
constexpr int32_t kWholeTone[] = {0, 2, 4, 6, 8, 10};
constexpr int32_t kChromatic[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr int32_t kMaj7[] = {0, 4, 7, 11};
constexpr int32_t kMin7[] = {0, 3, 7, 10};
constexpr int32_t kDom7[] = {0, 4, 7, 10};
constexpr int32_t kSus4[] = {0, 5, 7};
constexpr int32_t kSus2[] = {0, 2, 7};
constexpr int32_t kPower[] = {0, 7};

// Row order is the meaning of a stored scale type: 6 is "Pentatonic" with {0, 2, 4, 7, 9}. Moving
// a row would change the scale of projects that hold its number. A missing row would leave a null
// name at the end.
constexpr std::array<ScaleEntry, kScaleTypeCount> kScales = {{
    {"Off", {}},
    {"Major", kMajor},
    {"Natural Minor", kNaturalMinor},
    {"Harmonic Minor", kHarmonicMinor},
    {"Dorian", kDorian},
    {"Mixolydian", kMixolydian},
    {"Pentatonic", kPentatonic},
    {"Minor Pentatonic", kMinorPentatonic},
    {"Blues", kBlues},
    {"Whole Tone", kWholeTone},
    {"Chromatic", kChromatic},
    {"Maj7", kMaj7},
    {"Min7", kMin7},
    {"Dom7", kDom7},
    {"Sus4", kSus4},
    {"Sus2", kSus2},
    {"Power (1-5)", kPower},
}};

// ScaleType is signed, so negative values must be refused too.
bool InTable(ScaleType type) { return type >= 0 && type < kScaleTypeCount; }

}  // namespace

const char* ScaleTypeName(ScaleType type) { return InTable(type) ? kScales[type].name : ""; }

std::span<const int32_t> ScaleDegrees(ScaleType type) {
    // The spans point at constant arrays that live as long as the program, so callers may keep
    // them.
    return InTable(type) ? kScales[type].degrees : std::span<const int32_t>{};
}
