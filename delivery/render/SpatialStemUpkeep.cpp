/*
 * Runs one maintenance pass over the mixer's scatter voices, comparing a hash of what each voice
 * needs with the key of the stems it holds. Finished results leave the queue, are sized, then
 * swapped into voices whose key still matches; voices with another key yield new requests. The
 * work is cut into stages so that the queue mutex is never held together with the engine or blocks
 * mutex. What a stage learns under one lock is therefore checked again under the next.
 */
#include "delivery/render/SpatialStemUpkeep.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "delivery/render/OfflineMixRender.h"
#include "engine/AudioMixerState.h"
#include "engine/MultichannelRender.h"
#include "engine/SpeakerLayouts.h"
#include "engine/VoiceStems.h"
#include "library/ChannelRoles.h"

namespace {

constexpr size_t kGridGainEntries = static_cast<size_t>(kMaxRoutedRows) * kMaxPassChannels;

// An ambisonic layout counts as having height whatever its role list holds.
bool HasHeight(const SpeakerLayout& layout) {
    if (layout.ambisonic) return true;
    return std::any_of(layout.roles.begin(), layout.roles.end(), IsHeightRole);
}

bool Contains(const std::vector<int32_t>& list, int32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

int FindVoice(const AudioMixerState& mixer, int32_t uid) {
    for (size_t i = 0; i < mixer.voices.size(); ++i)
        if (mixer.voices[i].blockUid == uid) return static_cast<int>(i);
    return -1;
}

// What one pass knows of the layout.
struct PassLayout {
    int32_t code = 0;
    const SpeakerLayout* layout = nullptr;
    bool multichannel = false;
    bool height = false;
};

// Both the install check and the scan for stale voices go through here, so a result's key and a
// voice's wanted key are hashed from the same inputs. Priority membership is one of them. Zero
// means that the voice wants no stems under this layout.
uint64_t VoiceKey(const CachedAudio& voice, const PassLayout& pass, const std::vector<int32_t>& priority,
                  int32_t& kind) {
    return ScatterMix::CacheHash(voice, pass.code, pass.multichannel, pass.height ? 1 : 0,
                                 Contains(priority, voice.eventIndex), kind);
}

// A finished result made ready for its voice outside the engine mutex.
struct PreparedResult {
    VoiceStemsResult result;
    // Compared again at install time, because the engine mutex is let go between sizing and
    // installing and the voice may change meanwhile.
    int32_t length = -1;  // the voice's frames when prepared; -1 no voice
    std::vector<uint32_t> roles;
    std::vector<float> gains;  // a zeroed grid gain table for grid stems
};

// Buffers taken out of voices, freed once every lock is let go.
struct Released {
    std::vector<std::vector<std::vector<float>>> stems;
    std::vector<std::vector<float>> gains;
    std::vector<std::vector<uint32_t>> roles;
};

// Runs under the engine mutex, so it swaps buffers instead of assigning them: the old ones land in
// `released` and are freed later. The caller must already have matched length, key and kind.
void Install(CachedAudio& v, PreparedResult& p, Released& released) {
    released.stems.emplace_back();
    released.stems.back().swap(v.nativeChannels);
    v.nativeChannels.swap(p.result.stems);
    released.roles.emplace_back();
    released.roles.back().swap(v.nativeRoles);
    v.nativeRoles.swap(p.roles);
    if (p.result.kind == kStemsKindScatter) {
        v.scatterStems = true;
        v.ambisonic = false;
        // A table that is already large enough stays in place; otherwise the zeroed one made in
        // PrepareResults takes over. Either way its numbers don't belong to the new stems, hence
        // stemGainsValid is cleared below.
        if (v.stemGains.size() < kGridGainEntries) {
            released.gains.emplace_back();
            released.gains.back().swap(v.stemGains);
            v.stemGains.swap(p.gains);
        }
    } else {
        v.scatterStems = false;
        v.ambisonic = p.result.reportedFlag;
        released.gains.emplace_back();
        released.gains.back().swap(v.stemGains);
    }
    v.stemGainsValid = false;
    v.hasNativeChannels = !v.nativeChannels.empty();
    v.stemsKey = p.result.stemsKey;
}

// Leaves the voice with no stems and a key of 0, which also keeps the next scan from dropping them
// again.
void DropStems(CachedAudio& v, Released& released) {
    released.stems.emplace_back();
    released.stems.back().swap(v.nativeChannels);
    released.roles.emplace_back();
    released.roles.back().swap(v.nativeRoles);
    released.gains.emplace_back();
    released.gains.back().swap(v.stemGains);
    v.hasNativeChannels = false;
    v.scatterStems = false;
    v.ambisonic = false;
    v.stemGainsValid = false;
    v.stemsKey = 0;
}

// A render to ask for, found under the engine mutex and built after it.
struct Wanted {
    int32_t uid = -1;
    int32_t layerIndex = -1;
    uint64_t key = 0;
    int32_t kind = kStemsKindNone;
    ScatterPlacement placement;
    int32_t scaleType = 0;
    int32_t scaleRoot = 0;
};

// Sizes each result's stems to its voice's present length; false when the
// engine mutex is busy.
bool PrepareResults(AudioMixerState& mixer, std::vector<PreparedResult>& prepared, const PassLayout& pass) {
    {
        // Held only long enough to read lengths; the resizing and allocating below happen after it
        // is released.
        std::unique_lock<std::mutex> engine(mixer.engineMutex, std::try_to_lock);
        if (!engine.owns_lock()) return false;
        for (PreparedResult& p : prepared) {
            const int i = FindVoice(mixer, p.result.voiceUid);
            p.length = i < 0 ? -1 : std::max(mixer.voices[static_cast<size_t>(i)].length, 0);
        }
    }
    for (PreparedResult& p : prepared) {
        if (p.length < 0) continue;
        // Pads with silence or cuts the tail: a stem of 47,900 frames for a voice of 48,000 gains
        // 100 zero frames.
        for (std::vector<float>& stem : p.result.stems) stem.resize(static_cast<size_t>(p.length), 0.0f);
        if (p.result.kind == kStemsKindScatter) {
            p.gains.assign(kGridGainEntries, 0.0f);
        } else if (!p.result.reportedFlag) {
            // Only layout stems that aren't ambisonic carry speaker roles. For the other kinds the
            // list stays empty, and Install then empties the voice's roles too.
            p.roles.assign(pass.layout->roles.begin(), pass.layout->roles.end());
        }
    }
    return true;
}

// Returns results that couldn't be handled this frame. Their requestedKeys entries are untouched,
// so the same key isn't asked for again, and the next pass sizes the stems afresh.
void PutBack(VoiceStemsQueue& queue, std::vector<PreparedResult>& prepared) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (PreparedResult& p : prepared) queue.results.push_back(std::move(p.result));
}

}  // namespace

