/*
 * Turns a returned session into a plan by running fixed steps over one shared ReconformBuild.
 * Clips are identified through a callback and their provenance stored by media path and name;
 * provenances read from manifests are then merged where the clip names carry the same print
 * reference. Link groups and the class of each lead clip are worked out from that merged state, so
 * these steps cannot trade places. The measuring and restoring steps come last and receive the
 * same build and plan.
 */
#include "conform/reconform/ReconformPlanBuild.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "conform/reconform/ReturnedClips.h"
#include "ledger/DeliveredManifests.h"
#include "ledger/PrintIdentity.h"
#include "ledger/PrintRefCut.h"

namespace {

// Makes the printId of a merged provenance non-empty, which FormLinkGroups and ClassifyLeadClips
// require before they count it as a print.
inline constexpr const char* kMergedPrintPrefix = "file:";

// Channel widths from which a track counts as 8-channel, 6-channel and multichannel.
constexpr int32_t kWidthClass3 = 8;
constexpr int32_t kWidthClass2 = 6;
constexpr int32_t kWidthClass1 = 2;

// Tested from the widest class down, so the first match is the right one: 5 gives 1, 7 gives 2, 8
// gives 3.
int32_t LayoutClassOfWidth(int32_t width) {
    if (width >= kWidthClass3) return 3;
    if (width >= kWidthClass2) return 2;
    if (width >= kWidthClass1) return 1;
    return 0;
}

// Events and layers of files of one print are the same within the tolerance.
bool Near(double a, double b) { return std::fabs(a - b) < kManifestLayerStartTolerance; }

// Times within the tolerance of each other lie in one slot of its width or in
// neighbouring ones; rounding may part them by one slot more.
constexpr int64_t kSlotsBeside = 2;
// Below half the int64 range, so the cast in SlotOf stays defined for huge times and stepping
// kSlotsBeside to either side cannot overflow.
constexpr double kSlotLimit = 4.0e18;

// The time must be finite, since clamping does not remove a NaN. Rounding down instead of towards
// zero keeps the slots on both sides of zero equally wide.
int64_t SlotOf(double time) {
    return static_cast<int64_t>(std::clamp(std::floor(time / kManifestLayerStartTolerance), -kSlotLimit, kSlotLimit));
}

// The events and layers merged for one print reference, found by their slots:
// a print of thousands of files is merged in time that grows with its size.
struct MergedPrint {
    // Null until the first file of the reference is merged; afterwards shared by all clip keys of
    // that reference.
    std::shared_ptr<ClipProvenance> provenance;
    std::map<std::pair<int32_t, int64_t>, std::vector<int32_t>> eventsAt;     // (shape, slot) -> events, ascending
    std::map<std::pair<std::string, int64_t>, std::vector<float>> layersAt;  // (file, slot) -> layer starts
};

// Index of the merged event that stands for event at time (the first that
// does), appended when new. A time that is not finite is near no other.
int32_t MergeEvent(MergedPrint& print, SyncEvent event, double time) {
    std::vector<SyncEvent>& merged = print.provenance->events;
    if (std::isfinite(time)) {
        // The slots only narrow the search; Near decides. Two times just either side of a slot
        // border are close yet lie in different slots, hence the look at the neighbours.
        const int64_t slot = SlotOf(time);
        int32_t found = -1;
        for (int64_t s = slot - kSlotsBeside; s <= slot + kSlotsBeside; ++s) {
            const auto at = print.eventsAt.find({event.shape, s});
            if (at == print.eventsAt.end()) continue;
            for (const int32_t i : at->second) {
                const SyncEvent& kept = merged[static_cast<size_t>(i)];
                if (Near(kept.time, time) && Near(kept.duration, event.duration)) {
                    // Slots are visited in order of time, not of merging, so the lowest index is
                    // kept across them. Within one slot the indices ascend, and the first match is
                    // enough.
                    if (found < 0 || i < found) found = i;
                    break;
                }
            }
        }
        if (found >= 0) return found;
    }
    // The sum was made in double and is narrowed here. The event is filed below under the slot of
    // the narrowed time, because that is the value later searches compare with.
    event.time = static_cast<float>(time);
    merged.push_back(std::move(event));
    const int32_t index = static_cast<int32_t>(merged.size() - 1);
    const SyncEvent& added = merged.back();
    if (std::isfinite(added.time)) print.eventsAt[{added.shape, SlotOf(added.time)}].push_back(index);
    return index;
}

// A layer is a duplicate when its file and start match one already merged, whichever event that
// one belongs to; the first stays and the later one is dropped. A layer whose start is not finite
// is always added.
void MergeLayer(MergedPrint& print, const ResultBlock& layer, int32_t eventIndex) {
    const double start = layer.startTime;
    const bool finite = std::isfinite(start);
    if (finite) {
        const int64_t slot = SlotOf(start);
        for (int64_t s = slot - kSlotsBeside; s <= slot + kSlotsBeside; ++s) {
            const auto at = print.layersAt.find({layer.filepath, s});
            if (at == print.layersAt.end()) continue;
            for (const float kept : at->second)
                if (Near(kept, start)) return;
        }
    }
    print.provenance->layers.push_back(layer);
    // The copied index pointed into the events of the layer's own file; it has to point into the
    // merged events instead.
    print.provenance->layers.back().eventIdx = eventIndex;
    if (finite) print.layersAt[{layer.filepath, SlotOf(start)}].push_back(layer.startTime);
}

// A clip the returned session keeps muted is not restored; the plan says so.
void NoteMutedClips(const AafImportSession& session, ReconformPlan& plan) {
    for (const AafImportClip& clip : session.mutedClips) {
        const std::string& name = clip.clipName.empty() ? clip.sourceName : clip.clipName;
        // A missing edit rate would divide by zero. With 48000, a timelineStart of 172848000 is
        // 3601 s, which in a session starting at 3600 s is reported as 1.000.
        const double rate = clip.editRate > 0.0 ? clip.editRate : kProToolsDefaultSampleRate;
        char at[48];
        std::snprintf(at, sizeof at, "%.3f", double(clip.timelineStart) / rate - session.startSeconds);
        plan.warnings.push_back("muted in the returned session, not restored: \"" + name + "\" on \"" +
                                clip.trackName + "\" at " + at + " s");
    }
}

// Per clip, the first clip of its link group: itself when it has none.
std::vector<int32_t> LeadOfEachClip(const std::vector<AafImportClip>& clips) {
    std::map<int64_t, int32_t> firstOfGroup;
    std::vector<int32_t> lead(clips.size(), 0);
    for (size_t j = 0; j < clips.size(); ++j) {
        const int32_t self = static_cast<int32_t>(j);
        // The emplace leaves a known group's entry alone and returns it, so the lead is the lowest
        // index of the group: group ids 7, -1, 7 give leads 0, 1, 0.
        lead[j] = clips[j].groupId < 0 ? self : firstOfGroup.emplace(clips[j].groupId, self).first->second;
    }
    return lead;
}

// The files of the clips that lead their link group: a delivered one's audio
// is compared with its delivery's.
std::set<std::string> LeadClipFiles(const AafImportSession& session) {
    std::set<std::string> files;
    const std::vector<int32_t> lead = LeadOfEachClip(session.clips);
    for (size_t j = 0; j < lead.size(); ++j)
        if (lead[j] == static_cast<int32_t>(j)) files.insert(session.clips[j].mediaPath);
    return files;
}

}  // namespace

