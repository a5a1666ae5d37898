/*
 * Builds a Pro Tools session from clips, tracks and markers by editing a donor session in memory
 * and saving it once at the end. WriteProToolsSession passes one Writer through the stages in a
 * fixed order: sample rate, tracks, audio files, clips, markers, start and creator, location,
 * save. Clip placement needs the file indexes and frame counts of the stage before it, and
 * relocation needs the names gathered by then. Each track channel's clips take two passes:
 * FirstPass settles overlaps, then SecondPass cuts at the crossfade centres. A stage that fails
 * returns false, which ends the call before the save.
 */
#include "protools/PtxSessionWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "core/TextUtil.h"
#include "core/Timecode.h"
#include "engine/Equaliser.h"
#include "protools/PtxAudioFile.h"
#include "protools/PtxClipConversions.h"
#include "protools/PtxClipEq.h"
#include "protools/PtxClipGain.h"
#include "protools/PtxCreator.h"
#include "protools/PtxDonor.h"
#include "protools/PtxMarkers.h"
#include "protools/PtxPlacements.h"
#include "protools/PtxRelocate.h"
#include "protools/PtxSessionLocation.h"
#include "protools/PtxSessionRate.h"
#include "protools/PtxSubClip.h"
#include "protools/PtxTrackPlan.h"

