/*
 * Turns the session's clip table into one AAF composition mob and describes the result for
 * comparison with what a reader gets back. PlanAAFComposition does the timing: it groups each
 * track's clips and lays them out as fillers, clips and transitions, all in samples from the
 * session start. BuildAAFComposition plans first, then writes the timecode slot, registers the
 * effect definitions and appends one slot per planned track. DeliveredLayoutOf walks the same plan
 * and recovers clip positions, fades and levels. Since a transition overlaps both its neighbours,
 * the writer and the layout depend on the same piece order.
 */
#include "aaf/AafComposition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "aaf/AafAttributes.h"
#include "aaf/AafCalls.h"
#include "aaf/AafClipEffects.h"
#include "aaf/AafEffects.h"
#include "aaf/AafEssenceMobs.h"
#include "aaf/AafImportContext.h"
#include "aaf/AafSessionImport.h"
#include "aaf/AafWriter.h"
#include "aaf/EssenceClips.h"
#include "core/Clamp.h"
#include "core/Timecode.h"

namespace {

constexpr const char16_t* kCompositionName = u"Tessaloom Timeline";
constexpr const char16_t* kTimecodeSlotName = u"TC";
constexpr int64_t kEmptyCompositionSeconds = 60;
// Every source clip written here points at this slot of its master mob, so the mobs listed in
// mobIds must carry their sound there.
constexpr uint32_t kMasterSlotId = 1;

using Kind = AafTrackPiece::Kind;
using ClipGroup = std::vector<int32_t>;

// Zero and negative fades both become 0, so later code can test for a fade with one comparison.
int64_t FadeOrNone(int32_t fade) { return fade >= 1 ? fade : 0; }

// The largest clip end from the session start; fallback when below 1.
int64_t LargestEnd(const EssenceTable& table, int64_t origin, int64_t fallback) {
    // Starting from 0 ignores clips that end before the session start, whose end is negative here.
    // An empty table therefore also gives the fallback.
    int64_t largest = 0;
    for (const EssenceRow& row : table) largest = std::max(largest, row.start - origin + row.length);
    return largest < 1 ? fallback : largest;
}

// A track counts as combined only with two or more channels; 1 sends its clips down the
// one-clip-per-segment path in TrackGroups and GroupPlaces.
int32_t TrackChannels(const EssenceGroups& groups, int32_t track) {
    if (!groups.anyCombined) return 1;
    const auto it = groups.trackChannels.find(track);
    return it != groups.trackChannels.end() && it->second >= 2 ? it->second : 1;
}

// The fallback name counts from one, so track 0 becomes "Track 1". The sum is done in 64 bits so
// the highest track number cannot overflow.
std::string TrackName(const std::vector<std::string>& names, int32_t track) {
    if (track >= 0 && size_t(track) < names.size() && !names[size_t(track)].empty()) return names[size_t(track)];
    return "Track " + std::to_string(int64_t(track) + 1);
}

// The track's clips as the groups that become one segment each, in play order.
std::vector<ClipGroup> TrackGroups(const EssenceTable& table, int32_t track, int32_t channels) {
    std::vector<int32_t> clips;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].track == track) clips.push_back(int32_t(i));
    }
    const auto startOf = [&](int32_t c) { return table[size_t(c)].start; };
    std::vector<ClipGroup> result;
    if (channels < 2) {
        // The stable sort keeps table order for clips with the same start, which decides which of
        // them stays whole and which is trimmed or dropped in LayOutTrack.
        std::stable_sort(clips.begin(), clips.end(), [&](int32_t a, int32_t b) { return startOf(a) < startOf(b); });
        for (const int32_t c : clips) result.push_back({c});
        return result;
    }
    const auto channelOf = [&](int32_t c) { return table[size_t(c)].groupChannel; };
    // On a combined track, clips sharing a groupKey form one segment. The map is only for
    // gathering; its key order is replaced by the start-time sort below.
    std::map<int64_t, ClipGroup> byKey;
    for (const int32_t c : clips) byKey[table[size_t(c)].groupKey].push_back(c);
    for (auto& entry : byKey) {
        ClipGroup& group = entry.second;
        // The lowest channel comes first, with the table index breaking ties. The first member
        // matters: LayOutTrack takes start, length, offset and fades for the whole group from it.
        std::sort(group.begin(), group.end(), [&](int32_t a, int32_t b) {
            return channelOf(a) != channelOf(b) ? channelOf(a) < channelOf(b) : a < b;
        });
        result.push_back(std::move(group));
    }
    // Table index settles equal starts, so the order is the same on each run although std::sort is
    // not stable.
    std::sort(result.begin(), result.end(), [&](const ClipGroup& a, const ClipGroup& b) {
        return startOf(a[0]) != startOf(b[0]) ? startOf(a[0]) < startOf(b[0]) : a[0] < b[0];
    });
    return result;
}

