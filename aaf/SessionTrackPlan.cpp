/*
 * Decides which session tracks an export needs and where each essence file sits on them.
 * BuildSessionTrackPlan gathers the channels that the exported layers use on each delivery track,
 * turns that use (or the declared slot) into a plan, and numbers the session tracks in rising
 * order of delivery track. The seat functions then answer from the finished SessionTracks and
 * EssenceGroups, so they have to run after it. A combined plan places channels inside one track, a
 * separate plan places them on consecutive tracks.
 */
#include "aaf/SessionTrackPlan.h"

#include <algorithm>
#include <set>

#include "core/EventGroups.h"
#include "library/ChannelRoles.h"

void SetSessionTrackName(std::vector<std::string>& names, int32_t track, const std::string& name) {
    if (track < 0) return;
    // Track numbers skipped by the growth hold empty names until they are set.
    if (size_t(track) >= names.size()) names.resize(size_t(track) + 1);
    names[size_t(track)] = name;
}

namespace {

constexpr size_t kSessionTrackLabelBytes = 64;
constexpr int32_t kMaxCombinedChannels = 8;
// Roles are numbered from 0, so a slot with more channels than this gets separate tracks for its
// first 12.
constexpr int32_t kSpeakerRoleCount = 12;

// Which channels the taken layers of one delivery track use.
struct TrackChannelUse {
    bool mono = false;
    bool front = false;
    bool centre = false;
    bool lfe = false;
    bool side = false;
    bool rear = false;
    std::vector<int32_t> heights;
    std::vector<std::string> named;
};

template <typename T>
void AddOnceInOrder(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// A layer's source file may give its own channels to the session.
bool IsSourceNativeCandidate(const SessionExportInputs& in, const ResultBlock& layer, const CachedAudio& voice) {
    if (!in.exportAAFSourceChannels) return false;
    // A fill layer can qualify only here, through its chunks; the test below refuses ProcFill
    // outright.
    if (in.exportFillVirtual && layer.procMode == ProcFill && !voice.fillChunks.empty()) return true;
    return layer.procMode != ProcFill && layer.procMode != ProcAlloy && layer.procMode != ProcScatter &&
           !layer.reversed;
}

void MarkSourceChannels(TrackChannelUse& use, const SourceChannelLayout& layout, bool combine) {
    // A one-channel source counts as mono whatever role it carries, so it is seated like any other
    // mono clip.
    if (layout.channelCount == 1) {
        use.mono = true;
        return;
    }
    for (int32_t k = 0; k < layout.channelCount; ++k) {
        // Channels beyond the end of either list count as having no role, or an empty name.
        const int32_t role = size_t(k) < layout.roles.size() ? layout.roles[size_t(k)] : kRoleNone;
        const std::string name = size_t(k) < layout.names.size() ? layout.names[size_t(k)] : std::string();
        // One side is enough to ask for both tracks of a pair: a file with just Ls still reserves
        // Ls and Rs.
        switch (role) {
        case kRoleL:
        case kRoleR: use.front = true; break;
        case kRoleC: use.centre = true; break;
        case kRoleLFE: use.lfe = true; break;
        case kRoleLs:
        case kRoleRs: use.side = true; break;
        case kRoleLrs:
        case kRoleRrs: use.rear = true; break;
        default:
            // Combined tracks have no height channels (see CombinedChannelIndex), so with combine
            // a height channel goes to a track of its own name instead.
            if (IsHeightRole(role) && !combine) {
                AddOnceInOrder(use.heights, role);
            } else {
                AddOnceInOrder(use.named, name);
            }
        }
    }
}

// What the declared track layout says of each delivery track: its channel count and its name, both
// keyed by delivery track number.
struct SlotTables {
    std::map<int32_t, int32_t> channels;
    std::map<int32_t, std::string> labels;
};

void FillSlotTables(const TrackLayout& layout, SlotTables& slots) {
    for (int32_t i = 0; i < ActiveBusCount(layout); ++i) {
        const BusGroup& group = layout.groups[i];
        if (group.slotCount < 1) continue;
        // Slot j of the group is delivery track base + j.
        const int32_t base = GroupOrderIndex(layout, i);
        const int32_t n = BusWidth(layout, i);
        for (int32_t j = 0; j < n; ++j) {
            int32_t fmt = 0;
            // The first slot without a format ends the group; the slots after it get no entry.
            if (!SlotFormatForTrack(group, j, &fmt)) break;
            char label[kSessionTrackLabelBytes + 1] = {};
            BusTrackName(group, j, label, sizeof(label));
            slots.channels[base + j] = ChannelsForFormat(fmt);
            slots.labels[base + j] = label;
        }
    }
}

SessionTrackPlan PlanDeliveryTrack(const SessionExportInputs& in, bool combine, const TrackChannelUse& u,
                                   const SlotTables& slots, int32_t t) {
    // The caller fills in firstTrack and namedTracks; only the combined or separate shape is
    // chosen here.
    SessionTrackPlan plan;
    const auto slot = slots.channels.find(t);
    const bool hasSlot = slot != slots.channels.end();
    const int32_t slotChannels = hasSlot ? slot->second : 0;
    // Without source channels the declared slot alone decides, whatever the clips use. With
    // combine, 6 channels become one six-channel track, while 10 exceed the combined limit and
    // become ten separate tracks for roles 0 to 9.
    if (!in.exportAAFSourceChannels && hasSlot) {
        const int32_t count = std::max(1, slotChannels);
        if (combine && count >= 2 && count <= kMaxCombinedChannels) {
            plan.combined = true;
            plan.channelCount = count;
        } else if (count == 1) {
            plan.roles = {kRoleC};
        } else if (count == 2) {
            plan.roles = {kRoleL, kRoleR};
        } else {
            for (int32_t r = 0; r < std::min(count, kSpeakerRoleCount); ++r) plan.roles.push_back(r);
        }
        return plan;
    }
    const bool surround = u.centre || u.lfe || u.side || u.rear;
    // Widths above 1 are limited to the 2, 6 and 8 that CombinedChannelIndex has columns for: a
    // lone LFE already gives 6, and any rear channel gives 8.
    const int32_t width = surround ? (u.rear ? 8 : 6) : (u.front ? 2 : 1);
    const bool onlyNamed = !hasSlot && !u.mono && !u.front && !surround && u.heights.empty() && !u.named.empty();
    // A plan with neither roles nor a combined track makes the caller create the named tracks
    // alone, without an empty centre track before them.
    if (onlyNamed) return plan;
    if (combine && width >= 2) {
        plan.combined = true;
        plan.channelCount = width;
        return plan;
    }
    // The set drops duplicates and sorts by role number, so the track order does not depend on the
    // order of the clips.
    std::set<int32_t> roles;
    if (u.front) roles.insert({kRoleL, kRoleR});
    if (u.centre) roles.insert(kRoleC);
    if (u.lfe) roles.insert(kRoleLFE);
    if (u.side) roles.insert({kRoleLs, kRoleRs});
    if (u.rear) roles.insert({kRoleLrs, kRoleRrs});
    roles.insert(u.heights.begin(), u.heights.end());
    if (hasSlot) {
        // Declared channels get their tracks even when no clip uses them; a one-channel slot
        // stands for the centre.
        for (int32_t i = 0; i < std::min(slotChannels, kSpeakerRoleCount); ++i) roles.insert(slotChannels == 1 ? kRoleC : i);
    }
    // With both L and R present a mono clip needs no centre track, because SeatsForRole puts it on
    // the pair.
    const bool pair = roles.count(kRoleL) != 0 && roles.count(kRoleR) != 0;
    if (u.mono && roles.count(kRoleC) == 0 && !pair) roles.insert(kRoleC);
    if (roles.empty()) roles.insert(kRoleC);
    plan.roles.assign(roles.begin(), roles.end());
    return plan;
}

// Needs the finished names and trackFirst, since the last delivery track's range ends at the
// number of names.
void AssignSessionTrackBusses(const SessionExportInputs& in, SessionTracks& tracks) {
    std::map<int32_t, int32_t> busOfTrack;
    if (in.trackLayout != nullptr) {
        const TrackLayout& layout = *in.trackLayout;
        for (int32_t i = 0; i < ActiveBusCount(layout); ++i) {
            const int32_t base = GroupOrderIndex(layout, i);
            for (int32_t j = 0; j < BusWidth(layout, i); ++j) busOfTrack.emplace(base + j, i);
        }
    }
    // emplace leaves existing keys alone, so a bus from the layout wins and a layer's group counts
    // only for tracks outside the layout.
    for (const ResultBlock& layer : *in.blocks) busOfTrack.emplace(layer.track, layer.group);
    tracks.sessionTrackBus.assign(tracks.names.size(), -1);
    std::vector<std::pair<int32_t, int32_t>> byFirst;  // first session track, delivery track
    for (const auto& [t, first] : tracks.trackFirst) byFirst.emplace_back(first, t);
    std::sort(byFirst.begin(), byFirst.end());
    // A delivery track owns the session tracks from its first up to the next one's first: firsts 0
    // and 3 with 5 names give 0 to 2 and 3 to 4, named tracks included.
    for (size_t k = 0; k < byFirst.size(); ++k) {
        const int32_t from = byFirst[k].first;
        const int32_t to = k + 1 < byFirst.size() ? byFirst[k + 1].first : int32_t(tracks.names.size());
        const auto bus = busOfTrack.find(byFirst[k].second);
        for (int32_t s = std::max(from, 0); s < to && size_t(s) < tracks.sessionTrackBus.size(); ++s) {
            tracks.sessionTrackBus[size_t(s)] = bus != busOfTrack.end() ? bus->second : -1;
        }
    }
}

bool ValidBusIndex(const SessionExportInputs& in, int32_t group) {
    return group >= 0 && size_t(group) < in.busNames.size();
}

} // namespace

bool LayerIsExported(const SessionExportInputs& in, const ResultBlock& layer) {
    if (layer.filepath.empty() || layer.muted || IsFoldedAway(layer)) return false;
    if (!InExportRange(layer, in.rangeStart, in.rangeEnd)) return false;
    // A layer without an event, or with an index outside the list, is kept; only an existing muted
    // event drops it.
    return in.events == nullptr || layer.eventIdx < 0 || size_t(layer.eventIdx) >= in.events->size() ||
           !(*in.events)[size_t(layer.eventIdx)].muted;
}

void BuildSessionTrackPlan(const SessionExportInputs& in, const SessionVoiceLookup& voices, bool combine,
                           const SourceLayoutReader& readLayout, SessionTracks& tracks, EssenceGroups& groups) {
    // Results of an earlier plan are cleared first; in.blocks has to be set, as it is read without
    // a test.
    tracks = SessionTracks{};
    groups.trackChannels.clear();
    const std::vector<ResultBlock>& blocks = *in.blocks;
    // One entry per block, untaken ones too, so a block's index finds its clip plan.
    tracks.clips.assign(blocks.size(), ClipSourcePlan{});

    SlotTables slots;
    if (in.trackLayout != nullptr) FillSlotTables(*in.trackLayout, slots);
    tracks.slotChannels = slots.channels;

    for (const ResultBlock& layer : blocks) {
        // Tracks the layout did not name take a name from their first usable layer: bus "FX" with
        // groupTrack 2 gives "FX 3". The export range is not tested here.
        if (layer.filepath.empty() || layer.muted || IsFoldedAway(layer) || slots.labels.count(layer.track) != 0) {
            continue;
        }
        const std::string prefix = ValidBusIndex(in, layer.group) ? in.busNames[size_t(layer.group)] : "Track";
        slots.labels[layer.track] = prefix + " " + std::to_string(layer.groupTrack + 1);
    }

    std::map<int32_t, TrackChannelUse> uses;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const ResultBlock& layer = blocks[i];
        if (!LayerIsExported(in, layer)) continue;
        const CachedAudio* voice = VoiceForBlock(voices, int32_t(i));
        // A layer without rendered audio stays untaken and asks for no channels, so it cannot
        // create a track by itself.
        if (voice == nullptr || voice->length < 1) continue;
        ClipSourcePlan& clip = tracks.clips[i];
        clip.taken = true;
        clip.stereo = layer.fmt != 0;
        TrackChannelUse& use = uses[layer.track];
        if (IsSourceNativeCandidate(in, layer, *voice) && readLayout) {
            clip.layout = readLayout(layer.filepath);
            // A source that does not open reports 0 channels, and the clip then falls back to its
            // stereo or mono format.
            clip.sourceNative = clip.layout.channelCount >= 1;
        }
        if (clip.sourceNative) {
            MarkSourceChannels(use, clip.layout, combine);
        } else if (clip.stereo) {
            use.front = true;
        } else {
            use.mono = true;
        }
    }

