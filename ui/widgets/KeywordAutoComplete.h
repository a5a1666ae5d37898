#pragma once
// A keyword text box that offers the library keywords beginning with the
// word under the cursor: a small list under the box and the rest of the
// highlighted keyword drawn faintly after the cursor. Arrows move through
// the list, Tab or Enter take the highlighted keyword, a click takes a row.
#include <string>
#include <vector>

#include "library/KeywordIndex.h"
#include "ui/widgets/InputCallbacks.h"

constexpr int kMaxKeywordCandidates = 8;
constexpr int kMinKeywordPrefix = 2;

struct AutoCompleteState {
    KeywordCompletion completion;  // highlighted row, chosen keyword, cursor
    int count = 0;
    std::vector<std::string> candidates;
    bool listShown = false;        // shown while the box was active last frame
    bool scrollToSelected = false;
    bool focusRequest = false;
    bool picked = false;           // the user moved the highlight with the arrows
    float listRect[4] = {};        // left, top, right, bottom
    int lastFrame = -1;            // toolkit frame the box was last drawn in
    std::string label;
};

// The state of the box with this label in the current window (created on first use).
AutoCompleteState& AutoCompleteStateFor(const char* label);
// True when a box with this label was drawn in the current frame, in any window.
bool AutoCompleteDrawnThisFrame(const char* label);

// The box and its list; the box's own result (with EnterReturnsTrue in
// textFlags: Enter pressed and not taken by the list). width > 0 sets it.
bool DrawAutoCompleteList(const char* label, const char* hint, char* buffer, int bufferSize,
                          const std::vector<KeywordIndexEntry>& index, float width, int textFlags);

// Start of every frame: keyboard navigation comes back unless the list
// showed in the frame before, and the list-showing flag is cleared.
void BeginKeywordListFrame();
