#pragma once
// Text-field callbacks: the timecode field's character filter and the
// keyword fields' completion.
#include <string>

struct ImGuiInputTextCallbackData;

// The completion of a keyword field: the highlighted list row (-1 none), the
// completion chosen from the list (empty when none) and the field's cursor.
struct KeywordCompletion {
    int highlighted = -1;
    std::string chosen;
    int cursor = 0;
};

// Always-callback of a field, UserData a bool (or null): when set and the
// text is not empty, selects the whole text with the cursor at its end and
// clears the bool, so a name is selected once and then edits normally.
int SelectAllOnRequest(ImGuiInputTextCallbackData* data);

// Character filter of the timecode field: only digits, ':', ';' and '.'.
// On the always-callback it is SelectAllOnRequest. Non-zero refuses the
// character.
int TimecodeCharFilter(ImGuiInputTextCallbackData* data);

// Always-callback of a keyword field, UserData the field's KeywordCompletion:
// notes the cursor and, when a completion was chosen, replaces the whole
// word around the cursor with it. Returns 0.
int ApplyKeywordCompletion(ImGuiInputTextCallbackData* data);
