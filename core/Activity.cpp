/*
 * Keeps one list of notes that lives for the whole run. New notes pass through AddActivityNote,
 * which drops the note with the same key, puts the new one in front and trims the old end. No lock
 * guards the list.
 */
#include "core/Activity.h"

#include <ctime>

std::deque<ActivityNote>& GetActivityNotes() {
    static std::deque<ActivityNote> notes;
    return notes;
}

ActivityNote& AddActivityNote(std::string_view title, int32_t kind,
                              std::vector<NoteAction> actions, std::string_view key) {
    ActivityNote note;
    note.key = std::string(key.empty() ? title : key);
    note.title = std::string(title);
    note.kind = kind;
    note.when = static_cast<int64_t>(std::time(nullptr));
    if (actions.size() > static_cast<size_t>(kMaxNoteActions)) actions.resize(kMaxNoteActions);
    note.actions = std::move(actions);

    auto& notes = GetActivityNotes();
    // Key and title were copied above, so they may view the very note erased here.
    for (auto it = notes.begin(); it != notes.end(); ++it) {
        if (it->key == note.key) {
            notes.erase(it);
            break;
        }
    }
    notes.push_front(std::move(note));
    while (notes.size() > static_cast<size_t>(kMaxActivityNotes)) notes.pop_back();
    return notes.front();
}

// "Export - done - 3 files" gives the title "Export" and the detail "done - 3 files". The whole
// text is the key, so a repeated message moves to the front, while one with another detail becomes
// a note of its own.
void PostActivityNote(std::string_view text, int32_t kind) {
    constexpr std::string_view kSeparator = " - ";
    size_t at = text.size() >= kSeparator.size() ? text.find(kSeparator) : std::string_view::npos;
    if (at == std::string_view::npos) {
        AddActivityNote(text, kind, {}, text);
        return;
    }
    ActivityNote& note = AddActivityNote(text.substr(0, at), kind, {}, text);
    note.detail = std::string(text.substr(at + kSeparator.size()));
}

void RemoveActivityNote(std::string_view key) {
    auto& notes = GetActivityNotes();
    for (auto it = notes.begin(); it != notes.end(); ++it) {
        if (it->key == key) {
            notes.erase(it);
            return;
        }
    }
}
