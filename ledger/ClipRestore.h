#pragma once
// Going back from a printed Clip to what it was made of. Thin for now: the
// manifest probe answers no until delivered files' manifests can be read,
// and the Scatter refresh rebuilds hits without recovering lost seeds.
#include <vector>

struct ProjectModel;
struct SyncEvent;

// Whether the Clip event's file carries a manifest; cached per path.
bool ClipHasManifest(const SyncEvent& event);
// Forgets every cached answer (the missing sources changed).
void ClearClipManifestCache();

// Rebuilds the hits of the listed Scatter events whose layers lack them once
// every source is readable again; takes the blocks mutex. The events rebuilt.
int RefreshScatterEvents(ProjectModel& model, const std::vector<int>& eventIndices);
