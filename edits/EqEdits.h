#pragma once
// Edits of the events' equalisers: one band set on the inspected event and
// copied to the others listed with it, the bypass of a list, and a whole
// equaliser pasted into a list. The engine is told of each, and the first
// equaliser that does something switches the export's EQ on until the user
// decides it.
#include <vector>

#include "core/SyncEvent.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;

// The equaliser's bands as the plot's handles and the grid's rows name them.
constexpr int kEqHandleLowCut = 0;
constexpr int kEqHandleBell1 = 1;
constexpr int kEqHandleBell2 = 2;
constexpr int kEqHandleHighCut = 3;
constexpr int kEqHandleCount = 4;

// The bell a band edits: bell 2 for its own band, bell 1 for any other.
EqBell& EqBellOf(SyncEvent& e, int band);
const EqBell& EqBellOf(const SyncEvent& e, int band);

// One band's setting: a cut's frequency (0 off), or a bell.
struct EqBandSetting {
    int band = kEqHandleLowCut;
    float cut = 0.0f;
    EqBell bell;
};
// The band as the event has it.
EqBandSetting EqBandOf(const SyncEvent& e, int band);

// A whole equaliser, as it is copied and pasted.
struct EqSettings {
    float lowCut = 0.0f, highCut = 0.0f;
    EqBell bell1 = kDefaultEqBell1, bell2 = kDefaultEqBell2;
    bool bypass = false;
};

struct EqBandEdit {
    EditResult result;
    bool bellsSwapped = false;  // the bells traded places: a drag of one goes on with the other
};

// The band set on the event, its bells put in rising frequency (the listed
// events' bells swapped with them so each keeps its pairing) and the band
// copied to the other valid listed events. Nothing for an invalid event.
EqBandEdit SetEqBand(ProjectContext& ctx, int eventIdx, const EqBandSetting& setting,
                     const std::vector<int>& listed, UndoStep undo = UndoStep::Take);

// The bypass of every valid listed event; nothing when none is valid.
EditResult SetEqBypass(ProjectContext& ctx, const std::vector<int>& events, bool bypass,
                       UndoStep undo = UndoStep::Take);

// The equaliser, brought into its limits, written into every valid listed
// event.
EditResult PasteEq(ProjectContext& ctx, const EqSettings& eq, const std::vector<int>& events,
                   UndoStep undo = UndoStep::Take);
