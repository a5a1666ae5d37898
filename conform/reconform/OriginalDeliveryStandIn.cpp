// Stand-in for the original delivery until its own implementation lands:
// deliveries are only what the cache already holds; the name lookups are
// the real ones.
#include "conform/reconform/OriginalDelivery.h"

#include "ledger/PrintRefCut.h"

namespace {

// Indexes the clips of a delivered session by the part of the clip name that CutAtPrintRef gives,
// a newline and what ClipNameFromDeliveredName makes of the rest, and looks clips up by the same
// key. IndexOriginalDelivery and FindClipByNameAndPath both build that key, so they must change
// together. LoadOriginalDelivery reads no file; it hands out the cache's index for the print.
constexpr const char* kStandInWav = ".wav";
constexpr size_t kStandInMaxChannelLetters = 3;

}  // namespace

const OriginalDeliveryIndex& LoadOriginalDelivery(OriginalDeliveryCache& cache, const ClipProvenance& provenance) {
    // A start already stored for the print is kept; a new print gets 0.0 here and an empty index
    // below.
    cache.sessionStarts.emplace(provenance.printId, 0.0);
    return cache.indexes[provenance.printId];
}

void IndexOriginalDelivery(const AafImportSession& session, OriginalDeliveryIndex& index, double& sessionStart) {
    sessionStart = session.startSeconds;
    for (const AafImportClip& clip : session.clips) {
        const std::string cut = CutAtPrintRef(clip.clipName);
        if (!cut.empty()) index.emplace(cut + "\n" + ClipNameFromDeliveredName(clip.clipName, cut), clip);
    }
}

std::string ResolveOriginalDeliveryPath(const std::string&, const std::string&) { return {}; }

std::string ClipNameFromDeliveredName(const std::string& name, const std::string& cut) {
    if (cut.empty() || name.compare(0, cut.size(), cut) != 0) return {};
    const std::string rest = name.substr(cut.size());
    const size_t w = rest.find(kStandInWav);
    if (rest.size() < 4 || w == std::string::npos) return rest;
    const size_t d = rest.rfind('.');
    const size_t after = rest.size() - d - 1;
    // A short ending of letters after ".wav" is a channel: for ".wav.L", w is 0, d is 4 and after
    // is 1, so ".L" is returned. Plain ".wav" has d at 0 and falls through to the empty text
    // before it.
    if (d >= w + 4 && after >= 1 && after <= kStandInMaxChannelLetters) {
        bool letters = true;
        for (size_t i = d + 1; i < rest.size(); ++i)
            letters &= (rest[i] >= 'a' && rest[i] <= 'z') || (rest[i] >= 'A' && rest[i] <= 'Z');
        if (letters) return rest.substr(d);
    }
    return rest.substr(0, w);
}

const AafImportClip* FindClipByNameAndPath(const OriginalDeliveryIndex& index, const std::string& cut,
                                           const std::string& part) {
    if (cut.empty()) return nullptr;
    const auto exact = index.find(cut + "\n" + part);
    if (exact != index.end()) return &exact->second;
    const std::string prefix = cut + "\n";
    const auto first = index.lower_bound(prefix);
    // Without an exact match the lowest key of the same cut answers. The newline in the prefix
    // keeps a longer cut that begins alike from matching.
    if (first != index.end() && first->first.compare(0, prefix.size(), prefix) == 0) return &first->second;
    return nullptr;
}