// Channel places of a group on a combined track: each clip on its channel,
// clips without a free one of their own on the first free place.
std::vector<int32_t> GroupPlaces(const ClipGroup& group, const EssenceTable& table, int32_t channels) {
    if (channels < 2) return {group[0]};
    // -1 marks a free place, and one still free at the end is written as silence by MakePlace.
    // With 2 channels and two clips both on channel 0, the first takes place 0 and the second is
    // set aside, then lands on place 1.
    std::vector<int32_t> places(size_t(channels), -1);
    std::vector<int32_t> setAside;
    for (const int32_t k : group) {
        const int32_t ch = table[size_t(k)].groupChannel;
        if (ch >= 0 && ch < channels && places[size_t(ch)] < 0) {
            places[size_t(ch)] = k;
        } else {
            setAside.push_back(k);
        }
    }
    // Set-aside clips wait until all others are seated, so they cannot take a channel that a later
    // clip rightly owns. Clips beyond the number of places are left out.
    for (const int32_t k : setAside) {
        const auto free = std::find(places.begin(), places.end(), -1);
        if (free == places.end()) break;
        *free = k;
    }
    return places;
}

// A clip's length as the picture's end (when there is one) cuts it.
int64_t LengthToEnd(int64_t start, int64_t length, int64_t end) {
    // With end 100, a clip at 90 of length 20 gives 10, and one at 120 gives -20. Callers must
    // treat zero or less as nothing left to play; an end of 0 means no limit.
    return end > 0 && start + length > end ? end - start : length;
}

