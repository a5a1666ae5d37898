/*
 * Finds the session in which a print was delivered, turns its clips into an index and looks up in
 * it the delivered clip behind a returned one. LoadOriginalDelivery drives this: it locates the
 * session on disk, takes its clips from the returned session, the recorded layout or the loader,
 * and fills the cache entry of that print id. The lookups then work on that index alone, using the
 * same key of cut and piece part under which the clips were stored. A delivery that can't be had
 * leaves an empty index and a warning, so lookups in it find nothing.
 */
#include "conform/reconform/OriginalDelivery.h"

#include <cmath>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/Clamp.h"
#include "core/TextUtil.h"
#include "ledger/PrintRefCut.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWavMark = ".wav";
// Must stay the length of kWavMark, since it is used to step past the mark.
constexpr size_t kWavMarkBytes = 4;
// A channel suffix after ".wav": a dot and up to this many letters.
constexpr size_t kChannelSuffixMaxLetters = 3;
// The folder search compares entries at most this many subfolder levels down.
constexpr int kSearchDepth = 2;
// Closes the parenthesis that both warnings in LoadOriginalDelivery open before the path.
constexpr const char* kMovesFromEdges = ") - moves measured from clip edges";
constexpr const char* kNoPathRecorded = "no path recorded";

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// A network path is never probed: reaching a server that is gone can stall for long.
bool IsNetworkPath(const std::string& path) {
    return path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
}

// The status is that of the entry itself, so a link counts as existing even when its target is
// gone. An error gives false, not an exception.
bool EntryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The line feed ends the cut, so a search for the prefix "ab\n" can't run into the keys of a cut
// "abc".
std::string KeyOf(const std::string& cut, const std::string& part) { return cut + '\n' + part; }

// Where in its file a clip starts playing, in seconds.
double SourceOffsetSeconds(const AafImportClip& clip) {
    // Seconds let clips with different edit rates be compared; a rate of zero or less gives 0
    // instead of a division by it.
    return clip.editRate > 0.0 ? static_cast<double>(clip.sourceOffset) / clip.editRate : 0.0;
}

double TimelineStartSeconds(const AafImportClip& clip) {
    return clip.editRate > 0.0 ? static_cast<double>(clip.timelineStart) / clip.editRate : 0.0;
}

// The first entry named name at most kSearchDepth levels below folder.
std::string FindByNameBelow(const fs::path& folder, const fs::path& name) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == name) return it->path().string();
        // Entries directly in the folder have depth 0, so those at depth 2 are still compared but
        // not entered.
        if (it.depth() >= kSearchDepth) it.disable_recursion_pending();
    }
    return {};
}

}  // namespace

// With the cut "x", "x_2.wav" gives "_2" and "x.wav.L" gives ".L". A name that doesn't begin with
// the cut gives an empty part, as does one equal to it.
std::string ClipNameFromDeliveredName(const std::string& name, const std::string& cut) {
    if (cut.empty() || name.compare(0, cut.size(), cut) != 0) return {};
    const std::string rest = name.substr(cut.size());
    const size_t w = rest.find(kWavMark);
    if (rest.size() < kWavMarkBytes || w == std::string::npos) return rest;
    const size_t d = rest.rfind('.');
    const size_t after = rest.size() - d - 1;
    if (d >= w + kWavMarkBytes && after >= 1 && after <= kChannelSuffixMaxLetters) {
        bool letters = true;
        for (size_t i = d + 1; i < rest.size(); ++i) letters = letters && (IsLowerAscii(rest[i]) || IsUpperAscii(rest[i]));
        if (letters) return rest.substr(d);
    }
    return rest.substr(0, w);
}

void IndexOriginalDelivery(const AafImportSession& session, OriginalDeliveryIndex& index, double& sessionStart) {
    sessionStart = session.startSeconds;
    for (const AafImportClip& clip : session.clips) {
        const std::string cut = CutAtPrintRef(clip.clipName);
        if (cut.empty()) continue;
        // A multimap puts equal keys in the order of insertion, which keeps the pieces of one file
        // in delivered order.
        index.emplace(KeyOf(cut, ClipNameFromDeliveredName(clip.clipName, cut)), clip);
    }
}

void DeliveredSessionOfLayout(const DeliveredLayout& layout, AafImportSession& session) {
    session.startSeconds = layout.sessionStart;
    session.clips.reserve(session.clips.size() + layout.clips.size());
    // Recorded positions count from the session start, while timelineStart includes it, so the
    // start is converted to samples once and added to each position.
    const int64_t start = SecondsToSamples(layout.sessionStart, layout.editRate);
    for (const DeliveredLayoutClip& recorded : layout.clips) {
        AafImportClip& clip = session.clips.emplace_back();
        clip.clipName = recorded.name;
        clip.sourceName = recorded.name;
        clip.mediaPath = recorded.path;
        clip.timelineStart = AddSaturating(recorded.position, start);
        clip.length = recorded.length;
        clip.sourceOffset = recorded.sourceOffset;
        clip.editRate = layout.editRate;
        clip.gain = recorded.gain;
        clip.fadeIn = recorded.fadeIn;
        clip.fadeOut = recorded.fadeOut;
        for (const auto& [offset, gain] : recorded.gainPoints) clip.gainPoints.push_back({offset, gain});
    }
}

