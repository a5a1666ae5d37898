/*
 * Writes mixer and bus values in place. Two lookups turn a strip number into a pointer to the kept
 * value, and the strip setters read and write through it with relaxed access. Reverb sends, gains
 * and names pass through BeginEdit and report a change; mute and solo skip it and return an empty
 * result, so they work while edits are held back and leave the revision alone.
 */
#include "edits/MixerEdits.h"

#include <algorithm>
#include <cmath>

#include "core/FixedText.h"
#include "core/RelaxedShared.h"
#include "edits/ProjectContext.h"
#include "engine/AudioMixerState.h"
#include "project/ProjectSettings.h"

namespace {
// The gain a strip keeps and its largest value; null for a strip there is not.
float* StripGain(AudioMixerState& mixer, int strip, float* most) {
    // The two named strips are negative, so they are matched before the range test that would turn
    // them away.
    if (strip == kMasterStrip) {
        *most = kMaxMasterGain;
        return &mixer.masterGain;
    }
    if (strip == kReferenceStrip) {
        *most = kMaxRefGain;
        return &mixer.refGain;
    }
    if (strip < 0 || strip >= kMixerGroups) return nullptr;
    *most = kMaxGroupGain;
    return &mixer.groupGains[static_cast<size_t>(strip)];
}

bool* StripMute(AudioMixerState& mixer, int strip) {
    if (strip == kMasterStrip) return &mixer.masterMuted;
    if (strip == kReferenceStrip) return &mixer.referenceMuted;
    if (strip < 0 || strip >= kMixerGroups) return nullptr;
    return &mixer.groupMute[static_cast<size_t>(strip)];
}
}  // namespace

EditResult SetBusReverbSend(ProjectContext& ctx, int bus, float send, UndoStep undo) {
    if (bus < 0 || bus >= kReverbGroupSends || !std::isfinite(send)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    // The audio thread reads the send without a lock.
    RelaxedStore(ctx.mixer.reverb.groupSends[bus], std::clamp(send, 0.0f, 1.0f));
    return ChangedResult();
}

EditResult SetStripGain(ProjectContext& ctx, int strip, float gain, UndoStep undo) {
    float most = 0.0f;
    float* kept = StripGain(ctx.mixer, strip, &most);
    if (!kept || !std::isfinite(gain)) return {};
    const float held = std::clamp(gain, 0.0f, most);
    // Compared after the clamp, so a fader pushed further past its end makes no new change: with
    // 1.5 as the most and 1.5 kept, asking for 2 gives 1.5 again and returns before BeginEdit.
    if (RelaxedLoad(*kept) == held || !BeginEdit(ctx, undo)) return {};
    RelaxedStore(*kept, held);
    return ChangedResult();
}

EditResult SetStripMute(ProjectContext& ctx, int strip, bool muted) {
    bool* kept = StripMute(ctx.mixer, strip);
    if (!kept || RelaxedLoad(*kept) == muted) return {};
    RelaxedStore(*kept, muted);
    return {};
}

EditResult SetBusSolo(ProjectContext& ctx, int bus, bool soloed) {
    if (bus < 0 || bus >= kMixerGroups) return {};
    RelaxedStore(ctx.mixer.groupSolo[static_cast<size_t>(bus)], soloed);
    return {};
}

EditResult RenameBus(ProjectContext& ctx, int bus, std::string_view name, UndoStep undo) {
    TrackLayout& layout = ctx.model.trackLayout;
    if (bus < 0 || bus >= ActiveBusCount(layout) || name.empty()) return {};
    BusGroup& group = layout.groups[static_cast<size_t>(bus)];
    if (FixedTextView(group.name) == name || !BeginEdit(ctx, undo)) return {};
    SetFixedText(group.name, name);
    return ChangedResult();
}
