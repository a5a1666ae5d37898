#pragma once
// Keeping engine voices linked to their events: re-pointing their curve
// references when the event list moves, and moving an event's voices out of
// the mixer and back when the event changes shape.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "core/SyncEvent.h"
#include "engine/AudioMixerState.h"

// Points every linked voice at its event's intensity curve in the list's
// current storage, unlinking a voice whose event is gone, and publishes the
// list's event gains. The caller holds the engine mutex.
void RelinkVoicesToEvents(AudioMixerState& mixer, std::vector<SyncEvent>& events);

// The one writer of the mixer's event gain table: each event's gain by its
// index, O(events). The caller holds the engine mutex of a mixer that plays;
// call it wherever the event list or an event's gain changes, and after
// voices were renumbered.
void PublishEventGains(AudioMixerState& mixer, const std::vector<SyncEvent>& events);

// Holds engineMutex over an edit of the event list. Ending it, or leaving its
// scope (an exception included), re-points the voices' curve links into the
// list's current storage and releases the mutex, so no voice keeps reading
// a list that moved and the audio thread is never locked out for good.
class EventListEdit {
public:
    EventListEdit(AudioMixerState& mixer, std::vector<SyncEvent>& events);
    ~EventListEdit();
    EventListEdit(const EventListEdit&) = delete;
    EventListEdit& operator=(const EventListEdit&) = delete;
    // Re-points and unlocks now; later calls do nothing.
    void End();

private:
    AudioMixerState& mixer_;
    std::vector<SyncEvent>& events_;
    std::unique_lock<std::mutex> lock_;
};

// Appends an event while holding the engine mutex and re-points the voices
// before releasing it. Returns the new event's index.
int AppendEventLocked(AudioMixerState& mixer, std::vector<SyncEvent>& events, SyncEvent event);

// Moves the voices keep() turns down out of the mixer, in order, handing each
// to removed() with its side-list entries (0 where a list has none), and
// closes the gaps in the voices and, alike, in the two side lists, the two
// fade lists and the folded flags, so every entry stays with its voice; each list then ends with
// the last kept voice it has an entry for. keep() may change a voice it keeps.
// The caller holds the engine mutex.
void RemoveVoicesLocked(AudioMixerState& mixer, const std::function<bool(CachedAudio&)>& keep,
                        const std::function<void(CachedAudio&&, int32_t sideA, int32_t sideB)>& removed);

// Takes the event's voices (with their side-list entries) out of the mixer
// under the engine mutex; null when the event has none.
std::shared_ptr<ShapeAudio> TakeEventVoices(AudioMixerState& mixer, int eventIdx);

// Copies remembered voices back into the mixer under the engine mutex: event
// index set, start times moved by shift, curve reference pointed at curve.
// The memory stays intact, since undo snapshots share it.
void RestoreEventVoices(AudioMixerState& mixer, const ShapeAudio& audio, int eventIdx, double shift,
                        const EventCurve* curve);

// Storage for a list that is to reach `size` entries, made before the engine
// mutex is taken when the list has less room than that; empty otherwise.
template <typename T>
void SpareRoomFor(const std::vector<T>& list, size_t size, std::vector<T>& spare) {
    spare.clear();
    if (size > list.capacity()) spare.reserve(std::max(size, 2 * list.capacity()));
}

// Moves the list into its prepared storage when there is one, so growing it
// under the engine mutex allocates nothing; the old storage goes with the
// spare, to be freed after unlocking.
template <typename T>
void MoveIntoSpareRoom(std::vector<T>& list, std::vector<T>& spare) {
    if (spare.capacity() <= list.capacity()) return;
    spare.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.swap(spare);
}

// Copies of the voices pick() chooses, in order; pick reads only what the
// audio thread never writes (identity, placement). Only the calling thread
// replaces a voice's sample buffers, so those are copied without the engine
// mutex; the rest, which the audio thread updates as it plays, under it.
std::vector<CachedAudio> CopyVoices(AudioMixerState& mixer, const std::function<bool(const CachedAudio&)>& pick);
