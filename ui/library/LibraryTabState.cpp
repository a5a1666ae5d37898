/*
 * Holds the library tab's process-wide state and works out what the tab derives from the library
 * list. Selection, anchor and rename index are positions in the library vector, not rows on
 * screen; displayOrder maps rows to those positions. A removal from the vector therefore has to be
 * followed by ShiftPositionsAfterRemoval. Display order and coverage are kept until a signature
 * over the list changes, and UpdateCoverage brings the band profiles up to date before it adds up
 * their sums.
 */
#include "ui/library/LibraryTabState.h"

#include <algorithm>
#include <cstring>

#include "core/Hash.h"
#include "core/TextUtil.h"
#include "library/LibraryCollection.h"
#include "library/LibrarySummary.h"

namespace {

// Spreads a library's folder hash so that a list differing only in order
// still gives another signature.
constexpr uint64_t kCoverageSpread = 0x9E3779B97F4A7C15ULL;
constexpr int kCoverageFileShift = 16;
constexpr int kCoverageFlagBits = 32;

uint64_t HashText(const std::string& text) { return HashBytesFnv1a(kFnv1aOffsetBasis, text.data(), text.size()); }

// Hashes the count first, then a fixed eight-byte hash per name, so the boundaries between names
// count: "ab", "c" and "a", "bc" feed in different bytes. List order matters too, because
// displayOrder stores positions.
uint64_t NameSignature(const std::vector<SFXLibrary>& libraries) {
    uint64_t h = kFnv1aOffsetBasis;
    const uint64_t n = libraries.size();
    h = HashBytesFnv1a(h, &n, sizeof(n));
    for (const SFXLibrary& lib : libraries) {
        const uint64_t name = HashText(lib.name);
        h = HashBytesFnv1a(h, &name, sizeof(name));
    }
    return h;
}

// Returns a reference to the pointer itself, so the setter and the getter share one static. The
// collection is not owned here.
LibraryCollection*& TabCollection() {
    static LibraryCollection* collection = nullptr;
    return collection;
}

}  // namespace

LibraryTabState& GetLibraryTabState() {
    static LibraryTabState state;
    return state;
}

void SetLibraryTabCollection(LibraryCollection* collection) { TabCollection() = collection; }
LibraryCollection* GetLibraryTabCollection() { return TabCollection(); }

bool ValidPosition(const std::vector<SFXLibrary>& libraries, int position) {
    return position >= 0 && static_cast<size_t>(position) < libraries.size();
}

bool LibraryNameLess(const std::string& a, const std::string& b) { return LessIgnoreCase(a, b); }

void UpdateDisplayOrder(LibraryTabState& state, const std::vector<SFXLibrary>& libraries) {
    const uint64_t signature = NameSignature(libraries);
    if (state.orderValid && signature == state.orderSignature && state.displayOrder.size() == libraries.size())
        return;
    // Starts from the identity order 0..n-1 and sorts those positions by name; the libraries
    // themselves never move.
    state.displayOrder.resize(libraries.size());
    for (size_t i = 0; i < libraries.size(); ++i) state.displayOrder[i] = static_cast<int32_t>(i);
    std::sort(state.displayOrder.begin(), state.displayOrder.end(),
              [&](int32_t a, int32_t b) { return LibraryNameLess(libraries[a].name, libraries[b].name); });
    state.orderSignature = signature;
    state.orderValid = true;
}

// A negative position clears the selection and leaves no anchor for a later range.
void SelectOnlyLibrary(LibraryTabState& state, int position) {
    state.selection.clear();
    if (position >= 0) state.selection.insert(position);
    state.anchor = position;
}

// The range runs over rows as displayed, not over positions: with order {2, 0, 1, 3}, anchor 0 and
// a click on 3, it selects 0, 1 and 3. Without a usable anchor it falls back to a single
// selection.
void SelectLibraryRange(LibraryTabState& state, int position, const std::vector<int32_t>& displayOrder) {
    const auto anchorAt = std::find(displayOrder.begin(), displayOrder.end(), state.anchor);
    const auto clickAt = std::find(displayOrder.begin(), displayOrder.end(), position);
    if (state.anchor < 0 || anchorAt == displayOrder.end() || clickAt == displayOrder.end()) {
        SelectOnlyLibrary(state, position);
        return;
    }
    // The anchor stays where it was, so the next range click extends from the same row, upwards or
    // downwards.
    state.selection.clear();
    for (auto it = std::min(anchorAt, clickAt); it <= std::max(anchorAt, clickAt); ++it) state.selection.insert(*it);
}

void ToggleLibrarySelection(LibraryTabState& state, int position) {
    if (!state.selection.erase(position)) state.selection.insert(position);
    // The anchor moves here even when the click deselected the library.
    state.anchor = position;
}

