#pragma once
// Bounce to Clip, the render half: the selected events' voices mixed offline,
// as the engine plays them, into one stereo broadcast WAV file in the user's
// "Bounces" folder, carrying the events' description and manifest. Replacing
// the events by a Clip of the file happens afterwards on the interface thread.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ledger/PrintIdentity.h"
#include "library/ClipEventSource.h"

struct AudioMixerState;
struct EventPreset;
struct ProjectModel;
struct ResultBlock;

inline constexpr const char* kBounceOperation = "bounce";
inline constexpr const char* kBounceFolderName = "Bounces";
inline constexpr const char* kBounceFallbackName = "Bounce";
// Bytes of the display name.
inline constexpr size_t kBounceNameSize = 64;
// Bytes of the file name before ".wav".
inline constexpr size_t kBounceFileNameLimit = 150;
// Highest number a colliding file name gets.
inline constexpr int kBounceMaxNumber = 9999;
// Progress shown once the voices are whole.
inline constexpr float kBounceMaterialisedProgress = 0.35f;
// A bounce longer than this many seconds is not written.
inline constexpr double kBounceMaxSeconds = 3600.0;

// Shared by the command, the render and the apply step.
struct BounceJob {
    PrintIdentity identity;
    std::string outputPath;  // empty until, and unless, the file was written
    float start = 0.0f;      // timeline time of the file's first sample
    float duration = 0.0f;   // frames / rate
    ClipSourceFacts facts;   // the written file, read on the render thread
    // The report's words when the mix came out silent although its layers'
    // sources are not: a fault, so no file and no Clip in the events' place.
    std::string fault;
};

// What the render reads besides the job, gathered on the interface thread.
struct BounceContext {
    ProjectModel* model = nullptr;
    AudioMixerState* live = nullptr;
    const std::vector<EventPreset>* recipes = nullptr;
    bool printRefInNames = false;  // "embedPrintToken" on and "confidentialDelivery" off
    std::string appVersion;
    std::function<void(float)> progress;
};

// DocumentsFolder + "/Bounces", created with its parents; empty without a
// documents folder.
std::string BounceFolder();

// name when name + ".wav" is free in folder, else the first free "name n"
// for n = 2 .. 9999; empty when every one is taken, so no file is replaced.
std::string UniqueBounceName(const std::string& folder, const std::string& name);

// The selection's UCS display name, else the lowest event's shape name;
// numbered when a loaded recipe has it; at most size - 1 bytes.
std::string BounceNameForSelection(const ProjectModel& model, const std::set<int32_t>& selection,
                                   const std::vector<EventPreset>& recipes, size_t size);

// The display name without the bytes file names refuse and trailing
// spaces; "Bounce" when nothing is left.
std::string BounceFileName(const std::string& displayName);

// Mixes the voices of the selection's events into folder/name.wav over
// their sounding span; the written path, or empty (nothing sounds, over an
// hour, or the write failed) with start and duration untouched. A mix that
// comes out silent although a voice or its layer's sources (in layers)
// sound is not written: fault then holds the report's words.
std::string WriteBounceFile(const AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                            const std::set<int32_t>& selection, const std::string& folder, const std::string& name,
                            float& start, float& duration, const std::string* ixml, std::string& fault);

// The busy-work body: makes the voices whole, names, identifies and writes
// the file, and fills the job.
void BounceRender(BounceJob& job, const BounceContext& context, const std::set<int32_t>& selection,
                  const std::string& folder);
