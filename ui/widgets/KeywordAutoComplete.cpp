/*
 * Runs a text box with a completion list under it, keeping one state per box between frames. A
 * frame starts with the list as it was last drawn: its keys and clicks are taken out of the
 * toolkit's input first, then the box runs with the completion handed to its callback. The text it
 * leaves gives new candidates, which are drawn and become the list the following frame reacts to.
 * BeginKeywordListFrame has to run before the boxes, since it reads the open flag they set in the
 * frame before.
 */
#include "ui/widgets/KeywordAutoComplete.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/widgets/SmallWidgets.h"

namespace {
constexpr float kListGap = 2.0f;
constexpr float kMinCompletionWidth = 160.0f;
const ImVec2 kListPadding(6.0f, 4.0f);
const ImVec2 kListSpacing(4.0f, 1.0f);
constexpr int kGhostAlpha = 0x64;
constexpr int kHighlightAlpha = 0x50;
constexpr float kCompletionRowRounding = 3.0f;
constexpr float kRowTextX = 4.0f;
constexpr float kRowTextY = 1.0f;
constexpr size_t kMaxPrefixShown = 127;
constexpr size_t kListIdBytes = 160;

// Keys the list took: hidden from the box and navigation until let go.
std::vector<int>& TakenKeys() {
    static std::vector<int> keys;
    return keys;
}
bool g_navTaken = false;

// A duration of -1 is the toolkit's mark for a key that is up; a key counts as newly pressed at
// duration 0, so clearing KeysDown alone would leave the press visible for the rest of the frame.
void HideKey(ImGuiIO& io, int key) {
    io.KeysDown[key] = false;
    io.KeysDownDuration[key] = -1.0f;
}

// A key reported down again is hidden again: from -1 the toolkit would start a new press for a key
// that is merely held. A key found up leaves the list, so its next press counts.
void HoldTakenKeys() {
    ImGuiIO& io = ImGui::GetIO();
    std::erase_if(TakenKeys(), [&io](int key) {
        if (!io.KeysDown[key]) return true;
        HideKey(io, key);
        return false;
    });
}

// True on the key's first press; it is then taken for the rest of the press.
bool TakeKeyPress(ImGuiKey key) {
    const int index = ImGui::GetKeyIndex(key);
    if (index < 0 || !ImGui::IsKeyPressed(index, false)) return false;
    HideKey(ImGui::GetIO(), index);
    TakenKeys().push_back(index);
    return true;
}

bool IsWordDelimiter(char c) { return c == ' ' || c == '+' || c == '-'; }

// The word around cursor: its start, and the bytes before the cursor (k)
// and in all (l).
void WordAt(std::string_view text, int cursor, int* start, int* k, int* l) {
    // Positions count bytes. In "big whoosh" with the cursor at 6 the word starts at 4, k is 2 and
    // l is 6. The stored cursor can lie past the end of a text that has become shorter, hence the
    // clamp.
    const int size = static_cast<int>(text.size());
    cursor = std::clamp(cursor, 0, size);
    int s = cursor;
    while (s > 0 && !IsWordDelimiter(text[static_cast<size_t>(s - 1)])) --s;
    int e = cursor;
    while (e < size && !IsWordDelimiter(text[static_cast<size_t>(e)])) ++e;
    *start = s;
    *k = cursor - s;
    *l = e - s;
}

bool Inside(const float r[4], const ImVec2& p) { return p.x >= r[0] && p.y >= r[1] && p.x < r[2] && p.y < r[3]; }

// Needs a non-empty list, which the caller checks: with count 0 the index into candidates would be
// -1. The highlight stops at both ends, so with three rows Down on row 2 stays at 2.
void HandleListKeys(AutoCompleteState& st) {
    KeywordCompletion& c = st.completion;
    if (TakeKeyPress(ImGuiKey_DownArrow)) {
        c.highlighted = std::min(st.count - 1, c.highlighted + 1);
        st.scrollToSelected = true;
        st.picked = true;
    }
    if (TakeKeyPress(ImGuiKey_UpArrow)) {
        c.highlighted = std::max(0, c.highlighted - 1);
        st.scrollToSelected = true;
        st.picked = true;
    }
    // Enter takes a keyword only once the user picked one with the arrows:
    // otherwise it keeps the word as typed ("whoosh" must not become
    // "whooshy"). Tab always takes the highlighted keyword.
    const bool tab = TakeKeyPress(ImGuiKey_Tab);
    // The order in the condition matters: with nothing picked TakeKeyPress is not called, so Enter
    // stays visible to the box.
    const bool enter = st.picked && TakeKeyPress(ImGuiKey_Enter);
    const bool padEnter = st.picked && TakeKeyPress(ImGuiKey_KeyPadEnter);
    if (tab || enter || padEnter) {
        if (c.highlighted < 0) c.highlighted = 0;
        c.chosen = st.candidates[static_cast<size_t>(std::min(c.highlighted, st.count - 1))];
        st.focusRequest = true;
        st.picked = false;
    }
}

// Escape leaves the box, and so closes its list, keeping what was typed; the
// toolkit would put back the text the box had when editing began.
bool TakeEscapeFromBox() {
    if (!TakeKeyPress(ImGuiKey_Escape)) return false;
    // The toolkit also feeds Escape into its navigation cancel input, which hiding the key does
    // not clear.
    ImGui::GetIO().NavInputsDownDuration[ImGuiNavInput_Cancel] = -1.0f;
    return true;
}

// Must follow the input box with no item in between, because the position comes from the last
// item's rectangle. listClick was decided on the rectangle of the previous frame; the one stored
// here serves the next.
void DrawList(AutoCompleteState& st, const char* label, int k, bool listClick) {
    const ThemePalette& p = GetThemePalette();
    const ImVec2 boxMin = ImGui::GetItemRectMin(), boxMax = ImGui::GetItemRectMax();
    const float width = std::max(boxMax.x - boxMin.x, kMinCompletionWidth);
    char id[kListIdBytes];
    std::snprintf(id, sizeof(id), "##ac_%s", label);
    ImGui::SetNextWindowPos(ImVec2(boxMin.x, boxMax.y + kListGap));
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kListPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, kListSpacing);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, PopupFill());
    ImGui::PushStyleColor(ImGuiCol_Border, p.lineSoft);
    // The window takes neither mouse input nor focus, so the box stays in editing; rows are
    // therefore compared with the mouse position by hand.
    constexpr ImGuiWindowFlags kListFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
        ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(id, nullptr, kListFlags);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float rowH = ImGui::GetFontSize() + 1.0f;
    const float rowW = ImGui::GetContentRegionAvail().x;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    KeywordCompletion& c = st.completion;
    for (int i = 0; i < st.count; ++i) {
        const ImVec2 r0 = ImGui::GetCursorScreenPos();
        const ImVec2 r1(r0.x + rowW, r0.y + rowH);
        ImGui::Dummy(ImVec2(rowW, rowH));
        const std::string& word = st.candidates[static_cast<size_t>(i)];
        if (mouse.x >= r0.x && mouse.x < r1.x && mouse.y >= r0.y && mouse.y < r1.y) {
            c.highlighted = i;
            // The box has already run in this frame, so the word and the focus request wait for
            // its next drawing.
            if (listClick) {
                c.chosen = word;
                st.focusRequest = true;
            }
        }
        const bool lit = i == c.highlighted;
        if (lit) dl->AddRectFilled(r0, r1, ColorWithAlpha(p.accentActive, kHighlightAlpha), kCompletionRowRounding);
        const ImVec2 at(r0.x + kRowTextX, r0.y + kRowTextY);
        const uint32_t rest = lit ? p.text : p.textSecondary;
        if (k == 0 || word.size() < static_cast<size_t>(k)) {
            dl->AddText(at, rest, word.c_str());
        } else {
            // With "who" typed, "whoosh" is drawn as "who" in the accent colour and "osh" after
            // it; a longer prefix is coloured up to 127 bytes.
            const size_t shown = std::min(static_cast<size_t>(k), kMaxPrefixShown);
            const char* split = word.c_str() + shown;
            dl->AddText(at, p.accent, word.c_str(), split);
            dl->AddText(ImVec2(at.x + ImGui::CalcTextSize(word.c_str(), split).x, at.y), rest, split);
        }
        if (lit && st.scrollToSelected) {
            ImGui::SetScrollHereY(0.5f);
            st.scrollToSelected = false;
        }
    }
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    st.listRect[0] = pos.x;
    st.listRect[1] = pos.y;
    st.listRect[2] = pos.x + size.x;
    st.listRect[3] = pos.y + size.y;
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}