// Walks the groups in play order and emits pieces whose lengths, with transitions counted
// negative, put each clip at its own timecode. Three values link one round to the next:
// previousEnd, whether the last clip ended in a crossfade, and the overlap that crossfade did not
// cover.
void LayOutTrack(const EssenceTable& table, const std::vector<ClipGroup>& order, int64_t origin, int64_t end,
                 AafTrackLayout& out) {
    auto add = [&](Kind kind, int64_t length) {
        AafTrackPiece piece;
        piece.kind = kind;
        piece.length = length;
        out.pieces.push_back(std::move(piece));
    };
    int64_t previousEnd = 0;
    bool enteredByCrossfade = false;
    // Samples at the head of the current clip already taken by its incoming fade or crossfade; the
    // outgoing transition may use only the rest.
    int64_t inLen = 0;
    // Overlap a shortened crossfade leaves over; the next clip's head is cut by it so it stays at timecode.
    int64_t carried = 0;
    for (size_t g = 0; g < order.size(); ++g) {
        const int32_t c = order[g][0];
        const EssenceRow& row = table[size_t(c)];
        int64_t m = row.start - origin;
        int64_t length = row.length;
        int64_t offset = row.offset;
        if (length <= 0) continue;
        // A clip starting before the session start loses that part. With m -100, length 500 and
        // offset 20 it becomes m 0, length 400 and offset 120, so the remaining sound keeps its
        // time.
        if (m < 0) {
            length += m;
            offset -= m;
            m = 0;
            if (length <= 0) continue;
        }
        // The delivered files stop at the picture's end: a clip running past it is cut there, without its fade-out.
        const int64_t cutAtEnd = length - LengthToEnd(m, length, end);
        length -= cutAtEnd;
        if (length <= 0) continue;
        // A clip entered by a crossfade has it in place of a fade-in.
        int64_t fadeIn = enteredByCrossfade ? 0 : FadeOrNone(row.fadeIn);
        int64_t fadeOut = cutAtEnd > 0 ? 0 : FadeOrNone(row.fadeOut);
        FitClipFades(length, fadeIn, fadeOut);
        // The previous crossfade was shorter than the overlap, so this clip must begin later. If
        // the clip before ends at 100, this one starts at 60 and the crossfade is 20, carried is
        // 20 and the clip starts at 80, exactly where the transition begins. The crossfade test
        // below requires this clip to outlast the overlap, so length stays positive.
        if (enteredByCrossfade && carried >= 1) {
            ++AafHeadTrimmedClips();
            offset += carried;
            m += carried;
            length -= carried;
            FitClipFades(length, fadeIn, fadeOut);
        }
        if (!enteredByCrossfade) {
            // Overlaps that could not become a crossfade end up here: equal starts, or a clip
            // lying wholly inside the one before. The earlier clip in play order wins, and the
            // later one keeps only what sticks out past previousEnd.
            if (m < previousEnd) {
                const int64_t overlap = previousEnd - m;
                if (overlap >= length) {
                    std::printf("[AAF] OverlapWarning: clip %d fully overlapped on its track - dropped (%lld samples)\n",
                                c, static_cast<long long>(length));
                    ++AafDroppedClips();
                    continue;
                }
                std::printf("[AAF] OverlapWarning: clip %d overlaps the previous clip by %lld samples - head trimmed "
                            "to stay at timecode\n",
                            c, static_cast<long long>(overlap));
                ++AafHeadTrimmedClips();
                offset += overlap;
                m = previousEnd;
                length -= overlap;
                // The fades were fitted to the longer clip, so they are fitted again to what is
                // left after the trim.
                FitClipFades(length, fadeIn, fadeOut);
            }
            inLen = fadeIn;
        }
        int64_t crossfade = 0;
        carried = 0;
        if (g + 1 < order.size()) {
            const int32_t d = order[g + 1][0];
            const int64_t r = table[size_t(d)].start - origin;
            const int64_t s = LengthToEnd(r, table[size_t(d)].length, end);
            // A crossfade needs the next clip to start strictly inside this one and to end
            // strictly after it. That also guarantees the next clip has length left, so the round
            // after a crossfade is not skipped and the transition gets its right-hand neighbour.
            if (m < r && r < m + length && m + length < r + s) {
                // Limited to the part of this clip not used by its incoming transition. With
                // length 100, inLen 80 and an overlap of 40, the crossfade is 20 and the other 20
                // are carried into the next clip.
                crossfade = std::min({m + length - r, std::max<int64_t>(0, length - inLen), s});
                carried = crossfade >= 1 ? m + length - r - crossfade : 0;
            }
        }
        if (!enteredByCrossfade) {
            // The filler reaches fadeIn samples past the clip's start, because the fade-in
            // transition overlaps it and pulls the clip back by that amount. With previousEnd 0, m
            // 1000 and a fade of 200, the filler is 1200 and the clip still begins at 1000.
            const int64_t filler = std::max<int64_t>(0, m + fadeIn - previousEnd);
            fadeIn = std::min(fadeIn, filler);
            if (filler >= 1) add(Kind::kFiller, filler);
            if (fadeIn >= 1) add(Kind::kFadeIn, fadeIn);
        }
        AafTrackPiece clip;
        clip.kind = Kind::kClip;
        clip.length = length;
        clip.clip = c;
        clip.sourceOffset = offset;
        // The gain curve runs over the length before the cut at the picture's end, so the cut clip
        // must play only the first part of it. A clip cut from 20 to 10 has a span of 20.
        clip.curveSpan = length + cutAtEnd;
        clip.places = GroupPlaces(order[g], table, out.channels);
        out.pieces.push_back(std::move(clip));
        if (crossfade >= 1) {
            add(Kind::kCrossfade, crossfade);
            enteredByCrossfade = true;
            inLen = crossfade;
        } else {
            // The fade-out may not reach into the head used by the incoming transition: with
            // length 100, inLen 70 and a fade of 50, it shrinks to 30.
            enteredByCrossfade = false;
            fadeOut = std::min(fadeOut, std::max<int64_t>(0, length - inLen));
            if (fadeOut >= 1) {
                // A transition needs something after it, so the fade goes into a filler of its own
                // length. The two cancel out, and the track position stays at the clip's end.
                add(Kind::kFadeOut, fadeOut);
                add(Kind::kFiller, fadeOut);
            }
        }
        previousEnd = m + length;
    }
}

