#pragma once
// Edits the mixer panel makes: the reverb send (an undo step of its own), the
// faders and bus names (live controls, counted as changes of the project),
// and mute and solo, which are monitoring and not part of the project.
#include <string_view>

#include "edits/EditResult.h"

struct ProjectContext;

// A mixer strip: a bus by its index, or one of these.
inline constexpr int kReferenceStrip = -1;
inline constexpr int kMasterStrip = -2;

// The bus's reverb send, 0..1; nothing for a bus without one.
EditResult SetBusReverbSend(ProjectContext& ctx, int bus, float send, UndoStep undo = UndoStep::Take);
// The strip's fader, held to what the project file keeps (+6 dB on a bus,
// +3.5 dB on the master, 0 dB on the reference); nothing when it stays.
EditResult SetStripGain(ProjectContext& ctx, int strip, float gain, UndoStep undo = UndoStep::None);
// The strip's mute and a bus's solo: what is heard, not what the project keeps.
EditResult SetStripMute(ProjectContext& ctx, int strip, bool muted);
EditResult SetBusSolo(ProjectContext& ctx, int bus, bool soloed);
// The bus's name (cut to what a bus keeps); nothing for an empty name.
EditResult RenameBus(ProjectContext& ctx, int bus, std::string_view name, UndoStep undo = UndoStep::None);
