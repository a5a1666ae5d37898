#pragma once
// Makes the mixer's voices whole before an offline render: pending voices
// rendered from their layers, unreadable ones tried once more, streamed ones
// loaded complete. The work happens on copies outside the engine mutex and is
// taken over only while the voice is still the one it started from.
#include <set>
#include <string>
#include <vector>

#include "core/ResultBlock.h"

struct AudioMixerState;

// Returns the number of voices whose source still cannot be read. With a
// filter only the voices of those event indices are touched and counted;
// names (when given) receives the source file name of each counted voice.
int MaterialiseExportVoices(AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                            const std::set<int32_t>* eventFilter, std::vector<std::string>* names);

// Called, when set, after a voice is rendered again and before the result is
// taken over, without the engine mutex held: lets tests change the voice in
// that window as the engine may.
using MaterialiseRenderedHook = void (*)(AudioMixerState& mixer, size_t voice);
MaterialiseRenderedHook& MaterialiseRenderedHookForTests();