// Objects of one composition build.
struct CompositionBuild {
    AAFWriteContext& context;
    const std::vector<AafMobId>& mobIds;
    AafEffectsContext effects;
};

bool AppendComponent(IAAFSequence* sequence, IAAFUnknown* object) {
    AafRef<IAAFComponent> component;
    return AafQuery(object, IID_IAAFComponent, component, "QueryInterface(IAAFComponent)") &&
           AafOk(sequence->AppendComponent(component.Get()), "AppendComponent");
}

bool MakeFiller(const CompositionBuild& b, int64_t length, AafRef<IAAFFiller>& out) {
    return AafCreate(b.context.dictionary, AUID_AAFFiller, IID_IAAFFiller, out, "CreateInstance(Filler)") &&
           AafOk(out->Initialize(b.context.sound, length), "Filler::Initialize");
}

// One place of a clip segment: the clip's file from the offset, or silence.
bool MakePlace(const CompositionBuild& b, int32_t clip, int64_t length, int64_t offset, AafRef<IAAFSegment>& out) {
    // A free place becomes silence of the clip's full length, so the combiner still gets one input
    // per channel and the later channels keep their order.
    if (clip < 0) {
        AafRef<IAAFFiller> filler;
        return MakeFiller(b, length, filler) && AafQuery(filler.Get(), IID_IAAFSegment, out, "QueryInterface(IAAFSegment)");
    }
    AafRef<IAAFSourceClip> source;
    aafSourceRef_t ref;
    // mobIds is indexed by clip table row, so it must have an entry for each row that can appear
    // in a plan.
    ref.sourceID = b.mobIds[size_t(clip)];
    ref.sourceSlotID = kMasterSlotId;
    ref.startTime = offset;
    return AafCreate(b.context.dictionary, AUID_AAFSourceClip, IID_IAAFSourceClip, source,
                     "CreateInstance(SourceClip)") &&
           AafOk(source->Initialize(b.context.sound, length, ref), "SourceClip::Initialize") &&
           AafQuery(source.Get(), IID_IAAFSegment, out, "QueryInterface(IAAFSegment)");
}

// Builds the inputs, joins them if there are several, then wraps the result in its gain. Expects
// at least one entry in piece.places, which GroupPlaces provides.
bool AppendClipSegment(const CompositionBuild& b, IAAFSequence* sequence, const AafTrackPiece& piece) {
    std::vector<AafRef<IAAFSegment>> places;
    for (const int32_t clip : piece.places) {
        places.emplace_back();
        if (!MakePlace(b, clip, piece.length, piece.sourceOffset, places.back())) return false;
    }
    AafRef<IAAFSegment> segment;
    const AafEffectDefs& defs = *b.effects.defs;
    if (places.size() >= 2 && defs.combiner) {
        AafRef<IAAFOperationGroup> combiner;
        if (!AafCreate(b.context.dictionary, AUID_AAFOperationGroup, IID_IAAFOperationGroup, combiner,
                       "CreateInstance(OperationGroup)") ||
            !AafOk(combiner->Initialize(b.context.sound, piece.length, defs.combiner.Get()), "OperationGroup::Initialize")) {
            return false;
        }
        for (const AafRef<IAAFSegment>& place : places) {
            if (!AafOk(combiner->AppendInputSegment(place.Get()), "AppendInputSegment")) return false;
        }
        // A hint like the track format: the joined clip is complete without it.
        if (!SetAAFAttribute(b.context.dictionary, combiner.Get(), AUID_AAFComponent, kAafPropComponentAttributeList,
                             "ComponentAttributeList", "_IGNORE_TRACKING", 0)) {
            std::printf("[AAF] clip %d: _IGNORE_TRACKING not set - written without it\n", int(piece.clip));
        }
        if (!AafQuery(combiner.Get(), IID_IAAFSegment, segment, "QueryInterface(IAAFSegment)")) return false;
    } else {
        segment = std::move(places.front());
    }
    // The gain goes around the joined segment, so one level, that of the group's first clip,
    // applies to all its channels.
    AafRef<IAAFSegment> wrapped =
        WrapAAFClipGain(b.effects, std::move(segment), piece.clip, piece.length, piece.curveSpan);
    return wrapped && AppendComponent(sequence, wrapped.Get());
}

