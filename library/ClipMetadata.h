#pragma once
// What the inspector shows about a Clip's file: its length, rate, channels,
// bits and the words it carries. Read once per path for the whole process.
#include <string>

struct ClipFileMetadata {
    bool valid = false;
    float duration = 0.0f;  // seconds
    float sampleRate = 0.0f;
    int channels = 0;
    int bitsPerSample = 0;
    std::string description;
    std::string keywordText;
};

// Reads the file: its audio facts, the broadcast extension's description and
// the iXML words. Not valid when it cannot be opened or holds no audio.
ClipFileMetadata ReadClipFileMetadata(const std::string& path);

// The cached record of the path, read on first use and kept, valid or not, until
// the process ends. Interface thread.
const ClipFileMetadata& CachedClipFileMetadata(const std::string& path);
// Empties the cache (tests).
void ClearClipFileMetadataCache();
