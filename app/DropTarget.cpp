/*
 * Sorts dragged and dropped paths by kind, looking at the extension and at whether the path is a
 * folder. SetDropHover rewrites the shared hover flags as a drag moves; Drop clears them and
 * stores the paths in the one PendingDrops object, where they stay until something outside these
 * functions takes them. Both convert the pointer to interface units first.
 */
#include "app/DropTarget.h"

#include <algorithm>

#include <sys/stat.h>

#include "core/TextUtil.h"
#include "ui/UIState.h"

namespace {

constexpr std::string_view kVideoExtensions[] = {"mp4", "mov", "m4v", "avi", "mkv", "webm", "mxf"};
constexpr std::string_view kAudioExtensions[] = {"wav", "aif", "aiff", "flac", "ogg", "mp3", "w64", "caf"};

template <size_t N>
bool InTable(const std::string_view (&table)[N], std::string_view extension) {
    return std::any_of(std::begin(table), std::end(table),
                       [extension](std::string_view e) { return EqualsIgnoreCaseAscii(e, extension); });
}

// A folder, or a link to one.
bool FolderExistsAt(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Client coordinates to interface units: 300 at a scale of 1.5 becomes 200. A scale of zero or
// less leaves the value as it is, which avoids a division by zero.
float Logical(float client, float uiScale) { return uiScale > 0.0f ? client / uiScale : client; }

}  // namespace

PendingDrops& GetPendingDrops() {
    static PendingDrops drops;
    return drops;
}

std::string_view PathExtension(std::string_view path) {
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: "a.b/clip" gives nothing, while
    // "b/clip.WAV" gives "WAV". A name ending in a dot gives an empty text too.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return {};
    return path.substr(dot + 1);
}

bool IsVideoExtension(std::string_view extension) { return InTable(kVideoExtensions, extension); }
bool IsAudioExtension(std::string_view extension) { return InTable(kAudioExtensions, extension); }

void SetDropHover(const std::vector<std::string>& paths, float clientX, float clientY, bool altHeld, float uiScale) {
    DropHoverState& hover = GetDropHover();
    hover.x = Logical(clientX, uiScale);
    hover.y = Logical(clientY, uiScale);
    hover.altHeld = altHeld;
    // Cleared first, as the loop can only set flags and would otherwise keep the kinds of the
    // previous call.
    hover.hasFolder = hover.hasAudio = hover.hasVideo = false;
    for (const std::string& path : paths) {
        std::string_view extension = PathExtension(path);
        if (FolderExistsAt(path))
            hover.hasFolder = true;
        else if (IsVideoExtension(extension))
            hover.hasVideo = true;
        else if (IsAudioExtension(extension))
            hover.hasAudio = true;
    }
}

bool Drop(const std::vector<std::string>& paths, float clientX, float clientY, bool altHeld, float uiScale) {
    PendingDrops& drops = GetPendingDrops();
    drops.x = Logical(clientX, uiScale);
    drops.y = Logical(clientY, uiScale);
    DropHoverState& hover = GetDropHover();
    hover.hasFolder = hover.hasAudio = hover.hasVideo = false;
    bool taken = false, audio = false;
    for (const std::string& path : paths) {
        std::string_view extension = PathExtension(path);
        if (IsVideoExtension(extension)) {
            drops.video = path;
        } else if (EqualsIgnoreCaseAscii(extension, "qxtrace")) {
            drops.trace = path;
        } else if (EqualsIgnoreCaseAscii(extension, "edl") || EqualsIgnoreCaseAscii(extension, "txt")) {
            // Lists grow, so two drops before the lists are taken add up, while the video, the
            // trace and the position are replaced.
            drops.changeDocuments.push_back(path);
        } else if (FolderExistsAt(path)) {
            drops.folders.push_back(path);
        } else if (IsAudioExtension(extension)) {
            drops.audio.push_back(path);
            audio = true;
        } else {
            // An unknown kind is passed over without refusing the drop: one known file among
            // several is enough to return true.
            continue;
        }
        taken = true;
    }
    if (audio) {
        const UIState& ui = GetUIState();
        drops.altAtDrop = altHeld;
        drops.overLibrary = ui.dropOverLibrary;
        drops.overBed = ui.dropOverBed;
        drops.overScene = ui.sceneDropTarget;
    }
    return taken;
}
