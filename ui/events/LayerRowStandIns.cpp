/*
 * Gives the layer rows simple answers about bans, pins, empty layers and libraries, noting each
 * call. Paths are compared exactly, with no grouping of related files, and no library is
 * consulted.
 */
#include "ui/events/LayerRowStandIns.h"

#include <algorithm>

#include "core/StandInCalls.h"

bool IsFileBanned(const ProjectModel& model, const std::string& path) {
    NoteStandInCall("IsFileBanned");
    return !path.empty() && std::find(model.bannedFiles.begin(), model.bannedFiles.end(), path) != model.bannedFiles.end();
}

void UnbanFile(ProjectModel& model, const std::string& path) {
    NoteStandInCall("UnbanFile");
    // Backwards, so an erase leaves the indexes still to be visited unchanged; duplicates of the
    // path all go.
    for (size_t i = model.bannedFiles.size(); i-- > 0;) {
        if (model.bannedFiles[i] != path) continue;
        model.bannedFiles.erase(model.bannedFiles.begin() + static_cast<std::ptrdiff_t>(i));
        // The id list may be shorter than the path list, so its index is checked separately.
        if (i < model.bannedFileIds.size())
            model.bannedFileIds.erase(model.bannedFileIds.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void UnpinFileFromEvent(SyncEvent& event, const std::string& path) {
    NoteStandInCall("UnpinFileFromEvent");
    for (size_t i = event.pinnedFiles.size(); i-- > 0;) {
        if (event.pinnedFiles[i] != path) continue;
        event.pinnedFiles.erase(event.pinnedFiles.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < event.pinnedFileIds.size())
            event.pinnedFileIds.erase(event.pinnedFileIds.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Worked out again from what remains, so the flag drops when the last pinned file goes.
    event.pinned = !event.pinnedFiles.empty();
}

std::string LayerEmptyReason(const ResultBlock& layer) {
    NoteStandInCall("LayerEmptyReason");
    return layer.filepath.empty() ? "Empty - no sound in your library fits it" : "Empty - its sound is offline";
}

std::string LibraryNameOfFile(const std::string&) {
    NoteStandInCall("LibraryNameOfFile");
    return {};
}
