#pragma once
// One WAV target of an export run (mixdown, stems, tracks or clips), all or
// nothing: its own journal, the checks before rendering, the range and time
// reference, the base name, the reverb stem, and the commit or rollback.
// The target bodies render and write the files.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/TrackLayout.h"
#include "delivery/FileNames.h"
#include "delivery/WavTargetOptions.h"
#include "ledger/PrintIdentity.h"

struct AudioMixerState;
struct CachedAudio;
struct ExportRequest;
struct FrozenMixerView;

// The base name when the options and the destination give none.
inline constexpr const char* kWavFallbackBaseName = "Tessaloom";
inline constexpr size_t kWavBaseNameLimit = 100;
// The block renders stream the range in.
inline constexpr int64_t kWavRenderBlockFrames = 65536;

// What a target body works with, settled by the call before the body runs.
struct WavTargetRun {
    const ExportRequest* request = nullptr;
    const std::vector<ResultBlock>* layers = nullptr;
    const FrozenMixerView* view = nullptr;
    const TrackLayout* layout = nullptr;
    const WavTargetOptions* options = nullptr;
    int sampleRate = 0;
    float rangeStart = 0.0f;  // seconds
    float rangeLength = 0.0f;
    bool workArea = false;    // the range is the work area (In and Out set)
    int64_t frames = 0;
    double timeReference = 0.0;  // range start plus the start timecode on whole frames
    float masterGain = 1.0f;     // for the mixdown and the stems
    std::string baseName;
    std::string folder;       // the destination folder, ending in '/'
    FileNameSet usedNames;    // names this target gave
    std::vector<std::string> written;  // files the target wrote, in order
    std::vector<std::string>* createdFolders = nullptr;  // the target journal's, for folders the body makes
    int64_t blockFrames = kWavRenderBlockFrames;  // renders stream the range in blocks of this many frames
};

// A body returns the number of files it wrote, or -1 when one could not be
// written (the target is then rolled back).
using WavTargetBody = std::function<int(WavTargetRun&)>;
// Replaces the body of one target kind; empty restores the built-in one.
void SetWavTargetBody(int32_t kind, WavTargetBody body);

// The reverb return of the whole mix over the target's range, left and right;
// false when it renders nothing.
using WavReverbRender = std::function<bool(const WavTargetRun&, std::vector<float>&, std::vector<float>&)>;
// Replaces the reverb render; empty restores the built-in one, the reverb
// return of the view's whole mix.
void SetWavReverbRender(WavReverbRender render);

// A new print identity for the file about to be written, made the pending
// coding history with the kind text and channel count.
PrintIdentity NewFileIdentity(const WavTargetRun& run, const char* kind, int channels,
                              const char* layoutName = nullptr);
// Clears the pending coding history and, when the path is not empty and the
// options carry an out-list, records the written file in it (the record
// returned, else null).
ExportedFile* AddExportedFile(const WavTargetRun& run, const PrintIdentity& identity, const std::string& path,
                              const char* kind, int channels, const char* layoutText, double durationSeconds,
                              double timeReference, int32_t eventIndex);

// The voice's own audio holds a sample other than 0.
bool VoiceHoldsSound(const CachedAudio& voice);
// The voice holds sound, or a range its layer (when given) plays does.
bool VoiceOrLayerSounds(const CachedAudio& voice, const ResultBlock* layer);
// A voice that should be heard in a delivery: not muted, not empty, it or
// its layer's sources holding sound, and its own and group gains letting it
// through. Sources are read only when the voice holds no sound.
bool VoiceSourceAudible(const CachedAudio& voice, const AudioMixerState& mixer, const ResultBlock* layer);
// A layer that plays nothing (a Scatter without hits) whose voice, when it
// has one, holds no sound of an earlier render: it delivers nothing.
bool VoicePlaysNothing(const CachedAudio* voice, const ResultBlock* layer);
// The voice sounds inside the run's range (any voice when there is no work area).
bool VoiceMeetsRange(const WavTargetRun& run, const CachedAudio& voice);
// A file written silent although its sources are not is a fault, never a
// delivery: it is named in the run's notes and removed. True when it stands;
// sourcesAudible is asked only of a silent file.
bool DeliveredFileStands(const std::string& path, float writtenPeak, const std::function<bool()>& sourcesAudible);
// The report's words for a file written silent although its sources are not.
std::string SilentFileFaultNote(const std::string& fileName);
// The report's words for layers that play nothing: how many, and the first.
std::string PlaysNothingNote(int count, const std::string& firstName);

// The largest single file a target writes, in bytes (24-bit samples).
int64_t EstimateLargestWavFile(int32_t kind, int64_t frames, int32_t layoutCode, const AudioMixerState& mixer,
                               bool reverbStem);
// The start timecode on whole frames of fps (unrounded when fps is not above 0).
double WavStartOnFrames(float startTC, float fps);
// The options' name, else the destination's last component, else the fallback; made safe.
std::string WavBaseName(const std::string& name, const std::string& destFolder);
// Makes folder when it is missing and records it in made, so a rollback
// removes it again; false (with the failure noted) when it cannot be made.
bool MakeJournalledFolder(const std::string& folder, std::vector<std::string>& made, const std::string& failure);

// Writes one WAV target from a still picture of the mixer; returns the files
// written (reverb stem included), 0 when the target was refused, found
// nothing to render or failed.
int ExportWAV(const ExportRequest& request, const std::vector<ResultBlock>& layers, FrozenMixerView& view,
              int sampleRate, const TrackLayout& layout, float projectLength, const WavTargetOptions& options,
              float workAreaIn, float workAreaOut);

// Tests of the export run play a whole WAV export through this; empty
// restores the real one.
using ExportWavFn = std::function<int(const ExportRequest&, const std::vector<ResultBlock>&, AudioMixerState&, int,
                                      const TrackLayout&, float, const WavTargetOptions&, float, float)>;
void SetExportWavOverride(ExportWavFn fn);
