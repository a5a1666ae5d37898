/*
 * Converts masking spectra between the float levels held in memory and the int16 hundredths of a
 * dB kept in an analysis record. FillDeconProfile writes the form that MakeDeconSpectrum checks
 * and reads back.
 */
#include "engine/DeconEQ.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "library/AnalysisCache.h"

namespace {

constexpr float kStoredLevelLimitDb = 320.0f;  // the int16 range in hundredths
constexpr float kUnknownLevelDb = -200.0f;
constexpr float kStoredStep = 100.0f;
constexpr float kStoredScale = 0.01f;

int16_t StoredLevel(float db) {
    // Must come before the clamp, which would let a NaN through to the rounding.
    if (!std::isfinite(db)) db = kUnknownLevelDb;
    // Keeps the scaled value within ±32000, so the cast cannot overflow; -12.34 dB is stored as
    // -1234.
    db = std::clamp(db, -kStoredLevelLimitDb, kStoredLevelLimitDb);
    return static_cast<int16_t>(std::lround(db * kStoredStep));
}

}  // namespace

std::shared_ptr<DeconEQ::Spectrum> MakeDeconSpectrum(const AnalysisArrays& record) {
    // The integer field holds the bit pattern of a float, not a number of seconds. The negated
    // comparison below also rejects NaN.
    const float seconds = std::bit_cast<float>(record.spectrumLead);
    if (!(seconds > 0.0f) || record.spectrumFrames.empty() || record.spectrumFrames.size() % DeconEQ::kBands != 0 ||
        record.spectrumAverages.size() != DeconEQ::kBands)
        return nullptr;
    auto spectrum = std::make_shared<DeconEQ::Spectrum>();
    spectrum->frameSeconds = seconds;
    spectrum->frameCount = static_cast<int32_t>(record.spectrumFrames.size() / DeconEQ::kBands);
    for (int16_t v : record.spectrumFrames) spectrum->frameLevels.push_back(v * kStoredScale);
    for (int16_t v : record.spectrumAverages) spectrum->bandLevels.push_back(v * kStoredScale);
    return spectrum;
}

void FillDeconProfile(const DeconEQ::Spectrum* spectrum, AnalysisArrays& record) {
    // Emptied first, so the early return leaves no spectrum from an earlier fill.
    record.spectrumLead = 0;
    record.spectrumFrames.clear();
    record.spectrumAverages.clear();
    if (!spectrum || spectrum->frameCount <= 0 ||
        spectrum->frameLevels.size() != static_cast<size_t>(spectrum->frameCount) * DeconEQ::kBands)
        return;
    record.spectrumLead = std::bit_cast<int32_t>(spectrum->frameSeconds);
    for (float v : spectrum->frameLevels) record.spectrumFrames.push_back(StoredLevel(v));
    for (float v : spectrum->bandLevels) record.spectrumAverages.push_back(StoredLevel(v));
}