    int32_t next = 0;
    // Only delivery tracks with a taken clip are in the map, so unused ones take up no session
    // track number.
    for (const auto& [t, use] : uses) {
        const auto label = slots.labels.find(t);
        const std::string name = label != slots.labels.end() ? label->second : "Track " + std::to_string(t + 1);
        SessionTrackPlan plan = PlanDeliveryTrack(in, combine, use, slots, t);
        plan.firstTrack = next;
        if (plan.combined) {
            SetSessionTrackName(tracks.names, next, name);
            groups.trackChannels[next] = plan.channelCount;
            next += 1;
        } else {
            for (size_t r = 0; r < plan.roles.size(); ++r) {
                // The role name is added only where there are several tracks to tell apart; a
                // single one keeps the plain name.
                const std::string trackName =
                    plan.roles.size() >= 2 ? name + "." + ChannelRoleName(plan.roles[r]) : name;
                SetSessionTrackName(tracks.names, next + int32_t(r), trackName);
            }
            next += int32_t(plan.roles.size());
        }
        // Named channels come after the role tracks, so firstTrack + i still finds roles[i].
        for (const std::string& channel : use.named) {
            plan.namedTracks[channel] = next;
            SetSessionTrackName(tracks.names, next, name + "." + channel);
            next += 1;
        }
        tracks.trackFirst[t] = plan.firstTrack;
        tracks.plans[t] = std::move(plan);
    }
    groups.anyCombined = combine && !groups.trackChannels.empty();