std::unordered_map<ImGuiID, AutoCompleteState>& AutoCompleteStates() {
    static std::unordered_map<ImGuiID, AutoCompleteState> states;
    return states;
}
}  // namespace

// The ID depends on the current window and ID stack, so equal labels in two windows have separate
// states. The reference stays valid as more boxes are added, because an unordered_map does not
// move its elements.
AutoCompleteState& AutoCompleteStateFor(const char* label) {
    AutoCompleteState& st = AutoCompleteStates()[ImGui::GetID(label)];
    if (st.label.empty()) st.label = label;
    return st;
}

bool AutoCompleteDrawnThisFrame(const char* label) {
    for (const auto& [id, st] : AutoCompleteStates())
        if (st.label == label && st.lastFrame == ImGui::GetFrameCount()) return true;
    return false;
}

void BeginKeywordListFrame() {
    UIState& ui = GetUIState();
    // The flag still holds the previous frame's result here, so it must be tested before it is
    // cleared below. g_navTaken keeps navigation that was off to begin with from being switched
    // on.
    if (g_navTaken && !ui.autoCompleteOpen) {
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        g_navTaken = false;
    }
    ui.autoCompleteOpen = false;
}

bool DrawAutoCompleteList(const char* label, const char* hint, char* buffer, int bufferSize,
                          const std::vector<KeywordIndexEntry>& index, float width, int textFlags) {
    const FontSet& fonts = GetFontSet();
    ImFont* regular = fonts.boldFonts ? fonts.regular[fonts.preset][1] : nullptr;
    if (regular) ImGui::PushFont(regular);
    AutoCompleteState& st = AutoCompleteStateFor(label);
    KeywordCompletion& c = st.completion;

    HoldTakenKeys();
    ImGuiIO& io = ImGui::GetIO();
    bool listClick = false;
    // A list not drawn in the frame before is gone: its keys do nothing.
    const int frame = ImGui::GetFrameCount();
    // Must be worked out before lastFrame is overwritten. Drawn last in frame 41, the list counts
    // in frame 42 but no longer in 43.
    const bool wasActive = st.listShown && st.lastFrame == frame - 1;
    const bool listUp = wasActive && st.count > 0;
    st.lastFrame = frame;
    const bool leaveBox = wasActive && TakeEscapeFromBox();
    if (listUp && !leaveBox) {
        HandleListKeys(st);
        listClick = io.MouseClicked[0] && Inside(st.listRect, io.MousePos);
    }
    if (st.focusRequest) {
        ImGui::SetKeyboardFocusHere();
        st.focusRequest = false;
    }
    // A click on the list must not take the box out of editing.
    const bool clicked = io.MouseClicked[0], down = io.MouseDown[0];
    if (listClick) io.MouseClicked[0] = io.MouseDown[0] = false;
    if (width > 0.0f) ImGui::SetNextItemWidth(width);
    const bool result = ImGui::InputTextWithHint(
        label, hint, buffer, static_cast<size_t>(bufferSize),
        // While the list shows, Tab stays in the box to take a keyword.
        textFlags | ImGuiInputTextFlags_CallbackAlways | (listUp ? ImGuiInputTextFlags_CallbackCompletion : 0),
        ApplyKeywordCompletion, &c);
    if (listClick) {
        io.MouseClicked[0] = clicked;
        io.MouseDown[0] = down;
    }
    // Released before active is read, so the candidates come out empty and the list is gone in
    // this same frame.
    if (leaveBox && ImGui::IsItemActive()) ImGui::ClearActiveID();

    const bool active = ImGui::IsItemActive();
    const std::string text(buffer);
    int wordStart = 0, k = 0, l = 0;
    WordAt(text, c.cursor, &wordStart, &k, &l);
    st.candidates.clear();
    // Only the part before the cursor is looked up: "who" for a cursor after the third letter of
    // "whoosh".
    if (active && k >= kMinKeywordPrefix) {
        const std::string prefix = text.substr(static_cast<size_t>(wordStart), static_cast<size_t>(k));
        std::vector<const char*> found;
        CompleteKeyword(index, prefix.c_str(), found, kMaxKeywordCandidates);
        st.candidates.assign(found.begin(), found.end());
    }
    st.count = static_cast<int>(st.candidates.size());
    st.listShown = active;
    if (st.count == 0) {
        c.highlighted = -1;
        st.picked = false;
    } else {
        // Turns -1 into 0 when a list appears and pulls 6 back to 2 when only three rows remain.
        c.highlighted = std::clamp(c.highlighted, 0, st.count - 1);
        const std::string& lit = st.candidates[static_cast<size_t>(c.highlighted)];
        // The ghost text appears only at the end of a word: after "wh" with "whoosh" lit, "oosh"
        // follows the cursor.
        if (k == l && k > 0 && lit.size() > static_cast<size_t>(k)) {
            const ImGuiStyle& style = ImGui::GetStyle();
            const ImVec2 boxMin = ImGui::GetItemRectMin();
            const int cursor = std::clamp(c.cursor, 0, static_cast<int>(text.size()));
            const float x = boxMin.x + style.FramePadding.x + ImGui::CalcTextSize(text.c_str(), text.c_str() + cursor).x;
            ImGui::GetWindowDrawList()->AddText(ImVec2(x, boxMin.y + style.FramePadding.y),
                                                ColorWithAlpha(GetThemePalette().textSecondary, kGhostAlpha),
                                                lit.c_str() + k);
        }
        DrawList(st, label, k, listClick);
        if (active) {
            GetUIState().autoCompleteOpen = true;
            if (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) {
                io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
                g_navTaken = true;
            }
        }
    }
    if (regular) ImGui::PopFont();
    return result;
}
