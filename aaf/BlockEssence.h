#pragma once
// The essence of one layer of a session export: its mono files in "Audio
// Files" and its clips in the essence table, made by the first of five ways
// that applies: the whole source per channel as fill chunks; the source
// region per channel with handles; a multichannel render onto a surround
// track; one whole-source file or pair for fill chunks; the region folded to
// the clip's shape with handles, else the voice's cached render.
#include <cstdint>
#include <string>
#include <vector>

#include "aaf/EssenceClips.h"
#include "aaf/FoldCompHandles.h"
#include "aaf/SessionExport.h"
#include "aaf/SessionTrackPlan.h"

// What every way of one block shares.
struct BlockEssence {
    BlockEssence(const ResultBlock& l, const CachedAudio& v) : layer(l), voice(v) {}
    int32_t index = 0;
    const ResultBlock& layer;
    const CachedAudio& voice;
    BlockClipValues values;
    bool stereoIn = false;   // the voice plays a second channel
    bool monoVoice = false;  // the voice's signal is one channel
    bool stereoOut = false;  // the clip is written as a left/right pair
    int32_t first = 0;       // the layer's first session track
    bool combinedFirst = false;
    std::string monoSuffix;  // ".C" on a combined track
    double startSec = 0.0;   // the timecode origin in seconds
};

// One entry of a source's own channels: which channel goes where, named how.
struct SourceChannelFile {
    int32_t sourceChannel = 0;
    SessionSeat seat;
    std::string suffix;
};

// Writes the block's files and appends its clips. True when it took the
// stereo-or-mono way, after which a recorded failure ends the export.
bool ExportBlockEssence(SessionExportState& s, int32_t block, const CachedAudio& voice);

// The channels of a source file with their roles and names; channel count 0
// when it does not open.
SourceChannelLayout ReadSourceChannelLayout(const std::string& path);

std::vector<SourceChannelFile> PlanSourceChannelFiles(const SessionExportState& s, const BlockEssence& block,
                                                      const SourceChannelLayout& layout);

// head + frames + tail samples: the handles' channel around the voice's frames.
std::vector<float> JoinHandles(const std::vector<float>& samples, int64_t frames, int32_t channel,
                               const FoldCompHandles& handles);

// The voice's channels over its frame count (right only when asked; a short
// second channel reads 0 past its end, and `rightFilled` says whether it ran
// throughout). A streamed voice, and a held one past its first channel's end,
// is read through its source; false when frames cannot be read, which are
// never shipped as silence.
bool ReadVoiceChannels(const CachedAudio& voice, const ResultBlock& layer, int32_t sampleRate, bool wantRight,
                       std::vector<float>& left, std::vector<float>& right, bool& rightFilled);

// Shared by the ways. A path in the session's "Audio Files".
std::string EssencePath(const SessionExportState& s, const std::string& name);
// Writes one mono essence file through the clip writer (or a test's) and
// keeps it, with its peak, among the block's writes.
bool WriteEssence(SessionExportState& s, const std::string& path, const std::vector<float>& samples,
                  double timeRef, const std::string& description = {});
// Files a way wrote and then gave up on are removed at once, so neither a
// rollback nor a good delivery leaves them behind. Empties the list.
void DeleteEssenceFiles(std::vector<std::string>& paths);
// Essence of owner (a layer, or the reverb return) that came out silent
// although its sources are not: a fault, never a delivery. Logs each file
// with its fate and names the first and how many more in the run's notes
// and, when it has none yet, in the session's silentFault.
void NoteSilentEssence(SessionExportState& s, const std::string& owner, const std::vector<std::string>& paths,
                       const char* fate);
// Seconds of handle to read: 0 without handles, "all there is" when negative.
float HandleSeconds(const SessionExportInputs& in);
// A clip with handles starts on the timeline before the layer by its head.
double HandleTimeReference(const BlockEssence& block, int64_t head, int32_t sampleRate);
// Resamples every buffer to the layer's pitch; the ratio (1 when unpitched).
double PitchBuffers(const ResultBlock& layer, std::vector<std::vector<float>*> buffers);
// A head of source frames after resampling by ratio.
int64_t PitchedHead(int64_t head, double ratio);
// One more clip of the run shipped from its voice instead of its source.
void CountClipFromCache();

using EssenceFileWriter = bool (*)(const std::string& path, const float* samples, int64_t frames, int sampleRate,
                                   double startSeconds, const std::string& description);
// Replaces the mono clip writer, so a test can fail single files; null restores it.
void SetEssenceFileWriterForTests(EssenceFileWriter writer);

inline constexpr const char* kFillFanOutRolledBackLine =
    "[Export] source-native fill fan-out failed mid-channel - rolled back, falling through\n";
