/*
 * Reroutes the open project's stale layers, then copies its loudness switch and bus targets into
 * the mixer; a project without layers leaves the mixer as it was.
 */
#include "delivery/DeliveryTracksStandIn.h"

#include "core/ModelHooks.h"
#include "core/StandInCalls.h"
#include "engine/AudioMixerState.h"

void RenumberDeliveryTracks() {
    NoteStandInCall("RenumberDeliveryTracks");
    ProjectModel* model = GetModelHooks().model;
    if (!model) return;
    RerouteStaleBusBlocks(*model);
    if (!model->hasBlocks) return;
    AudioMixerState& mixer = GetAudioMixerState();
    mixer.normalizeLoudness = model->normalizeLUFS;
    const int count = ActiveBusCount(model->trackLayout);
    // Busses from kMixerGroups on are not copied.
    for (int i = 0; i < count && i < kMixerGroups; ++i)
        mixer.groupTargetLufs[i] = model->trackLayout.groups[i].targetLUFS;
}
