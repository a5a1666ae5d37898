/*
 * Writes 24-bit broadcast WAV files block by block, with bext and iXML metadata. Opening a writer
 * settles the container, gain and temporary path; appending scales, clamps and interleaves;
 * closing mends the chunks and moves the temporary over the target. The mono, stereo and
 * multichannel functions each run that sequence once over whole buffers. The pending coding
 * history, the size limits and the clip equaliser are process-wide and take effect only if set
 * before the writer that uses them is opened or the clip is written.
 */
#include "delivery/BroadcastWav.h"
#include "delivery/BroadcastChunks.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "core/FileUtil.h"
#include "core/Paths.h"
#include "core/SoundChunks.h"
#include "core/TextUtil.h"
#include "core/VectorClones.h"
#include "delivery/BroadcastOriginator.h"
#include "delivery/DeliveryReportHooks.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportJournalFile.h"
#include "delivery/NeverClipGain.h"
#include "delivery/SpeakerLayout.h"
#include "engine/Equaliser.h"
#include "ledger/PrintIdentity.h"
#include "library/AnalysisCache.h"
#include "library/Metadata.h"
#include "library/WavChunkEdits.h"
#include "platform/FileCopy.h"

namespace {
constexpr const char* kDefaultBextDescription = "Tessaloom export";
constexpr short kBextVersion = 1;
// Keeps a product that rounding left just short of a whole sample from being floored one too low:
// 47999.99999 still becomes 48000.
constexpr double kTimeReferenceNudge = 0.0001;
constexpr uint64_t kMinFreeBeforeWork = 64ull << 20;
constexpr uint64_t kMinFreeForMessages = 256ull << 20;
constexpr double kBytesPerMB = 1048576.0;
constexpr size_t kMaxFreeSpaceReason = 127;
constexpr int kBytesPer24Bit = 3;
constexpr uint64_t kMaxIxmlAppendBytes = 0x7FFFFFF0u;
constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFu;
// The 12-byte file header and the 8-byte "ds64" chunk header come before the 64-bit size.
constexpr int64_t kRf64RiffSizeOffset = 20;
// The fields before the version take 256 + 32 + 32 + 10 + 8 + 8 = 346 bytes.
constexpr int64_t kBextVersionOffset = 346;
// The version (2), UMID (64), loudness values (10) and reserved bytes (180) follow offset 346, so
// the history starts at 602.
constexpr uint32_t kBextHistoryOffset = 602;

// Guards gCodingHistory, whose strings are set and read as one unit.
std::mutex gCodingHistoryMutex;
PendingCodingHistory gCodingHistory;
std::atomic<bool> gRf64Allowed{false};
std::atomic<int64_t> gWavDataLimit{kWavDataLimitBytes};
std::atomic<DeliveryFreeSpaceQuery> gDeliveryFreeSpace{&FolderFreeSpace};

// Read only by the clip writer on the export thread.
struct PendingClipWriter {
    ChannelEQ eq;
    std::string ixml;
};
PendingClipWriter& ClipWriterState() {
    static PendingClipWriter state;
    return state;
}

// Wording for one writer kind: what goes into the size limit message, created and cut are failure
// reasons, and name starts the log lines.
struct WriterTexts {
    const char* what;
    const char* created;
    const char* cut;
    const char* name;
};

WriterTexts TextsOf(BwfWriterKind kind) {
    switch (kind) {
    case BwfWriterKind::kClipMono:
        return {"a clip", "an essence file could not be created", "an essence file was cut short mid-write",
                "WriteBWFClipMono"};
    case BwfWriterKind::kStereo:
        return {"a stereo file", "a stereo file could not be created", "a stereo file was cut short mid-write",
                "WriteBWFStereo"};
    case BwfWriterKind::kMulti:
    default:
        return {"a multichannel file", "a multichannel file could not be created",
                "a multichannel file was cut short mid-write", "WriteBWFMulti"};
    }
}

// Asked both when the container is chosen and when the mask is written at closing, so the two
// steps agree.
bool HonoursMask(const BwfBlockWriter& writer) {
    return writer.kind == BwfWriterKind::kMulti && writer.spec.extensible && !writer.spec.ambisonic;
}

}  // namespace