SpatialUpkeepState& GetSpatialUpkeepState() {
    static SpatialUpkeepState state;
    return state;
}

std::vector<int32_t> SpatialPriorityEvents(const std::vector<SyncEvent>& events, int32_t selectedEvent,
                                           const std::set<int32_t>& selection) {
    std::vector<int32_t> priority;
    // An index of -1 or one past the end of the event list simply isn't a scatter event.
    const auto isScatter = [&events](int32_t e) {
        return e >= 0 && static_cast<size_t>(e) < events.size() && events[static_cast<size_t>(e)].shape == ShapeScatter;
    };
    if (isScatter(selectedEvent)) priority.push_back(selectedEvent);
    for (int32_t e : selection) {
        // With event 5 selected and a selection of 1, 2, 5, 7 and 9, all scatter, the list becomes
        // 5, 1, 2, 7 and the loop stops before 9.
        if (priority.size() >= kMaxPriorityScatterEvents) break;
        if (e != selectedEvent && isScatter(e)) priority.push_back(e);
    }
    return priority;
}

void SpatialLayoutUpkeep(ProjectModel& model, AudioMixerState& mixer, VoiceStemsQueue& queue,
                         const SpatialUpkeepFrame& frame) {
    SpatialUpkeepState& st = GetSpatialUpkeepState();
    const int32_t code = mixer.monitorLayout;
    const SpeakerLayout& layout = LayoutChannelList(code);
    PassLayout pass;
    pass.code = code;
    pass.layout = &layout;
    pass.multichannel = IsMultichannelLayout(layout);
    pass.height = HasHeight(layout);

    std::vector<PreparedResult> prepared;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        // The cheap way out for a frame with nothing to do. The events are looked at again because
        // one may have become a scatter event since the pass that set `idle`; that matters only on
        // a multichannel layout.
        if (st.idle && code == st.lastLayoutCode && queue.results.empty()) {
            const bool scatterEvents =
                pass.multichannel && std::any_of(model.events.begin(), model.events.end(),
                                                 [](const SyncEvent& e) { return e.shape == ShapeScatter; });
            if (!scatterEvents) return;
        }
        prepared.reserve(queue.results.size());
        for (VoiceStemsResult& r : queue.results) prepared.push_back(PreparedResult{std::move(r)});
        queue.results.clear();
    }
    const std::vector<int32_t>& priority = frame.priorityEvents;
    // The results have already left the queue, so returning without putting them back would lose
    // them.
    if (!prepared.empty() && !PrepareResults(mixer, prepared, pass)) {
        PutBack(queue, prepared);
        return;
    }
    std::unordered_map<int32_t, uint64_t> pending;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        // A copy, so that the scan under the engine mutex needn't take the queue mutex as well.
        pending = queue.requestedKeys;
    }

    // Declared outside the locked scopes so that the old buffers are freed when the function
    // returns, after the mutexes are let go.
    Released released;
    std::vector<std::pair<int32_t, uint64_t>> settled;  // results handled: their pending entries go
    std::vector<Wanted> wanted;
    std::unordered_set<int32_t> live;
    bool changed = false;
    bool scatterSeen = false;
    // Taken before the engine mutex. If it is busy the pass still installs and drops stems; only
    // new requests wait for a later frame.
    std::unique_lock<std::recursive_mutex> blocks(model.blocksMutex, std::try_to_lock);
    {
        std::unique_lock<std::mutex> engine(mixer.engineMutex, std::try_to_lock);
        if (!engine.owns_lock()) {
            if (blocks.owns_lock()) blocks.unlock();
            PutBack(queue, prepared);
            return;
        }
        for (PreparedResult& p : prepared) {
            // Recorded before the checks, so a result that is refused, or whose voice is gone,
            // also clears its pending entry and its key can be asked for again.
            settled.emplace_back(p.result.voiceUid, p.result.stemsKey);
            const int i = FindVoice(mixer, p.result.voiceUid);
            if (i < 0 || p.length < 0) continue;
            CachedAudio& v = mixer.voices[static_cast<size_t>(i)];
            int32_t kind = kStemsKindNone;
            // The voice may have been edited since the render was requested or the stems were
            // sized. VoiceKey has to run before the kind comparison, since it fills in `kind`.
            if (v.length != p.length || VoiceKey(v, pass, priority, kind) != p.result.stemsKey ||
                kind != p.result.kind)
                continue;
            Install(v, p, released);
            changed = true;
        }
        for (CachedAudio& v : mixer.voices) {
            if (!v.isScatterMix) continue;
            scatterSeen = true;
            // Marked live before the `released` test, so a voice whose buffers are lent out keeps
            // its debounce and pending entries.
            live.insert(v.blockUid);
            // Buffers lent to a render's frozen view come back with their
            // stems: keep the voice's roles and key meanwhile.
            if (v.released) continue;
            int32_t kind = kStemsKindNone;
            const uint64_t key = VoiceKey(v, pass, priority, kind);
            if (key == 0) {
                if (v.stemsKey != 0) {
                    DropStems(v, released);
                    changed = true;
                }
                continue;
            }
            if (key == v.stemsKey && v.hasNativeChannels) continue;
            if (kind == kStemsKindLayout) {
                StemKeySeen& seen = st.debounce[v.blockUid];
                // Each new key restarts the wait: a key that changes at 10.00 s and again at 10.10
                // s is not requested until about 10.25 s. Grid stems skip this delay.
                if (seen.key != key) seen = StemKeySeen{key, frame.now};
                if (frame.now - seen.since < kStemRequestDelaySeconds) continue;
                // During a drag a voice keeps the layout stems it has; one with none is still
                // rendered.
                if (v.hasNativeChannels && frame.dragging) continue;
            }
            const auto asked = pending.find(v.blockUid);
            // The copy predates this pass's settling, so a key whose result was just refused is
            // asked for on the next pass at the earliest.
            if (asked != pending.end() && asked->second == key) continue;
            if (!blocks.owns_lock()) continue;
            wanted.push_back(Wanted{v.blockUid, v.blockIndex, key, kind, VoiceScatterPlacement(v),
                                    v.scatterScaleType, v.scatterScaleRoot});
        }
    }
    std::vector<VoiceStemsRequest> requests;
    if (blocks.owns_lock()) {
        for (const Wanted& w : wanted) {
            if (w.layerIndex < 0 || static_cast<size_t>(w.layerIndex) >= model.blocks.size()) continue;
            const ResultBlock& layer = model.blocks[static_cast<size_t>(w.layerIndex)];
            // The voice's layer index may be out of date against the model's blocks, so the uid
            // has to agree before the layer is used.
            if (layer.uid != w.uid || layer.procMode != ProcScatter) continue;
            VoiceStemsRequest r;
            r.voiceUid = w.uid;
            r.stemsKey = w.key;
            r.kind = w.kind;
            r.layer = layer;
            r.sampleRate = mixer.sampleRate.load();
            r.layoutCode = code;
            r.flag = pass.height ? 1 : 0;
            r.placement = w.placement;
            r.scaleType = w.scaleType;
            r.scaleRoot = w.scaleRoot;
            requests.push_back(std::move(r));
        }
        blocks.unlock();
    }
    // On a multichannel layout any scatter voice keeps the passes running, which lets a key still
    // in its delay, or a request held up by a busy blocks mutex, get another try.
    st.idle = !changed && requests.empty() && !(pass.multichannel && scatterSeen);
    st.lastLayoutCode = code;
    for (auto it = st.debounce.begin(); it != st.debounce.end();)
        it = live.count(it->first) ? std::next(it) : st.debounce.erase(it);
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        for (const auto& [uid, key] : settled) {
            const auto entry = queue.requestedKeys.find(uid);
            // Erased only when the key matches: if key B was requested while A was rendering, A's
            // result must not clear B's entry.
            if (entry != queue.requestedKeys.end() && entry->second == key) queue.requestedKeys.erase(entry);
        }
        for (auto it = queue.requestedKeys.begin(); it != queue.requestedKeys.end();)
            it = live.count(it->first) ? std::next(it) : queue.requestedKeys.erase(it);
        // Keys are recorded before the requests are pushed, so a result cannot come back ahead of
        // its entry.
        for (const VoiceStemsRequest& r : requests) queue.requestedKeys[r.voiceUid] = r.stemsKey;
    }
    for (VoiceStemsRequest& r : requests) queue.Push(std::move(r));
}