namespace {

// One supported frame rate with its session codes. Code 0 is the refusal value of PtxRateCode, so
// no supported rate may use it.
struct FrameRateCode {
    double fps;
    int code;
    int dropCode;  // 0: drop-frame refused
};
constexpr FrameRateCode kFrameRateCodes[] = {
    {23.976, 9, 0}, {24.0, 1, 0}, {25.0, 2, 0}, {29.97, 3, 5}, {30.0, 7, 0},
};
// Rates arrive as float, and 29.97 may also come as 30000/1001, about 29.97003. The tolerance
// takes both, yet keeps 23.976 and 24, which are 0.024 apart, distinct.
constexpr double kFrameRateTolerance = 0.001;
// The largest 32-bit int, because SetStartAndCreator narrows the start frame to int.
constexpr int64_t kMaxStartFrame = 2147483647;
// ClipLayer reads the bits of a group key from this one up as the layer number.
constexpr int kLayerShift = 20;
constexpr size_t kMaxMarkerName = 255;
constexpr uint8_t kMarkerByteStandIn = 0x5B;
inline constexpr const char* kCreatorPlatform = "Windows";

// Guards the test clock. Being a function's static, it is built on first use, whatever the order
// in which other statics start.
std::mutex& ClockMutex() {
    static std::mutex m;
    return m;
}
std::function<int64_t()>& ClockForTests() {
    static std::function<int64_t()> clock;
    return clock;
}

// The test clock runs with the mutex held, so it must not call SetPtxSessionClockForTests, which
// takes the same non-recursive mutex.
int64_t UnixNow() {
    std::lock_guard<std::mutex> lock(ClockMutex());
    if (ClockForTests()) return ClockForTests()();
    return static_cast<int64_t>(std::time(nullptr));
}

// The random_device is read only when SystemRandom reports failure.
uint32_t SeedFromSystem() {
    uint32_t seed = 0;
    if (!SystemRandom(&seed, sizeof seed)) seed = std::random_device{}();
    return seed;
}

// The name a clip shows: its file name without the extension.
std::string ClipStem(const std::string& name) {
    // Only the last dot counts, so "take.2.wav" gives "take.2". A name without a dot is returned
    // whole.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// One clip of one track channel after the first pass.
struct PlanEntry {
    size_t clip = 0;
    int64_t start = 0;  // samples from the session start
    int64_t length = 0;
    // Samples into the source file at which the clip begins. It moves forward with each cut at the
    // clip's head.
    int64_t offset = 0;
    int64_t fadeIn = 0;
    int64_t fadeOut = 0;
    // Length of the crossfade into the next entry, 0 for none. When it is set, fadeOut is 0 and
    // the next entry's fadeIn is 0.
    int64_t crossfade = 0;
};

// What one call reads; the lists are the caller's.
struct WriterInputs {
    const PTXSessionOptions& options;
    const EssenceTable& clips;
    const EssenceGroups& extras;
    int64_t sessionStart;
    int32_t sampleRate;
};

// The working state of one call.
struct Writer {
    Ptx::File session;
    Ptx::File tracks;
    Ptx::File parts;
    std::mt19937 rng;
    const std::atomic<bool>* cancelFlag = nullptr;
    std::string* error = nullptr;
    // Also tells AddEssenceFiles which paths it has met. A file that could not be read stays here
    // with 0 frames.
    std::map<std::string, int64_t> frames;     // essence path -> frame count
    std::map<std::string, int> fileIndexes;    // essence path -> index in the session's files
    std::vector<std::string> endedAtFileEnd;   // names of clips cut short at their file's end
};

// The result is false whether or not there is a string to fill, so callers can return the call
// itself.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Returns -1 for a clip with no usable layer. A key of 3145733 is 3 * 1048576 + 5, so its layer is
// 3.
int ClipLayer(const WriterInputs& in, size_t c) {
    const int64_t key = in.clips[c].groupKey;
    if (key < 0) return -1;
    const int64_t layer = key >> kLayerShift;
    return layer > INT32_MAX ? -1 : static_cast<int>(layer);
}

// Expects the group sorted by start. Overlaps either become a crossfade, where both clips keep
// their overlapping samples, or are cut from the head of the later clip. prevEnd and prevFade
// describe the last entry kept, not the last clip read.
std::vector<PlanEntry> FirstPass(const WriterInputs& in, const std::vector<size_t>& group) {
    std::vector<PlanEntry> entries;
    int64_t prevEnd = 0;
    int64_t prevFade = 0;
    for (size_t k = 0; k < group.size(); ++k) {
        const size_t c = group[k];
        PlanEntry e;
        e.clip = c;
        e.start = in.clips[c].start - in.sessionStart;
        e.length = in.clips[c].length;
        e.offset = in.clips[c].offset;
        // The part before the session start is cut off. With start -100, length 500 and offset 20,
        // the entry becomes start 0, length 400 and offset 120.
        if (e.start < 0) {
            e.offset -= e.start;
            e.length += e.start;
            e.start = 0;
        }
        if (e.length < 1) continue;
        // A clip entered by a crossfade has it in place of a fade-in.
        int64_t fadeIn = prevFade > 0 ? 0 : int64_t(in.clips[c].fadeIn);
        int64_t fadeOut = in.clips[c].fadeOut;
        FitClipFades(e.length, fadeIn, fadeOut);
        // Reached for overlaps that got no crossfade, such as clips with equal starts or an
        // overlap of one sample. Clips 0 to 1000 and 0 to 1500 leave the second playing from 1000
        // for 500 samples.
        if (prevFade == 0 && e.start < prevEnd) {
            const int64_t cut = prevEnd - e.start;
            // A clip wholly covered by the one before is dropped, and prevEnd stays with the
            // covering clip.
            if (cut >= e.length) continue;
            e.offset += cut;
            e.length -= cut;
            e.start = prevEnd;
            // The fades were fitted to the length before the cut, so they are fitted again to the
            // shorter one.
            FitClipFades(e.length, fadeIn, fadeOut);
        }
        // Samples at the head already taken by a fade or crossfade. The next crossfade may use
        // only what is left of the clip.
        const int64_t headFade = prevFade > 0 ? prevFade : fadeIn;
        e.fadeIn = prevFade > 0 ? 0 : fadeIn;
        e.fadeOut = fadeOut;
        if (k + 1 < group.size()) {
            const size_t d = group[k + 1];
            const int64_t ds = in.clips[d].start - in.sessionStart;
            const int64_t dl = in.clips[d].length;
            const int64_t end = e.start + e.length;
            // A crossfade needs the next clip to start inside this one and to end after it. That
            // clip then starts after 0 and skips the overlap cut, so it is sure to be the next
            // entry, which SecondPass relies on.
            if (ds > e.start && ds < end && ds + dl > end) {
                // Clips 0 to 1000 and 900 to 2000 with no fade at the head give min(1000, 100,
                // 1100), a crossfade of 100. It can be shorter than the overlap when the head fade
                // leaves less room.
                const int64_t xf = std::min({std::max<int64_t>(e.length - headFade, 0), end - ds, dl});
                // Two samples at least, so that each side of the centre gets one. SecondPass would
                // take a half of 0 as no incoming crossfade.
                if (xf >= 2) {
                    e.crossfade = xf;
                    e.fadeOut = 0;
                }
            }
        }
        prevFade = e.crossfade;
        prevEnd = e.start + e.length;
        entries.push_back(e);
    }
    return entries;
}

bool AddClipEq(Writer& w, const WriterInputs& in, size_t c, uint32_t clip, const std::string& name) {
    const int layer = ClipLayer(in, c);
    // A clip without a layer, or with a layer that has no EQ entry, needs no edit and counts as
    // success.
    if (layer < 0 || size_t(layer) >= in.options.layerEq.size()) return true;
    const ChannelEQ& eq = in.options.layerEq[size_t(layer)];
    if (!HasEnvelope(eq)) return true;
    if (!Ptx::SetClipEq(w.session, clip, ClipEqFromLayer(eq, in.sampleRate), &w.parts, w.rng, nullptr))
        return StepFailed(w.error, w.session, "EQ of " + name);
    return true;
}

uint16_t ClipColour(const WriterInputs& in, size_t c) {
    const int layer = ClipLayer(in, c);
    if (layer < 0 || size_t(layer) >= in.options.layerColors.size()) return Ptx::kNoPlacementColour;
    const int32_t rgb = in.options.layerColors[size_t(layer)];
    // Colour 0 means the layer has none set, so black cannot be asked for.
    return rgb == 0 ? Ptx::kNoPlacementColour : NearestProToolsColor(uint32_t(rgb));
}

// A sub-clip the second pass asks for, and the placement item that plays it.
struct MadeClip {
    // The clip's row in the essence table, from which AddGroupClips takes the gain and the layer's
    // EQ.
    size_t clip = 0;
    Ptx::SubClipRequest request;
    int64_t head = 0;  // samples of the clip cut off before its placement
    // Position in the items list of the placement that plays this sub-clip. It is kept because the
    // clip's index is unknown until the sub-clips are added.
    size_t item = 0;
};

// The group's sub-clips in one splice, their gain lines in one more, then
// each clip's EQ; the placement items get the new clips' indexes.
bool AddGroupClips(Writer& w, const WriterInputs& in, const std::vector<MadeClip>& made,
                   std::vector<Ptx::PlacementItem>& items) {
    // Without sub-clips there is nothing to edit, and made.front() below would not be valid.
    if (made.empty()) return true;
    std::vector<Ptx::SubClipRequest> requests;
    // Requests go in the order of made, so indexes[k] belongs to made[k] in all the steps below.
    for (const MadeClip& m : made) requests.push_back(m.request);
    std::vector<unsigned> indexes;
    if (!w.session.Transact([&] { return Ptx::AddSubClipsImpl(w.session, requests, &w.parts, w.rng, indexes); }))
        return StepFailed(w.error, w.session, "clip " + made.front().request.name);
    std::vector<Ptx::ClipGainRequest> gains;
    for (size_t k = 0; k < made.size(); ++k) {
        const MadeClip& m = made[k];
        items[m.item].index = indexes[k];
        const EssenceRow& clip = in.clips[m.clip];
        // The curve is that of the whole clip, so the head that was cut off is passed along. A
        // clip that began 100 samples before the session start has a head of 100.
        std::vector<Ptx::ClipGainPoint> points =
            ClipGainPoints(clip.gain, &clip.curve, clip.length, m.head, clip.length - m.head);
        if (!points.empty()) gains.push_back({indexes[k], m.request.start, std::move(points)});
    }
    if (!w.session.Transact([&] { return Ptx::AddClipGainsImpl(w.session, gains); }))
        return StepFailed(w.error, w.session, "gain of " + made.front().request.name);
    for (size_t k = 0; k < made.size(); ++k)
        if (!AddClipEq(w, in, made[k].clip, indexes[k], made[k].request.name)) return false;
    return true;
}

// Turns the group's entries into sub-clips and the items that place them.
bool SecondPass(Writer& w, const WriterInputs& in, const std::vector<PlanEntry>& entries,
                std::vector<Ptx::PlacementItem>& items) {
    // Cuts crossfaded neighbours at the centre of their fade, so the sub-clips meet there without
    // overlapping. Clips 0 to 1000 and 900 to 2000 with a crossfade of 100 meet at 950: the first
    // plays 950 samples, and the second is placed at 950, 50 samples further into its source, for
    // 1050. carry holds those 50 samples for the next round, and carryFade the whole 100.
    std::vector<MadeClip> made;
    int64_t carry = 0;
    int64_t carryFade = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PlanEntry& e = entries[i];
        const size_t c = e.clip;
        const int64_t placed = e.start + carry;
        const int64_t source = e.offset + carry;
        int64_t u = e.length - carry;
        // Must be read before the branch below overwrites carry and carryFade with this clip's own
        // outgoing crossfade.
        const int64_t incoming = carry >= 1 ? carryFade : 0;
        int64_t centre = 0;
        if (e.crossfade > 0 && i + 1 < entries.size()) {
            const int64_t half = e.crossfade / 2;
            centre = entries[i + 1].start + half;
            u = centre - placed;
            carry = half;
            carryFade = e.crossfade;
        } else {
            carry = 0;
            carryFade = 0;
        }
        if (u <= 0) continue;
        const std::string name = ClipStem(in.clips[c].name);
        const int64_t fileFrames = w.frames[in.clips[c].path];
        // AddEssenceFiles has filled the frame count. A file whose header could not be read has 0
        // frames, so its clips fail here.
        if (source < 0 || source >= fileFrames) return Fail(w.error, "clip " + name + " starts outside its file");
        const int64_t halfFade = e.crossfade / 2;
        if (source + u > fileFrames) {
            std::printf("[PTX] %s: %lld samples past its file's end, ended there\n", name.c_str(),
                        static_cast<long long>(source + u - fileFrames));
            // A plain clip can end early, but a crossfade needs its samples, so here the short
            // file is an error. For a plain clip with source 900, length 200 and a file of 1000, u
            // becomes 100.
            if (centre > 0) return Fail(w.error, "clip " + name + " ends before its crossfade");
            u = fileFrames - source;
            w.endedAtFileEnd.push_back(name);
        } else if (centre > 0 && source + u + (e.crossfade - halfFade) > fileFrames) {
            // The fade runs the larger half of an odd crossfade past its centre.
            return Fail(w.error, "clip " + name + " ends before its crossfade");
        }
        // Samples after the placement that still belong to the incoming crossfade. An odd fade of
        // 101 has 50 before the centre and 51 after it.
        int64_t lead = 0;
        if (incoming > 0) {
            // The incoming fade starts before the cut, so the file must hold that many samples
            // ahead of the source position.
            if (source < incoming / 2) return Fail(w.error, "clip " + name + " starts after its crossfade");
            lead = incoming - incoming / 2;
        }
        // The first position taken by the outgoing crossfade, or the clip's end without one. The
        // incoming fade must be over by then, or the two would overlap.
        const int64_t limit = centre > 0 ? centre - halfFade : placed + u;
        if (placed + lead > limit) return Fail(w.error, "clip " + name + " is shorter than its crossfades");
        const int64_t fadeIn = std::max<int64_t>(std::min(incoming > 0 ? 0 : e.fadeIn, limit - placed), 0);
        // The fade-out gets only what the fade-in or incoming crossfade leaves. With 100 samples
        // and a fade-in of 80, a fade-out of 50 is cut to 20.
        const int64_t fadeOut =
            std::max<int64_t>(std::min(centre > 0 ? 0 : e.fadeOut, u - std::max(lead, fadeIn)), 0);
        if (Ptx::ExportCancelled(w.cancelFlag, w.error)) return false;

        // A fade-in is pushed ahead of its clip, hence the extra 1 in the item position. Changing
        // the order of the pushes below means changing this too.
        made.push_back({c, {unsigned(w.fileIndexes[in.clips[c].path]), uint64_t(source), uint64_t(u), name},
                        placed - (in.clips[c].start - in.sessionStart), items.size() + (fadeIn > 0 ? 1 : 0)});
        if (fadeIn > 0) items.push_back({Ptx::kPlaceFadeIn, 0, uint64_t(placed), 0, uint64_t(fadeIn),
                                         Ptx::kNoPlacementColour, 1});
        // The index 0 is a placeholder until AddGroupClips writes the real one.
        items.push_back({Ptx::kPlaceClip, 0, uint64_t(placed), 0, 0, ClipColour(in, c), 0});
        if (centre > 0)
            items.push_back({Ptx::kPlaceCrossfade, 0, uint64_t(centre), uint64_t(halfFade), uint64_t(e.crossfade),
                             Ptx::kNoPlacementColour, 1});
        else if (fadeOut > 0)
            items.push_back({Ptx::kPlaceFadeOut, 0, uint64_t(placed + u), 0, uint64_t(fadeOut),
                             Ptx::kNoPlacementColour, 2});
    }
    return AddGroupClips(w, in, made, items);
}

constexpr size_t kNamedShortClips = 5;

// The notice's words on clips that run past their files' ends: the first
// few by name, the rest counted.
std::string EndedAtFileEndNotice(const std::vector<std::string>& names) {
    if (names.empty()) return "";
    if (names.size() == 1) return "clip " + names[0] + " runs past its file's end, so the Pro Tools session ends it there";
    const size_t named = std::min(names.size(), kNamedShortClips);
    std::string list;
    for (size_t i = 0; i < named; ++i) {
        // " and " goes before the last name only when all are named. Seven names give "a, b, c, d,
        // e and 2 more".
        if (i > 0) list += i + 1 == named && named == names.size() ? " and " : ", ";
        list += names[i];
    }
    if (named < names.size()) list += " and " + std::to_string(names.size() - named) + " more";
    return "clips " + list + " run past their files' ends, so the Pro Tools session ends them there";
}

}  // namespace

