#include "aaf/AafSessionImport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "aaf/AafCalls.h"
#include "aaf/AafClipEffects.h"
#include "aaf/AafClipSources.h"
#include "aaf/AafImportContext.h"
#include "aaf/AafRunTime.h"
#include "aaf/sdk/AafBaseline.h"
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafStorageFile.h"
#include "core/Clamp.h"
#include "core/Paths.h"
#include "core/TextUtil.h"

namespace {

constexpr double kAafDefaultEditRate = 48000.0;

// A segment's length through its component, 0 when unavailable.
int64_t ComponentLength(IAAFUnknown* segment) {
    AafRef<IAAFComponent> component = AafAs<IAAFComponent>(segment, IID_IAAFComponent);
    int64_t length = 0;
    if (!component || component->GetLength(&length) < 0) return 0;
    return length;
}

bool IsSoundSegment(IAAFSegment* segment) {
    AafRef<IAAFComponent> component = AafAs<IAAFComponent>(segment, IID_IAAFComponent);
    AafRef<IAAFDataDef> dataDef;
    if (!component || component->GetDataDef(dataDef.Out()) < 0 || !dataDef) return false;
    bool sound = false;
    return dataDef->IsSoundKind(&sound) >= 0 && sound;
}

// The edit rate of a timeline slot as numerator and denominator; 48000/1
// when the slot is of another kind or gives none.
AafRational SlotEditRate(IAAFMobSlot* slot) {
    AafRational rate{48000, 1};
    AafRef<IAAFTimelineMobSlot> timeline = AafAs<IAAFTimelineMobSlot>(slot, IID_IAAFTimelineMobSlot);
    if (timeline && timeline->GetEditRate(&rate) < 0) rate = {48000, 1};
    return rate;
}

// A segment's i-th component as a segment, or empty.
AafRef<IAAFSegment> SequenceSegmentAt(IAAFSequence* sequence, uint32_t index) {
    AafRef<IAAFComponent> component;
    if (sequence->GetComponentAt(index, component.Out()) < 0) return {};
    return AafAs<IAAFSegment>(component.Get(), IID_IAAFSegment);
}

uint32_t ComponentCount(IAAFSequence* sequence) {
    uint32_t count = 0;
    return sequence->CountComponents(&count) < 0 ? 0 : count;
}

// Counts one level of nesting for as long as it lives.
struct AafDepthStep {
    int32_t& depth;
    explicit AafDepthStep(int32_t& d) : depth(d) { ++depth; }
    ~AafDepthStep() { --depth; }
    AafDepthStep(const AafDepthStep&) = delete;
    AafDepthStep& operator=(const AafDepthStep&) = delete;
    bool TooDeep() const { return depth > kAafWalkDepthLimit; }
};

// Walks one sound slot's segment tree down to its source clips.
struct AafClipWalker {
    int32_t depth = 0;
    AafImportContext& context;
    int32_t trackIndex = 0;
    std::string trackName;
    double editRate = kAafDefaultEditRate;
    int64_t groupCounter = 0;

    bool muted = false;  // inside a selection that plays none of its clips

    int32_t movingPans = 0;  // clips whose pan is automated: noted once after the walk
    int32_t speedChanges = 0;