// Fields that are not filled keep what the caller put there, so bext must arrive zeroed. The
// history that went in is handed back, because closing the file writes it a second time.
void FillBextDateAndIdentity(SF_BROADCAST_INFO& bext, std::string* codingHistory) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) {
        char text[16];
        // strftime returns the length without the terminator, so only a text that fills the
        // ten-byte field exactly is copied; the field itself has no terminator. The eight-byte
        // time works the same way.
        if (std::strftime(text, sizeof text, "%Y-%m-%d", &utc) == sizeof bext.origination_date)
            std::memcpy(bext.origination_date, text, sizeof bext.origination_date);
        if (std::strftime(text, sizeof text, "%H:%M:%S", &utc) == sizeof bext.origination_time)
            std::memcpy(bext.origination_time, text, sizeof bext.origination_time);
    }
    // A copy taken under the lock, so reference and history belong to the same print even if
    // another thread sets new ones.
    const PendingCodingHistory pending = GetPendingCodingHistory();
    if (!pending.identityPending || !BroadcastOriginatorEnabled()) return;
    std::memcpy(bext.originator_reference, pending.originatorReference.data(),
                std::min(pending.originatorReference.size(), sizeof bext.originator_reference));
    // The cut leaves one zero byte at the end of the field.
    const std::string history = CutUtf8(pending.codingHistory, sizeof bext.coding_history - 1);
    std::memcpy(bext.coding_history, history.data(), history.size());
    bext.coding_history_size = static_cast<uint32_t>(history.size());
    *codingHistory = history;
}

bool SetIxmlChunk(SNDFILE* file, const std::string& text) {
    if (text.empty()) return false;
    // True asks the caller to append the chunk after closing; empty text and a chunk set here both
    // give false.
    if (text.size() > kIxmlChunkCallLimit) return true;
    SF_CHUNK_INFO chunk;
    std::memset(&chunk, 0, sizeof chunk);
    std::memcpy(chunk.id, "iXML", 4);
    chunk.id_size = 4;
    chunk.datalen = static_cast<unsigned>(text.size());
    // The struct's pointer is not const, but setting a chunk only reads through it.
    chunk.data = const_cast<char*>(text.data());
    sf_set_chunk(file, &chunk);
    return false;
}

namespace {

// The coding history field of a "bext" chunk of bextSize bytes, padded with zeros.
std::string BextHistoryField(uint64_t bextSize, const std::string& codingHistory) {
    std::string history(size_t(bextSize - kBextHistoryOffset), '\0');
    const size_t kept = std::min(history.size(), codingHistory.size());
    history.replace(0, kept, codingHistory, 0, kept);
    return history;
}

// What follows a file of fileLength bytes to end it with an iXML chunk: the
// pad byte the last chunk lacks, the chunk's header, the text and its pad.
std::string IxmlChunkTail(uint64_t fileLength, const std::string& text) {
    std::string tail(fileLength % 2, '\0');
    unsigned char header[8];
    std::memcpy(header, "iXML", 4);
    // The size field counts the text without its pad byte, as RIFF requires.
    PutLE(header + 4, text.size(), 4);
    tail.append(reinterpret_cast<const char*>(header), sizeof header).append(text);
    if (text.size() % 2) tail.push_back('\0');
    return tail;
}

void ReportIxmlAppendFailed(const std::string& path, size_t bytes) {
    ReportFileWithoutProvenance();
    std::printf("[Export] WARNING: iXML append failed (%zu bytes) - the file ships without its embedded provenance - "
                "%s\n",
                bytes, path.c_str());
}

// A chunk walk's visit that keeps the "bext" chunk. libsndfile writes it
// before the samples; none after them is taken.
std::function<bool(const SoundChunk&)> BextBeforeData(std::optional<SoundChunk>& bext) {
    return [&bext](const SoundChunk& chunk) {
        if (std::memcmp(chunk.id, "data", 4) == 0) return false;
        if (std::memcmp(chunk.id, "bext", 4) == 0) bext = chunk;
        return !bext;
    };
}

// The "bext" chunk of a RIFF WAVE held in memory, when it comes before the samples.
std::optional<SoundChunk> FindBextInBytes(const std::string& wav) {
    std::optional<SoundChunk> bext;
    WalkWavChunks(wav, BextBeforeData(bext));
    return bext;
}

// The two mends below on a file still in memory.
bool RestoreBextInBytes(std::string& wav, const std::string& codingHistory) {
    const std::optional<SoundChunk> bext = FindBextInBytes(wav);
    // A chunk shorter than this has no history field; returning here leaves the bytes untouched.
    if (!bext || bext->size < kBextHistoryOffset) return false;
    unsigned char version[2];
    PutLE(version, uint64_t(kBextVersion), 2);
    // Both replacements keep the length, so no chunk moves and no size field needs changing.
    wav.replace(size_t(bext->dataOffset + kBextVersionOffset), 2, reinterpret_cast<const char*>(version), 2);
    const std::string history = BextHistoryField(bext->size, codingHistory);
    wav.replace(size_t(bext->dataOffset + kBextHistoryOffset), history.size(), history);
    return true;
}

void AppendIxmlToBytes(std::string& wav, const std::string& text, const std::string& path) {
    if (text.empty()) return;
    // The RIFF size leaves out its own 8-byte header, which cancels the 8 bytes of the new chunk's
    // header. A file of 101 bytes and a text of 5 give 101 + 1 + 5 + 1 = 108, and the finished
    // file has 116 bytes.
    const uint64_t newSize = wav.size() + wav.size() % 2 + text.size() + text.size() % 2;
    // Refused when there is nothing beyond the file header, when the size would not fit in 32
    // bits, or when the file is not plain RIFF. The clip is still delivered, only without its
    // iXML.
    if (wav.size() <= 12 || text.size() > kMaxIxmlAppendBytes || newSize > kMaxRiffSize ||
        wav.compare(0, 4, "RIFF") != 0) {
        ReportIxmlAppendFailed(path, text.size());
        return;
    }
    wav += IxmlChunkTail(wav.size(), text);
    unsigned char size[4];
    PutLE(size, newSize, 4);
    wav.replace(4, 4, reinterpret_cast<const char*>(size), 4);
}

}  // namespace

