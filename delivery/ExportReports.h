#pragma once
// The closing reports of an export run: the stage timing marks and their
// log, the one-line summary, the delivery report beside a conformed
// delivery, and the delivery details the print ledger copies into each print.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ledger/DeliveredLayout.h"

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
    // Where the session's AAF laid those clips out; null when none was written.
    std::shared_ptr<const DeliveredLayout> deliveredLayout;
};

PendingDeliveryDetails& GetPendingDeliveryDetails();
void PublishPendingDeliveryDetails(const DeliveryPlan& plan);
void ClearPendingDeliveryDetails();

// Empties the timing buffer and notes the clock.
void StartExportTiming();
// Appends the time since the last mark and label to the timing buffer.
void MarkExportTiming(const std::string& label);
const std::string& ExportTimingBuffer();
// The clock the marks read, in milliseconds; tests install their own, and
// nullptr restores the steady clock.
using ExportTimingClock = double (*)();
void SetExportTimingClock(ExportTimingClock clock);
inline constexpr const char* kExportTimingLogName = "export_timing.log";
inline constexpr const char* kDeliveryReportSuffix = " delivery.txt";
// The timing log in the application-data folder, replacing the last run's:
// with the header, the run's name and layer count first and its slowest
// clips last; without it (a cancelled run) the marks alone. Failures are ignored.
void WriteExportTimingLog(const std::string& name, int32_t layerCount, bool withHeader);
// The plan's report as "<name> delivery.txt" in the session folder (the
// folder of the first delivered ".aaf" or ".rpp"), else in destFolder.
// Nothing is written or reported when the file cannot be made.
void WriteDeliveryReport(const std::string& destFolder, const std::string& name, const DeliveryPlan& plan,
                         const std::vector<ExportedFile>& delivered);
// text with every line feed written as CR LF.
std::string WithCrLfLineEnds(const std::string& text);

struct ExportSummaryInput {
    std::string name;
    std::string sessionLabel;  // "REAPER", "Pro Tools" or "AAF"
    int32_t filesWritten = 0;
    bool sessionFailed = false;
    std::string failedKinds;
    std::string folder;  // where the files went, named after the count when given
};
// The run's one-line summary (at most 511 bytes).
std::string ComposeExportSummary(const ExportSummaryInput& in, const DeliveryPlan& plan);
// Appends " - " (suffix empty) or ", ", then "n clip(s) text", when n is above 0.
void AppendClipCountNote(std::string& suffix, int32_t n, const char* text);
