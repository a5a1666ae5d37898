#pragma once
// Export Variations: the chosen events rebuilt again and again with a new
// variation seed, each result rendered in a scratch engine state into its
// own numbered, catalogued broadcast WAV file with its print record. The
// project's layers are put back after every rebuild.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "delivery/variations/SinglePrint.h"

struct AudioMixerState;
struct FrozenMixerView;
struct LibraryCollection;
struct Preferences;
struct ProjectModel;

// What the event context menu asked for.
struct VariationRequest {
    std::set<int32_t> events;  // project event indices
    std::string name;
    std::string folder;
};

// What the run needs of the program; the preferences hold the variation
// settings, and the live engine lends its mixer settings and reverb.
struct VariationsContext {
    ProjectModel* model = nullptr;
    LibraryCollection* collection = nullptr;
    const AudioMixerState* live = nullptr;
    const Preferences* prefs = nullptr;
    PrintContext print;
    std::string appVersion;
    const std::atomic<bool>* cancel = nullptr;  // looked at before each variation
    std::function<void(float)> progress;        // 0..1, after each variation
};

struct VariationsResult {
    uint32_t written = 0;
    uint32_t silent = 0;    // rendered silent from sounding sources: faults, not written
    std::string firstPath;  // empty when nothing was written
    // Layers that played nothing (a Scatter without hits) and so were left
    // out: the most in one variation, and the report's words for them.
    uint32_t playedNothing = 0;
    std::string playedNothingNote;
};

VariationsResult ExportVariations(const VariationsContext& context, const VariationRequest& request);

// Loop start when a loop is given (length above 0.01 s, start 0 or later),
// else the earliest start of the sounding voices of the events; 0 for none.
float VariationStartTime(const AudioMixerState& mixer, const std::set<int32_t>& events, float loopStart,
                         float loopLength);

// Digits of the variation numbers: 2 up to 99 variations, 3 beyond.
int VariationNumberWidth(int count);

// The seed of variation i (from 0), and the Scatter seed an event copy
// carries in it.
uint32_t VariationSeed(int index);

// The loop window of the events: from the earliest (time - syncOffset), not
// before 0, to the latest end; start -1 and length 0 when there is none.
void VariationLoopWindow(const std::vector<SyncEvent>& events, const std::set<int32_t>& selection, float& start,
                         float& length);

// The file's base name: style 1 the UCS name (name when it gives none) with
// "_Reverb", "_Loop" and "_QX"; style 0 name with "_reverb" and "_loop".
std::string VariationBaseName(const std::string& name, int style, const std::string& ucsName, bool reverb, bool loop);

// "<folder>/<base>_<number><suffix>.wav" in at most 511 bytes: a longer path
// loses the end of the base name (on a character boundary); empty when even
// no base name would fit.
std::string VariationPath(const std::string& folder, const std::string& base, int width, int number,
                          const std::string& suffix);
