#pragma once
// The activity line (what long-running thing happens now) and the activity
// notes (recent results, newest first). Interface thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr int kMaxActivityNotes = 30;
constexpr int kMaxNoteActions = 3;

struct ActivityNow {
    bool active = false;
    bool busyWork = false;            // background busy work (a build)
    float progress = -1.0f;           // -1: nothing to show
    std::string text;
    std::string label;                // "Export", "Picture", "Picture waits", "Scan"; empty for a build
    std::function<void()> stop;       // empty: cannot be stopped from the line
    const char* stopLabel = "Cancel";
};

struct NoteAction {
    std::string label;
    std::function<void()> run;
};

// One entry a note's list view can step through: an event and a text kept
// with it (for instance a snapshot of its keywords).
struct NoteItem {
    int32_t eventIdx = -1;
    std::string text;
    std::string label;                // how the list names the event, when not by the text
};

struct ActivityNote {
    std::string key;                  // a new note replaces an older one with this key
    std::string title;
    std::string detail;
    std::string extra;
    int32_t kind = 0;
    bool flagA = false;               // the list view's own marks: seen
    bool flagB = false;               // and expanded
    bool pinned = false;              // shown first, never dismissed or cleared
    bool informational = false;       // a finished result: its actions ask for no attention
    int64_t when = 0;                 // calendar seconds
    std::vector<NoteAction> actions;  // at most 3
    std::vector<NoteItem> items;
    int32_t selected = -1;
    bool selectionChanged = false;
};

// The process-wide list, newest first, at most 30.
std::deque<ActivityNote>& GetActivityNotes();

// Puts a new note first (replacing one with the same key; an empty key means
// the title) and returns it; the reference holds until the list next changes.
ActivityNote& AddActivityNote(std::string_view title, int32_t kind,
                              std::vector<NoteAction> actions, std::string_view key);
// A message as a note: "title - detail" splits at the first " - ".
void PostActivityNote(std::string_view text, int32_t kind);
void RemoveActivityNote(std::string_view key);