    if (in.rppExtras || in.ptxOptions) AssignSessionTrackBusses(in, tracks);
}

std::vector<SessionSeat> SeatsForRole(const SessionTracks& tracks, int32_t track, int32_t role, bool monoSource) {
    const auto found = tracks.plans.find(track);
    if (found == tracks.plans.end()) return {};
    const SessionTrackPlan& plan = found->second;
    const int32_t first = plan.firstTrack;
    if (plan.combined) {
        const int32_t c = plan.channelCount;
        if (monoSource) {
            // A mono file fills both sides of a stereo track. In the film order of 6 and 8
            // channels the centre is channel 1; other widths have no such order and use channel 0.
            if (c == 2) return {{first, 0}, {first, 1}};
            if (c == 6 || c == 8) return {{first, 1}};
            return {{first, 0}};
        }
        const int32_t ch = CombinedChannelIndex(role, c);
        if (ch >= 0) return {{first, ch}};
        return {};
    }
    // Gives the index in plan.roles, which is also the distance from firstTrack, or -1.
    const auto at = [&plan](int32_t r) {
        const auto it = std::find(plan.roles.begin(), plan.roles.end(), r);
        return it == plan.roles.end() ? -1 : int32_t(it - plan.roles.begin());
    };
    if (monoSource) {
        const int32_t k = at(kRoleC);
        if (k >= 0) return {{first + k, k}};
        const int32_t e = at(kRoleL);
        const int32_t d = at(kRoleR);
        if (e >= 0 && d >= 0) return {{first + e, e}, {first + d, d}};
        // Neither a centre nor a full pair: the file goes to the plan's first track.
        return {{first, 0}};
    }
    const int32_t k = at(role);
    if (k >= 0) return {{first + k, k}};
    return {};
}