bool AppendPiece(const CompositionBuild& b, IAAFSequence* sequence, const AafTrackPiece& piece) {
    switch (piece.kind) {
    case Kind::kFiller: {
        AafRef<IAAFFiller> filler;
        return MakeFiller(b, piece.length, filler) && AppendComponent(sequence, filler.Get());
    }
    case Kind::kFadeIn:
        return AppendAAFFadeIn(b.effects, sequence, piece.length);
    // The last argument is the cut point within the transition: the middle for a crossfade, the
    // very end for a fade-out, where the clip itself ends.
    case Kind::kCrossfade:
        return AppendAAFTransition(b.effects, sequence, piece.length, piece.length / 2);
    case Kind::kFadeOut:
        return AppendAAFTransition(b.effects, sequence, piece.length, piece.length);
    case Kind::kClip:
        return AppendClipSegment(b, sequence, piece);
    }
    return false;
}

// "_TRACK_FORMAT" of a combined track of 2, 6 or 8 channels; 0 for others.
int32_t TrackFormat(int32_t channels) {
    switch (channels) {
    case 2: return 2;
    case 6: return 3;
    case 8: return 4;
    default: return 0;
    }
}

// The slot's edit rate is the sample rate, so piece lengths go in as samples unchanged. Any failed
// piece fails the whole track, while a missing format attribute is only reported.
bool AppendTrack(const CompositionBuild& b, IAAFMob* composition, const AafTrackLayout& track, uint32_t slotId,
                 int32_t sampleRate) {
    AafRef<IAAFSequence> sequence;
    if (!AafCreate(b.context.dictionary, AUID_AAFSequence, IID_IAAFSequence, sequence, "CreateInstance(Sequence)") ||
        !AafOk(sequence->Initialize(b.context.sound), "Sequence::Initialize")) {
        return false;
    }
    for (const AafTrackPiece& piece : track.pieces) {
        if (!AppendPiece(b, sequence.Get(), piece)) return false;
    }
    AafRef<IAAFSegment> segment;
    AafRef<IAAFTimelineMobSlot> slot;
    const std::u16string name = Utf8ToUtf16(track.name);
    if (!AafQuery(sequence.Get(), IID_IAAFSegment, segment, "QueryInterface(IAAFSegment)") ||
        !AafOk(composition->AppendNewTimelineSlot({sampleRate, 1}, segment.Get(), slotId, name.c_str(), 0, slot.Out()),
               "AppendNewTimelineSlot")) {
        return false;
    }
    // The format is a hint to the importer: the track and its clips stand without it.
    const int32_t format = TrackFormat(track.channels);
    if (format != 0 &&
        !SetAAFAttribute(b.context.dictionary, slot.Get(), AUID_AAFTimelineMobSlot, kAafPropTimelineMobAttributeList,
                         "TimelineMobAttributeList", "_TRACK_FORMAT", format)) {
        std::printf("[AAF] track %u: _TRACK_FORMAT %d not set - written without it\n", unsigned(slotId), int(format));
    }
    return true;
}

bool AppendTimecodeSlot(const CompositionBuild& b, IAAFMob* composition, int64_t length, int32_t sampleRate,
                        float frameRate, float startSeconds, bool dropFrame) {
    const TimecodeRate rate = SessionTimecodeRate(frameRate, dropFrame);
    // The slot counts picture frames, as its Start does; its length is the
    // composition's, rounded up to whole frames.
    const AafRational editRate = rate.ntsc ? AafRational{rate.fps * 1000, 1001} : AafRational{rate.fps, 1};
    // For 60 seconds at 48000 Hz and 30000/1001 frames per second, this gives 1798.2, rounded up
    // to 1799 frames. Without a sample rate the length is taken as it is, which avoids dividing by
    // zero.
    const int64_t frames =
        sampleRate > 0 ? int64_t(std::ceil(double(length) * editRate.numerator / editRate.denominator / sampleRate))
                       : length;
    aafTimecode_t timecode;
    timecode.startFrame = SecondsToFrames(startSeconds, rate);
    timecode.drop = rate.dropFrame ? 1 : 0;
    timecode.fps = uint16_t(rate.fps);
    AafRef<IAAFTimecode> component;
    AafRef<IAAFDataDef> timecodeDef;
    AafRef<IAAFComponent> asComponent;
    AafRef<IAAFSegment> segment;
    return AafCreate(b.context.dictionary, AUID_AAFTimecode, IID_IAAFTimecode, component, "CreateInstance(Timecode)") &&
           AafOk(component->Initialize(frames, timecode), "Timecode::Initialize") &&
           AafOk(b.context.dictionary->LookupDataDef(kAAFDataDef_Timecode, timecodeDef.Out()), "LookupDataDef") &&
           AafQuery(component.Get(), IID_IAAFComponent, asComponent, "QueryInterface(IAAFComponent)") &&
           AafOk(asComponent->SetDataDef(timecodeDef.Get()), "Component::SetDataDef") &&
           AafQuery(component.Get(), IID_IAAFSegment, segment, "QueryInterface(IAAFSegment)") &&
           AafOk(composition->AppendNewTimelineSlot(editRate, segment.Get(), kAafTimecodeSlotId,
                                                    kTimecodeSlotName, 0, nullptr),
                 "AppendNewTimelineSlot");
}

}  // namespace

