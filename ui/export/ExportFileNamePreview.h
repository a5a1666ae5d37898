#pragma once
// Which of the files an export would write exist already, so the tab can ask
// before replacing them. Reads the file system only.
#include <cstddef>
#include <string>

// The longest session folder name, in bytes: a delivery's name is cut to it.
inline constexpr size_t kExportSessionNameLimit = 150;

// Adds the folder's entries whose lower-cased name is longer than the prefix
// plus ".wav", begins with lowerPrefix and ends with ".wav"; the first hit of
// a preview (count still 0) becomes displayPrefix + the name as on disk.
void CountPrefixedWavFiles(const std::string& folder, const std::string& displayPrefix,
                           const std::string& lowerPrefix, int& count, std::string& firstName);

// Number of existing files among the top-level names of the delivery (the
// session folder, the mixdown, the reverb stem, and the stems, tracks and
// clips files); firstName gets the first one found, as the prompt shows it.
int PreviewExportFileNames(const std::string& destFolder, const std::string& name, bool session, bool mix,
                           bool stems, bool tracks, bool clips, bool reverbStem, std::string& firstName);
