#include "edits/MixerEdits.h"

#include <algorithm>

#include "core/RelaxedShared.h"
#include "engine/AudioMixerState.h"
#include "project/Undo.h"

EditResult SetBusReverbSend(AudioMixerState& mixer, int bus, float send, UndoStep undo) {
    if (bus < 0 || bus >= kReverbGroupSends) return {};
    if (undo == UndoStep::Take) UndoHistory::Push();
    // The audio thread reads the send without a lock.
    RelaxedStore(mixer.reverb.groupSends[bus], std::clamp(send, 0.0f, 1.0f));
    return ChangedResult();
}
