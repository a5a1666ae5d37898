#pragma once

struct ProjectContext;
// The end of a live playback-rate edit (a pitch drag): the edited event is
// re-rendered once, at its new rate, when the widget that made it is let go.

// Once per frame on the interface thread. The first frame that sees an event
// pending remembers the toolkit's active item; once another item (or none) is
// active, the pending event is cleared and, while still an event, re-rendered.
void FinishLiveRateEdit(ProjectContext& ctx);
