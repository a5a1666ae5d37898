#pragma once
// The library tab's state for the whole process (never saved), and the pure
// logic of its list: display order, selection, file counts, removal
// bookkeeping, spectral coverage and band profiles. Interface thread only.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct LibraryCollection;
struct SFXLibrary;

inline constexpr int kBandCount = 5;
inline constexpr int kRenameCapacity = 128;

// Band shares over the libraries that take part in the project.
struct LibraryCoverage {
    float shares[kBandCount] = {};  // band sums over the largest (all 0 when nothing counts)
    int32_t fileCount = 0;
    int32_t libraryCount = 0;
    uint64_t signature = 0;         // of the library list they were computed for
};

// One library's mean band values over the largest mean, and what they were computed from.
struct LibraryBandProfile {
    const void* filesData = nullptr;
    uint64_t fileCount = 0;
    int64_t scanned = 0;
    std::string name;
    bool valid = false;
    float shares[kBandCount] = {};
    double sums[kBandCount] = {};  // band sums over the files, for the coverage
};

// One row of Save Palette mode: the files of one recipe (or of none).
struct PaletteGroup {
    std::string name;
    std::vector<std::string> paths;
    int32_t count = 0;
    bool checked = true;
};

struct LibraryTabState {
    int32_t renameIndex = -1;
    char renameText[kRenameCapacity] = {};
    bool renameFocusPending = false;
    std::set<int32_t> selection;
    int32_t anchor = -1;
    std::vector<int32_t> displayOrder;
    uint64_t orderSignature = 0;
    bool orderValid = false;
    int32_t pendingRemoveConfirm = -1;
    bool addFolderRequested = false;
    bool savePaletteRequested = false;
    bool paletteMode = false;
    std::vector<PaletteGroup> paletteGroups;  // in the order they were made
    LibraryCoverage coverage;
    std::vector<LibraryBandProfile> profiles;
    // "Locate…" chose a file of other content: the prompt under that row.
    std::string promptStoredPath;
    std::string promptChosenPath;
};

LibraryTabState& GetLibraryTabState();

// The collection the tab shows; installed by the shell at start-up (null: an empty tab).
void SetLibraryTabCollection(LibraryCollection* collection);
LibraryCollection* GetLibraryTabCollection();

// A position inside the list.
bool ValidPosition(const std::vector<SFXLibrary>& libraries, int position);
// Byte-wise after folding A-Z to a-z, unsigned; a prefix sorts first.
bool LibraryNameLess(const std::string& a, const std::string& b);
// Re-sorts state.displayOrder when the names changed since the last sort.
void UpdateDisplayOrder(LibraryTabState& state, const std::vector<SFXLibrary>& libraries);

void SelectOnlyLibrary(LibraryTabState& state, int position);
void SelectLibraryRange(LibraryTabState& state, int position, const std::vector<int32_t>& displayOrder);
void ToggleLibrarySelection(LibraryTabState& state, int position);
// The checkbox of position changed to value: with more than one selected and
// position among them, every selected library takes the value.
void ApplyInProjectToSelection(const LibraryTabState& state, std::vector<SFXLibrary>& libraries, int position,
                               bool value);
// The positions held by the tab after position left the list.
void ShiftPositionsAfterRemoval(LibraryTabState& state, int removed);

// "1 file", "999 files", "1,000 files", "1,234,567 files"; the number alone
// without the suffix.
std::string CardFileCountText(int64_t count, bool withSuffix);

// The coverage signature over folders, file counts and project flags.
uint64_t CoverageSignature(const std::vector<SFXLibrary>& libraries);
// Recomputes state.coverage when the signature moved (from the band
// profiles, brought up to date first); true when it did.
bool UpdateCoverage(LibraryTabState& state, const std::vector<SFXLibrary>& libraries);
// Resizes the profiles to the list and recomputes those whose key moved.
void UpdateBandProfiles(LibraryTabState& state, const std::vector<SFXLibrary>& libraries);
