/*
 * Keeps written files below full scale and can bring a set of them to one shared gain. The state
 * belongs to the thread: OpenPendingGainScope clears it, NeverClipGain hands out a gain for each
 * file and records it by the mode, and ClosePendingGainScope settles the set. In common mode
 * ApplyFileGains finds the lowest recorded gain, and BringFileToGain rescales the 24-bit samples
 * of the files above it through a temporary copy. In own mode the lowered files are only counted
 * and reported.
 */
#include "delivery/NeverClipGain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/FileUtil.h"
#include "core/SoundChunks.h"
#include "core/TextUtil.h"
#include "delivery/DeliveryReportHooks.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportJournalFile.h"
#include "platform/FileCopy.h"

namespace {
// Gains this close to the common one are left as written.
constexpr float kCommonGainTolerance = 1.000001f;
// Blocks hold whole samples, so scaling never meets a sample split between two blocks.
constexpr size_t kGainBlockSamples = 65536;
constexpr size_t kBytesPer24BitSample = 3;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMinFmtBytes = 16;
constexpr uint32_t kMinExtensibleFmtBytes = 40;
constexpr size_t kMaxCommonGainNote = 95;

// A short read counts as a failure.
bool ReadGainBytes(const Platform::FileHandle& file, void* data, size_t size, int64_t offset) {
    return Platform::ReadFileAt(file, data, size, offset) == static_cast<int64_t>(size);
}

// Finds the sample data of a 24-bit PCM WAV or RF64 file.
bool FindPcm24Data(const Platform::FileHandle& file, int64_t fileLength, int64_t* dataStart, int64_t* dataBytes) {
    // found takes the value of validFmt when the data chunk is met, so the fmt chunk has to come
    // before it.
    bool validFmt = false, found = false;
    WalkWavChunks(file, fileLength, [&](const SoundChunk& chunk) {
        if (std::memcmp(chunk.id, "fmt ", 4) == 0 && chunk.size >= kMinFmtBytes) {
            unsigned char fmt[kMinExtensibleFmtBytes] = {};
            const bool extensibleSize = chunk.size >= kMinExtensibleFmtBytes;
            // The bit depth at bytes 14 and 15 is within the short form, but the extensible
            // format's real sample type sits at bytes 24 and 25, so that tag is accepted only with
            // the long form.
            const size_t want = extensibleSize ? kMinExtensibleFmtBytes : kMinFmtBytes;
            if (!ReadGainBytes(file, fmt, want, int64_t(chunk.dataOffset))) return false;
            const uint16_t tag = uint16_t(fmt[0] | fmt[1] << 8);
            const uint16_t bits = uint16_t(fmt[14] | fmt[15] << 8);
            validFmt = bits == 24 && (tag == kFormatPcm || (tag == kFormatExtensible && extensibleSize &&
                                                             fmt[24] == 0x01 && fmt[25] == 0x00));
        } else if (std::memcmp(chunk.id, "data", 4) == 0) {
            // Samples cut short are taken up to the end of the file.
            found = validFmt;
            *dataStart = int64_t(chunk.dataOffset);
            *dataBytes = int64_t(std::min<uint64_t>(chunk.size, uint64_t(fileLength) - chunk.dataOffset));
            return false;
        }
        return true;
    });
    return found;
}

// Copies from..to of source into the same place of the copy, the samples
// scaled by factor unless it is 1 (a scaled range starts on a sample).
bool CopyPcm24Range(const Platform::FileHandle& source, const Platform::FileHandle& copy, int64_t from, int64_t to,
                    float factor) {
    std::vector<unsigned char> block(kGainBlockSamples * kBytesPer24BitSample);
    for (int64_t done = from; done < to;) {
        const size_t bytes = static_cast<size_t>(std::min<int64_t>(to - done, int64_t(block.size())));
        if (!ReadGainBytes(source, block.data(), bytes, done)) return false;
        // A factor of exactly 1 skips the loop, so headers and trailing chunks are copied byte for
        // byte.
        for (size_t i = 0; factor != 1.0f && i + kBytesPer24BitSample <= bytes; i += kBytesPer24BitSample) {
            unsigned char* p = block.data() + i;
            // The three bytes go to the top of a 32-bit word and are shifted back down to carry
            // the sign: FF FF FF becomes -1, not 16777215.
            int32_t s = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            // Factors are at most 1, so the result still fits 24 bits: 8388607 at 0.5 rounds to
            // 4194304.
            const long scaled = std::lround(double(s) * double(factor));
            PutLE(p, static_cast<uint64_t>(scaled), 3);
        }
        if (!Platform::WriteAllToFileAt(copy, block.data(), bytes, done)) return false;
        done += int64_t(bytes);
    }
    return true;
}
}  // namespace

ThreadExportState& GetThreadExportState() {
    thread_local ThreadExportState state;
    return state;
}

void OpenPendingGainScope() {
    ThreadExportState& state = GetThreadExportState();
    // Entries left from an earlier set would otherwise pull this one down to their gain. The gain
    // mode is left as the caller set it.
    state.pending.clear();
    state.lowered = 0;
    state.scopeOpen = true;
}

