/*
 * Answers small questions about files and layers for the inspector: whether a path is banned, why
 * a layer is silent, which library holds a file, how its channels are named. The file lookups go
 * through the collection's source index first, and the library name falls back to walking the
 * libraries when the index can't be used. Overloads without a collection pass in the shared one.
 * UnbanFile is the one function here that edits the project.
 */
#include "ui/events/InspectorLookups.h"

#include <algorithm>
#include <cmath>

#include "core/FileUtil.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "library/LibrarySummary.h"
#include "library/MultiMonoGroups.h"
#include "library/SourceIndex.h"
#include "ui/AppState.h"

namespace {
constexpr float kScatterRateBase = 81.0f;
constexpr float kScatterRateScale = 12.5f;

// An index past the end is ignored, so one index can be used on two parallel lists even when the
// second is shorter.
template <typename T>
void EraseAt(std::vector<T>& list, size_t i) {
    if (i < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}
}  // namespace

// Compares the exact path only, while UnbanFile also matches on the first member of a group.
bool IsFileBanned(const ProjectModel& model, const std::string& path) {
    return std::find(model.bannedFiles.begin(), model.bannedFiles.end(), path) != model.bannedFiles.end();
}

void UnbanFile(ProjectModel& model, const std::string& path) {
    const std::string key = FirstMemberOf(path);
    // Runs backwards so that an erase does not shift entries still to be visited. An entry goes if
    // it is the path itself or shares its first member, and its id goes with it from the same
    // index.
    for (size_t i = model.bannedFiles.size(); i-- > 0;) {
        const std::string& entry = model.bannedFiles[i];
        if (entry != path && FirstMemberOf(entry) != key) continue;
        EraseAt(model.bannedFiles, i);
        EraseAt(model.bannedFileIds, i);
    }
}

std::string LayerEmptyReason(const LibraryCollection& libraries, const ResultBlock& layer) {
    // The checks run from the general cause to the particular one: no libraries at all, then no
    // sound chosen, then a chosen sound that can't be used.
    if (libraries.libraries.empty()) return "Empty - add a folder of sounds in the Library";
    if (layer.filepath.empty()) return "Empty - no sound in your library fits it";
    // Anything at the path means it is there but unreadable; an unknown status reads as offline.
    if (SomethingExistsAt(layer.filepath)) return "Empty - its sound could not be read";
    return "Empty - its sound is offline";
}

std::string LayerEmptyReason(const ResultBlock& layer) { return LayerEmptyReason(GetLibraryCollection(), layer); }

std::string LibraryNameOfFile(LibraryCollection& libraries, const std::string& path) {
    const LibraryFile* file = FindLibraryFile(libraries, path);
    if (!file) return {};
    // The index names the first library holding the path; a stale index was
    // marked so by the lookup and the libraries are walked in order.
    const auto found = libraries.sourceIndex.find(path);
    if (!libraries.sourceIndexStale && found != libraries.sourceIndex.end() && found->second.libraryIndex >= 0 &&
        static_cast<size_t>(found->second.libraryIndex) < libraries.libraries.size())
        return libraries.libraries[static_cast<size_t>(found->second.libraryIndex)].name;
    for (const SFXLibrary& library : libraries.libraries)
        for (const LibraryFile& f : library.files)
            if (f.path == path) return library.name;
    return {};
}

std::string LibraryNameOfFile(const std::string& path) { return LibraryNameOfFile(GetLibraryCollection(), path); }

std::string SourceChannelLabel(LibraryCollection& libraries, const std::string& path) {
    if (path.empty()) return {};
    RebuildSourceIndex(libraries);
    const auto found = libraries.sourceIndex.find(path);
    if (found == libraries.sourceIndex.end()) return {};
    const SourceIndexEntry& entry = found->second;
    const int mode = InterpretationForPath(path);
    if (mode == kInterpretAmbisonic) return "ambisonic";
    if (mode == kInterpretDiscrete) return std::to_string(entry.channels) + "ch";
    int code = entry.layoutCode;
    // Surround mode works the layout out again from the channel count even when the index already
    // has a code; the other modes do so only for an undetermined one.
    if (code == kLayoutUndetermined || mode == kInterpretSurround)
        code = ChannelLayoutForCount(entry.channels,
                                     ReadChannelMap(nullptr, entry.channels, ChannelOrderFallback(), mode));
    return ChannelLayoutName(code, entry.channels);
}

const char* ChannelModeName(int mode) {
    switch (mode) {
        case kInterpretSurround: return "Surround";
        case kInterpretDiscrete: return "Discrete (multi-mono)";
        case kInterpretAmbisonic: return "Ambisonic";
        default: return "Auto";
    }
}

float ScatterRatePerSecond(float x) {
    // The negated test also catches NaN, which fails every comparison. The curve is exponential: 0
    // gives 0, 0.25 gives (3 - 1) * 12.5 = 25, 0.5 gives 100, and 1 or more gives 1000.
    if (!(x >= 0.0f)) return 0.0f;
    return (std::pow(kScatterRateBase, std::min(x, 1.0f)) - 1.0f) * kScatterRateScale;
}
