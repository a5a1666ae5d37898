#pragma once
// The per-project delivery and mix settings kept in the project file: export
// options, work area, gains, reverb, scenes, picture change history and EDL.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Json.h"
#include "core/ProjectModel.h"
#include "core/ReverbParams.h"

constexpr int kProjectGroupGains = 16;
constexpr float kMaxMasterGain = 1.5f;
constexpr float kMaxRefGain = 1.0f;
constexpr float kMaxGroupGain = 2.0f;
// A "reverb" object that names no modulation reads this, not the record's own default.
constexpr float kStoredReverbModulationDefault = 0.5f;

// The export tab's options, in the order the project file stores them.
struct ProjectExportOptions {
    bool exportWithHandles = true;
    float handleDuration = 1.0f;        // seconds
    bool handleFullSource = false;
    float fadeInDuration = 0.01f;       // seconds
    float fadeOutDuration = 0.05f;      // seconds
    bool snapToFrames = true;
    bool exportAAFMarkers = false;
    bool exportAAFVolAuto = true;
    bool exportFillVirtual = false;
    bool exportFormatAAF = true;
    bool exportFormatWAV = true;
    bool exportWavMixdown = true;
    bool exportWavStems = false;
    bool exportWavTracks = false;
    bool exportWavClips = false;
    bool exportReverbStem = false;
    bool exportAAFSourceChannels = true;
};

struct ProjectSettings : ProjectExportOptions {
    ProjectSettings() {
        for (float& g : groupGains) g = 1.0f;
    }

    ReverbParams reverb;
    float workAreaIn = -1.0f;           // seconds, -1 not set
    float workAreaOut = -1.0f;
    std::vector<SceneMarker> scenes;
    std::vector<std::string> conformHistory;
    std::string pictureEdl;
    float masterGain = 1.0f;            // linear
    float refGain = 1.0f;
    float groupGains[kProjectGroupGains];
};

namespace ProjectSettingsJson {

// Every member this record reads, from a parsed project file; a root that is
// not an object gives the defaults.
ProjectSettings Read(const JsonValue& root);
// "groupGain" and the bus index: the key of that bus's gain.
std::string GroupGainKey(int i);

// Writers for the places the project file puts these members.
void WriteGains(JsonWriter& w, float masterGain, float refGain, const float* groupGains, int32_t busCount);
void WriteExportOptions(JsonWriter& w, const ProjectExportOptions& options);
void WriteWorkArea(JsonWriter& w, float workAreaIn, float workAreaOut);
void WritePictureEdl(JsonWriter& w, const std::string& pictureEdl);
void WriteConformHistory(JsonWriter& w, const std::vector<std::string>& history);
void WriteScenes(JsonWriter& w, const std::vector<SceneMarker>& scenes);
// The reverb record, as the project file and the print ledger both store it.
void WriteReverb(JsonWriter& w, const ReverbParams& reverb);
ReverbParams ReadReverb(const JsonValue& reverb);

} // namespace ProjectSettingsJson
