#pragma once
// Building the reconform plan from a returned session, on the busy-work
// thread: each returned clip tied to its print, clips of one print merged,
// link groups and clip classes formed, the tracks' channel widths counted;
// then the moves, host pieces, restore groups and clip items.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conform/reconform/ReconformPlan.h"
#include "protools/AafImportSession.h"

// Reads the original delivery's AAF at path into session; true when it was read.
using ReconformDeliveryLoader = std::function<bool(const std::string& path, AafImportSession& session)>;
// What IdentifyReturnedClip answers for a media path and a clip name.
using ReturnedClipIdentifier = std::function<ClipProvenance(const std::string& mediaPath, const std::string& clipName)>;

enum ReturnedClipClass : int32_t {
    ClipClassOther = 0,
    ClipClassHostPiece = 1,
    ClipClassDelivered = 2,
    ClipClassReverbStem = 3,
};

// The working state of one build; nothing of it outlives the build but the plan.
struct ReconformBuild {
    const AafImportSession* session = nullptr;
    ReconformDeliveryLoader loader;
    std::map<std::string, ClipProvenance> provenance;  // by ClipIndexKey
    std::vector<int32_t> lead;        // per clip: the first clip of its link group
    std::vector<int32_t> leadClips;   // the clips that lead themselves, in order
    std::vector<bool> consumed;       // per clip: placed with another, gets no clip item
    std::vector<int32_t> clipClass;   // per clip, ReturnedClipClass; set for lead clips
    bool anyAafPrint = false;
};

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
