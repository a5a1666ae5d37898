#pragma once
// The composition mob of a session export: a timecode track and one track
// per session track, whose sequence lays the clips out at their positions
// with fillers between them, trims or drops clips that overlap on a track,
// crossfades clips that run into the next, turns fades into transitions and
// joins the mono files of a multichannel clip on a combined track.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "aaf/sdk/AafSdk.h"
#include "interchange/EssenceTable.h"
#include "ledger/DeliveredLayout.h"

struct AAFWriteContext;

// The timecode track's slot; track slots count from 1 and pass it by.
inline constexpr uint32_t kAafTimecodeSlotId = 100;
// The slot ID of the index-th track (from 0).
uint32_t AafTrackSlotId(size_t index);
// The marker slot's ID after the timecode slot and trackCount tracks: the
// slot count + 1, or the next ID above it that no slot holds.
uint32_t AafMarkerSlotId(size_t trackCount);

// One component of a track's sequence, in order.
struct AafTrackPiece {
    enum class Kind : uint8_t { kFiller, kFadeIn, kClip, kCrossfade, kFadeOut };
    Kind kind = Kind::kFiller;
    int64_t length = 0;
    int32_t clip = -1;          // kClip: the group's first clip, whose gain applies
    int64_t sourceOffset = 0;   // kClip: file samples before the clip's first
    int64_t curveSpan = 0;      // kClip: what its gain curve spans, past the length when the picture's end cut it
    std::vector<int32_t> places;  // kClip: clip number per channel place, -1 for silence
};

struct AafTrackLayout {
    int32_t track = 0;
    int32_t channels = 1;
    std::string name;
    std::vector<AafTrackPiece> pieces;
};

struct AafCompositionPlan {
    int64_t origin = 0;  // the session start on the sample clock: position 0
    int64_t length = 0;  // of the timecode track
    std::vector<AafTrackLayout> tracks;
    bool anyTransition = false;
};

// Lays out every track; prints the overlap warnings and counts the clips
// trimmed and dropped. Positions count from the session start. With an end
// (the picture's, from the session start; 0 for none) the composition is as
// long as it and clips running past it are cut there.
AafCompositionPlan PlanAAFComposition(const EssenceTable& table, const EssenceGroups& groups,
                                      const std::vector<std::string>& trackNames, int32_t sampleRate, float frameRate,
                                      float startSeconds, bool dropFrame, int64_t endSamples);

// Clips head-trimmed and dropped for overlap over the life of the process.
std::atomic<int32_t>& AafHeadTrimmedClips();
std::atomic<int32_t>& AafDroppedClips();

// What a reader of the composition laid out by plan finds of its clips, in
// the order it meets them. masterOf gives, per table row, the row whose mobs
// the clip plays: their name is the clip's, their locator its file's.
DeliveredLayout DeliveredLayoutOf(const AafCompositionPlan& plan, const EssenceTable& table,
                                  const std::vector<size_t>& masterOf, const std::string& aafPath, int32_t sampleRate,
                                  float frameRate, float startSeconds, bool dropFrame);

// Builds the composition mob and adds it to the header; null (the failing
// call logged) when any call fails. The caller releases the mob. planOut gets
// the layout it was built from.
IAAFMob* BuildAAFComposition(AAFWriteContext& context, const std::vector<AafMobId>& mobIds, const EssenceTable& table,
                             const EssenceGroups& groups, const std::vector<std::string>& trackNames,
                             int32_t sampleRate, float frameRate, float startSeconds, bool dropFrame,
                             int64_t endSamples, AafCompositionPlan* planOut = nullptr);

// The markers with positions from the composition's start (origin taken off).
std::vector<SessionMarker> MarkersFromOrigin(const std::vector<SessionMarker>& markers, int64_t origin);
