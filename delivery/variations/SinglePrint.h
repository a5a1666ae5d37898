#pragma once
// The print record of one delivered file made outside an export run: a
// variation or a bounce, with the events and layers that made it.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "ledger/PrintIdentity.h"

struct AudioMixerState;
struct LibraryCollection;
struct Preferences;
struct ProjectModel;

// What a print record takes from the open project and the live engine.
struct PrintContext {
    const ProjectModel* model = nullptr;
    const LibraryCollection* libraries = nullptr;
    const AudioMixerState* mixer = nullptr;
    const Preferences* prefs = nullptr;
    std::string projectPath;  // empty for an untitled project
    std::string videoPath;
    float videoStartTime = 0.0f;
};

// Records the file in the print ledger; the recorder's result, or empty when
// nothing was recorded (empty path, invalid identity, incomplete context).
// events: in the order of the selection; with a selection (ascending project
// indices) only its layers are recorded, their event indices made local.
std::string RecordSinglePrint(const PrintContext& context, const PrintIdentity& identity, const std::string& path,
                              const std::string& operation, const std::vector<SyncEvent>& events,
                              const std::vector<ResultBlock>& layers, int32_t sampleRate, int32_t channels,
                              int32_t bitDepth, double durationSec, const std::string& parentPrintId, float t0,
                              const std::set<int32_t>* selection);
