#pragma once
// Building the reconform plan from a returned session, on the busy-work
// thread: each returned clip tied to its print, clips of one print merged,
// link groups and clip classes formed, the tracks' channel widths counted;
// then the moves, host pieces, restore groups and clip items.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conform/reconform/AudioComparison.h"
#include "conform/reconform/OriginalDelivery.h"
#include "conform/reconform/ReconformPlan.h"
#include "interchange/AafImportSession.h"

// What IdentifyReturnedClip answers for a media path and a clip name; clips
// of one print share the answer.
using ReturnedClipIdentifier =
    std::function<std::shared_ptr<const ClipProvenance>(const std::string& mediaPath, const std::string& clipName)>;

enum ReturnedClipClass : int32_t {
    ClipClassOther = 0,
    ClipClassHostPiece = 1,
    ClipClassDelivered = 2,
    ClipClassReverbStem = 3,
};

// How a delivered clip was located against its original delivery.
enum ClipPlacementKind : int32_t {
    PlacementFromEdges = 0,
    PlacementExact = 1,
    PlacementCorrelated = 2,
    PlacementReversed = 3,
};

// One per delivered lead clip; every sample value is at rate.
struct ClipPlacement {
    int32_t kind = PlacementFromEdges;
    bool sampleAccurate = false;
    double score = 0.0;
    int32_t rate = 48000;
    int64_t moveSamples = 0;
    int64_t deliveredStart = -1;     // relative to its session's start; -1 unknown
    std::string deliveredPath;
    int64_t originSamples = 0;       // exact: the delivered file's frame 0 on the returned timeline
    int64_t mediaOriginSamples = 0;  // correlated: the returned media's frame 0 on the timeline
    int64_t lag = 0;
    int64_t regionEnd = 0;
    int64_t deliveredOffset = 0;
    // Exact and forward correlated placements: how much shorter than its
    // delivered clip the returned clip plays at each end (negative: longer).
    bool trimKnown = false;
    int64_t headTrimSamples = 0;
    int64_t tailTrimSamples = 0;
    // A slip: the clip plays this much further into its file for as long as
    // it was delivered. Its place moved by moveSamples + slipSamples; its
    // ends are not trimmed.
    int64_t slipSamples = 0;
    std::string note;
    // A piece of a layer delivered in pieces (a bloom, a fill): its number
    // among them from 1, and how far the layer's pieces moved together; 0
    // for a layer delivered in one piece.
    int32_t piece = 0;
    double piecesMovedSec = 0.0;
    // What the return changed of the clip's gain, fades and level
    // automation against its delivered clip ("gain -6.0 dB in the return").
    std::vector<std::string> changes;
};

// A clip widened over the host pieces attached to it.
struct PieceMeasure {
    double startSec = 0.0;  // relative to the session start
    double sourceOffsetSec = 0.0;
    double lengthSec = 0.0;
    float fadeInSec = -1.0f;
    float fadeOutSec = -1.0f;
    int32_t attachedPieces = 0;
};

// The working state of one build; nothing of it outlives the build but the plan.
struct ReconformBuild {
    const AafImportSession* session = nullptr;
    std::map<std::string, std::shared_ptr<const ClipProvenance>> provenance;  // by ClipIndexKey; never null
    std::vector<int32_t> lead;        // per clip: the first clip of its link group
    std::vector<std::vector<int32_t>> linkGroup;  // per lead clip: the clips it leads, itself first
    std::vector<int32_t> leadClips;   // the clips that lead themselves, in order
    std::vector<bool> consumed;       // per clip: placed with another, gets no clip item
    std::vector<int32_t> clipClass;   // per clip, ReturnedClipClass; set for lead clips
    bool anyAafPrint = false;
    OriginalDeliveryCache deliveries;
    Reconform::AudioComparisonCache audio;
    std::map<int32_t, ClipPlacement> placements;         // by delivered lead clip
    std::map<int32_t, std::vector<int32_t>> attached;    // lead clip -> host pieces, in attaching order
    std::map<int32_t, PieceMeasure> pieceMeasures;       // by lead clip with attached pieces
};

// The returned session's clip at an index the build gave out.
inline const AafImportClip& SessionClipAt(const ReconformBuild& build, int32_t index) {
    return build.session->clips[static_cast<size_t>(index)];
}

ReconformPlan BuildReconformPlan(const AafImportSession& session, const ReconformDeliveryLoader& loader);

// The steps of the build, in order.
void CountTrackBusClasses(const AafImportSession& session, ReconformPlan& plan);
// Identifies each distinct (media path, clip name) once; host pieces never.
void IndexClipProvenance(ReconformBuild& build, const ReturnedClipIdentifier& identify);
// Files of one print reference, each with its manifest, share one provenance.
void MergeProvenanceByPrintRef(ReconformBuild& build);
void FormLinkGroups(ReconformBuild& build);
void ClassifyLeadClips(ReconformBuild& build);

// The media path and the clip name, joined by a NUL byte.
std::string ClipIndexKey(const AafImportClip& clip);
// The clip's indexed provenance, or null.
const ClipProvenance* FindIndexedClip(const ReconformBuild& build, const AafImportClip& clip);
// Every clip whose lead is the lead clip.
void MarkLinkGroupConsumed(ReconformBuild& build, int32_t leadClip);

// The later steps: moves of delivered clips, host pieces attached, reversed
// and edge-measured moves, restore groups and clip items.
void MeasureDeliveredClipMoves(ReconformBuild& build, ReconformPlan& plan);
void AttachHostPieces(ReconformBuild& build, ReconformPlan& plan);
void MeasureReversedAndEdgeMoves(ReconformBuild& build, ReconformPlan& plan);
void BuildRestoreGroupsAndClipItems(ReconformBuild& build, ReconformPlan& plan);
