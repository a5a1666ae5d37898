#pragma once
// Edits the mixer panel makes that are undo steps of their own.
#include "edits/EditResult.h"

struct AudioMixerState;

// The bus's reverb send, 0..1; nothing for a bus without one.
EditResult SetBusReverbSend(AudioMixerState& mixer, int bus, float send, UndoStep undo = UndoStep::Take);
