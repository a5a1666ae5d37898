/*
 * Turns a sound file into a record of its audio facts and embedded words and keeps one record per
 * path in a process-wide map, so a later change to the file stays unseen until that map is
 * emptied.
 */
#include "library/ClipMetadata.h"

#include <unordered_map>

#include "core/SoundFileReader.h"
#include "core/TextUtil.h"
#include "library/LibraryAnalysis.h"
#include "library/Metadata.h"

namespace {
std::unordered_map<std::string, ClipFileMetadata>& Cache() {
    static std::unordered_map<std::string, ClipFileMetadata> cache;
    return cache;
}
}  // namespace

ClipFileMetadata ReadClipFileMetadata(const std::string& path) {
    ClipFileMetadata record;
    SoundReader reader;
    if (!OpenSoundReader(path, reader)) return record;
    SNDFILE* file = reader.handle;
    const SF_INFO& info = reader.info;
    // A file without frames, rate or channels keeps the default record, with valid false; the
    // check also keeps a zero rate from becoming the divisor below.
    if (info.frames >= 1 && info.samplerate >= 1 && info.channels >= 1) {
        record.duration = static_cast<float>(static_cast<double>(info.frames) / info.samplerate);
        record.sampleRate = static_cast<float>(info.samplerate);
        record.channels = info.channels;
        record.bitsPerSample = BitsPerSampleOfFormat(info.format);
        record.description = ReadBextDescription(file);
        AppendIxmlWords(ReadIxmlChunk(file), record.description, record.keywordText);
        // Chunks of outside files hold whatever bytes their writer chose.
        record.description = RepairUtf8(record.description);
        record.keywordText = RepairUtf8(record.keywordText);
        record.valid = true;
    }
    return record;
}

const ClipFileMetadata& CachedClipFileMetadata(const std::string& path) {
    auto& cache = Cache();
    auto it = cache.find(path);
    // Map elements stay put when the table grows, so a returned reference lasts until the cache is
    // cleared.
    if (it == cache.end()) it = cache.emplace(path, ReadClipFileMetadata(path)).first;
    return it->second;
}

void ClearClipFileMetadataCache() { Cache().clear(); }
