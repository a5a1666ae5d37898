#pragma once
// Going back from a printed Clip to what it was made of: whether its file's
// manifest or print can be found, and the Scatter layers brought up to date
// once their sources are there again.
#include <vector>

struct ProjectModel;
struct SyncEvent;

// Whether the Clip event's file carries a manifest in its iXML. Asked every
// frame while the event menu is open, so each path's answer is kept; it
// reads the file's chunks only. The ledger is the restore's own fallback.
bool ClipHasManifest(const SyncEvent& event);
// Forgets every kept answer (the missing sources changed).
void ClearClipManifestCache();

// Rebuilds the listed Scatter events whose layers lack hits once every
// source is readable, first settling a seed whose high bit was unknown;
// takes the blocks mutex. The events rebuilt.
int RefreshScatterEvents(ProjectModel& model, const std::vector<int>& eventIndices);