std::string ClipIndexKey(const AafImportClip& clip) {
    std::string key = clip.mediaPath;
    // Appended as a single character, since a C string holding only NUL would add nothing. The
    // separator keeps path "a" with name "bc" apart from path "ab" with name "c".
    key += '\0';
    key += clip.clipName;
    return key;
}

// The pointer is borrowed from the map. MergeProvenanceByPrintRef replaces entries, so one taken
// before that step must not be used after it. Null also for host pieces, which are never indexed.
const ClipProvenance* FindIndexedClip(const ReconformBuild& build, const AafImportClip& clip) {
    const auto found = build.provenance.find(ClipIndexKey(clip));
    return found == build.provenance.end() ? nullptr : found->second.get();
}

void MarkLinkGroupConsumed(ReconformBuild& build, int32_t leadClip) {
    // Needs FormLinkGroups to have sized the lists. An index out of range is ignored, and a clip
    // that is not a lead has an empty group, so nothing is marked for it.
    if (leadClip < 0 || static_cast<size_t>(leadClip) >= build.linkGroup.size()) return;
    for (int32_t j : build.linkGroup[static_cast<size_t>(leadClip)]) build.consumed[static_cast<size_t>(j)] = true;
}

void CountTrackBusClasses(const AafImportSession& session, ReconformPlan& plan) {
    std::map<std::string, int32_t> widths;
    for (const AafImportClip& clip : session.clips) {
        // Starts at 0 and takes the widest clip on the track. Channels count from 0, so a highest
        // channel of 5 means width 6 and class 2.
        int32_t& width = widths[clip.trackName];
        // A channel read from outside may be as large as int32 goes.
        const int64_t clipWidth = std::clamp<int64_t>(int64_t{clip.channel} + 1, 1, INT32_MAX);
        width = std::max(width, static_cast<int32_t>(clipWidth));
    }
    for (const std::string& name : session.trackNames) {
        if (session.generatedTrackNames.count(name) != 0) continue;
        const auto width = widths.find(name);
        // A track that holds no clips counts as mono.
        const int32_t layoutClass = LayoutClassOfWidth(width == widths.end() ? 1 : width->second);
        // Widths are gathered by the exact track name, but the rows by the normalised one: two
        // tracks whose names normalise alike and have the same class share one row with count 2.
        std::vector<TrackBusClass>& rows = plan.trackBusClasses[NormaliseTrackName(name)];
        bool counted = false;
        for (TrackBusClass& row : rows) {
            if (row.layoutClass != layoutClass) continue;
            ++row.count;
            counted = true;
            break;
        }
        if (!counted) rows.push_back({layoutClass, 1});
    }
}

