/*
 * Answers questions about an audio file's format from memory while the file's size and
 * modification time match the stored stamp, and otherwise opens it and stores what it finds. The
 * mutex guards the map during lookup and store but not while the file is open, so two threads may
 * read the same file at once; the later store simply replaces the earlier one.
 */
#include "library/AudioFileInfo.h"

#include <mutex>
#include <unordered_map>

#include "core/FileUtil.h"
#include "core/SoundFileReader.h"

namespace {
// Emptied when it grows past this, which keeps it small without bookkeeping.
constexpr size_t kFormatCacheMaxEntries = 4096;

struct CachedFormat {
    int64_t size = 0;
    int64_t time = 0;
    AudioFileInfo info;
};

std::mutex g_formatMutex;
std::unordered_map<std::string, CachedFormat>& FormatCache() {
    static std::unordered_map<std::string, CachedFormat> cache;
    return cache;
}
}  // namespace

bool GetAudioFileInfo(const std::string& path, AudioFileInfo* info) {
    int64_t size = -1, time = -1;
    bool stamped = GetFileSizeAndTime(path, &size, &time);
    if (stamped) {
        std::lock_guard<std::mutex> lock(g_formatMutex);
        auto it = FormatCache().find(path);
        if (it != FormatCache().end() && it->second.size == size && it->second.time == time) {
            if (info) *info = it->second.info;
            return true;
        }
    }
    // Opened outside the lock: other threads keep using the cache meanwhile.
    SoundReader file;
    if (!OpenSoundReader(path, file)) return false;
    AudioFileInfo found;
    found.channels = file.info.channels;
    found.sampleRate = file.info.samplerate;
    found.frames = static_cast<int64_t>(file.info.frames);
    file.Close();
    // Without a stamp a stored entry could never be checked, so the result is only returned.
    if (stamped) {
        std::lock_guard<std::mutex> lock(g_formatMutex);
        // Tested before the insertion, so the map can reach 4097 entries.
        if (FormatCache().size() > kFormatCacheMaxEntries) FormatCache().clear();
        FormatCache()[path] = CachedFormat{size, time, found};
    }
    if (info) *info = found;
    return true;
}