std::string ResolveOriginalDeliveryPath(const std::string& recorded, const std::string& returnedPath) {
    if (recorded.empty()) return {};
    // A recorded network path skips this check, but its file name is still looked for near the
    // returned session.
    if (!IsNetworkPath(recorded) && EntryExists(recorded)) return recorded;
    if (returnedPath.empty()) return {};
    // The recorded path may be a Windows one: its last component either way.
    size_t slash = recorded.size();
    while (slash > 0 && !IsPathSeparator(recorded[slash - 1])) --slash;
    // Cut by hand because fs::path splits at backslashes only on Windows.
    const fs::path name = recorded.substr(slash);
    if (name.empty()) return {};
    const fs::path beside = fs::path(returnedPath).parent_path();
    // For a returned "/jobs/a/back/r.aaf" this tries "/jobs/a/back", then "/jobs/a", which also
    // reaches the folders next to "back". The nearer folder wins.
    for (const fs::path& folder : {beside, beside.parent_path()}) {
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) continue;
        if (EntryExists(folder / name)) return (folder / name).string();
        std::string found = FindByNameBelow(folder, name);
        if (!found.empty()) return found;
    }
    return {};
}

// The pointers lead into the index and hold only as long as its entries do.
std::vector<const AafImportClip*> DeliveredPiecesOf(const OriginalDeliveryIndex& index, const std::string& cut,
                                                    const std::string& part) {
    std::vector<const AafImportClip*> pieces;
    if (cut.empty()) return pieces;
    const auto [first, end] = index.equal_range(KeyOf(cut, part));
    for (auto it = first; it != end; ++it) pieces.push_back(&it->second);
    return pieces;
}

const AafImportClip* FindClipByNameAndPath(const OriginalDeliveryIndex& index, const std::string& cut,
                                           const std::string& part, const AafImportClip* returned,
                                           double returnedToDelivered) {
    if (cut.empty()) return nullptr;
    const auto [first, end] = index.equal_range(KeyOf(cut, part));
    if (first != end) {
        if (returned == nullptr) return &first->second;
        const double offset = SourceOffsetSeconds(*returned);
        const double start = TimelineStartSeconds(*returned) + returnedToDelivered;
        // A bloom plays the same part of its file in several pieces: of those the
        // one delivered where the returned clip sits.
        auto distance = [&](const AafImportClip& d) {
            // Pairs compare by source offset first, and the place decides only between equal
            // offset distances. With a returned start of 113 s and a shift of -100 s, pieces of
            // equal offset delivered at 10 s and 14 s are 3 s and 1 s away, so the second is
            // taken.
            return std::make_pair(std::fabs(SourceOffsetSeconds(d) - offset), std::fabs(TimelineStartSeconds(d) - start));
        };
        const AafImportClip* nearest = &first->second;
        // The strict comparison keeps the earlier delivered piece on a tie.
        for (auto it = std::next(first); it != end; ++it)
            if (distance(it->second) < distance(*nearest)) nearest = &it->second;
        return nearest;
    }
    // No piece has this part, so the first key of the cut in key order stands in. lower_bound may
    // land on another cut or the end, hence the check of the prefix.
    const std::string prefix = KeyOf(cut, {});
    const auto ofCut = index.lower_bound(prefix);
    if (ofCut == index.end() || ofCut->first.compare(0, prefix.size(), prefix) != 0) return nullptr;
    return &ofCut->second;
}

const OriginalDeliveryIndex& LoadOriginalDelivery(OriginalDeliveryCache& cache, const ClipProvenance& provenance) {
    const auto known = cache.indexes.find(provenance.printId);
    if (known != cache.indexes.end()) return known->second;
    // The entry is made before anything is read, so a failed try is also remembered and neither
    // repeated nor warned of again. References to map elements stay valid when other prints are
    // added later.
    OriginalDeliveryIndex& index = cache.indexes[provenance.printId];
    double& start = cache.sessionStarts[provenance.printId];
    start = 0.0;

    const std::string returnedPath = cache.returned != nullptr ? cache.returned->sourcePath : std::string();
    const std::string path = ResolveOriginalDeliveryPath(provenance.outputPath, returnedPath);
    std::error_code ec;
    std::string warning;
    // When the returned session is the delivery file itself, its clips are already in memory and
    // are indexed without another read.
    if (!path.empty() && !returnedPath.empty() && fs::equivalent(path, returnedPath, ec) && !ec) {
        IndexOriginalDelivery(*cache.returned, index, start);
    } else if (!path.empty() && path == provenance.outputPath && provenance.deliveredLayout != nullptr) {
        // Moved elsewhere, its files may be too: only a read finds where.
        AafImportSession delivered;
        DeliveredSessionOfLayout(*provenance.deliveredLayout, delivered);
        IndexOriginalDelivery(delivered, index, start);
    } else if (!path.empty() && cache.loader) {
        AafImportSession delivered;
        // A failed read indexes nothing, whatever the loader put into the session, and the start
        // stays 0.
        if (cache.loader(path, delivered))
            IndexOriginalDelivery(delivered, index, start);
        else
            warning = "the original delivery could not be read (" + path + kMovesFromEdges;
    } else {
        warning = "the original delivery was not found (" +
                  (provenance.outputPath.empty() ? std::string(kNoPathRecorded) : provenance.outputPath) +
                  kMovesFromEdges;
    }
    if (!warning.empty() && cache.warnings != nullptr) cache.warnings->push_back(std::move(warning));
    return index;
}