uint32_t AafTrackSlotId(size_t index) {
    // Ids follow the index plus one until they reach the timecode slot's id; from there on each is
    // one higher, so ids keep rising and that one is never given to a track.
    const uint64_t id = uint64_t(index) + 1;
    return uint32_t(id >= kAafTimecodeSlotId ? id + 1 : id);
}

uint32_t AafMarkerSlotId(size_t trackCount) {
    const auto held = [&](uint64_t id) {
        // The trackCount test keeps trackCount - 1 from wrapping around when there are no tracks.
        return id == kAafTimecodeSlotId || (trackCount > 0 && id <= AafTrackSlotId(trackCount - 1));
    };
    uint64_t id = uint64_t(trackCount) + 2;  // the tracks and the timecode slot, plus one
    while (held(id)) ++id;
    return uint32_t(id);
}

// Shared by the whole process and raised during planning, which does not reset it. The count for a
// single plan is the difference before and after, and planning the same session twice counts its
// clips twice.
std::atomic<int32_t>& AafHeadTrimmedClips() {
    static std::atomic<int32_t> count{0};
    return count;
}

std::atomic<int32_t>& AafDroppedClips() {
    static std::atomic<int32_t> count{0};
    return count;
}

AafCompositionPlan PlanAAFComposition(const EssenceTable& table, const EssenceGroups& groups,
                                      const std::vector<std::string>& trackNames, int32_t sampleRate, float frameRate,
                                      float startSeconds, bool dropFrame, int64_t endSamples) {
    AafCompositionPlan plan;
    plan.origin = SessionStartSamples(sampleRate, frameRate, startSeconds, dropFrame);
    // A negative end counts as no picture. The length then comes from the last clip end, or from
    // 60 seconds for an empty session, which is 2880000 samples at 48000 Hz.
    const int64_t end = std::max<int64_t>(endSamples, 0);
    plan.length = end > 0 ? end : LargestEnd(table, plan.origin, kEmptyCompositionSeconds * sampleRate);
    const int64_t loneFiller = end > 0 ? end : LargestEnd(table, plan.origin, sampleRate);
    // Tracks are included if they have a name or a clip; the set removes duplicates and puts them
    // in ascending order, which also fixes the slot order.
    std::set<int32_t> tracks;
    for (size_t t = 0; t < trackNames.size(); ++t) {
        if (!trackNames[t].empty()) tracks.insert(int32_t(t));
    }
    for (const EssenceRow& row : table) tracks.insert(row.track);
    for (const int32_t t : tracks) {
        AafTrackLayout layout;
        layout.track = t;
        layout.channels = TrackChannels(groups, t);
        layout.name = TrackName(trackNames, t);
        LayOutTrack(table, TrackGroups(table, t, layout.channels), plan.origin, end, layout);
        // A track with no clips, or whose clips were all skipped, still gets one filler, so its
        // sequence is not empty.
        if (layout.pieces.empty()) {
            AafTrackPiece filler;
            filler.length = loneFiller;
            layout.pieces.push_back(filler);
        }
        for (const AafTrackPiece& piece : layout.pieces) {
            plan.anyTransition = plan.anyTransition || piece.kind == Kind::kFadeIn ||
                                 piece.kind == Kind::kCrossfade || piece.kind == Kind::kFadeOut;
        }
        plan.tracks.push_back(std::move(layout));
    }
    return plan;
}

