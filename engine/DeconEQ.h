#pragma once
// Masking spectra of voices (31 third-octave bands, frame by frame) and their
// compact stored form inside an analysis record. The spectra are kept with
// voices and analysis records; the masking analysis itself stays off.
#include <cstdint>
#include <memory>
#include <vector>

struct AnalysisArrays;

namespace DeconEQ {

constexpr int32_t kBands = 31;

struct Spectrum {
    float frameSeconds = 0.0f;
    int32_t frameCount = 0;
    std::vector<float> frameLevels;  // frameCount x kBands, dB, frame after frame
    std::vector<float> bandLevels;   // kBands, dB, the whole voice
};

}  // namespace DeconEQ

// The spectrum a record holds, or null when it holds none or a malformed one.
std::shared_ptr<DeconEQ::Spectrum> MakeDeconSpectrum(const AnalysisArrays& record);
// Writes the spectrum's stored form (hundredths of a dB) into the record;
// an absent or malformed spectrum leaves the stored form empty.
void FillDeconProfile(const DeconEQ::Spectrum* spectrum, AnalysisArrays& record);
