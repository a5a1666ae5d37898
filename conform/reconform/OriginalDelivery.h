#pragma once
// The original delivery of a print: the AAF session this program wrote when
// it delivered the print, found on disk (also when moved beside the returned
// session), read once per plan build and indexed by delivered clip name. A
// print that recorded its session's layout is not read again while its
// session lies where it was written.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conform/reconform/ReconformPlan.h"
#include "interchange/AafImportSession.h"

// Reads the original delivery's AAF at path into session; true when it was read.
using ReconformDeliveryLoader = std::function<bool(const std::string& path, AafImportSession& session)>;

// Delivered clips by key: the clip name cut at its print reference, a line
// feed, and the piece part of the name. A file played in pieces (a fill, a
// bloom) gives one key to each of its pieces, in delivered order.
using OriginalDeliveryIndex = std::multimap<std::string, AafImportClip>;

// The original deliveries of one plan build, by print id.
struct OriginalDeliveryCache {
    const AafImportSession* returned = nullptr;
    ReconformDeliveryLoader loader;
    std::vector<std::string>* warnings = nullptr;  // the plan's
    std::map<std::string, OriginalDeliveryIndex> indexes;
    std::map<std::string, double> sessionStarts;  // seconds; 0 until a delivery was read
};

// The index of the provenance's print, tried once per build (possibly empty).
const OriginalDeliveryIndex& LoadOriginalDelivery(OriginalDeliveryCache& cache, const ClipProvenance& provenance);
// Indexes the session's clips and gives its start.
void IndexOriginalDelivery(const AafImportSession& session, OriginalDeliveryIndex& index, double& sessionStart);
// The clips of a recorded layout as a read of its session gives them, with its start.
void DeliveredSessionOfLayout(const DeliveredLayout& layout, AafImportSession& session);
// Where the recorded delivery is now; empty when not found.
std::string ResolveOriginalDeliveryPath(const std::string& recorded, const std::string& returnedPath);
// The piece part of a delivered clip name after its cut.
std::string ClipNameFromDeliveredName(const std::string& name, const std::string& cut);
// Every delivered clip of that cut and piece part: the pieces of one layer.
std::vector<const AafImportClip*> DeliveredPiecesOf(const OriginalDeliveryIndex& index, const std::string& cut,
                                                    const std::string& part);
// The delivered clip of that cut and piece part, else the first of the cut;
// null when none. Of the pieces of one file, the one that plays the returned
// clip's part of it (the nearest source offset), and of those playing the same
// part, the one delivered nearest the returned clip's place, which
// returnedToDelivered (seconds) carries onto the delivery's timeline; else the first.
const AafImportClip* FindClipByNameAndPath(const OriginalDeliveryIndex& index, const std::string& cut,
                                           const std::string& part, const AafImportClip* returned = nullptr,
                                           double returnedToDelivered = 0.0);