// Patches a finished file in place, so libsndfile must have closed it first. It finds the chunk by
// walking the file, then overwrites two fields without changing any length.
bool RestoreBextVersionAndHistory(const std::string& path, const std::string& codingHistory) {
    Platform::FileHandle file;
    if (!Platform::OpenRegularFileForUpdate(path.c_str(), &file, nullptr)) return false;
    std::optional<SoundChunk> bext;
    WalkWavChunks(file, Platform::OpenFileSize(file), BextBeforeData(bext));
    if (!bext || bext->size < kBextHistoryOffset) return false;
    const std::string history = BextHistoryField(bext->size, codingHistory);
    unsigned char version[2];
    PutLE(version, uint64_t(kBextVersion), 2);
    const int64_t body = int64_t(bext->dataOffset);
    const bool written = Platform::WriteAllToFileAt(file, version, 2, body + kBextVersionOffset) &&
                         Platform::WriteAllToFileAt(file, history.data(), history.size(), body + kBextHistoryOffset);
    // Close comes first so it runs even after a failed write, and its own failure counts as well.
    return file.Close() && written;
}

namespace {

void ReportBextNotRestored(const BwfBlockWriter& writer, const std::string& path) {
    std::printf("[Export] %s: broadcast extension version and coding history not restored - %s\n",
                TextsOf(writer.kind).name, path.c_str());
}

// A clip up to this size is made in memory and goes to disk in one write.
constexpr int64_t kInMemoryClipBytes = int64_t{64} << 20;
// Beyond the sound: the RIFF, format, bext and padding chunks of a clip.
constexpr size_t kClipHeaderRoomBytes = 4096;
std::atomic<int64_t> gInMemoryClipBytes{kInMemoryClipBytes};

// The clip made in memory, mended as the file route mends it after closing,
// goes to its temporary in one write.
bool WriteMemoryClip(BwfBlockWriter& writer) {
    std::string& wav = writer.memory->bytes;
    if (!RestoreBextInBytes(wav, writer.codingHistory)) ReportBextNotRestored(writer, writer.spec.path);
    if (writer.appendLater) AppendIxmlToBytes(wav, writer.spec.ixml, writer.spec.path);
    Platform::FileHandle file;
    const bool written = Platform::OpenRegularFileForWriting(writer.tempPath.c_str(), &file, nullptr) &&
                         Platform::WriteAllToFile(file, wav.data(), wav.size());
    // Closing is kept out of the condition above, so it also happens after a failed write.
    const bool closed = file.Close();
    GiveBackMemorySoundFile(*writer.memory);
    // The reference wav points into this memory, so nothing below may use it.
    writer.memory.reset();
    if (written && closed) return true;
    // Free space is read before the temporary is deleted; afterwards the freed bytes could hide a
    // full disk.
    ReportDeliveryFailure(CheckFileFreeSpace(writer.spec.path, TextsOf(writer.kind).cut));
    std::printf("[Export] %s: the file could not be written whole - disk full? Deleting %s\n",
                TextsOf(writer.kind).name, writer.spec.path.c_str());
    Platform::RemoveNonFolder(writer.tempPath.c_str());
    return false;
}

// Must run before any samples are written, since the chunk sits ahead of them. Text fields rely on
// the zeroing for their padding.
bool SetBext(SNDFILE* file, const BwfFileSpec& spec, std::string* codingHistory) {
    SF_BROADCAST_INFO bext;
    std::memset(&bext, 0, sizeof bext);
    const std::string description =
        CutUtf8(spec.description.empty() ? kDefaultBextDescription : spec.description, sizeof bext.description - 1);
    std::memcpy(bext.description, description.data(), description.size());
    std::memcpy(bext.originator, kBextOriginator, std::strlen(kBextOriginator));
    bext.version = kBextVersion;
    // A start of 1.5 s at 48000 Hz gives 72000 samples; a negative start counts as 0.
    const uint64_t reference =
        static_cast<uint64_t>(std::floor(std::max(spec.startSeconds, 0.0) * spec.sampleRate + kTimeReferenceNudge));
    // The sample count needs more than 32 bits on long timelines: 24 hours at 96000 Hz are
    // 8294400000 samples, stored as high 1 and low 3999432704.
    bext.time_reference_low = static_cast<uint32_t>(reference);
    bext.time_reference_high = static_cast<uint32_t>(reference >> 32);
    FillBextDateAndIdentity(bext, codingHistory);
    return sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
}

// Interleaves, applies the gain and clamps one block, then writes it.
bool WriteInterleavedBlock(BwfBlockWriter& writer, const float* const* channels, int64_t offset, int64_t count) {
    const int n = writer.spec.channels;
    const float gain = writer.gain;
    float* out = writer.interleaved.data();
    for (int c = 0; c < n; ++c) {
        const float* in = channels[c] + offset;
        // Gain and clamp in the same pass; a select keeps it vectorised.
#pragma omp simd
        for (int64_t f = 0; f < count; ++f) {
            const float v = in[f] * gain;
            // Sample f of channel c lands at f * n + c, so frame 3 of the right stereo channel is
            // index 7. The finite test comes after the gain, so an overflow in the multiplication
            // is also written as silence.
            out[f * n + c] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        }
    }
    // Measured after gain and clamp, so it is the peak of what is handed to the file.
    writer.writtenPeak = std::max(writer.writtenPeak, SamplePeak(out, count * n));
    const sf_count_t done = sf_writef_float(writer.file, out, count);
    // A partial write still counts; CloseBwfBlockWriter compares this total with the promised
    // frames.
    if (done > 0) writer.written += done;
    return done == count;
}

// The mask, ambisonic and extensible settings are not passed here; WriteBWFMulti adds them to the
// returned spec.
BwfFileSpec WriterSpec(const std::string& path, int channels, int sampleRate, double startSeconds,
                       const std::string& description, const std::string& ixml) {
    BwfFileSpec spec;
    spec.path = path;
    spec.channels = channels;
    spec.sampleRate = sampleRate;
    spec.startSeconds = startSeconds;
    spec.description = description;
    spec.ixml = ixml;
    return spec;
}

void DeleteCutShortFile(BwfBlockWriter& writer) {
    const WriterTexts texts = TextsOf(writer.kind);
    const std::string& path = writer.spec.path;
    // The space check has to precede the removal below, which would free the bytes it should
    // notice.
    ReportDeliveryFailure(CheckFileFreeSpace(path, texts.cut));
    switch (writer.kind) {
    case BwfWriterKind::kClipMono:
        std::printf("[Export] WriteBWFClipMono: short write (%lld/%d) - disk full? Deleting %s\n",
                    static_cast<long long>(writer.written), static_cast<int>(writer.frames), path.c_str());
        break;
    case BwfWriterKind::kStereo:
        std::printf("[Export] WriteBWFStereo: short write at frame %lld/%lld - disk full? Deleting %s\n",
                    static_cast<long long>(writer.written), static_cast<long long>(writer.frames), path.c_str());
        break;
    case BwfWriterKind::kMulti: std::printf("[Export] WriteBWFMulti: short write - deleting %s\n", path.c_str()); break;
    }
    Platform::RemoveNonFolder(writer.tempPath.c_str());
}
}  // namespace

