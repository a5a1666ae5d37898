#pragma once
// A layer on a 5.1 or 7.1 delivery track delivered as one mono file per
// speaker of the track's layout: from a Scatter layer's stems, from the
// voice's roled stems (re-rendered or re-mapped onto the layout, with handles
// cut from a longer render), else from the voice panned onto the speakers.
// A step keeps its files only when every one of them was written.
#include <cstdint>
#include <vector>

#include "aaf/BlockEssence.h"

struct SpeakerLayout;

// Stems with one speaker role each, all of one frame count. `borrowed`
// points at a voice's own stems instead of copying them.
struct RoledStems {
    int32_t frames = 0;
    std::vector<int32_t> roles;
    std::vector<std::vector<float>> owned;
    const std::vector<std::vector<float>>* borrowed = nullptr;
    const std::vector<std::vector<float>>& Stems() const { return borrowed != nullptr ? *borrowed : owned; }
};

// The voice carries spatial stems: plain native channels (not ambisonic, not
// Scatter grid stems), at least one, with one role each.
bool HasRoledStems(const CachedAudio& voice);

// The first n layout channels, each the sum of the stems that reach it
// through the speaker gains of their roles (roles[s] for stem s).
RoledStems RemapStemsToLayout(const SpeakerLayout& layout, int32_t n, const std::vector<int32_t>& roles,
                              const RoledStems& stems);

// True when the block was finished here; false leaves it to the next way.
bool ExportMultichannelEssence(SessionExportState& s, BlockEssence& block);
