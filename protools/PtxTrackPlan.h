#pragma once
// The Pro Tools tracks of a session export: one audio track per delivery
// track that holds clips, copied from the donor track of its channel count,
// and one folder per bus made just before its first track with the bus's
// tracks inside; every name unique in the session, bus colours mapped to the
// nearest Pro Tools colour.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "protools/PtxFile.h"

// Longest track or folder name before numbering, in bytes.
inline constexpr size_t kMaxSessionNameBytes = 200;
inline constexpr const char* kFolderDonorTrack = "Folder 1";

// The 69 Pro Tools track colours, three rows of 23; row r, column c is
// colour number 25 + 24 r + c.
inline constexpr int kPaletteRows = 3;
inline constexpr int kPaletteColumns = 23;
inline constexpr int kFirstProToolsColor = 25;
inline constexpr int kProToolsColorRowStride = 24;
extern const std::array<uint32_t, kPaletteRows * kPaletteColumns> ProToolsPalette;

struct LabColor {
    double l = 0.0;
    double a = 0.0;
    double b = 0.0;
};

// CIE L*a*b* (D65) of an sRGB colour 0xRRGGBB.
LabColor SrgbToLab(uint32_t color);
// The Pro Tools colour number (25 to 95) nearest to 0xRRGGBB by CIE76; the
// first of equal distances wins.
uint16_t NearestProToolsColor(uint32_t color);

// The wanted name cut to 200 bytes at a character boundary, numbered " 2",
// " 3", ... while the set holds it; inserted into the set.
std::string UniqueSessionName(std::set<std::string>& names, const std::string& wanted);

// The donor track copied for a delivery track of that many channels; null
// when there is none.
const char* DonorTrackForChannels(int channels);

// Sets error to step + ": " + the session's error; false.
bool StepFailed(std::string* error, const Ptx::File& session, const std::string& step);

// What the plan reads of the session writer's inputs.
struct TrackPlanInputs {
    const std::vector<int32_t>* clipTracks = nullptr;     // per clip
    const std::vector<int64_t>* clipLengths = nullptr;    // per clip; 0 or less: no clip
    const std::vector<std::string>* trackNames = nullptr; // per delivery track, may be empty
    const std::vector<int32_t>* trackBuses = nullptr;     // per delivery track; -1 none
    const std::vector<std::string>* busNames = nullptr;
    const std::vector<int32_t>* busColors = nullptr;      // 0xRRGGBB, 0 none
    const std::map<int32_t, int32_t>* trackChannels = nullptr;  // combined tracks only
};

// The session writer's state the plan works on and fills.
struct TrackPlanState {
    Ptx::File* session = nullptr;
    const Ptx::File* tracksDonor = nullptr;
    std::mt19937* rng = nullptr;
    uint32_t stamp = 0;
    const std::atomic<bool>* cancelFlag = nullptr;
    std::string* error = nullptr;
    std::set<std::string> names;            // every track and folder name given
    std::map<int32_t, std::string> trackNames;  // delivery track -> its Pro Tools track's name
    std::set<int32_t> buses;                // buses whose folder exists
};

// Adds delivery track t's Pro Tools track into folder (empty: none).
bool AddPlannedTrack(TrackPlanState& state, const TrackPlanInputs& in, int32_t t, const std::string& folder);
// Adds every track and folder of the plan; false with the reason in *state.error.
bool AddPlannedTracks(TrackPlanState& state, const TrackPlanInputs& in);