void SetCodingHistory(const std::string& printId, const std::string& printRef, const std::string& printToken,
                      const std::string& kind, const std::string& version, int sampleRate, int channels,
                      const char* layoutName) {
    char history[512];
    // For 48000 Hz, two channels and an empty kind the text begins "A=PCM,F=48000,W=24,M=stereo"
    // and names the kind "export". Text beyond the buffer is cut.
    std::snprintf(history, sizeof history, "A=PCM,F=%d,W=24,M=%s,T=Tessaloom %s %s %s", sampleRate,
                  CodingHistoryMode(channels, layoutName).c_str(), version.c_str(),
                  kind.empty() ? "export" : kind.c_str(), printToken.c_str());
    std::lock_guard<std::mutex> lock(gCodingHistoryMutex);
    gCodingHistory.originatorReference = printRef;
    gCodingHistory.codingHistory = history;
    // With an id of any other length the texts are stored, but FillBextDateAndIdentity leaves them
    // out of the file.
    gCodingHistory.identityPending = printId.size() == kPrintIdChars;
}

// One and two channels ignore the layout name. Above that a given name wins, then the standard
// layout for the count.
std::string CodingHistoryMode(int channels, const char* layoutName) {
    if (channels <= 1) return "mono";
    if (channels == 2) return "stereo";
    if (layoutName != nullptr && *layoutName != '\0') return layoutName;
    const SpeakerLayout& layout = LayoutChannelList(LayoutCodeForChannels(channels));
    // The layout found is used only if it really has this many channels; otherwise the plain count
    // is written.
    if (int(layout.roles.size()) == channels) return layout.name;
    return std::to_string(channels) + " channels";
}

