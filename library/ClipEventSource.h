#pragma once
// A Clip event's source file: its single layer rebuilt from the clip fields,
// and the project lengthened to hold the clip.
#include <string>

#include "core/ProjectModel.h"
#include "library/AudioFileInfo.h"

// What placing a clip reads of its file, gathered on a worker so that the
// interface thread places the clip without touching the disk.
struct ClipSourceFacts {
    std::string path;
    std::string fileId;     // empty when the file cannot be read
    bool readable = false;  // info holds the file's audio details
    AudioFileInfo info;
    // Filled off the interface thread when the clip is about to be placed:
    // the events the file was bounced from (the provenance lookup decodes
    // the whole file, so it never runs in a frame).
    bool provenanceRead = false;
    std::vector<SyncEvent> bounceSource;
};

// Reads the file's identity and audio details. Any thread.
ClipSourceFacts ReadClipSourceFacts(const std::string& path);

// For a Clip event with a pinned file: follows the file to where the identity
// cache knows it now and derives the event's one layer from the clip fields,
// cut at the project's end (a "[Missing] " layer as long as the event when
// the file cannot be read). Replaces the event's layer in place under the
// blocks mutex, keeping the user's settings on it. True when the layer was
// added or changed; false when it already was what the event asks for, for
// other events and for an index out of range. With known facts of the
// event's pinned file, neither follows nor reads the file.
bool SyncClipLayer(ProjectModel& model, int eventIdx, const ClipSourceFacts* known = nullptr);
// SyncClipLayer, then the Clip's length from its first layer when it has one.
void RemakeClipLayer(ProjectModel& model, int eventIdx);

// Lengthens the project so a Clip event with a readable pinned file fits;
// known facts of that file stand for reading it.
void RefreshClipEventSource(ProjectModel& model, int eventIdx, const ClipSourceFacts* known = nullptr);
