#pragma once
// Choosing another library sound for a layer or an Alloy band: ranked
// candidates damped by reuse, the sound being replaced left out, one drawn by
// weighted chance; narrowing to a pinned sound's nearest tones; reading a
// band's source; and the channel-group tests of a layer swap. Sounds are
// compared by their group key, so the channel files of one multi-mono set and
// the file joined from them count as one sound.
#include <cstdint>
#include <string>
#include <vector>

#include "build/CandidateRanking.h"
#include "core/ProjectModel.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "library/LibraryFile.h"
#include "library/MultiMonoGroups.h"

// Bands of an Alloy layer.
enum AlloyBand : int {
    AlloyBandBase = 0,  // the layer's own source
    AlloyBandMid = 1,
    AlloyBandHigh = 2,
    AlloyBandEnv = 3,
};

// Ranks the candidates for the event (band is accepted for the callers' sake
// and not used), damps sounds in use, drops the excluded sound (empty = none)
// and draws one of the rest weighted by score. Advances seed once when any
// candidate is left; none when nothing fits.
const LibraryFile* CollectSwapCandidates(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                                         const SyncEvent& event, const std::vector<KeywordTerm>& terms,
                                         float weightTarget, int32_t band, const std::vector<UsedRegion>& eventUsed,
                                         const std::vector<UsedRegion>& buildUsed, float time, uint32_t& seed,
                                         const std::string& excludedPath);

// The candidate whose path is referencePath followed by at most five others
// closest to it in tone, nearest first; the candidates unchanged when none has
// that path.
std::vector<const LibraryFile*> CollectSwapAlternatives(const std::vector<const LibraryFile*>& candidates,
                                                        const std::string& referencePath);

// The source of one band (0..3) of an Alloy layer; band 0 is the layer's own
// source, named by its file name.
AlloyBandRef AlloyBandSource(const ResultBlock& layer, int band);

// The groupId of the candidate that is the path's sound, 0 when none is.
uint64_t CandidateGroupIdOf(const std::vector<const LibraryFile*>& candidates, const std::string& path);

// Whether the layer played the path's sound before an earlier swap.
bool InSourceHistory(const ResultBlock& layer, const std::string& path);

// Index of the entry at which the running sum of scores reaches a draw of
// the seed (advanced once) times their sum; 0 when rounding never reaches it.
// The list must not be empty.
size_t DrawByScore(const std::vector<ScoredFile>& list, uint32_t& seed);
// The same among the first count entries (at least one).
size_t DrawByScore(const std::vector<ScoredFile>& list, size_t count, uint32_t& seed);

// Sorts the list best first and draws among the best poolSize, each as
// likely as its share of their scores. The list must not be empty.
const LibraryFile* PickAmongBest(std::vector<ScoredFile>& ranked, size_t poolSize, uint32_t& seed);