void ClearCodingHistory() {
    std::lock_guard<std::mutex> lock(gCodingHistoryMutex);
    // Also drops the pending flag, so files opened afterwards carry no identity.
    gCodingHistory = PendingCodingHistory{};
}

PendingCodingHistory GetPendingCodingHistory() {
    std::lock_guard<std::mutex> lock(gCodingHistoryMutex);
    return gCodingHistory;
}

void SetRf64Allowed(bool allowed) { gRf64Allowed.store(allowed); }
bool Rf64Allowed() { return gRf64Allowed.load(); }
// Zero is a real limit here and sends every clip through a file on disk; only a negative value
// restores the default.
void SetInMemoryClipLimitForTests(int64_t bytes) { gInMemoryClipBytes.store(bytes >= 0 ? bytes : kInMemoryClipBytes); }
// Zero restores the default here, unlike the limit above.
void SetWavDataLimitForTests(int64_t bytes) { gWavDataLimit.store(bytes > 0 ? bytes : kWavDataLimitBytes); }

// Stays in force for every mono clip until it is replaced or reset, and so does the iXML below.
void SetPendingClipEqualiser(const ChannelEQ& eq) { ClipWriterState().eq = eq; }
void SetPendingClipIxml(const std::string& ixml) { ClipWriterState().ixml = ixml; }
void ResetPendingClipWriter() { ClipWriterState() = PendingClipWriter{}; }

void SetDeliveryFreeSpaceQueryForTests(DeliveryFreeSpaceQuery query) {
    // Null falls back to the real query, so the stored pointer can be called without a check.
    gDeliveryFreeSpace.store(query ? query : &FolderFreeSpace);
}

bool QueryDeliveryFreeSpace(const std::string& folder, uint64_t& available) {
    return gDeliveryFreeSpace.load()(folder, available);
}

bool CheckFreeSpace(const std::string& folder, const std::string& what) {
    uint64_t available = 0;
    // An unanswered query does not block the work; only a known shortage below 64 MB refuses it.
    if (!gDeliveryFreeSpace.load()(folder, available) || available >= kMinFreeBeforeWork) return true;
    char reason[kMaxFreeSpaceReason + 1];
    std::snprintf(reason, sizeof reason, "disk full (%.0f MB free) - %s refused before writing anything",
                  double(available) / kBytesPerMB, what.c_str());
    ReportDeliveryFailure(reason);
    return false;
}

// Picks the reason to report after a failure: the caller's message, or the full disk if less than
// 256 MB are free. With 100 MB free the result is "disk full (100 MB free)".
std::string CheckFileFreeSpace(const std::string& path, const std::string& message) {
    uint64_t available = 0;
    std::string folder = FolderOfPath(path);
    // A bare file name has no folder part and means the current folder.
    if (folder.empty()) folder = ".";
    if (!gDeliveryFreeSpace.load()(folder, available) || available >= kMinFreeForMessages) return message;
    char reason[64];
    std::snprintf(reason, sizeof reason, "disk full (%.0f MB free)", double(available) / kBytesPerMB);
    return reason;
}

int64_t PcmByteSize(int64_t frames, int channels, int bytesPerSample) {
    // The product starts with the 64-bit frame count, so it is not computed in 32 bits. 48000
    // stereo frames at 3 bytes give 288000.
    return frames * std::max(channels, 1) * bytesPerSample;
}

// Compares only the sound bytes with the limit. False means the file must not be written, and then
// rf64 is still set to true.
bool DecideRf64(int64_t frames, int channels, const std::string& what, const std::string& path, bool* rf64) {
    *rf64 = PcmByteSize(frames, channels, kBytesPer24Bit) > gWavDataLimit.load();
    if (!*rf64) return true;
    if (Rf64Allowed()) {
        std::printf("[Export] %s is past the WAV 4 GB limit - writing RF64 - %s\n", what.c_str(), path.c_str());
        return true;
    }
    ReportDeliveryFailure(what + " exceeds the WAV 4 GB limit");
    std::printf("[Export] %s: %lld frames x %d ch exceeds WAV 4GB limit - %s\n", what.c_str(),
                static_cast<long long>(frames), channels, path.c_str());
    return false;
}