// Returns the composition with a reference the caller must release, or null on failure. planOut is
// written only on success.
IAAFMob* BuildAAFComposition(AAFWriteContext& context, const std::vector<AafMobId>& mobIds, const EssenceTable& table,
                             const EssenceGroups& groups, const std::vector<std::string>& trackNames,
                             int32_t sampleRate, float frameRate, float startSeconds, bool dropFrame,
                             int64_t endSamples, AafCompositionPlan* planOut) {
    AafCompositionPlan plan =
        PlanAAFComposition(table, groups, trackNames, sampleRate, frameRate, startSeconds, dropFrame, endSamples);
    AafEffectDefs defs;
    // The build takes the address of defs while it is still empty. RegisterAAFEffectDefs fills it
    // below, which must happen before the first AppendTrack because the pieces read it.
    CompositionBuild b{context, mobIds, {context.dictionary, context.sound, &defs, &table}};

    AafRef<IAAFMob> composition;
    if (!AafCreate(context.dictionary, AUID_AAFCompositionMob, IID_IAAFMob, composition,
                   "CreateInstance(CompositionMob)") ||
        !AafOk(composition->SetName(kCompositionName), "Mob::SetName") ||
        // Readers of the edit protocol take only a composition marked top-level as the session.
        !AafOk(composition->SetUsageCode(kAAFUsage_TopLevel), "Mob::SetUsageCode") ||
        !AppendTimecodeSlot(b, composition.Get(), plan.length, sampleRate, frameRate, startSeconds, dropFrame) ||
        !RegisterAAFEffectDefs(context.dictionary, context.sound,
                               AafEffectsNeeded(table, groups, plan.anyTransition), defs)) {
        return nullptr;
    }
    // Cleared here so that the summary printed below covers this composition alone.
    AafClipSegmentCounts() = {};
    for (size_t t = 0; t < plan.tracks.size(); ++t) {
        // Slot ids follow the position in the plan, not the session's track number, so skipped
        // empty tracks leave no gaps.
        if (!AppendTrack(b, composition.Get(), plan.tracks[t], AafTrackSlotId(t), sampleRate)) return nullptr;
    }
    // Drops the references to the effect definitions once the tracks are written. The build still
    // points at this object, so no track may be appended after this line.
    defs = AafEffectDefs();
    if (!AafOk(context.header->AddMob(composition.Get()), "AddMob")) return nullptr;
    const AafSegmentCounts& counts = AafClipSegmentCounts();
    std::printf("[AAF] %d clip segment(s): %d with gain, %d wrapped%s\n", counts.segments, counts.withGain,
                counts.wrapped, counts.withGain != counts.wrapped ? "  ** MISMATCH **" : "");
    std::fflush(stdout);
    // Moved, not copied: a long session's plan is never held twice.
    if (planOut != nullptr) *planOut = std::move(plan);
    return composition.Detach();
}

namespace {

// A clip's level as the reader takes it from the gain groups around its
// segment: the automation outside (a flat one is a constant), the constant gain inside.
void ReadableLevel(const EssenceTable& table, const AafTrackPiece& piece, int64_t position, DeliveredLayoutClip& out) {
    const EssenceRow& row = table[size_t(piece.clip)];
    double gain = 1.0;
    if (row.curve.applies) {
        std::vector<std::pair<double, double>> points;
        for (const auto& [time, value] : AafCurvePoints(row.curve, AafCurveShare(piece.length, piece.curveSpan)))
            points.emplace_back(static_cast<double>(time.numerator) / time.denominator,
                                static_cast<double>(value.numerator) / value.denominator);
        // A flat curve becomes part of the constant gain and leaves gainPoints empty; otherwise
        // the points carry the automation and gain holds only the constant part.
        if (IsFlatAutomation(points)) {
            gain *= points.front().second;
        } else {
            // On the track's timeline first, then from the clip's start, as the reader counts.
            const double at = static_cast<double>(position), length = static_cast<double>(piece.length);
            // Adding and then subtracting the position looks redundant, but it reproduces the
            // rounding of a double at that place on the timeline. Simplifying it could give
            // slightly different values from the reader's.
            for (const auto& [time, value] : points) out.gainPoints.emplace_back((at + time * length) - at, value);
        }
    }
    const double g = AafClipGain(table, piece.clip);
    // Near unity no gain counts. Otherwise the value goes through the integer numerator and back,
    // so it is the stored fraction and not the raw double.
    if (std::fabs(g - 1.0) > kAafUnityTolerance)
        gain *= static_cast<double>(AafGainNumerator(g)) / kAafGainDenominator;
    out.gain = gain;
}

}  // namespace