void ApplyInProjectToSelection(const LibraryTabState& state, std::vector<SFXLibrary>& libraries, int position,
                               bool value) {
    // Position itself is skipped below, so its own flag is left to the caller. With {1, 3, 4}
    // selected and position 3, libraries 1 and 4 are written.
    if (state.selection.size() < 2 || !state.selection.count(position)) return;
    for (int32_t p : state.selection)
        if (p != position && ValidPosition(libraries, p)) libraries[p].enabled = value;
}

// Positions above the removed one drop by one and the removed one is forgotten: removing 2 turns
// selection {1, 2, 4} into {1, 3}. Rename index and anchor become -1 if they pointed at it.
void ShiftPositionsAfterRemoval(LibraryTabState& state, int removed) {
    if (state.renameIndex == removed)
        state.renameIndex = -1;
    else if (state.renameIndex > removed)
        --state.renameIndex;
    std::set<int32_t> shifted;
    for (int32_t p : state.selection)
        if (p != removed) shifted.insert(p > removed ? p - 1 : p);
    state.selection = std::move(shifted);
    if (state.anchor == removed)
        state.anchor = -1;
    else if (state.anchor > removed)
        --state.anchor;
}

std::string CardFileCountText(int64_t count, bool withSuffix) {
    std::string text = detail::FormatFileCount(count);
    if (withSuffix) text += count == 1 ? " file" : " files";
    return text;
}

// Mixes folder hash, file count and project flag per library. An enabled first library with 3
// files contributes 0x30001 besides its folder hash. An empty list gives 0, the value of a fresh
// LibraryCoverage, whose shares are already 0.
uint64_t CoverageSignature(const std::vector<SFXLibrary>& libraries) {
    uint64_t signature = 0;
    for (size_t m = 0; m < libraries.size(); ++m) {
        const SFXLibrary& lib = libraries[m];
        const uint64_t n = lib.files.size();
        const uint64_t flag = lib.enabled ? 1 : 0;
        signature ^= (HashText(lib.folder) + kCoverageSpread) ^ (n << kCoverageFileShift) ^
                     (flag << (m % kCoverageFlagBits));
    }
    return signature;
}

bool UpdateCoverage(LibraryTabState& state, const std::vector<SFXLibrary>& libraries) {
    const uint64_t signature = CoverageSignature(libraries);
    if (signature == state.coverage.signature) return false;
    // The profiles hold each library's band sums: only a library whose files
    // changed is summed again.
    UpdateBandProfiles(state, libraries);
    LibraryCoverage c;
    c.signature = signature;
    double sums[kBandCount] = {};
    for (size_t i = 0; i < libraries.size(); ++i) {
        const SFXLibrary& lib = libraries[i];
        if (!lib.enabled || lib.folderMissing) continue;
        ++c.libraryCount;
        c.fileCount += static_cast<int32_t>(lib.files.size());
        for (int b = 0; b < kBandCount; ++b) sums[b] += state.profiles[i].sums[b];
    }
    // Scales to the largest band: sums {2, 4, 1, 0, 0} become shares {0.5, 1, 0.25, 0, 0}. When
    // nothing counts, the shares stay 0 and no division happens.
    double largest = 0.0;
    for (double s : sums) largest = std::max(largest, s);
    if (largest > 0.0)
        for (int b = 0; b < kBandCount; ++b) c.shares[b] = static_cast<float>(sums[b] / largest);
    state.coverage = c;
    return true;
}

void UpdateBandProfiles(LibraryTabState& state, const std::vector<SFXLibrary>& libraries) {
    state.profiles.resize(libraries.size());
    for (size_t i = 0; i < libraries.size(); ++i) {
        const SFXLibrary& lib = libraries[i];
        LibraryBandProfile& p = state.profiles[i];
        // The key is compared per position, so after a removal the entries that now face another
        // library mismatch and are computed again. The data pointer is only compared, never read
        // through.
        if (p.valid && p.filesData == lib.files.data() && p.fileCount == lib.files.size() &&
            p.scanned == lib.scanned && p.name == lib.name)
            continue;
        p.valid = true;
        p.filesData = lib.files.data();
        p.fileCount = lib.files.size();
        p.scanned = lib.scanned;
        p.name = lib.name;
        double means[kBandCount] = {};
        for (const LibraryFile& f : lib.files)
            for (int b = 0; b < kBandCount; ++b) means[b] += f.bands[b];
        double largest = 0.0;
        for (int b = 0; b < kBandCount; ++b) {
            // The raw sum is kept before the division, so in the coverage a library weighs by its
            // number of files, while its own profile uses means.
            p.sums[b] = means[b];
            if (!lib.files.empty()) means[b] /= static_cast<double>(lib.files.size());
            largest = std::max(largest, means[b]);
        }
        for (int b = 0; b < kBandCount; ++b)
            p.shares[b] = largest > 0.0 ? static_cast<float>(means[b] / largest) : 0.0f;
    }
}
