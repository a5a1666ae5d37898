#pragma once
// The delivered audio files: 24-bit PCM broadcast WAV, RF64 past the 4 GB
// limit, with the broadcast extension, the print identity, iXML and channel
// masks. An existing file is set aside into the current writer journal first;
// each file is written to a temporary beside its target and moved over it
// once complete, and a file cut short is deleted.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/MemorySoundFile.h"

struct ChannelEQ;
struct sf_private_tag;

// Sample bytes a WAV file may hold: 1 MiB below 4 GiB. Past it a file is RF64.
inline constexpr int64_t kWavDataLimitBytes = 0xFFF00000LL;
// The longest iXML text the library's chunk call takes; longer ones are
// appended after the file is closed.
inline constexpr size_t kIxmlChunkCallLimit = 0xC000;
inline constexpr int64_t kBwfBlockFrames = 8192;

// The print identity the next delivered file carries, set per file by the
// writers' callers and cleared after its record is added.
struct PendingCodingHistory {
    std::string originatorReference;  // the identity's printRef
    std::string codingHistory;        // "A=PCM,F=..,W=24,M=..,T=Tessaloom <version> <kind> <printToken>"
    bool identityPending = false;     // the identity has a 32-character printId
};

// layoutName names the channels of a file of more than two (else the layout
// its channel count gives).
void SetCodingHistory(const std::string& printId, const std::string& printRef, const std::string& printToken,
                      const std::string& kind, const std::string& version, int sampleRate, int channels,
                      const char* layoutName = nullptr);
// The coding history's M= text: "mono", "stereo", or the layout's name.
std::string CodingHistoryMode(int channels, const char* layoutName);
void ClearCodingHistory();
PendingCodingHistory GetPendingCodingHistory();

// Set by the WAV export while it runs: without it a file past the limit is refused.
void SetRf64Allowed(bool allowed);
bool Rf64Allowed();
// Sends small files down the RF64 path; 0 restores the real limit.
// Mono clips of at most this many sample bytes are made in memory; 0 writes
// every one through its file, negative restores the default.
void SetInMemoryClipLimitForTests(int64_t bytes);
void SetWavDataLimitForTests(int64_t bytes);

// The clip writer's equaliser and iXML text, set per essence clip; reset
// (neutral, none) outside one.
void SetPendingClipEqualiser(const ChannelEQ& eq);
void SetPendingClipIxml(const std::string& ixml);
void ResetPendingClipWriter();

// Free space below 64 MiB on folder's volume refuses the work with a reason;
// true when enough is free or the query fails.
bool CheckFreeSpace(const std::string& folder, const std::string& what);
// "disk full (N MB free)" when under 256 MiB are left beside path, else message.
std::string CheckFileFreeSpace(const std::string& path, const std::string& message);
using DeliveryFreeSpaceQuery = bool (*)(const std::string& folder, uint64_t& available);
// The space available to the caller on folder's volume; false when the query fails.
bool QueryDeliveryFreeSpace(const std::string& folder, uint64_t& available);
void SetDeliveryFreeSpaceQueryForTests(DeliveryFreeSpaceQuery query);  // null restores the real one

int64_t PcmByteSize(int64_t frames, int channels, int bytesPerSample);
// Whether a 24-bit file of this size must be RF64; false when it must but may not.
bool DecideRf64(int64_t frames, int channels, const std::string& what, const std::string& path, bool* rf64);
// Largest magnitude, NaN and infinities ignored; 0 when none.
float SamplePeak(const float* samples, int64_t n);

// Appends an "iXML" chunk to a closed WAV or RF64 file and fixes its size;
// a failure is counted as a file without provenance and the file stays.
bool AppendIxmlChunk(const std::string& path, const std::string& text);

enum class BwfWriterKind { kClipMono, kStereo, kMulti };

struct BwfFileSpec {
    std::string path;
    int channels = 2;
    int sampleRate = 48000;
    double startSeconds = 0.0;
    std::string description;  // empty: "Tessaloom export"
    std::string ixml;         // empty: none
    uint32_t channelMask = 0;
    bool ambisonic = false;
    bool extensible = false;  // honoured for multichannel files that are not ambisonic
    // Channel names for the iXML track list; empty: those of the layout a
    // multichannel file's channel count gives.
    std::vector<std::string> trackNames;
};

// The streamed form: open knowing the frame count and the peak, append blocks,
// close. Writes the same bytes as the whole-buffer writers. A writer left
// without Close deletes its temporary.
// A file being made in memory: its bytes and the write position.
struct BwfBlockWriter {
    BwfBlockWriter() = default;
    ~BwfBlockWriter();
    BwfBlockWriter(const BwfBlockWriter&) = delete;
    BwfBlockWriter& operator=(const BwfBlockWriter&) = delete;

    BwfWriterKind kind = BwfWriterKind::kStereo;
    BwfFileSpec spec;
    std::string tempPath;  // where the file is written until it is complete
    sf_private_tag* file = nullptr;
    int64_t frames = 0;
    int64_t written = 0;
    float gain = 1.0f;
    bool rf64 = false;
    bool appendLater = false;
    bool shortWrite = false;
    float writtenPeak = 0.0f;   // the largest sample written, after gain and clamp
    std::string codingHistory;  // what the bext carries, empty without an identity
    std::vector<float> interleaved;
    std::unique_ptr<MemorySoundFile> memory;  // a clip made in memory; null when written to tempPath
};

bool OpenBwfBlockWriter(BwfBlockWriter& writer, BwfWriterKind kind, const BwfFileSpec& spec, int64_t frames,
                        float peak);
// channels: spec.channels pointers to count samples each.
bool AppendBwfBlock(BwfBlockWriter& writer, const float* const* channels, int64_t count);
bool CloseBwfBlockWriter(BwfBlockWriter& writer);

bool WriteBWFClipMono(const std::string& path, const float* samples, int64_t frames, int sampleRate,
                      double startSeconds, const std::string& description);
bool WriteBWFStereo(const std::string& path, const float* left, const float* right, int64_t frames, int sampleRate,
                    double startSeconds, const std::string& description, const std::string& ixml);
bool WriteBWFMulti(const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t channelMask,
                   int sampleRate, double startSeconds, const std::string& description, bool ambisonic,
                   bool extensible, const std::string& ixml);