DeliveredLayout DeliveredLayoutOf(const AafCompositionPlan& plan, const EssenceTable& table,
                                  const std::vector<size_t>& masterOf, const std::string& aafPath, int32_t sampleRate,
                                  float frameRate, float startSeconds, bool dropFrame) {
    const TimecodeRate rate = SessionTimecodeRate(frameRate, dropFrame);
    DeliveredLayout layout;
    // The start goes through whole frames first, as in the timecode slot, so a start between two
    // frames comes out as the written one.
    layout.sessionStart = AafTimecodeStartSeconds(SecondsToFrames(startSeconds, rate), uint16_t(rate.fps), rate.ntsc);
    layout.editRate = sampleRate;
    // Names and files by master row: a file of many clips is converted once.
    std::map<size_t, std::pair<std::string, std::string>> readable;
    // Returning a reference is sound because std::map does not move its entries when others are
    // added.
    const auto namesOf = [&](size_t master) -> const std::pair<std::string, std::string>& {
        auto known = readable.find(master);
        if (known == readable.end()) {
            const EssenceRow& row = table[master];
            known = readable
                        .emplace(master, std::make_pair(AafNameText(Utf8ToUtf16(row.name)),
                                                        LocatorToPath(EssenceLocatorUrl(row.path, aafPath))))
                        .first;
        }
        return known->second;
    };
    for (const AafTrackLayout& track : plan.tracks) {
        // A transition overlaps the pieces beside it: it fades in what begins
        // after it and fades out what ends before it (a fade-out always has
        // its filler after it).
        int64_t running = 0;
        // -1 means no transition is waiting to be applied to the next piece.
        int64_t pendingFade = -1;
        // The range of clips made by the last piece that was not a transition; a combined clip
        // adds several. Starting it at the current size keeps a track's first transition from
        // touching the previous track's clips.
        size_t before = layout.clips.size(), beforeEnd = before;
        for (const AafTrackPiece& piece : track.pieces) {
            if (piece.kind == Kind::kFadeIn || piece.kind == Kind::kCrossfade || piece.kind == Kind::kFadeOut) {
                // With a filler of 1200, a fade-in of 200 and a clip of 500, running goes from
                // 1200 back to 1000, where the clip is placed, and then to 1500.
                running -= piece.length;
                pendingFade = piece.length;
                continue;
            }
            const size_t first = layout.clips.size();
            if (piece.kind == Kind::kClip) {
                for (const int32_t place : piece.places) {
                    if (place < 0) continue;
                    DeliveredLayoutClip& clip = layout.clips.emplace_back();
                    const auto& [name, path] = namesOf(masterOf[size_t(place)]);
                    clip.name = name;
                    clip.path = path;
                    clip.position = running;
                    clip.length = piece.length;
                    clip.sourceOffset = piece.sourceOffset;
                    ReadableLevel(table, piece, running, clip);
                }
            }
            // A filler adds no clips, so its range is empty. The filler before a fade-in thus
            // takes no fade-out, and the one after a fade-out takes no fade-in.
            const size_t end = layout.clips.size();
            if (pendingFade >= 0) {
                for (size_t i = first; i < end; ++i)
                    layout.clips[i].fadeIn = std::clamp<int64_t>(pendingFade, 0, layout.clips[i].length);
                for (size_t i = before; i < beforeEnd; ++i)
                    layout.clips[i].fadeOut = std::clamp<int64_t>(pendingFade, 0, layout.clips[i].length);
                pendingFade = -1;
            }
            before = first;
            beforeEnd = end;
            running += piece.length;
        }
    }
    return layout;
}

std::vector<SessionMarker> MarkersFromOrigin(const std::vector<SessionMarker>& markers, int64_t origin) {
    // Works on a copy, so the session's own markers keep their positions. With origin 48000, a
    // marker at 72000 moves to 24000; one before the origin becomes negative.
    std::vector<SessionMarker> out = markers;
    for (SessionMarker& m : out) m.position -= origin;
    return out;
}