// Returns 0 for a rate outside the table and for drop-frame where it is refused. 29.97 gives 5
// with drop-frame and 3 without.
int PtxRateCode(double fps, bool dropFrame) {
    for (const FrameRateCode& r : kFrameRateCodes)
        if (std::fabs(fps - r.fps) < kFrameRateTolerance) return dropFrame ? r.dropCode : r.code;
    return 0;
}

// Returns 0 both for a header that cannot be read and for a file without audio data.
int64_t WavFrameCount(const std::string& path) {
    Ptx::WavHead head;
    std::string message;
    if (!Ptx::ReadWavHead(path, path, head, message) || !head.hasData) return 0;
    return head.frames;
}

// Checks the four bytes one at a time and swaps those equal to the block marker, so the result
// holds no marker byte. The time it stands for may shift as a result.
uint32_t StampWithoutMarkerBytes(uint32_t stamp) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t byte = (stamp >> shift) & 0xFFu;
        if (byte == Ptx::kBlockMarker) byte = kMarkerByteStandIn;
        out |= byte << shift;
    }
    return out;
}

// An empty function brings back the system clock.
void SetPtxSessionClockForTests(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(ClockMutex());
    ClockForTests() = std::move(clock);
}

namespace {

// The tracks and folders, planned from the clips' tracks and lengths.
bool AddTracks(Writer& w, TrackPlanState& plan, const PTXSessionOptions& options, const EssenceTable& clips,
               const std::vector<std::string>& trackNames, const std::vector<int32_t>& trackBuses,
               const std::vector<std::string>& busNames, const EssenceGroups& extras) {
    // The plan keeps pointers into the Writer, so the Writer must outlive it and stay in place.
    plan.session = &w.session;
    plan.tracksDonor = &w.tracks;
    plan.rng = &w.rng;
    plan.cancelFlag = w.cancelFlag;
    plan.error = w.error;
    std::vector<int32_t> clipTracks;
    std::vector<int64_t> clipLengths;
    // Both lists get one entry per clip, even for clips of no length, so their positions match the
    // essence table.
    for (const EssenceRow& clip : clips) {
        clipTracks.push_back(clip.track);
        clipLengths.push_back(clip.length);
    }
    const TrackPlanInputs planIn{&clipTracks, &clipLengths, &trackNames, &trackBuses,
                                 &busNames,   &options.busColors, &extras.trackChannels};
    return AddPlannedTracks(plan, planIn);
}

// One audio file per essence path, all in one edit.
bool AddEssenceFiles(Writer& w, const EssenceTable& clips, const Ptx::Location& location) {
    std::vector<std::string> newPaths;
    std::vector<size_t> firstClips;
    for (size_t c = 0; c < clips.size(); ++c) {
        // Clips that share a path share one file in the session, and the first one met stands for
        // it in error messages.
        if (clips[c].length <= 0 || w.frames.count(clips[c].path)) continue;
        w.frames[clips[c].path] = WavFrameCount(clips[c].path);
        newPaths.push_back(clips[c].path);
        firstClips.push_back(c);
        if (Ptx::ExportCancelled(w.cancelFlag, w.error)) return false;
    }
    std::vector<Ptx::AddedAudioFile> added;
    size_t failed = 0;
    if (!w.session.Transact([&] {
            // On failure, failed is used as a position in newPaths, which firstClips turns back
            // into a clip name.
            return Ptx::AddAudioFilesImpl(w.session, newPaths, &w.parts, &location, true, w.rng, added, &failed);
        }))
        return StepFailed(w.error, w.session, "file " + clips[firstClips[failed]].name);
    for (size_t k = 0; k < added.size(); ++k) w.fileIndexes[newPaths[k]] = int(added[k].fileIndex);
    return true;
}

// The clips of each track channel, in the order they start.
bool AddTrackClips(Writer& w, const WriterInputs& in, const TrackPlanState& plan) {
    const EssenceTable& clips = in.clips;
    std::map<std::pair<int32_t, int32_t>, std::vector<size_t>> groups;
    for (size_t c = 0; c < clips.size(); ++c) {
        if (clips[c].length <= 0) continue;
        const int32_t t = clips[c].track;
        // Only tracks listed in trackChannels are split by channel. On other tracks all clips
        // share one group, whatever their groupChannel.
        const int32_t channel = in.extras.trackChannels.count(t) ? clips[c].groupChannel : 0;
        groups[{t, channel}].push_back(c);
    }
    for (auto& [key, group] : groups) {
        // FirstPass needs this order. The sort is stable, so of two clips with the same start the
        // one earlier in the table stays whole and the other is cut.
        std::stable_sort(group.begin(), group.end(),
                         [&clips](size_t a, size_t b) { return clips[a].start < clips[b].start; });
        std::vector<Ptx::PlacementItem> items;
        if (!SecondPass(w, in, FirstPass(in, group), items)) return false;
        if (items.empty()) continue;
        if (Ptx::ExportCancelled(w.cancelFlag, w.error)) return false;
        const auto named = plan.trackNames.find(key.first);
        const std::string trackName = named == plan.trackNames.end() ? std::string() : named->second;
        // Channels are counted from 1 here, and 0 stands for a track that is not split by channel.
        const uint32_t channel = in.extras.trackChannels.count(key.first) ? uint32_t(key.second + 1) : 0;
        if (!Ptx::AddPlacements(w.session, trackName, channel, items, &w.parts, nullptr))
            return StepFailed(w.error, w.session,
                              "clips on " + trackName + (channel > 0 ? " channel " + std::to_string(channel) : ""));
    }
    return true;
}

// The markers at or after the session's start; their names join keep, and
// those before it are counted.
bool AddSessionMarkers(Writer& w, const std::string& folder, const std::vector<SessionMarker>& markers,
                       int64_t sessionStart, std::set<std::string>& keep, int& beforeStart) {
    if (markers.empty()) return true;
    Ptx::File markersDonor;
    if (!Ptx::LoadDonorTemplate(markersDonor, folder, Ptx::kDonorMarkers)) return Fail(w.error, kPtxTemplatesDamaged);
    std::vector<Ptx::Marker> list;
    for (const SessionMarker& m : markers) {
        // Marker positions come on the same timeline as the clips, so they are moved to count from
        // the session start.
        const int64_t position = m.position - sessionStart;
        if (position < 0) {
            ++beforeStart;
            continue;
        }
        std::string name = CutUtf8(m.text, kMaxMarkerName);
        // The number counts the markers kept so far, in the caller's order and before the sort.
        // Those left out before the start are not counted.
        if (name.empty()) name = "Marker " + std::to_string(list.size() + 1);
        keep.insert(name);
        list.push_back({position, std::move(name)});
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Ptx::Marker& a, const Ptx::Marker& b) { return a.position < b.position; });
    if (!w.session.Transact([&] { return Ptx::AddMarkersImpl(w.session, markersDonor, list, w.rng, nullptr); }))
        return StepFailed(w.error, w.session, "markers");
    return true;
}

