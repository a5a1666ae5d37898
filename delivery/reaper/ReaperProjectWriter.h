#pragma once
// The REAPER project of a session export: every essence file (or the joined
// file of a multichannel clip's channel files) becomes an item with its
// fades, gain, volume envelope and colour; the session tracks are grouped
// under one folder track per bus; each named event gets a region; the
// picture gets a track of its own. The text goes to a temporary file that is
// moved over "<name>.RPP" through the writer's journal.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportRequest.h"
#include "delivery/reaper/RppText.h"
#include "interchange/EssenceTable.h"

// The essence table and what goes with it, as the items are built from it.
struct RppEssenceView {
    const EssenceTable& table;
    const EssenceGroups& groups;
    const std::vector<ResultBlock>& blocks;
    const std::vector<int32_t>& blockColors;
    int32_t sampleRate = 48000;
    int64_t originSamples = 0;
};

// Items name their files relative to the project folder.
inline constexpr const char* kRppAudioFolderPrefix = "Audio Files/";

// A file's name without its ".wav".
std::string RppItemName(const std::string& fileName);
// The item of essence e playing file under name, with the defaults of a new item.
RppItem MakeRppItem(const RppEssenceView& view, size_t e, const std::string& file, const std::string& name);
// A session track's channel count rounded up to even, at least 2.
int TrackChannelCount(const EssenceGroups& groups, int32_t track);
// The item's layer, or -1 when it has none (reverb returns).
int RppItemBlock(const RppEssenceView& view, size_t e);

// Fade limits from each item's layer, then crossfades where neighbouring
// items of one layer on one track overlap. Leaves items ordered by track,
// then position.
void SettleRppItemFades(std::vector<RppItem>& items, const std::vector<ResultBlock>& blocks);

// TIMEMODE's frame code for a picture rate.
int RppFrameCode(float frameRate, bool dropFrame);

// True when the project was written and moved into place; false with the
// reason noted through NoteExportFailure, and no project at the target
// unless one was there before.
bool WriteReaperProject(const std::string& projectPath, const std::string& audioFolder, const EssenceTable& table,
                        const std::vector<std::string>& trackNames, const std::vector<int32_t>& trackBus,
                        const std::vector<std::string>& busNames, int32_t sampleRate, const EssenceGroups& groups,
                        const std::vector<ResultBlock>& blocks, const std::vector<SyncEvent>* events,
                        bool writeRegions, int64_t originSamples, float frameRate, bool dropFrame,
                        const RPPSessionExtras& extras, ExportJournal& journal);
