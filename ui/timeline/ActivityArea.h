#pragma once
// The activity area of the timeline's bottom bar: the activity button with
// its list, and the background-progress strip. Status toasts become notes
// here, and the keyword note follows the events' keywords.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "core/Activity.h"

struct ProjectContext;

// The button at topLeft, side x side, its icon at iconSize; the list it opens
// rises no higher than timelineTop. Runs the per-frame upkeep of the notes.
void DrawActivityButton(ProjectContext& ctx, const ImVec2& topLeft, float side, float iconSize, float timelineTop);
// The strip in that rectangle; nothing when narrower than 24 pixels.
void DrawBackgroundProgress(const ImVec2& min, const ImVec2& max);
// The popup "##activitylist" while open, its bottom-left corner on anchor.
void DrawActivityList(ProjectContext& ctx, const ActivityNow& now, const ImVec2& anchor, float timelineTop);

// Pinned, or a problem, or about events, or offering actions that are not a
// finished result's.
bool NoteNeedsAttention(const ActivityNote& note);

// The controls of a note's row: a target pager (1) or an arrow pair (2), and
// up to two labelled buttons.
struct NoteControls {
    int mode = 0;
    std::string labelA, labelB;
    const NoteAction* actionA = nullptr;
    const NoteAction* actionB = nullptr;
    const NoteAction* left = nullptr;
    const NoteAction* right = nullptr;
};
NoteControls NoteRowControls(const ActivityNote& note);

// Drops the keyword note's events whose keywords changed, and the note with
// its last event.
void RefreshKeywordNote(ProjectContext& ctx);
// A note's row tooltip: its hover text, else title and detail joined by " - ".
std::string ActivityNoteHoverText(const ActivityNote& note);
// The button's tooltip: the activity, else a showing toast, else the newest
// note's title, else "Activity".
std::string ActivityButtonTooltip(const ActivityNow& now);
// Selects one event, shows the Events tab and brings the event into view.
void SelectAndRevealEvent(ProjectContext& ctx, int eventIdx);

// What the list showed the last frame it was drawn.
struct ActivityListShown {
    float width = 0.0f;
    std::vector<std::string> attention;   // keys, in row order
    std::vector<std::string> plain;
    std::vector<std::string> closable;    // keys whose rows have a close button
    std::vector<std::string> titles;      // as drawn, shortened
    std::vector<std::pair<std::string, ImVec2>> buttons;  // "<key><id>" and its centre on screen
    bool noActivity = false;
    bool clear = false;
};
const ActivityListShown& LastActivityListShown();
