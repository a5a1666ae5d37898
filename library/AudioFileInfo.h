#pragma once
// Channel count, sample rate and length of audio files, from a per-path
// cache checked against each file's size and modification time.
#include <cstdint>
#include <string>

struct AudioFileInfo {
    int32_t channels = 0;
    int32_t sampleRate = 0;   // Hz
    int64_t frames = 0;
};

// False when the file cannot be opened as audio. Any thread may call it.
bool GetAudioFileInfo(const std::string& path, AudioFileInfo* info);
