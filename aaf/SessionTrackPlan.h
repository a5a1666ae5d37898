#pragma once
// How the delivery tracks of a session export become the tracks of the
// written session: one combined multichannel track, or one mono track per
// channel role its clips use, plus one per channel that has a name but no
// known role; and, for every essence file, the session track and channel it
// sits on.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "aaf/SessionBlocks.h"
#include "aaf/SessionExportInputs.h"
#include "interchange/EssenceTable.h"

// Channels of one source file, with a speaker role (12: none) and a name each.
struct SourceChannelLayout {
    int32_t channelCount = 0;  // 0: the file does not open
    std::vector<int32_t> roles;
    std::vector<std::string> names;
    bool bFormat = false;       // four-channel first-order B-format
    bool undetermined = false;  // four channels whose layout is not decided
};

using SourceLayoutReader = std::function<SourceChannelLayout(const std::string& path)>;

struct ClipSourcePlan {
    bool taken = false;         // passed the export's filters
    bool sourceNative = false;  // its essence comes from the source's own channels
    SourceChannelLayout layout;
    bool stereo = false;        // the layer's format is not mono
};

struct SessionTrackPlan {
    int32_t firstTrack = 0;
    bool combined = false;
    int32_t channelCount = 0;                    // of the combined track
    std::vector<int32_t> roles;                  // separate tracks: firstTrack + i holds roles[i]
    std::map<std::string, int32_t> namedTracks;  // channel name -> session track
};

struct SessionSeat {
    int32_t track = 0;
    int32_t channel = 0;
    bool operator==(const SessionSeat& o) const { return track == o.track && channel == o.channel; }
};

struct SessionTracks {
    std::vector<ClipSourcePlan> clips;          // by block index
    std::map<int32_t, SessionTrackPlan> plans;  // by delivery track
    std::map<int32_t, int32_t> trackFirst;      // delivery track -> first session track
    std::map<int32_t, int32_t> slotChannels;    // delivery track -> channels of its declared slot
    std::vector<std::string> names;             // by session track
    std::vector<int32_t> sessionTrackBus;       // by session track, -1 none; REAPER and Pro Tools only
};

// A layer the export delivers: it has a file, is neither muted nor folded
// away, meets the export range, and its event is not muted.
bool LayerIsExported(const SessionExportInputs& inputs, const ResultBlock& layer);
// Fills tracks, and the combined tracks of groups, for one export. combine:
// channels of a multichannel clip share one combined track.
void BuildSessionTrackPlan(const SessionExportInputs& inputs, const SessionVoiceLookup& voices, bool combine,
                           const SourceLayoutReader& readLayout, SessionTracks& tracks, EssenceGroups& groups);

// Names a session track, growing the list to reach it; a negative track is ignored.
void SetSessionTrackName(std::vector<std::string>& names, int32_t track, const std::string& name);
// Where a file of this role lands on the delivery track; empty when the plan has no place for it.
std::vector<SessionSeat> SeatsForRole(const SessionTracks& tracks, int32_t track, int32_t role, bool monoSource);
// Film channel order of combined tracks of 2, 6 or 8 channels; -1 for a role they lack.
int32_t CombinedChannelIndex(int32_t role, int32_t channelCount);
// The fallback place of a channel when no plan entry answers.
SessionSeat SessionTrackForChannel(const SessionTracks& tracks, const EssenceGroups& groups, int32_t track,
                                   int32_t channel);
// Where the left (0), right (1) or mono file of a stereo-or-mono clip goes.
SessionSeat SeatForPairChannel(const SessionTracks& tracks, const EssenceGroups& groups, const ResultBlock& layer,
                               int32_t channel, bool stereo);
bool IsMonoSessionTrack(const SessionTracks& tracks, int32_t track);
