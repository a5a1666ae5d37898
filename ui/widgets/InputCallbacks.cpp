/*
 * Reacts to a text field while it is being edited, with the state handed over through UserData. A
 * request or chosen completion is cleared once handled, so it takes effect a single time.
 */
#include "ui/widgets/InputCallbacks.h"

#include <imgui.h>

namespace {

bool IsTimecodeChar(ImWchar c) { return (c >= '0' && c <= '9') || c == ':' || c == ';' || c == '.'; }

bool IsKeywordSeparator(char c) { return c == ' ' || c == '+' || c == '-'; }

}  // namespace

int TimecodeCharFilter(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter)
        return data->EventChar >= 256 || !IsTimecodeChar(data->EventChar) ? 1 : 0;
    return SelectAllOnRequest(data);
}

int SelectAllOnRequest(ImGuiInputTextCallbackData* data) {
    auto* request = static_cast<bool*>(data->UserData);
    // With an empty text the request stays set and waits for the first text to appear.
    if (request && *request && data->BufTextLen > 0) {
        data->SelectionStart = 0;
        data->SelectionEnd = data->CursorPos = data->BufTextLen;
        *request = false;
    }
    return 0;
}

int ApplyKeywordCompletion(ImGuiInputTextCallbackData* data) {
    auto* state = static_cast<KeywordCompletion*>(data->UserData);
    if (!state) return 0;
    // Recorded before any edit, so after a completion it holds the old position until the next
    // call.
    state->cursor = data->CursorPos;
    if (state->chosen.empty()) return 0;
    int start = data->CursorPos;
    while (start > 0 && !IsKeywordSeparator(data->Buf[start - 1])) --start;
    int end = data->CursorPos;
    while (end < data->BufTextLen && !IsKeywordSeparator(data->Buf[end])) ++end;
    // "re+blu" with the cursor at its end and "blue" chosen gives start 3, end 6 and a grown
    // length of 7; the result is "re+blue ".
    const int grown = data->BufTextLen - (end - start) + static_cast<int>(state->chosen.size());
    // Strictly less, to leave a byte for the terminator; a resizable buffer grows instead.
    const bool fits = (data->Flags & ImGuiInputTextFlags_CallbackResize) != 0 || grown < data->BufSize;
    if (fits) {
        // Moves a cursor behind the word back by its length, one inside it to its start.
        data->DeleteChars(start, end - start);
        data->InsertChars(start, state->chosen.c_str());
        const int after = start + static_cast<int>(state->chosen.size());
        if (data->Buf[after] != ' ') data->InsertChars(after, " ");
    }
    // Cleared even when it did not fit, so the same choice is not retried on the next call.
    state->chosen.clear();
    state->highlighted = -1;
    return 0;
}
