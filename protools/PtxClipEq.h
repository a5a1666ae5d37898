#pragma once
// A clip's equaliser: an entry of the session's clip-effects table with four
// bands and two filters, copied from the default entry and rewritten only
// where the settings differ from the defaults, and the clip's link to it.
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "protools/PtxFile.h"

namespace Ptx {

constexpr uint16_t kClipEffectsTableType = 0x4400;
constexpr uint16_t kClipEffectsLinkType = 0x4403;
constexpr uint64_t DefaultClipEffectsId = 0x9D1A2856F993BA7AULL;
constexpr uint32_t kClipEffectsParameterTag = 0x00017870u;

struct ClipEqBand {
    double gainDb = 0.0;
    double frequency = 1000.0;
    double q = 0.5;
};

struct ClipEqSettings {
    std::array<ClipEqBand, 4> bands{{{0.0, 41.2, 0.5}, {0.0, 329.0, 0.5}, {0.0, 2600.0, 0.5}, {0.0, 10500.0, 0.5}}};
    bool filter1On = false;
    double filter1Frequency = 20.6;
    bool filter2On = false;
    double filter2Frequency = 21000.0;
};

// One entry of the clip-effects table: image positions and its identifier.
struct ClipEffectsEntry {
    uint32_t start = 0;
    uint32_t end = 0;
    uint64_t id = 0;
};

// Checks the whole table; entriesEnd is where its closing chunk begins.
bool ReadClipEffectsTable(const File& session, const Block*& table, std::vector<ClipEffectsEntry>& entries,
                          uint32_t& entriesEnd);

// Whether a drawn identifier may name a new entry of a table holding entries:
// not 0, not the default's, no byte the block marker, not taken.
bool IsDrawableClipEffectsId(uint64_t id, const std::vector<ClipEffectsEntry>& entries);

// A payload being rewritten: its parameters by name (the value's position)
// and how many values were written.
struct ClipEffectsEdit {
    std::vector<uint8_t> payload;
    std::map<std::string, size_t> parameters;
    int writes = 0;
};

// Indexes the payload's parameter records; false when one is out of form.
bool IndexClipEffectsParameters(ClipEffectsEdit& edit);

// Stores value unless it equals the default or what is stored; false when the
// name is missing or the value's pattern cannot avoid the block marker.
bool SetClipEffectsParameter(std::map<std::string, size_t>& parameters, std::vector<uint8_t>& payload, int& writes,
                             const std::string& name, double value, bool sameAsDefault);
bool SetClipEqBand(ClipEffectsEdit& edit, const std::string& bandName, const ClipEqBand& band,
                   const ClipEqBand& defaults);

// Hz to the 0..1 scale of the equaliser's frequency controls.
double EqFrequencyToUnit(double hz);
double EqGainToUnit(double db);
double EqQToUnit(double q);

bool SetClipEqImpl(File& session, uint32_t clipIndex, const ClipEqSettings& settings, const File* parts,
                   std::mt19937& rng, std::string* report);
bool SetClipEq(File& session, uint32_t clipIndex, const ClipEqSettings& settings, const File* parts,
               std::mt19937& rng, std::string* report);

}  // namespace Ptx