    void WalkSegment(IAAFSegment* segment, int64_t position, int64_t length, const AafClipEffects& fx);
    void WalkEffect(IAAFOperationGroup* group, int64_t position, int64_t length, const AafClipEffects& fx);
    void WalkSelector(IAAFSelector* selector, int64_t position, int64_t length, const AafClipEffects& fx);
    void EmitClip(IAAFSourceClip* clip, int64_t position, int64_t length, const AafClipEffects& fx, int32_t channel,
                  int64_t groupId);
};

// The clips one component of a sequence gave, by index, and where the component lay.
struct ComponentClips {
    size_t first = 0;
    size_t end = 0;
    int64_t start = 0;
    int64_t length = 0;
    bool Any() const { return end > first; }
};

// A transition's fade on the clips a component gave: a fade-in on those that
// begin where the component begins, a fade-out on those that end where it ends.
void FadeClips(std::vector<AafImportClip>& clips, const ComponentClips& component, bool head, int64_t fade,
               bool crossfade) {
    const int64_t componentEnd = AddSaturating(component.start, component.length);
    for (size_t i = component.first; i < component.end && i < clips.size(); ++i) {
        AafImportClip& clip = clips[i];
        const int64_t within = std::clamp<int64_t>(fade, 0, std::max<int64_t>(clip.length, 0));
        if (head && clip.timelineStart == component.start) {
            clip.fadeIn = within;
            clip.crossfadeIn = crossfade;
        } else if (!head && AddSaturating(clip.timelineStart, clip.length) == componentEnd) {
            clip.fadeOut = within;
            clip.crossfadeOut = crossfade;
        }
    }
}

void AafClipWalker::WalkSegment(IAAFSegment* segment, int64_t position, int64_t length, const AafClipEffects& fx) {
    AafDepthStep step(depth);
    if (step.TooDeep() || segment == nullptr) return;
    if (AafRef<IAAFSequence> sequence = AafAs<IAAFSequence>(segment, IID_IAAFSequence)) {
        std::vector<AafImportClip>& clips = context.session->clips;
        int64_t running = position;
        // A transition is a fade of the clips beside it: after a filler (or
        // the start) a fade-in, before one (or the end) a fade-out, between
        // two clips a crossfade of both.
        ComponentClips before;
        int64_t pendingFade = -1;
        const uint32_t count = ComponentCount(sequence.Get());
        for (uint32_t i = 0; i < count; ++i) {
            AafRef<IAAFComponent> component;
            if (sequence->GetComponentAt(i, component.Out()) < 0 || !component) continue;
            const int64_t componentLength = ComponentLength(component.Get());
            if (AafAs<IAAFTransition>(component.Get(), IID_IAAFTransition)) {
                // A transition overlaps its neighbours: the next one starts inside it.
                running = SubtractSaturating(running, componentLength);
                pendingFade = componentLength;
            } else if (AafRef<IAAFSegment> inner = AafAs<IAAFSegment>(component.Get(), IID_IAAFSegment)) {
                ComponentClips now{clips.size(), clips.size(), running, componentLength};
                WalkSegment(inner.Get(), running, componentLength, fx);
                now.end = clips.size();
                if (pendingFade >= 0) {
                    if (now.Any()) FadeClips(clips, now, true, pendingFade, before.Any());
                    if (before.Any()) FadeClips(clips, before, false, pendingFade, now.Any());
                    pendingFade = -1;
                }
                before = now;
                running = AddSaturating(running, componentLength);
            }
        }
        if (pendingFade >= 0 && before.Any()) FadeClips(clips, before, false, pendingFade, false);
    } else if (AafRef<IAAFOperationGroup> group = AafAs<IAAFOperationGroup>(segment, IID_IAAFOperationGroup)) {
        WalkEffect(group.Get(), position, length > 0 ? length : ComponentLength(segment), fx);
    } else if (AafRef<IAAFSourceClip> clip = AafAs<IAAFSourceClip>(segment, IID_IAAFSourceClip)) {
        EmitClip(clip.Get(), position, length > 0 ? length : ComponentLength(segment), fx, -1, -1);
    } else if (AafRef<IAAFSelector> selector = AafAs<IAAFSelector>(segment, IID_IAAFSelector)) {
        WalkSelector(selector.Get(), position, length > 0 ? length : ComponentLength(segment), fx);
    }
}

// What a selector plays is its selected segment. An editor mutes a clip by
// selecting silence in its place and keeping the clip as an alternate: those
// alternates are the clips muted there.
void AafClipWalker::WalkSelector(IAAFSelector* selector, int64_t position, int64_t length,
                                 const AafClipEffects& fx) {
    AafDepthStep step(depth);
    if (step.TooDeep()) return;
    const size_t before = context.session->clips.size();
    AafRef<IAAFSegment> selected;
    if (selector->GetSelectedSegment(selected.Out()) >= 0 && selected) WalkSegment(selected.Get(), position, length, fx);
    int32_t alternates = 0;
    if (context.session->clips.size() != before || selector->CountAlternateSegments(&alternates) < 0) return;
    const bool wasMuted = muted;
    muted = true;
    for (int32_t i = 0; i < alternates; ++i) {
        AafRef<IAAFSegment> alternate;
        if (selector->GetAlternateSegmentAt(i, alternate.Out()) >= 0 && alternate)
            WalkSegment(alternate.Get(), position, length, fx);
    }
    muted = wasMuted;
}

AafRef<IAAFSegment> EffectInputAt(IAAFOperationGroup* group, int32_t index) {
    AafRef<IAAFSegment> input;
    if (group->GetInputSegmentAt(index, input.Out()) < 0) input.Reset();
    return input;
}

// Scales the clips from index first on, laid out from position over
// inputLength, onto length from the same position.
void FitToSpan(std::vector<AafImportClip>& clips, size_t first, int64_t position, int64_t length, int64_t inputLength) {
    const double scale = static_cast<double>(length) / static_cast<double>(inputLength);
    auto place = [&](int64_t at) {
        const double fitted = std::round(static_cast<double>(SubtractSaturating(at, position)) * scale);
        return AddSaturating(position, static_cast<int64_t>(std::clamp(fitted, 0.0, static_cast<double>(length))));
    };
    for (size_t i = first; i < clips.size(); ++i) {
        AafImportClip& clip = clips[i];
        const int64_t start = place(clip.timelineStart);
        const int64_t end = place(AddSaturating(clip.timelineStart, clip.length));
        clip.timelineStart = start;
        clip.length = end - start;
        for (AafGainPoint& point : clip.gainPoints) point.offset *= scale;
    }
}

void AafClipWalker::WalkEffect(IAAFOperationGroup* group, int64_t position, int64_t length,
                               const AafClipEffects& outer) {
    AafDepthStep step(depth);
    if (step.TooDeep()) return;
    int32_t inputs = 0;
    if (group->CountSourceSegments(&inputs) < 0) inputs = 0;
    const AafClipEffects fx = WithEffect(outer, group, position, length);
    if (EffectOperation(group) != kAAFEffectAudioChannelCombiner) {
        // Every input of an ordinary effect (a cross-fade, say) plays at the same place.
        const bool warps = ChangesSpeed(group);
        for (int32_t i = 0; i < inputs; ++i) {
            AafRef<IAAFSegment> input = EffectInputAt(group, i);
            if (!input) continue;
            if (!warps) {
                WalkSegment(input.Get(), position, length, fx);
                continue;
            }
            // A speed change plays its input's own length in its own: what the
            // input holds is walked at that length and then fitted to the effect.
            const int64_t inputLength = ComponentLength(input.Get());
            const size_t clipsBefore = context.session->clips.size();
            const size_t mutedBefore = context.session->mutedClips.size();
            WalkSegment(input.Get(), position, inputLength > 0 ? inputLength : length, fx);
            if (inputLength > 0 && length > 0 && inputLength != length) {
                FitToSpan(context.session->clips, clipsBefore, position, length, inputLength);
                FitToSpan(context.session->mutedClips, mutedBefore, position, length, inputLength);
            }
        }
        return;
    }
    // The combiner's inputs are the channels of one multichannel clip.
    const int64_t groupId = groupCounter++;
    for (int32_t i = 0; i < inputs; ++i) {
        AafRef<IAAFSegment> input = EffectInputAt(group, i);
        if (!input) continue;
        AafRef<IAAFSourceClip> clip;
        AafClipEffects channel = fx;
        if (AafRef<IAAFOperationGroup> nested = AafAs<IAAFOperationGroup>(input.Get(), IID_IAAFOperationGroup)) {
            // A channel with its own effect: the clip sits in the nested effect's first input.
            if (AafRef<IAAFSegment> first = EffectInputAt(nested.Get(), 0)) {
                clip = AafRef<IAAFSourceClip>(FindSourceClip(first.Get(), 0));
                channel = WithEffect(fx, nested.Get(), position, length);
            }
        } else {
            clip = AafRef<IAAFSourceClip>(FindSourceClip(input.Get(), 0));
        }
        if (clip) EmitClip(clip.Get(), position, length, channel, i, groupId);
    }
}

void AafClipWalker::EmitClip(IAAFSourceClip* clip, int64_t position, int64_t length, const AafClipEffects& fx,
                             int32_t channel, int64_t groupId) {
    AafImportClip out;
    out.trackIndex = trackIndex;
    out.trackName = trackName;
    out.timelineStart = position;
    out.length = length;
    out.editRate = editRate;
    out.gain = fx.gain;
    out.channel = channel;
    out.groupId = groupId;
    out.effects = fx.names;
    // Level automation is kept from the clip's own start.
    for (const AafGainPoint& point : fx.gainPoints)
        out.gainPoints.push_back({point.offset - static_cast<double>(position), point.gain});
    out.panned = fx.panned;
    out.pan = fx.pan;
    out.speedChanged = fx.speedChanged;
    movingPans += fx.panMoves ? 1 : 0;
    speedChanges += fx.speedChanged ? 1 : 0;
    ResolveClipSource(context, clip, out.mediaPath, out.embedded, out.sourceOffset, out.sourceName, out.clipName);
    (muted ? context.session->mutedClips : context.session->clips).push_back(std::move(out));
}

// The Timecode of a slot's segment: the segment itself, or a sequence's first one.
AafRef<IAAFTimecode> FindTimecode(IAAFSegment* segment) {
    if (AafRef<IAAFSequence> sequence = AafAs<IAAFSequence>(segment, IID_IAAFSequence)) {
        const uint32_t count = ComponentCount(sequence.Get());
        for (uint32_t i = 0; i < count; ++i) {
            AafRef<IAAFComponent> component;
            if (sequence->GetComponentAt(i, component.Out()) < 0) continue;
            if (AafRef<IAAFTimecode> timecode = AafAs<IAAFTimecode>(component.Get(), IID_IAAFTimecode)) return timecode;
        }
        return {};
    }
    return AafAs<IAAFTimecode>(segment, IID_IAAFTimecode);
}

// The session start a timecode slot gives, 0 when it gives none.
double TimecodeStartSeconds(IAAFMobSlot* slot, IAAFSegment* segment) {
    constexpr double kNtscRateTolerance = 0.01;
    constexpr double kEditRateAboveFrames = 1000.0;  // audio edit rates say nothing of the frame rate
    AafRef<IAAFTimecode> timecode = FindTimecode(segment);
    aafTimecode_t tc;
    if (!timecode || timecode->GetTimecode(&tc) < 0 || tc.fps == 0) return 0.0;
    const double fps = tc.fps;
    bool ntsc = tc.drop != 0;
    if (!ntsc && AafAs<IAAFTimelineMobSlot>(slot, IID_IAAFTimelineMobSlot)) {
        const AafRational rate = SlotEditRate(slot);
        if (rate.numerator > 0 && rate.denominator > 0) {
            const double editRate = static_cast<double>(rate.numerator) / rate.denominator;
            ntsc = editRate < kEditRateAboveFrames && std::fabs(editRate - fps * 1000.0 / 1001.0) <= kNtscRateTolerance;
        }
    }
    return AafTimecodeStartSeconds(tc.startFrame, tc.fps, ntsc);
}

// The mobs a segment's source clips name, through sequences, effects and
// every segment of a selection.
void CollectReferencedMobs(IAAFSegment* segment, int32_t depth, std::set<std::string>& out) {
    if (depth > kAafWalkDepthLimit || segment == nullptr) return;
    if (AafRef<IAAFSourceClip> clip = AafAs<IAAFSourceClip>(segment, IID_IAAFSourceClip)) {
        aafSourceRef_t reference;
        if (clip->GetSourceReference(&reference) >= 0)
            out.insert(std::string(reference.sourceID.bytes.begin(), reference.sourceID.bytes.end()));
    } else if (AafRef<IAAFSequence> sequence = AafAs<IAAFSequence>(segment, IID_IAAFSequence)) {
        const uint32_t count = ComponentCount(sequence.Get());
        for (uint32_t i = 0; i < count; ++i)
            if (AafRef<IAAFSegment> inner = SequenceSegmentAt(sequence.Get(), i))
                CollectReferencedMobs(inner.Get(), depth + 1, out);
    } else if (AafRef<IAAFOperationGroup> group = AafAs<IAAFOperationGroup>(segment, IID_IAAFOperationGroup)) {
        int32_t inputs = 0;
        if (group->CountSourceSegments(&inputs) < 0) inputs = 0;
        for (int32_t i = 0; i < inputs; ++i)
            if (AafRef<IAAFSegment> input = EffectInputAt(group.Get(), i))
                CollectReferencedMobs(input.Get(), depth + 1, out);
    } else if (AafRef<IAAFSelector> selector = AafAs<IAAFSelector>(segment, IID_IAAFSelector)) {
        AafRef<IAAFSegment> selected;
        if (selector->GetSelectedSegment(selected.Out()) >= 0) CollectReferencedMobs(selected.Get(), depth + 1, out);
        int32_t alternates = 0;
        if (selector->CountAlternateSegments(&alternates) < 0) alternates = 0;
        for (int32_t i = 0; i < alternates; ++i) {
            AafRef<IAAFSegment> alternate;
            if (selector->GetAlternateSegmentAt(i, alternate.Out()) >= 0)
                CollectReferencedMobs(alternate.Get(), depth + 1, out);
        }
    }
}

std::string MobIdKey(IAAFMob* mob) {
    AafMobId id;
    if (mob->GetMobID(&id) < 0) return {};
    return std::string(id.bytes.begin(), id.bytes.end());
}

// The compositions a file is about: those it marks as top-level (an editor
// may export several reels together), else the first that no other
// composition uses (a subclip or a nested sequence is used by the edit that
// holds it), else the first.
std::vector<AafRef<IAAFMob>> TopLevelCompositions(IAAFHeader* header) {
    aafSearchCrit_t criteria;
    criteria.searchTag = kAAFByMobKind;
    criteria.mobKind = kAAFCompMob;
    AafRef<IEnumAAFMobs> mobs;
    if (header->GetMobs(&criteria, mobs.Out()) < 0 || !mobs) return {};
    std::vector<AafRef<IAAFMob>> compositions, topLevel;
    for (;;) {
        AafRef<IAAFMob> mob;
        const AafNext next = AafEnumerate(mobs.Get(), mob);
        if (next == AafNext::End) break;
        if (next == AafNext::Skip) continue;
        AafAuid usage;
        if (mob->GetUsageCode(&usage) >= 0 && usage == kAAFUsage_TopLevel) topLevel.push_back(std::move(mob));
        else compositions.push_back(std::move(mob));
    }
    if (!topLevel.empty()) return topLevel;
    if (compositions.size() < 2) return compositions;
    std::set<std::string> used;
    for (const AafRef<IAAFMob>& composition : compositions) {
        AafRef<IEnumAAFMobSlots> slots;
        if (composition->GetSlots(slots.Out()) < 0 || !slots) continue;
        for (;;) {
            AafRef<IAAFMobSlot> slot;
            const AafNext next = AafEnumerate(slots.Get(), slot);
            if (next == AafNext::End) break;
            AafRef<IAAFSegment> segment;
            if (next == AafNext::Got && slot->GetSegment(segment.Out()) >= 0)
                CollectReferencedMobs(segment.Get(), 0, used);
        }
    }
    for (AafRef<IAAFMob>& composition : compositions) {
        if (used.count(MobIdKey(composition.Get())) != 0) continue;
        std::vector<AafRef<IAAFMob>> out;
        out.push_back(std::move(composition));
        return out;
    }
    compositions.resize(1);
    return compositions;
}

// Reads compositions into the context's session, one after the other:
// their sound slots become tracks numbered on from those read before.
struct CompositionReader {
    AafImportContext& context;
    int32_t movingPans = 0;
    int32_t speedChanges = 0;

