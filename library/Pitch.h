#pragma once
// Fundamental-frequency estimation: a YIN difference-function search, refined for
// low notes on a decimated signal and for higher notes on a zero-padded spectrum.
#include <cstddef>

struct PitchEstimate {
    float frequency = 0.0f;   // Hz; 0 = no pitch
    float confidence = 0.0f;  // 0..1
};

// Magnitudes of a spectrum, binWidth Hz apart, bins 0 .. binCount - 1.
struct SpectrumView {
    float binWidth = 0.0f;
    int binCount = 0;
    const float* magnitudes = nullptr;
};

PitchEstimate YinPitch(const float* samples, size_t count, float sampleRate, int maxWindow);
// YinPitch with a window limit of 8192, then refined.
PitchEstimate DetectPitch(const float* samples, size_t count, float sampleRate);
// The refined frequency of the strongest local peak near frequency, or 0.
float SpectralPeakNear(const SpectrumView& spectrum, float frequency, float tolerance);
// MIDI note (440 Hz = 69, clamped to 0..127) and the cents off the unclamped note;
// note -1 and cents 0 when there is no pitch.
void FrequencyToMidiNote(float frequency, int& note, float& cents);
