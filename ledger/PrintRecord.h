#pragma once
// The JSON record of one print: who made it, when, from which project, what
// the file is, the session settings of the time, and the events, layers and
// file references that made it. The ledger form stays on this machine; the
// sidecar form travels with a delivery and leaves out the user's machine and
// folders.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Json.h"
#include "core/ResultBlock.h"
#include "core/ReverbParams.h"
#include "core/SyncEvent.h"
#include "core/TrackLayout.h"
#include "ledger/DeliveredLayout.h"
#include "ledger/PrintIdentity.h"

struct AudioMixerState;
struct LibraryCollection;
struct Preferences;
struct ProjectModel;

constexpr int kPrintRecordVersion = 1;
constexpr int kPrintRecordMinReader = 1;

// What an export run delivered, published while it records its prints so
// every record of the run carries it; empty between runs.
struct DeliverySummary {
    std::string deliveryTemplate;
    std::string report;
    int32_t sourceTracks = 0;
    int32_t deliveredTracks = 0;
    int32_t folds = 0;
    int32_t deferred = 0;
};

// The session settings at the time of a print.
struct PrintSessionSettings {
    int32_t scaleType = 0;
    int32_t scaleRoot = 0;
    int32_t pitchShiftProb = 0;
    int32_t freqShiftIntensity = 0;
    int32_t reverseProb = 0;
    bool normalizeLUFS = false;
    float maxEventDuration = 0.0f;
    int32_t alloyAlgorithm = 0;
    float alloyTransferDepth = 0.0f;
    float alloyAttackGraft = 0.0f;
    float alloyMicroPitch = 0.0f;
    int32_t alloyFilterBands = 0;
    float masterGain = 0.0f;
    float spatialAmount = 0.0f;
    float spatialDiffuse = 0.0f;
    int32_t spatialTargetLayout = 0;
    const TrackLayout* trackLayout = nullptr;
    const ReverbParams* reverb = nullptr;
    DeliverySummary delivery;  // of the export run recording it, if any
    std::vector<float> groupGains;
    std::vector<std::string> libraryRoots;
};

void PublishDeliverySummary(const DeliverySummary& summary);
void ClearDeliverySummary();
DeliverySummary CurrentDeliverySummary();

// The snapshot of the current settings. The references point into model and
// mixer, which must outlive the records that use it.
PrintSessionSettings PrintSessionDefaults(const ProjectModel& model, const LibraryCollection& libraries,
                                          const AudioMixerState& mixer, const Preferences& prefs);

// One delivered clip of a session delivery: its key and its layers' indices.
using DeliveredClip = std::pair<std::string, std::vector<int32_t>>;

// What a delivery says about one print.
struct DeliveredFileInfo {
    std::string operation;
    std::string outputPath;
    std::string outputName;
    int32_t sampleRate = 48000;
    int32_t bitDepth = 24;
    int32_t channels = 2;
    std::string channelLayout = "stereo";
    float startTC = 0.0f;
    float fps = 0.0f;
    float durationSec = 0.0f;
    float t0 = std::numeric_limits<float>::quiet_NaN();  // written only when set
    bool blockEventIdxLocal = false;  // layers count their events within this print's list
    int64_t frames = 0;
    std::string parentPrintId;
    std::string projectName;
    std::string projectUuid;
    std::string projectPath;
    std::string videoPath;
    float videoStartTime = 0.0f;
    // Optional, owned by the caller; absent lists count as empty.
    const std::vector<SyncEvent>* events = nullptr;
    const std::vector<ResultBlock>* results = nullptr;
    const std::vector<std::string>* extraFileIds = nullptr;
    const PrintSessionSettings* session = nullptr;
    std::vector<DeliveredClip> deliveredClips;
    // Where a session delivery's own session file laid its clips out; kept on
    // this machine only, as the ledger form is.
    std::shared_ptr<const DeliveredLayout> layout;
    // A normalised file's loudness as written, with the channel weighting it was measured by.
    bool measured = false;
    float loudnessLufs = -100.0f;
    float truePeakDb = -200.0f;
    std::string loudnessWeighting;
};

// The project fields of a print: the open project's path (empty when
// untitled), its picture and frame rate.
void FillPrintProjectInfo(DeliveredFileInfo& description, const ProjectModel& model, const std::string& projectPath,
                          const std::string& videoPath, float videoStartTime);

// The record text, ended by a line feed. outputHash 0 and an empty
// pcmHashText mean unknown.
std::string WritePrintRecordJson(const PrintIdentity& identity, const DeliveredFileInfo& description,
                                 const std::string& createdUTC, uint64_t outputHash, uint64_t outputSize,
                                 const std::string& pcmHashText, bool sidecarForm);
// key and the settings object.
void WriteSessionSettingsJson(JsonWriter& writer, std::string_view key, const PrintSessionSettings& settings);