float NeverClipGain(const std::string& path, float peak) {
    ThreadExportState& state = GetThreadExportState();
    if (state.gainMode == kGainsOff) return 1.0f;
    // A peak of 2.0 gives 0.8913 / 2, about 0.446. A peak of exactly 1.0 keeps gain 1.
    const float gain = (peak > 1.0f && std::isfinite(peak)) ? kNeverClipPeak / peak : 1.0f;
    // Files at gain 1 are recorded as well, because another file of the set may still force them
    // lower.
    if (state.gainMode == kCommonGain)
        state.pending.emplace_back(path, gain);
    else if (gain < 1.0f)
        ++state.lowered;
    return gain;
}

bool ClosePendingGainScope() {
    ThreadExportState& state = GetThreadExportState();
    // Closing a scope that is not open succeeds, so the exit guard may run after an explicit close
    // without repeating the work.
    if (!state.scopeOpen) return true;
    bool ok = true;
    // After a cancel no file is rescaled and nothing is reported, but the state is still cleared
    // below.
    if (!DeliveryCancelRequested()) {
        const float common = ApplyFileGains(state.pending, &ok);
        ReportClipsWrittenLower(state.lowered);
        if (!ok) {
            const std::string reason = "a stem could not be written below full scale";
            std::printf("[Export] failure reason: %s\n", reason.c_str());
            ReportDeliveryFailure(reason);
        } else if (common < 1.0f) {
            // A common gain of 0.5 reads as 6.0 dB lower; snprintf cuts a longer note to fit the
            // buffer.
            char note[kMaxCommonGainNote + 1];
            std::snprintf(note, sizeof note, "stems and tracks written %.1f dB lower so none clips",
                          -20.0 * std::log10(double(common)));
            ReportDeliveryNote(note);
        }
    }
    state.pending.clear();
    state.lowered = 0;
    state.scopeOpen = false;
    return ok;
}

float ApplyFileGains(const std::vector<PendingFileGain>& files, bool* ok) {
    const ExportJournal* run = CurrentRunJournal();
    // Keyed by path: a file recorded twice keeps its last gain and is rescaled only once.
    std::map<std::string, float> gains;
    for (const PendingFileGain& file : files) {
        // An excluded file neither lowers the common gain nor is rewritten.
        if (run != nullptr && run->excluded.count(file.first) != 0) continue;
        gains[file.first] = file.second;
    }
    float common = 1.0f;
    for (const auto& entry : gains) common = std::min(common, entry.second);
    if (common >= 1.0f) return common;
    for (const auto& [path, gain] : gains) {
        if (gain <= common * kCommonGainTolerance || !SomethingExistsAt(path)) continue;
        // Each file already carries its own gain, so only the remaining ratio is applied: with a
        // common gain of 0.5, a file written at 0.8 is scaled by 0.625. A failure clears ok, but
        // the other files are still brought down.
        if (!BringFileToGain(path, common / gain)) *ok = false;
    }
    return common;
}

bool BringFileToGain(const std::string& path, float factor) {
    if (factor == 1.0f) return true;
    // Written as negations so that a NaN factor is refused too. Only lowering is allowed, which
    // keeps samples from overflowing.
    if (!(factor > 0.0f) || !(factor < 1.0f)) return false;
    // A scaled copy replaces the file once complete: a file half brought to
    // its gain is never delivered.
    const bool scaled = [&] {
        Platform::FileHandle source, copy;
        if (!Platform::OpenRegularFile(path.c_str(), &source, nullptr)) return false;
        const int64_t length = Platform::OpenFileSize(source);
        int64_t dataStart = 0, dataBytes = 0;
        if (!FindPcm24Data(source, length, &dataStart, &dataBytes)) return false;
        // Bytes of an incomplete last sample stay outside the scaled range: of 3002 data bytes,
        // 3000 are scaled and 2 copied as they are.
        const int64_t dataEnd = dataStart + dataBytes - dataBytes % int64_t(kBytesPer24BitSample);
        const std::string temp = MakeTempPath(path);
        // The journal is told of the temporary file before it exists; when that fails, none is
        // created.
        if (!NoteJournalWrite(path, temp) || !Platform::CreateNewFile(temp.c_str(), &copy, nullptr)) return false;
        const bool copied = CopyPcm24Range(source, copy, 0, dataStart, 1.0f) &&
                            CopyPcm24Range(source, copy, dataStart, dataEnd, factor) &&
                            CopyPcm24Range(source, copy, dataEnd, length, 1.0f);
        // Close comes first in the test so that the copy is closed before it is removed, even when
        // copying failed. A failed close also rejects the copy.
        if (!copy.Close() || !copied) {
            Platform::RemoveNonFolder(temp.c_str());
            return false;
        }
        return ReplaceFileFromTemp(temp, path);
    }();
    if (scaled) return true;
    std::printf("[Export] could not bring a file to its gain - %s\n", path.c_str());
    return false;
}