    // The composition's tracks and clips, its clips moved onto the session
    // clock by its own start; that start in seconds.
    double Read(IAAFMob* composition) {
        AafImportSession& session = *context.session;
        const size_t clipsBefore = session.clips.size(), mutedBefore = session.mutedClips.size();
        double start = 0.0;
        AafRef<IEnumAAFMobSlots> slots;
        if (composition->GetSlots(slots.Out()) < 0 || !slots) return start;
        for (;;) {
            AafRef<IAAFMobSlot> slot;
            const AafNext next = AafEnumerate(slots.Get(), slot);
            if (next == AafNext::End) break;
            if (next == AafNext::Skip) continue;
            AafRef<IAAFSegment> segment;
            if (slot->GetSegment(segment.Out()) < 0 || !segment) continue;
            if (!IsSoundSegment(segment.Get())) {
                if (start == 0.0) start = TimecodeStartSeconds(slot.Get(), segment.Get());
                continue;
            }
            const int32_t number = static_cast<int32_t>(session.trackNames.size()) + 1;
            std::string name = AafObjectName(slot.Get());
            if (name.empty()) {
                name = "Track " + std::to_string(number);
                session.generatedTrackNames.insert(name);
            }
            AafClipWalker walker{0, context, number - 1, name, kAafDefaultEditRate, int64_t{number} << 32};
            const AafRational rate = SlotEditRate(slot.Get());
            // A rate of zero or below is no rate: positions could not be turned into time.
            if (rate.denominator != 0 && static_cast<double>(rate.numerator) / rate.denominator > 0.0)
                walker.editRate = static_cast<double>(rate.numerator) / rate.denominator;
            session.trackNames.push_back(name);
            walker.WalkSegment(segment.Get(), 0, ComponentLength(segment.Get()), AafClipEffects{});
            movingPans += walker.movingPans;
            speedChanges += walker.speedChanges;
        }
        // Slots count from the composition's start; the reconform reads clips on
        // the session clock, as a session-info text gives them. The timecode slot
        // may follow the sound slots, so this waits for the walk.
        for (auto [clips, first] : {std::pair{&session.clips, clipsBefore}, std::pair{&session.mutedClips, mutedBefore}})
            for (size_t i = first; i < clips->size(); ++i)
                (*clips)[i].timelineStart =
                    AddSaturating((*clips)[i].timelineStart, SecondsToSamples(start, (*clips)[i].editRate));
        return start;
    }
};

// What the returned session does to its clips that the reconform cannot
// carry over, said once for the whole file.
void NoteWhatClipsCannotKeep(AafImportSession& session, int32_t movingPans, int32_t speedChanges) {
    const auto automated = std::count_if(session.clips.begin(), session.clips.end(),
                                         [](const AafImportClip& c) { return !c.gainPoints.empty(); });
    if (automated > 0)
        session.notes.push_back("level automation on " + std::to_string(automated) +
                                " clip(s) is not carried: each keeps its constant gain");
    if (movingPans > 0)
        session.notes.push_back("pan automation on " + std::to_string(movingPans) +
                                " clip(s) is ignored: a clip keeps one pan");
    if (speedChanges > 0)
        session.notes.push_back(std::to_string(speedChanges) +
                                " clip(s) play at a changed speed: the reconform cannot measure them");
}

// What a refused object belongs to, by the nearest of its classes (or their
// parents) that the user would know by another name.
std::string RefusedSubject(AafAuid classId) {
    static const std::pair<const char*, const char*> kSubjects[] = {
        {"OperationGroup", "its effects"},
        {"Parameter", "its effects"},
        {"ControlPoint", "its effects"},
        {"OperationDefinition", "its effects"},
        {"ParameterDefinition", "its effects"},
        {"InterpolationDefinition", "its effects"},
        {"EssenceData", "its embedded audio"},
        {"EssenceDescriptor", "the descriptions of its audio"},
        {"Locator", "the descriptions of its audio"},
        {"Mob", "its tracks and clips"},
        {"MobSlot", "its tracks and clips"},
        {"Component", "its tracks and clips"},
        {"MetaDefinition", "the definitions of its own classes and types"},
        {"MetaDictionary", "the definitions of its own classes and types"},
        {"DefinitionObject", "its dictionary"},
        {"Dictionary", "its dictionary"},
        {"TaggedValue", "its comments and attributes"},
        {"KLVData", "its comments and attributes"},
        {"Header", "its header"},
        {"ContentStorage", "its header"},
        {"Identification", "its header"},
    };
    constexpr int kMaxClassDepth = 64;  // the class tree is a few levels deep; a loop in it ends here
    const std::span<const AafBaselineClass> classes = AafBaselineClassTable();
    for (int depth = 0; depth < kMaxClassDepth && classId != AafAuid{}; ++depth) {
        const auto known = std::find_if(classes.begin(), classes.end(),
                                        [&](const AafBaselineClass& c) { return c.id == classId; });
        if (known == classes.end()) break;
        for (const auto& [name, subject] : kSubjects)
            if (std::string_view(known->name) == name) return subject;
        classId = known->parent;
    }
    return "objects of its own kinds";
}

// The reader's reason, with what the file stores that way in words a user knows.
std::string RefusalInPlainWords(const AafReadRefusal& refusal) {
    if (refusal.objectClass == AafAuid{}) return "this file is not an AAF Tessaloom can read (" + refusal.reason + ")";
    return "this AAF stores " + RefusedSubject(refusal.objectClass) + " in a way Tessaloom cannot read (" +
           refusal.reason + ")";
}

bool IsRegularFileAt(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

}  // namespace

namespace {

// What plays a selector or an effect: the selected segment, or the effect's
// first input (the clip under a clip-gain effect, say); empty for other segments.
AafRef<IAAFSegment> PlayedSegment(IAAFSegment* segment) {
    AafRef<IAAFSegment> played;
    if (AafRef<IAAFSelector> selector = AafAs<IAAFSelector>(segment, IID_IAAFSelector)) {
        if (selector->GetSelectedSegment(played.Out()) < 0) played.Reset();
    } else if (AafRef<IAAFOperationGroup> group = AafAs<IAAFOperationGroup>(segment, IID_IAAFOperationGroup)) {
        played = EffectInputAt(group.Get(), 0);
    }
    return played;
}

}  // namespace

double AafTimecodeStartSeconds(int64_t startFrame, uint16_t fps, bool ntsc) {
    const double start = static_cast<double>(startFrame);
    return ntsc ? start * 1001.0 / (fps * 1000.0) : start / fps;
}

IAAFSourceClip* FindSourceClipAt(IAAFSegment* segment, int64_t position, int64_t* within, int32_t depth) {
    if (depth > kAafWalkDepthLimit || segment == nullptr) return nullptr;
    if (AafRef<IAAFSourceClip> clip = AafAs<IAAFSourceClip>(segment, IID_IAAFSourceClip)) {
        *within = position;
        return clip.Detach();
    }
    if (AafRef<IAAFSegment> played = PlayedSegment(segment)) return FindSourceClipAt(played.Get(), position, within, depth + 1);
    AafRef<IAAFSequence> sequence = AafAs<IAAFSequence>(segment, IID_IAAFSequence);
    if (!sequence) return nullptr;
    const uint32_t count = ComponentCount(sequence.Get());
    int64_t start = 0;
    for (uint32_t i = 0; i < count; ++i) {
        AafRef<IAAFComponent> component;
        if (sequence->GetComponentAt(i, component.Out()) < 0 || !component) continue;
        const int64_t length = ComponentLength(component.Get());
        if (AafAs<IAAFTransition>(component.Get(), IID_IAAFTransition)) {
            start = SubtractSaturating(start, length);
            continue;
        }
        AafRef<IAAFSegment> inner = AafAs<IAAFSegment>(component.Get(), IID_IAAFSegment);
        if (inner && position >= start && position - start < length)
            if (IAAFSourceClip* found = FindSourceClipAt(inner.Get(), position - start, within, depth + 1)) return found;
        start = AddSaturating(start, length);
    }
    return nullptr;
}

IAAFSourceClip* FindSourceClip(IAAFSegment* segment, int32_t depth) {
    if (depth > kAafWalkDepthLimit || segment == nullptr) return nullptr;
    if (AafRef<IAAFSourceClip> clip = AafAs<IAAFSourceClip>(segment, IID_IAAFSourceClip)) return clip.Detach();
    if (AafRef<IAAFSegment> played = PlayedSegment(segment)) return FindSourceClip(played.Get(), depth + 1);
    AafRef<IAAFSequence> sequence = AafAs<IAAFSequence>(segment, IID_IAAFSequence);
    if (!sequence) return nullptr;
    const uint32_t count = ComponentCount(sequence.Get());
    for (uint32_t i = 0; i < count; ++i) {
        AafRef<IAAFSegment> inner = SequenceSegmentAt(sequence.Get(), i);
        if (!inner) continue;
        if (IAAFSourceClip* found = FindSourceClip(inner.Get(), depth + 1)) return found;
    }
    return nullptr;
}

bool ImportAafSession(const std::string& aafPath, const std::string& mediaFolder, AafImportSession& session) {
    session.sourcePath = aafPath;
    if (!LoadAafRunTime()) {
        session.notes.push_back("AAFLoad failed - SDK unavailable");
        return false;
    }
    AafRef<IAAFFile> file;
    const std::u16string widePath = Utf8ToWide(aafPath);
    const AAFRESULT opened = AAFFileOpenExistingRead(widePath.c_str(), 0, file.Out());
    if (opened < 0 || !file) {
        session.notes.push_back("could not open AAF: " + aafPath);
        const AafReadRefusal refusal = LastAafReadRefusal();
        // A big file with its media inside is no damaged file: say so.
        if (opened == kAafErrStorageTooLarge) {
            session.notes.push_back("AAF too large to read: " + aafPath);
            session.refusal = "this AAF is larger than Tessaloom reads";
        } else if (!IsRegularFileAt(aafPath)) {
            session.refusal = "there is no file to read at " + aafPath;
        } else if (!refusal.reason.empty()) {
            session.notes.push_back("the AAF reader refused the file: " + refusal.reason);
            session.refusal = RefusalInPlainWords(refusal);
        }
        return false;
    }
    // Closed on every way out, before the last reference goes.
    struct Closer {
        IAAFFile* file;
        ~Closer() { file->Close(); }
    } closer{file.Get()};

    AafRef<IAAFHeader> header;
    if (file->GetHeader(header.Out()) < 0 || !header) return false;

    AafImportContext context;
    context.header = header.Get();
    context.aafFolder = FolderOfPath(aafPath);
    context.mediaFolder = mediaFolder;
    context.session = &session;

    const std::vector<AafRef<IAAFMob>> compositions = TopLevelCompositions(header.Get());
    if (compositions.empty()) return false;
    session.sessionName = AafObjectName(compositions[0].Get());
    CompositionReader reader{context};
    std::string read;
    for (size_t i = 0; i < compositions.size(); ++i) {
        const size_t before = session.clips.size();
        const double start = reader.Read(compositions[i].Get());
        if (i == 0) session.startSeconds = start;
        if (i > 0) read += ", ";
        read += "\"" + AafObjectName(compositions[i].Get()) + "\" (" + std::to_string(session.clips.size() - before) +
                " clip(s))";
    }
    // Several top-level compositions (reels, say) are all read, each from its own start: the user is told which.
    if (compositions.size() > 1)
        session.notes.push_back("this AAF holds " + std::to_string(compositions.size()) +
                                " top-level compositions, all read: " + read);
    NoteWhatClipsCannotKeep(session, reader.movingPans, reader.speedChanges);
    return true;
}