// The start timecode and the program that made the session.
bool SetStartAndCreator(Writer& w, const WriterInputs& in, int rateCode, float fps, bool dropFrame) {
    const TimecodeRate rate = MakeTimecodeRate(double(fps), dropFrame);
    // The start goes from samples to seconds to frames: 172800000 samples at 48000 is 3600
    // seconds, or 90000 frames at 25 fps.
    const int64_t startFrame = SecondsToFrames(double(in.sessionStart) / double(in.sampleRate), rate);
    // Checked before the cast to int below, which could not hold a larger value.
    if (startFrame < 0 || startFrame > kMaxStartFrame) return Fail(w.error, kPtxStartOutOfRange);
    if (!Ptx::SetSessionStart(w.session, rateCode, dropFrame, int(startFrame), nullptr))
        return StepFailed(w.error, w.session, "session start");
    const std::string version = in.options.appVersion.empty() ? "1" : in.options.appVersion;
    if (!Ptx::SetCreator(w.session, kPtxCreatorProduct, version, kCreatorPlatform, nullptr))
        return StepFailed(w.error, w.session, "created by");
    return true;
}

// What the user is told of clips cut at their files' ends and of markers left out.
std::string WriterNotice(const Writer& w, int beforeStart) {
    // The result is empty when there is nothing to tell. When both parts are there, "; " joins
    // them.
    std::string notice = EndedAtFileEndNotice(w.endedAtFileEnd);
    if (beforeStart > 0)
        notice += (notice.empty() ? "" : "; ") + std::to_string(beforeStart) +
                  (beforeStart == 1 ? " marker is" : " markers are") +
                  " before the Pro Tools session's start, so not in it";
    return notice;
}

}  // namespace