// The callback must not answer null: FormLinkGroups reads through every stored pointer without a
// check.
void IndexClipProvenance(ReconformBuild& build, const ReturnedClipIdentifier& identify) {
    // A name without a print reference adds nothing to a file's identity, and
    // identifying may decode the whole file: once per file for such names.
    std::map<std::string, std::shared_ptr<const ClipProvenance>> ofFile;
    for (const AafImportClip& clip : build.session->clips) {
        if ((clip.mediaPath.empty() && clip.clipName.empty()) || IsHostPieceName(clip.clipName)) continue;
        const std::string key = ClipIndexKey(clip);
        if (build.provenance.count(key) != 0) continue;
        // Clips without media are also identified one by one; in ofFile they would all meet under
        // the empty path and take the first one's answer.
        if (clip.mediaPath.empty() || !FindPrintRef(clip.clipName).empty()) {
            build.provenance.emplace(key, identify(clip.mediaPath, clip.clipName));
            continue;
        }
        auto known = ofFile.find(clip.mediaPath);
        if (known == ofFile.end())
            known = ofFile.emplace(clip.mediaPath, identify(clip.mediaPath, clip.clipName)).first;
        // Stored under this clip's own key although the answer may come from another name of the
        // same file, so FindIndexedClip needs no knowledge of the sharing.
        build.provenance.emplace(key, known->second);
    }
}

void MergeProvenanceByPrintRef(ReconformBuild& build) {
    std::map<std::string, std::vector<std::string>> keysOfRef;
    std::map<std::string, MergedPrint> mergedOfRef;
    // Clips of one file and name share their provenance: merging it again changes nothing.
    std::set<std::string> mergedKeys;
    for (const AafImportClip& clip : build.session->clips) {
        const ClipProvenance* own = FindIndexedClip(build, clip);
        // Only events read from a file's own manifest are merged; other clips keep the provenance
        // they were identified with.
        if (own == nullptr || !own->fromManifest) continue;
        const std::string ref = FindPrintRef(clip.clipName);
        if (ref.empty() || CutAtPrintRef(clip.clipName).empty()) continue;
        std::string key = ClipIndexKey(clip);
        if (!mergedKeys.insert(key).second) continue;
        keysOfRef[ref].push_back(std::move(key));
        MergedPrint& print = mergedOfRef[ref];
        if (print.provenance == nullptr) print.provenance = std::make_shared<ClipProvenance>();
        ClipProvenance& merged = *print.provenance;
        // An empty printId marks a provenance just created, so these fields are set once per
        // reference.
        if (merged.printId.empty()) {
            merged.kind = ProvenanceIdentified;
            merged.fromAafExport = true;
            merged.fromManifest = true;
            merged.printId = kMergedPrintPrefix + ref;
            merged.outputPath = build.session->sourcePath;
        }
        // Sorts the file's layers by event. A layer whose index lies outside the file's events is
        // left out. The pointers stay valid because no entry of the build changes inside this
        // loop.
        std::vector<std::vector<const ResultBlock*>> layersOfEvent(own->events.size());
        for (const ResultBlock& layer : own->layers)
            if (layer.eventIdx >= 0 && static_cast<size_t>(layer.eventIdx) < layersOfEvent.size())
                layersOfEvent[static_cast<size_t>(layer.eventIdx)].push_back(&layer);
        // Each file's events are relative to where that file starts.
        for (size_t j = 0; j < own->events.size(); ++j) {
            // Adding t0 puts the event on the project timeline, and the merged provenance keeps
            // its own t0 at 0. An event at 2.5 in a file starting at 10 and one at 0.5 in a file
            // starting at 12 both land on 12.5 and merge if shape and duration agree.
            const double time = double(own->events[j].time) + double(own->t0);
            const int32_t i = MergeEvent(print, own->events[j], time);
            for (const ResultBlock* layer : layersOfEvent[j]) MergeLayer(print, *layer, i);
        }
    }
    // Entries are replaced only now, since the loop above still reads each file's own provenance
    // from the same map.
    for (const auto& [ref, keys] : keysOfRef)
        for (const std::string& key : keys) build.provenance[key] = mergedOfRef[ref].provenance;
}

