#pragma once
// Thin stand-ins for the delivery services an export run calls before they
// land: voice materialisation, the WAV export and the print records.
// Tests replace the WAV export's body to play a writer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/TrackLayout.h"
#include "delivery/WavTargetOptions.h"

struct AudioMixerState;
struct ExportRequest;

// Makes every voice of the mixer whole for an offline render; returns how
// many could not read their source and gives those sources' file names.
int MaterialiseExportVoices(AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                            std::vector<std::string>& names);

using ExportWavFn = std::function<int(const ExportRequest&, const std::vector<ResultBlock>&, AudioMixerState&, int,
                                      const TrackLayout&, float, const WavTargetOptions&, float, float)>;
// Replaces the WAV export's body; empty restores the stand-in, which writes
// the mixdown as a silent stereo broadcast WAV and no other target.
void SetExportWavStandIn(ExportWavFn fn);

// The note a run with the placeholder mixdown ends with: its file holds silence.
inline constexpr const char* kSilentMixdownNote = "the mixdown is silent until mixing for deliveries is available";

// Writes one WAV target; returns the number of files written.
int ExportWAV(const ExportRequest& request, const std::vector<ResultBlock>& layers, AudioMixerState& mixer,
              int sampleRate, const TrackLayout& layout, float projectLength, const WavTargetOptions& options,
              float workAreaIn, float workAreaOut);

// Records one print per delivered file in the print ledger; nothing is
// recorded until the ledger store lands.
void RecordDeliveredPrints(const std::vector<ExportedFile>& files, const std::string& operation,
                           const ExportRequest& request, const std::string& name);