int32_t CombinedChannelIndex(int32_t role, int32_t channelCount) {
    struct FilmOrder {
        int32_t role;
        int32_t stereo;
        int32_t five;
        int32_t seven;
    };
    // Columns are the channel index in tracks of 2, 6 and 8 channels. Six run L, C, R, Ls, Rs,
    // LFE; with eight the rear pair comes before the LFE, which moves from 5 to 7.
    static constexpr FilmOrder kFilmOrder[] = {
        {kRoleL, 0, 0, 0},    {kRoleR, 1, 2, 2},    {kRoleC, -1, 1, 1},     {kRoleLFE, -1, 5, 7},
        {kRoleLs, -1, 3, 3},  {kRoleRs, -1, 4, 4},  {kRoleLrs, -1, -1, 5},  {kRoleRrs, -1, -1, 6},
    };
    for (const FilmOrder& row : kFilmOrder) {
        if (row.role != role) continue;
        if (channelCount == 2) return row.stereo;
        if (channelCount == 6) return row.five;
        if (channelCount == 8) return row.seven;
        return -1;
    }
    return -1;
}

SessionSeat SessionTrackForChannel(const SessionTracks& tracks, const EssenceGroups& groups, int32_t track,
                                   int32_t channel) {
    const auto found = tracks.trackFirst.find(track);
    // A delivery track without a plan uses its own number as its first session track.
    const int32_t first = found != tracks.trackFirst.end() ? found->second : track;
    if (groups.trackChannels.count(first) != 0) return {first, channel};
    return {first + channel, channel};
}

SessionSeat SeatForPairChannel(const SessionTracks& tracks, const EssenceGroups& groups, const ResultBlock& layer,
                               int32_t channel, bool stereo) {
    const std::vector<SessionSeat> seats =
        stereo ? SeatsForRole(tracks, layer.track, channel == 0 ? kRoleL : kRoleR, false)
               : SeatsForRole(tracks, layer.track, kRoleC, true);
    // Just the first seat is returned, so a mono file seated on L and R gets the left one;
    // SeatsForRole gives both.
    if (!seats.empty()) return seats.front();
    return SessionTrackForChannel(tracks, groups, layer.track, channel);
}

// A track without a plan, or whose plan has just named channels, counts as mono.
bool IsMonoSessionTrack(const SessionTracks& tracks, int32_t track) {
    const auto found = tracks.plans.find(track);
    if (found == tracks.plans.end()) return true;
    if (found->second.combined) return found->second.channelCount < 2;
    return found->second.roles.size() < 2;
}
