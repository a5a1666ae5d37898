#pragma once
// The closing reports of an export run, thin until they land: the stage
// timing marks, the one-line summary, and the delivery details the print
// ledger copies into each print. The timing log and the delivery report
// files are not written yet.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct DeliveryPlan;
struct ExportedFile;

// The delivery details of the run being recorded; cleared right after.
struct PendingDeliveryDetails {
    std::string source;  // "bus declarations" when the plan is conformed
    std::string report;
    int32_t sourceTracks = 0;
    int32_t deliveredTracks = 0;
    int32_t folds = 0;
    int32_t deferred = 0;
    // The session's essence clips and the project layers each came from.
    std::vector<std::pair<std::string, std::vector<int32_t>>> deliveredClips;
};

PendingDeliveryDetails& GetPendingDeliveryDetails();
void PublishPendingDeliveryDetails(const DeliveryPlan& plan);
void ClearPendingDeliveryDetails();

// Empties the timing buffer and notes the clock.
void StartExportTiming();
// Appends the time since the last mark and label to the timing buffer.
void MarkExportTiming(const std::string& label);
const std::string& ExportTimingBuffer();
// The timing log in the application-data folder; not written yet.
void WriteExportTimingLog(const std::string& name, int32_t layerCount, bool withHeader);
// The plan's report beside the delivery; not written yet.
void WriteDeliveryReport(const std::string& destFolder, const std::string& name, const DeliveryPlan& plan,
                         const std::vector<ExportedFile>& delivered);

struct ExportSummaryInput {
    std::string name;
    std::string sessionLabel;  // "REAPER", "Pro Tools" or "AAF"
    int32_t filesWritten = 0;
    bool sessionFailed = false;
    std::string failedKinds;
};
// The run's one-line summary (at most 511 bytes).
std::string ComposeExportSummary(const ExportSummaryInput& in, const DeliveryPlan& plan);
// Appends " - " (suffix empty) or ", ", then "n clip(s) text", when n is above 0.
void AppendClipCountNote(std::string& suffix, int32_t n, const char* text);
