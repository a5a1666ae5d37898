/*
 * Changes the gain and pitch spread of a list of events. Each edit works out the value an event
 * would get, and EventsThatChange keeps only the events where it differs before beginning the
 * edit. Gains are written to the model and then published to the mixer under engineMutex, while
 * pitch spread stays in the model.
 */
#include "edits/EventLevelEdits.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/ShapeType.h"
#include "edits/ProjectContext.h"
#include "engine/VoiceLinks.h"

namespace {
constexpr float kSilentGain = 0.001f;

// The valid indices whose value would change, with the edit begun when
// there are any; none when the gate holds edits back.
template <typename Changes>
std::vector<int> EventsThatChange(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo,
                                  Changes&& changes) {
    std::vector<int> events;
    for (int idx : ValidEventIndices(ctx.model, indices))
        if (changes(ctx.model.events[static_cast<size_t>(idx)])) events.push_back(idx);
    // A drag that rests on the same value finds no events, so it begins no edit and reports no
    // change.
    if (!events.empty() && !BeginEdit(ctx, undo)) events.clear();
    return events;
}

// The voices read the gain through the mixer's table: heard at once, no render.
void SetGain(ProjectContext& ctx, int idx, float gain) {
    ctx.model.events[static_cast<size_t>(idx)].gain = gain;
    std::lock_guard<std::mutex> lock(ctx.mixer.engineMutex);
    PublishEventGains(ctx.mixer, ctx.model.events);
}
}  // namespace

float GainFieldDb(float gain) { return gain > kSilentGain ? 20.0f * std::log10(gain) : kFieldMinGainDb; }

// The field's floor of -24 dB gives a gain of about 0.063, not silence.
float GainFromFieldDb(float db) { return std::clamp(std::pow(10.0f, db / 20.0f), 0.0f, 1.0f); }

EditResult SetEventsGain(ProjectContext& ctx, const std::vector<int>& indices, float gain, UndoStep undo) {
    // NaN would pass through the clamp and compare unequal to every gain, so each valid event
    // would count as changed.
    if (!std::isfinite(gain)) return {};
    const float held = std::clamp(gain, 0.0f, 1.0f);
    const std::vector<int> events =
        EventsThatChange(ctx, indices, undo, [held](const SyncEvent& e) { return e.gain != held; });
    if (events.empty()) return {};
    for (int idx : events) SetGain(ctx, idx, held);
    return ChangedResult();
}

EditResult ShiftEventsGainDb(ProjectContext& ctx, const std::vector<int>& indices, float deltaDb, UndoStep undo) {
    if (!std::isfinite(deltaDb)) return {};
    const auto shifted = [deltaDb](const SyncEvent& e) {
        // A gain of 0.5 is about -6 dB, so a shift of +3 gives about 0.71. A silent event starts
        // from the floor: +6 takes it to -18 dB, about 0.126.
        return GainFromFieldDb(std::clamp(GainFieldDb(e.gain) + deltaDb, kFieldMinGainDb, 0.0f));
    };
    const std::vector<int> events =
        EventsThatChange(ctx, indices, undo, [&](const SyncEvent& e) { return shifted(e) != e.gain; });
    if (events.empty()) return {};
    // Worked out from each event's own gain, so level differences in the list last until an event
    // meets either limit.
    for (int idx : events) SetGain(ctx, idx, shifted(ctx.model.events[static_cast<size_t>(idx)]));
    return ChangedResult();
}

EditResult SetEventsPitchVariation(ProjectContext& ctx, const std::vector<int>& indices, float variation,
                                   UndoStep undo) {
    if (!std::isfinite(variation)) return {};
    const float held = std::clamp(variation, 0.0f, 1.0f);
    const std::vector<int> events =
        EventsThatChange(ctx, indices, undo, [held](const SyncEvent& e) { return e.pitchVariation != held; });
    if (events.empty()) return {};
    for (int idx : events) {
        SyncEvent& e = ctx.model.events[static_cast<size_t>(idx)];
        e.pitchVariation = held;
        if (e.shape != ShapeScatter) e.locked = false;
    }
    return ChangedResult();
}
