/*
 * Writes equaliser settings into the model's events and tells the engine by raising the mixer's
 * eqChangeCount. A single-band edit goes to one event first, which decides whether the two bells
 * trade places, and its result is then copied to the other listed events. Bypass and paste treat
 * their list evenly. BeginEdit comes before the first write in each edit, and when it refuses, the
 * model stays as it was.
 */
#include "edits/EqEdits.h"

#include <utility>

#include "core/EventSettings.h"
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"

namespace {
// The engine designs its filters again; an export's EQ follows the first
// equaliser edit while the user has not chosen.
void EqChanged(ProjectContext& ctx, bool doesSomething) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    mixer.eqChangeCount.fetch_add(1);
    // The switch is made once: after exportEQDecided is set, later edits leave exportEQ as it is.
    if (doesSomething && !model.exportEQDecided) {
        model.exportEQ = true;
        model.exportEQDecided = true;
    }
}

void WriteBand(SyncEvent& e, const EqBandSetting& s) {
    switch (s.band) {
        case kEqHandleLowCut: e.eqLowCut = s.cut; break;
        case kEqHandleHighCut: e.eqHighCut = s.cut; break;
        case kEqHandleBell1:
        case kEqHandleBell2: EqBellOf(e, s.band) = s.bell; break;
        default: break;
    }
}
}  // namespace

EqBell& EqBellOf(SyncEvent& e, int band) { return band == kEqHandleBell2 ? e.eqBell2 : e.eqBell1; }
const EqBell& EqBellOf(const SyncEvent& e, int band) { return band == kEqHandleBell2 ? e.eqBell2 : e.eqBell1; }

EqBandSetting EqBandOf(const SyncEvent& e, int band) {
    EqBandSetting s;
    s.band = band;
    if (band == kEqHandleLowCut) s.cut = e.eqLowCut;
    else if (band == kEqHandleHighCut) s.cut = e.eqHighCut;
    else s.bell = EqBellOf(e, band);
    return s;
}

EqBandEdit SetEqBand(ProjectContext& ctx, int eventIdx, const EqBandSetting& setting,
                     const std::vector<int>& listed, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    EqBandEdit edit;
    if (!IsValidEventIndex(model, eventIdx)) return edit;
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[static_cast<size_t>(eventIdx)];
    WriteBand(e, setting);
    // The edited event may be in its own list, so it is skipped here; a second swap would undo its
    // first.
    const auto others = [&](auto&& work) {
        for (int idx : listed)
            if (idx != eventIdx && IsValidEventIndex(model, idx)) work(model.events[static_cast<size_t>(idx)]);
    };
    int band = setting.band;
    // Only the edited event's frequencies decide the swap. With bell 1 dragged to 1000 and bell 2
    // at 800 they trade places, and band 1 becomes 1 + 2 - 1 = 2, so it still names the dragged
    // bell.
    if (e.eqBell1.freq > e.eqBell2.freq) {
        std::swap(e.eqBell1, e.eqBell2);
        others([](SyncEvent& o) { std::swap(o.eqBell1, o.eqBell2); });
        if (band == kEqHandleBell1 || band == kEqHandleBell2) band = kEqHandleBell1 + kEqHandleBell2 - band;
        edit.bellsSwapped = true;
    }
    // Read back after the swap. Copying setting itself would write the dragged bell under its old
    // band, over the other bell of each listed event.
    const EqBandSetting moved = EqBandOf(e, band);
    others([&](SyncEvent& o) { WriteBand(o, moved); });
    EqChanged(ctx, true);
    edit.result = ChangedResult();
    return edit;
}

EditResult SetEqBypass(ProjectContext& ctx, const std::vector<int>& events, bool bypass,
                       UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    const std::vector<int32_t> valid = ValidEventIndices(model, events);
    if (valid.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    for (int32_t idx : valid) model.events[static_cast<size_t>(idx)].eqBypass = bypass;
    // Bypass only notifies the engine and has no say in the export's EQ, so EqChanged is not used.
    mixer.eqChangeCount.fetch_add(1);
    return ChangedResult();
}

EditResult PasteEq(ProjectContext& ctx, const EqSettings& eq, const std::vector<int>& events,
                   UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!BeginEdit(ctx, undo)) return {};
    // A scratch event carries the settings through SanitizeEventEQ once, so the events in the list
    // receive identical limited values.
    SyncEvent clean;
    clean.eqLowCut = eq.lowCut;
    clean.eqHighCut = eq.highCut;
    clean.eqBell1 = eq.bell1;
    clean.eqBell2 = eq.bell2;
    SanitizeEventEQ(clean);
    for (int idx : ValidEventIndices(model, events)) {
        SyncEvent& e = model.events[static_cast<size_t>(idx)];
        e.eqLowCut = clean.eqLowCut;
        e.eqHighCut = clean.eqHighCut;
        e.eqBell1 = clean.eqBell1;
        e.eqBell2 = clean.eqBell2;
        e.eqBypass = eq.bypass;
    }
    EqChanged(ctx, EventEqActive(clean));
    return ChangedResult();
}