// Runs after merging, as the flag is read from the provenance the merge leaves in the map.
void FormLinkGroups(ReconformBuild& build) {
    build.anyAafPrint = false;
    for (const auto& [key, provenance] : build.provenance)
        if (provenance->fromAafExport && !provenance->printId.empty()) build.anyAafPrint = true;
    const std::vector<AafImportClip>& clips = build.session->clips;
    build.lead = LeadOfEachClip(clips);
    build.linkGroup.assign(clips.size(), {});
    build.leadClips.clear();
    for (size_t j = 0; j < clips.size(); ++j) {
        const int32_t self = static_cast<int32_t>(j);
        if (build.lead[j] == self) build.leadClips.push_back(self);
        // Clips are added in session order and a lead is the lowest index of its group, so it
        // stands first in its own list.
        build.linkGroup[static_cast<size_t>(build.lead[j])].push_back(self);
    }
    build.consumed.assign(clips.size(), false);
}

void ClassifyLeadClips(ReconformBuild& build) {
    // Clips that do not lead their group stay at ClipClassOther.
    build.clipClass.assign(build.session->clips.size(), ClipClassOther);
    for (int32_t l : build.leadClips) {
        const AafImportClip& clip = build.session->clips[static_cast<size_t>(l)];
        int32_t& clipClass = build.clipClass[static_cast<size_t>(l)];
        // Tested before any provenance is looked up, because the name alone decides for host
        // pieces.
        if (IsHostPieceName(clip.clipName)) {
            clipClass = ClipClassHostPiece;
            continue;
        }
        const ClipProvenance* p = FindIndexedClip(build, clip);
        const bool reverb = IsReverbStemName(clip.clipName);
        // With an AAF print behind it, the clip's name separates reverb stems from delivered
        // clips. Without one, a reverb name counts only if some other clip came from an AAF print;
        // in a session with none it stays ClipClassOther.
        if (p != nullptr && p->fromAafExport && !p->printId.empty())
            clipClass = reverb ? ClipClassReverbStem : ClipClassDelivered;
        else if (build.anyAafPrint && reverb)
            clipClass = ClipClassReverbStem;
    }
}

ReconformPlan BuildReconformPlan(const AafImportSession& session, const ReconformDeliveryLoader& loader) {
    ReconformPlan plan;
    plan.sessionStart = session.startSeconds;
    plan.generatedTrackNames = session.generatedTrackNames;
    CountTrackBusClasses(session, plan);
    NoteMutedClips(session, plan);

    ReconformBuild build;
    // The build holds pointers to the session and to the plan's warnings, so both must outlive it;
    // the plan is declared first and is therefore destroyed after it.
    build.session = &session;
    build.deliveries.returned = &session;
    build.deliveries.loader = loader;
    build.deliveries.warnings = &plan.warnings;
    build.audio.reportSink = &plan.warnings;
    ReturnedClipCache identified;
    identified.audio = &build.audio;
    // Filled before IndexClipProvenance, whose callback hands this cache to every identification.
    identified.comparedFiles = LeadClipFiles(session);
    // Captures the cache by reference, which holds because IndexClipProvenance calls it only while
    // running and does not keep it.
    IndexClipProvenance(build, [&identified](const std::string& mediaPath, const std::string& clipName) {
        return IdentifyReturnedClip(mediaPath, clipName, identified);
    });
    MergeProvenanceByPrintRef(build);
    FormLinkGroups(build);
    ClassifyLeadClips(build);
    MeasureDeliveredClipMoves(build, plan);
    AttachHostPieces(build, plan);
    MeasureReversedAndEdgeMoves(build, plan);
    BuildRestoreGroupsAndClipItems(build, plan);
    return plan;
}
