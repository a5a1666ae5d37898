#pragma once
// A REAPER item plays one file: the channel files of a multichannel clip
// are joined into one broadcast WAV in WAVE channel order beside them, and
// the channel files go once the project is in place.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "delivery/ExportJournal.h"
#include "delivery/reaper/ReaperProjectWriter.h"

// What one project write has joined so far.
struct RppJoinState {
    std::map<std::string, std::string> joinedByKey;  // join key -> joined file name
    std::set<std::string> membersToDelete;           // channel files a joined file replaces
};

// The WAVE slot of a session channel on a track of channelCount channels
// (film order L C R Ls Rs LFE becomes L R C LFE Ls Rs).
int JoinSlotForChannel(int channelCount, int channel);
// "Reverb.L.wav" -> "Reverb.wav": the ".wav" and a short channel ending go, ".wav" comes back.
std::string JoinedEssenceName(const std::string& name);

// The item of one channel group (essence indices in ascending order), its
// channel files joined into one file in audioFolder unless the group is a
// lone file on the first slot. False with the reason noted when a member
// cannot be read or the joined file cannot be written.
bool JoinChannelGroup(const RppEssenceView& view, const std::vector<size_t>& members, const std::string& audioFolder,
                      ExportJournal& journal, RppJoinState& state, RppItem& item);
