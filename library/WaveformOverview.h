#pragma once
// Min/max overviews of audio files for drawing waveforms, kept per path.
#include <memory>
#include <string>
#include <vector>

constexpr int kOverviewColumnsPerSecond = 200;
constexpr int kOverviewMinColumns = 64;
constexpr int kOverviewMaxColumns = 16000;

struct WaveformOverview {
    std::vector<float> mins;  // one per column, mono mix
    std::vector<float> maxs;
    double seconds = 0.0;
};

// Built on first request; null when the file cannot be read.
std::shared_ptr<const WaveformOverview> GetWaveformOverview(const std::string& path);
void ClearWaveformOverviews();
