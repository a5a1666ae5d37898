#pragma once
// Edits that put a library file onto an event: pinned to it for its next
// build, added to a Bed as layers, or made a Clip's new source.
#include <string>
#include <vector>

#include "edits/EditResult.h"

struct AudioMixerState;
struct ClipSourceFacts;
struct ProjectContext;
struct ProjectModel;
struct SFXLibrary;

// The file pinned to the event, which is unlocked and named to build. An
// empty id is looked up from the file.
EditResult PinFileForBuild(ProjectContext& ctx, int eventIdx, const std::string& path, const std::string& fileId,
                           UndoStep undo = UndoStep::Take);
// The files added to a Bed (those it has, by id or path, are skipped), its
// layers brought in step and rebuilt once the frame allows. Nothing for an
// event that is not a Bed. libraries give the files' weights.
EditResult AddFilesToBed(ProjectContext& ctx, int eventIdx, const std::vector<std::string>& paths,
                         std::vector<SFXLibrary>* libraries, UndoStep undo = UndoStep::Take);
// A Clip given a new source: its old layers go, the new one is derived from
// the file's facts (read beforehand), and the engine hears it from the
// playhead on. Nothing for an event that is not a Clip.
EditResult RepinClipEvent(ProjectContext& ctx, int eventIdx, const ClipSourceFacts& facts,
                          float playhead, UndoStep undo = UndoStep::Take);
