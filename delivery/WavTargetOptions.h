#pragma once
// The options of one WAV target of an export run (mixdown, stems, tracks or
// clips), filled by the run for each call of the WAV export.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ReverbParams.h"
#include "delivery/ExportJournal.h"

enum WavTargetKind : int32_t {
    kWavTargetMixdown = 0,
    kWavTargetStems = 1,
    kWavTargetTracks = 2,
    kWavTargetClips = 3,
};

constexpr float kDefaultTargetLufs = -16.0f;

struct WavTargetOptions {
    int32_t kind = kWavTargetMixdown;
    bool applyMasterGain = true;
    int32_t layoutCode = 0;         // speaker layout of the mixdown and the stems
    float startTC = 0.0f;           // seconds, added to every time reference
    float fps = 24.0f;
    bool dropFrame = false;         // the start timecode counts drop-frame
    bool writeReverbStem = false;   // never on the mixdown
    const ReverbParams* reverb = nullptr;  // null when the reverb is off
    std::string name;
    bool normaliseLoudness = false;  // the mixdown only
    float targetLufs = kDefaultTargetLufs;
    // The gain the run's mixdown was written with (its loudness and true-peak
    // gains), which the stems and the wet stem take so they add up to it.
    float mixGain = 1.0f;
    float* writtenMixGain = nullptr;  // the mixdown reports its gain here
    float spatialAmount = 0.0f;
    float spatialDiffuse = 0.0f;
    bool busDeclarationsApplied = false;           // the delivery plan is conformed
    const std::vector<std::string>* eventIxml = nullptr;  // by event index, for clips
    const std::string* sessionIxml = nullptr;      // for files holding the whole session
    bool printRefInNames = false;
    std::string appVersion;
    std::vector<ExportedFile>* outFiles = nullptr;  // the run's delivered files

    // The session iXML text, or null when there is none.
    const char* IxmlText() const {
        return sessionIxml != nullptr && !sessionIxml->empty() ? sessionIxml->c_str() : nullptr;
    }
};
