/*
 * Checks a destination folder for entries that carry the names a delivery would use, counting the
 * hits and keeping the first for the replace prompt. PreviewExportFileNames settles the name, then
 * looks for the session folder, the mix and the reverb file by exact path, and hands stems, tracks
 * and clips to CountPrefixedWavFiles, which matches directory entries by prefix and suffix. The
 * same count and firstName run through these checks, so their order decides which name is shown.
 */
#include "ui/export/ExportFileNamePreview.h"

#include <filesystem>
#include <system_error>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "delivery/ExportRequest.h"
#include "delivery/FileNames.h"

namespace {

constexpr size_t kFileNameLimit = 100;
constexpr const char* kWavSuffix = ".wav";
constexpr size_t kWavSuffixSize = 4;

void NotePreviewHit(const std::string& shown, int& count, std::string& firstName) {
    if (count == 0) firstName = shown;
    ++count;
}

} // namespace

void CountPrefixedWavFiles(const std::string& folder, const std::string& displayPrefix,
                           const std::string& lowerPrefix, int& count, std::string& firstName) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be opened, such as Tracks before a first delivery, adds
    // no hits and is not treated as an error.
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        const std::string lower = ToLowerCopy(name);
        // Asks for at least one byte between prefix and suffix, and keeps the suffix compare below
        // from starting before the name does. With "reel 3 - " (9 bytes), "Reel 3 - .wav" has 13
        // bytes and is skipped.
        if (lower.size() <= lowerPrefix.size() + kWavSuffixSize) continue;
        if (lower.compare(0, lowerPrefix.size(), lowerPrefix) != 0) continue;
        if (lower.compare(lower.size() - kWavSuffixSize, kWavSuffixSize, kWavSuffix) != 0) continue;
        NotePreviewHit(displayPrefix + name, count, firstName);
    }
}

int PreviewExportFileNames(const std::string& destFolder, const std::string& name, bool session, bool mix,
                           bool stems, bool tracks, bool clips, bool reverbStem, std::string& firstName) {
    firstName.clear();
    int count = 0;
    std::string effective = name;
    if (effective.empty()) {
        std::filesystem::path folder(destFolder);
        effective = folder.filename().string();
        // "Reel 3/" names its last folder too.
        if (effective.empty()) effective = folder.parent_path().filename().string();
    }
    if (effective.empty()) effective = kDefaultExportName;
    const std::string sessionName = SanitizeFileName(effective, kExportSessionNameLimit);
    const std::string fileName = SanitizeFileName(effective, kFileNameLimit);
    const std::string base = destFolder + "/";

    if (session && SomethingExistsAt(base + sessionName)) NotePreviewHit(sessionName, count, firstName);
    if (mix) {
        const std::string shown = fileName + kWavSuffix;
        if (SomethingExistsAt(base + shown)) NotePreviewHit(shown, count, firstName);
    }
    // With stems on, the stems scan finds the reverb file itself.
    if (!stems && (tracks || clips) && reverbStem) {
        const std::string shown = fileName + " - Reverb.wav";
        if (SomethingExistsAt(base + shown)) NotePreviewHit(shown, count, firstName);
    }
    // Lower-cased because the scan compares lower-cased names. The mix "Reel 3.wav" lacks the " -
    // ", so the stems scan does not count it a second time.
    const std::string prefix = ToLowerCopy(fileName + " - ");
    if (stems) CountPrefixedWavFiles(destFolder, "", prefix, count, firstName);
    if (tracks) CountPrefixedWavFiles(base + "Tracks", "Tracks/", prefix, count, firstName);
    if (clips) CountPrefixedWavFiles(base + "Clips", "Clips/", prefix, count, firstName);
    return count;
}