namespace {

// A sample's size, 0 for NaN or infinity; a select rather than a branch, so
// the scan vectorises.
float FiniteSize(float sample) {
    const float a = std::fabs(sample);
    // NaN fails every comparison and infinity exceeds the largest float, so both take the 0
    // branch.
    return a <= std::numeric_limits<float>::max() ? a : 0.0f;
}

}  // namespace

// Sixteen running peaks, so no maximum waits on the one before it.
TL_VECTOR_CLONES("avx2", "default")
float SamplePeak(const float* samples, int64_t n) {
    constexpr int kRunning = 16;
    float peaks[kRunning] = {};
    int64_t i = 0;
    // With 35 samples, two passes cover 32 and the loop below takes the last three. An empty input
    // gives 0.
    for (; i + kRunning <= n; i += kRunning) {
        for (int k = 0; k < kRunning; ++k) {
            const float a = FiniteSize(samples[i + k]);
            peaks[k] = a > peaks[k] ? a : peaks[k];
        }
    }
    float peak = 0.0f;
    for (; i < n; ++i) {
        const float a = FiniteSize(samples[i]);
        peak = a > peak ? a : peak;
    }
    for (float p : peaks) peak = p > peak ? p : peak;
    return peak;
}

bool AppendIxmlChunk(const std::string& path, const std::string& text) {
    if (text.empty()) return false;
    const uint64_t length = text.size();
    // Every way to fail leaves through this lambda, so one report below covers them all. Empty
    // text has already returned and is not reported.
    const bool appended = [&] {
        Platform::FileHandle file;
        if (!Platform::OpenRegularFileForUpdate(path.c_str(), &file, nullptr)) return false;
        unsigned char head[16];
        if (Platform::ReadFileAt(file, head, 12, 0) != 12 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
        const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
        if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return false;
        // For RF64 the 64-bit size is written at a fixed offset, which holds only when "ds64"
        // directly follows the file header.
        if (rf64 && (Platform::ReadFileAt(file, head + 12, 4, 12) != 4 || std::memcmp(head + 12, "ds64", 4) != 0))
            return false;
        const int64_t fileLength = Platform::OpenFileSize(file);
        if (fileLength <= 12 || length > kMaxIxmlAppendBytes) return false;
        // Same sum as in AppendIxmlToBytes: both pads and the text count, while the two 8-byte
        // headers cancel out.
        const uint64_t newSize = uint64_t(fileLength) + uint64_t(fileLength) % 2 + length + length % 2;
        if (!rf64 && newSize > kMaxRiffSize) return false;
        const std::string tail = IxmlChunkTail(uint64_t(fileLength), text);
        // The tail goes in before the size, so if this write fails the header still describes the
        // old content.
        if (!Platform::WriteAllToFileAt(file, tail.data(), tail.size(), fileLength)) return false;
        unsigned char size[8];
        PutLE(size, newSize, 8);
        // Plain RIFF keeps its size in four bytes at offset 4; RF64 keeps the real one in the
        // "ds64" chunk.
        const bool sized = rf64 ? Platform::WriteAllToFileAt(file, size, 8, kRf64RiffSizeOffset)
                                : Platform::WriteAllToFileAt(file, size, 4, 4);
        return file.Close() && sized;
    }();
    if (appended) return true;
    ReportIxmlAppendFailed(path, text.size());
    return false;
}

// Handles a writer dropped between opening and closing, so no partial temporary stays behind.
// After CloseBwfBlockWriter file is null and nothing happens. The handle is closed here, before
// the memory member it may write to is destroyed.
BwfBlockWriter::~BwfBlockWriter() {
    if (file == nullptr) return;
    sf_close(file);
    file = nullptr;
    Platform::RemoveNonFolder(tempPath.c_str());
}

// Expects a fresh writer, the total frame count and the peak of the whole sound. On false no block
// may follow, and AppendBwfBlock and CloseBwfBlockWriter both refuse a writer without a file.
bool OpenBwfBlockWriter(BwfBlockWriter& writer, BwfWriterKind kind, const BwfFileSpec& spec, int64_t frames,
                        float peak) {
    const WriterTexts texts = TextsOf(kind);
    writer.kind = kind;
    writer.spec = spec;
    if (kind == BwfWriterKind::kMulti && writer.spec.trackNames.empty())
        writer.spec.trackNames = TrackNamesForChannels(spec.channels, spec.ambisonic);
    // The track list is added only when there is one name per channel. It changes the writer's
    // copy of the spec, so later steps must read writer.spec.ixml and not spec.ixml.
    if (int(writer.spec.trackNames.size()) == spec.channels)
        writer.spec.ixml = WithIxmlTrackList(writer.spec.ixml, writer.spec.trackNames);
    writer.frames = frames;
    writer.written = 0;
    writer.shortWrite = false;
    writer.writtenPeak = 0.0f;
    if (frames < 1 || spec.channels < 1) return false;
    // Decided before the journal or the disk is touched, so a refused file leaves no trace there.
    if (!DecideRf64(frames, spec.channels, texts.what, spec.path, &writer.rf64)) return false;
    // One gain serves the whole file, which is why the peak has to be known before the first
    // block.
    writer.gain = NeverClipGain(spec.path, peak);
    if (ExportJournal* journal = CurrentWriterJournal())
        SetAsidePrevious(*journal, spec.path, SetAsideWay::kKeepNameUntilReplaced);
    // Written beside the target and moved over it only when complete.
    writer.tempPath = MakeTempPath(spec.path);
    // Noted before the temporary is created; if the journal cannot take the entry, no file is
    // opened.
    if (!NoteJournalWrite(spec.path, writer.tempPath)) return false;

    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = spec.sampleRate;
    info.channels = spec.channels;
    // RF64 takes precedence over the extensible format; its mask is stamped when the file is
    // closed.
    if (writer.rf64)
        info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
    else if (HonoursMask(writer))
        info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_24;
    else
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    const int64_t soundBytes = PcmByteSize(frames, spec.channels, kBytesPer24Bit);
    // Only mono clips take this route. The default 64 MB limit holds about 22.4 million frames,
    // some 466 seconds at 48000 Hz.
    if (kind == BwfWriterKind::kClipMono && !writer.rf64 && soundBytes <= gInMemoryClipBytes.load()) {
        // Room for the sound, its header and chunks, and the iXML.
        const size_t expected = size_t(soundBytes) + kClipHeaderRoomBytes + writer.spec.ixml.size();
        writer.memory = std::make_unique<MemorySoundFile>();
        writer.file = OpenMemorySoundFileForWrite(*writer.memory, info, expected);
    } else {
        writer.file = sf_open(writer.tempPath.c_str(), SFM_WRITE, &info);
    }
    if (writer.file == nullptr) {
        ReportDeliveryFailure(CheckFileFreeSpace(spec.path, texts.created));
        return false;
    }
    writer.codingHistory.clear();
    // SetBext stands on the left so it runs for every kind; only the log line is limited to clips
    // and stereo files. A failure does not stop the delivery.
    if (!SetBext(writer.file, spec, &writer.codingHistory) && kind != BwfWriterKind::kMulti)
        std::printf("[Export] %s: BEXT timecode failed - clip will land at 00:00:00:00 - %s\n", texts.name,
                    spec.path.c_str());
    // The chunk has to be set before the first samples; a true result is acted on after closing.
    writer.appendLater = SetIxmlChunk(writer.file, writer.spec.ixml);
    writer.interleaved.assign(size_t(kBwfBlockFrames) * size_t(spec.channels), 0.0f);
    return true;
}

// The channel pointers refer to the start of this call's samples, not of the whole file. Once a
// write has come up short, all further blocks are refused.
bool AppendBwfBlock(BwfBlockWriter& writer, const float* const* channels, int64_t count) {
    if (writer.file == nullptr || writer.shortWrite) return false;
    // Frames beyond the number promised at opening are dropped, and the call still returns true.
    count = std::min(count, writer.frames - writer.written);
    for (int64_t offset = 0; offset < count; offset += kBwfBlockFrames) {
        if (!WriteInterleavedBlock(writer, channels, offset, std::min(kBwfBlockFrames, count - offset))) {
            writer.shortWrite = true;
            return false;
        }
    }
    return true;
}

// True means the finished file stands at its target path. Failed bext, iXML or mask mends are
// logged and do not stop delivery; missing frames, a failed write or a failed move do.
bool CloseBwfBlockWriter(BwfBlockWriter& writer) {
    if (writer.file == nullptr) return false;
    // libsndfile completes its header on closing, so the mends below must wait for this.
    sf_close(writer.file);
    writer.file = nullptr;
    writer.interleaved = {};
    const std::string& path = writer.spec.path;
    const std::string& temp = writer.tempPath;
    // Catches failed writes as well as a caller that appended fewer frames than it promised.
    if (writer.written < writer.frames) {
        if (writer.memory) GiveBackMemorySoundFile(*writer.memory);
        writer.memory.reset();
        DeleteCutShortFile(writer);
        return false;
    }
    if (writer.memory) {
        if (!WriteMemoryClip(writer)) return false;
    } else {
        // Both mends reopen the temporary by path; the target is not touched yet.
        if (!RestoreBextVersionAndHistory(temp, writer.codingHistory)) ReportBextNotRestored(writer, path);
        if (writer.appendLater) AppendIxmlChunk(temp, writer.spec.ixml);
    }
    if (writer.kind == BwfWriterKind::kMulti) {
        if (writer.rf64) {
            // An RF64 file is stamped in either case, with 0 when the mask does not apply.
            if (!StampWavChannelMask(temp, HonoursMask(writer) ? writer.spec.channelMask : 0))
                std::printf("[Export] RF64 channel mask stamp failed - %s\n", path.c_str());
        }
        else if (HonoursMask(writer) && !RewriteWavChunks(temp, writer.spec.channelMask))
            std::printf("[Export] WriteBWFMulti: WAV finalize (mask/fact) failed - %s\n", path.c_str());
    }
    // Comes last, so every mend is done before the target name changes hands.
    if (!MoveDeliveredFileIntoPlace(temp, path)) {
        ReportDeliveryFailure(CheckFileFreeSpace(path, TextsOf(writer.kind).created));
        std::printf("[Export] %s: could not move the finished file into place - %s\n", TextsOf(writer.kind).name,
                    path.c_str());
        return false;
    }
    return true;
}

bool WriteBWFClipMono(const std::string& path, const float* samples, int64_t frames, int sampleRate,
                      double startSeconds, const std::string& description) {
    if (frames < 1) return false;
    const PendingClipWriter& pending = ClipWriterState();
    // Filtered in a copy only when there is a filter to apply.
    std::vector<float> copy;
    const float* channel = samples;
    if (HasEnvelope(pending.eq)) {
        // The caller's samples are const and stay unfiltered.
        copy.assign(samples, samples + frames);
        pending.eq.Process(sampleRate, copy.data(), frames);
        channel = copy.data();
    }
    const BwfFileSpec spec = WriterSpec(path, 1, sampleRate, startSeconds, description, pending.ixml);
    BwfBlockWriter writer;
    // The peak is taken after the equaliser, which can raise the level.
    if (!OpenBwfBlockWriter(writer, BwfWriterKind::kClipMono, spec, frames, SamplePeak(channel, frames)))
        return false;
    // The result can be ignored, because closing sees the missing frames and fails.
    AppendBwfBlock(writer, &channel, frames);
    return CloseBwfBlockWriter(writer);
}

bool WriteBWFStereo(const std::string& path, const float* left, const float* right, int64_t frames, int sampleRate,
                    double startSeconds, const std::string& description, const std::string& ixml) {
    if (frames < 1) return false;
    const BwfFileSpec spec = WriterSpec(path, 2, sampleRate, startSeconds, description, ixml);
    // The louder side sets one gain for both, which keeps the stereo balance: peaks of 0.5 and 0.8
    // give 0.8.
    const float peak = std::max(SamplePeak(left, frames), SamplePeak(right, frames));
    BwfBlockWriter writer;
    if (!OpenBwfBlockWriter(writer, BwfWriterKind::kStereo, spec, frames, peak)) return false;
    const float* channels[2] = {left, right};
    AppendBwfBlock(writer, channels, frames);
    return CloseBwfBlockWriter(writer);
}

bool WriteBWFMulti(const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t channelMask,
                   int sampleRate, double startSeconds, const std::string& description, bool ambisonic,
                   bool extensible, const std::string& ixml) {
    if (channels.empty() || channels[0].empty()) return false;
    const int64_t frames = static_cast<int64_t>(channels[0].size());
    // The first channel sets the length. A shorter one would be read past its end and is refused;
    // a longer one is cut.
    for (const std::vector<float>& channel : channels)
        if (static_cast<int64_t>(channel.size()) < frames) return false;
    BwfFileSpec spec =
        WriterSpec(path, static_cast<int>(channels.size()), sampleRate, startSeconds, description, ixml);
    spec.channelMask = channelMask;
    spec.ambisonic = ambisonic;
    spec.extensible = extensible;
    float peak = 0.0f;
    // These point into the caller's vectors, which must stay unchanged until the blocks are
    // written.
    std::vector<const float*> pointers;
    for (const std::vector<float>& channel : channels) {
        peak = std::max(peak, SamplePeak(channel.data(), frames));
        pointers.push_back(channel.data());
    }
    BwfBlockWriter writer;
    if (!OpenBwfBlockWriter(writer, BwfWriterKind::kMulti, spec, frames, peak)) return false;
    AppendBwfBlock(writer, pointers.data(), frames);
    return CloseBwfBlockWriter(writer);
}
