#pragma once
// Putting a printed Clip's events back, until delivered files' manifests can
// be read: notes the call and restores nothing.

// Replaces the Clip event by the events its file's manifest names; false
// when nothing was restored.
bool RestoreEventsFromClip(int eventIdx);