// Returns true only once the file is saved, and notice is written only then. Both error and notice
// may be null.
bool WriteProToolsSession(const std::string& ptxPath, const PTXSessionOptions& options,
                          const EssenceTable& clips, const std::vector<std::string>& trackNames,
                          const std::vector<int32_t>& trackBuses, const std::vector<std::string>& busNames,
                          int32_t sampleRate, const std::vector<SessionMarker>& markers, const EssenceGroups& extras,
                          int64_t sessionStart, float fps, bool dropFrame, std::string* error,
                          const std::atomic<bool>* cancelFlag, std::string* notice) {
    // The sample rate and frame rate are checked before the templates are loaded, so an
    // unsupported one costs no work.
    if (sampleRate <= 0 || !Ptx::IsPtxSampleRate(sampleRate)) return Fail(error, kPtxRateRefused);
    const int rateCode = PtxRateCode(double(fps), dropFrame);
    if (rateCode == 0) return Fail(error, kPtxFrameRateRefused);

    Writer w;
    w.cancelFlag = cancelFlag;
    w.error = error;
    const std::string folder = options.templatesFolder + "/";
    if (!Ptx::LoadDonorTemplate(w.session, folder, Ptx::kDonorSession) ||
        !Ptx::LoadDonorTemplate(w.tracks, folder, Ptx::kDonorTracks) ||
        !Ptx::LoadDonorTemplate(w.parts, folder, Ptx::kDonorParts))
        return Fail(error, kPtxTemplatesDamaged);
    // A failed edit leaves the session half made; it is then never saved.
    w.session.transactional = false;

    // Comes before all other edits because it rescales the sample counts already in the session.
    // Clips placed earlier at the new rate would be rescaled too.
    if (!Ptx::SetSampleRate(w.session, uint32_t(sampleRate), nullptr))
        return StepFailed(error, w.session, "sample rate");
    w.rng.seed(SeedFromSystem());
    // One stamp serves both the track plan and the relocation, so the clock is read once per
    // session.
    const uint32_t stamp = StampWithoutMarkerBytes(static_cast<uint32_t>(UnixNow() + kPtxStampEpochOffset));
    Ptx::Location location;
    std::string locationError;
    if (!Ptx::ResolveSessionLocation(ptxPath, location, locationError)) return Fail(error, locationError);

    TrackPlanState plan;
    plan.stamp = stamp;
    if (!AddTracks(w, plan, options, clips, trackNames, trackBuses, busNames, extras)) return false;
    if (!AddEssenceFiles(w, clips, location)) return false;
    const WriterInputs in{options, clips, extras, sessionStart, sampleRate};
    if (!AddTrackClips(w, in, plan)) return false;
    // Copied after AddTracks, when the plan has its names. The marker and clip names join it
    // before the relocation.
    std::set<std::string> keep = plan.names;
    int beforeStart = 0;
    if (!AddSessionMarkers(w, folder, markers, sessionStart, keep, beforeStart)) return false;
    if (!SetStartAndCreator(w, in, rateCode, fps, dropFrame)) return false;

    // The session's own place, keeping every name it holds, then the file.
    for (const EssenceRow& clip : clips) {
        // Sub-clips carry the name without its extension, so both forms must be kept.
        keep.insert(clip.name);
        keep.insert(ClipStem(clip.name));
    }
    // Runs after the other edits, so that it sees the finished session and the full set of names
    // to keep.
    if (!w.session.Transact([&] { return Ptx::RelocateImpl(w.session, location, w.rng, stamp, nullptr, &keep); }))
        return StepFailed(error, w.session, "location");
    if (!Ptx::SavePtxFile(w.session, ptxPath, options.setAsideCopy)) return Fail(error, w.session.error);
    if (notice) *notice = WriterNotice(w, beforeStart);
    return true;
}
