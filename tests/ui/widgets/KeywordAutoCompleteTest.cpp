/*
 * Types and presses keys into DrawAutoCompleteList in a headless ImGui context and checks the
 * offered words, the highlighted row, the cursor and the text. The setup builds a small word index
 * and clicks into the box, so each test begins with an empty box being edited. Input is set on
 * ImGui's IO and takes effect when Frame draws the box. Frame also refreshes the pointer behind
 * State, so State may be used only after a first frame.
 */
#include "ui/widgets/KeywordAutoComplete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "tests/platform/HeadlessImGui.h"

namespace {
// Slots in the KeysDown array; the setup maps ImGui's named keys to them through KeyMap.
enum Key { kTab = 1, kEnter, kPadEnter, kUp, kDown, kLeft, kRight, kHome, kEnd, kEscape, kBackspace, kDelete };
const char* const kLabel = "##kw";

class KeywordAutoComplete : public ::testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        const std::pair<ImGuiKey, int> keys[] = {
            {ImGuiKey_Tab, kTab},   {ImGuiKey_Enter, kEnter},         {ImGuiKey_KeyPadEnter, kPadEnter},
            {ImGuiKey_UpArrow, kUp}, {ImGuiKey_DownArrow, kDown},     {ImGuiKey_LeftArrow, kLeft},
            {ImGuiKey_RightArrow, kRight}, {ImGuiKey_Home, kHome},    {ImGuiKey_End, kEnd},
            {ImGuiKey_Escape, kEscape}, {ImGuiKey_Backspace, kBackspace}, {ImGuiKey_Delete, kDelete}};
        for (const auto& [key, index] : keys) io.KeyMap[key] = index;
        // The most used first: "footsteps" leads the words beginning with "fo".
        const char* words[] = {"foam", "fog", "foil", "folder", "foley", "food", "footsteps", "forest", "fork", "fox",
                               "rain", "rainfall"};
        // Counts rise in list order, so foam has 1 and fox 9, while footsteps has 100 and uses up
        // no number. Ten words begin with "fo", two more than the list can show.
        int count = 1;
        for (const char* w : words) index_.push_back({w, w, w == std::string("footsteps") ? 100 : count++});
        headless::MouseAway();
        // The box has to be drawn once before a click can land on it.
        Frame();
        headless::Click(ImVec2(40, 14), [this] { Frame(); });  // into the box
        ASSERT_TRUE(State().listShown || ImGui::GetIO().WantTextInput);
    }
    void TearDown() override {
        // The state is looked up by label and the tests share one label, so a list or highlight
        // left here could reach the next test.
        State() = AutoCompleteState{};
        ImGui::DestroyContext();
    }
    // One frame; returns the box's result.
    bool Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        const bool r = DrawAutoCompleteList(kLabel, "keywords", buffer_, sizeof(buffer_), index_, 300.0f,
                                            ImGuiInputTextFlags_EnterReturnsTrue);
        state_ = &AutoCompleteStateFor(kLabel);
        ImGui::End();
        ImGui::Render();
        return r;
    }
    AutoCompleteState& State() { return *state_; }
    // One character per frame, so the list follows each letter as it would for a person typing;
    // the last frame lets it settle on the whole text.
    void Type(const char* text) {
        for (const char* c = text; *c; ++c) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(*c));
            Frame();
        }
        Frame();
    }
    // Press and release; true when a frame's box result was true.
    bool Press(int key) {
        // ImGui sees a press when a key goes from up to down, so the frame with the key released
        // lets the same key be pressed again. The third frame only settles the list; its result is
        // not returned.
        ImGui::GetIO().KeysDown[key] = true;
        bool r = Frame();
        ImGui::GetIO().KeysDown[key] = false;
        r |= Frame();
        Frame();
        return r;
    }
    std::string Text() const { return buffer_; }

    std::vector<KeywordIndexEntry> index_;
    char buffer_[128] = {};
    AutoCompleteState* state_ = nullptr;
};

TEST_F(KeywordAutoComplete, OffersUpToEightWordsMostUsedFirstFromTwoLetters) {
    Type("f");
    EXPECT_EQ(State().count, 0);
    Type("o");
    ASSERT_EQ(State().count, kMaxKeywordCandidates);
    EXPECT_EQ(State().candidates.front(), "footsteps");
    EXPECT_EQ(State().completion.highlighted, 0);
    EXPECT_TRUE(State().listShown);
}

TEST_F(KeywordAutoComplete, TabTakesTheWordWithOneSpaceAndTheCursorAfterIt) {
    Type("fo");
    Press(kTab);
    EXPECT_EQ(Text(), "footsteps ");
    EXPECT_EQ(State().completion.cursor, 10);
    EXPECT_EQ(State().count, 0);  // the cursor now follows a space
}

TEST_F(KeywordAutoComplete, TheWholeWordUnderTheCursorIsReplacedAndItsMarkerKept) {
    Type("+footsteps");
    for (int i = 0; i < 6; ++i) Press(kLeft);  // after "+foo"
    ASSERT_EQ(State().completion.cursor, 4);
    // Only "foo" counts for the lookup, and footsteps leads food. Replacing just those letters
    // would leave "tsteps" behind the new word.
    Press(kTab);
    EXPECT_EQ(Text(), "+footsteps ");
}

TEST_F(KeywordAutoComplete, NoSecondSpaceBeforeAnExistingOne) {
    Type("fo rain");
    // Home and two steps right put the cursor after "fo", directly before the space that must not
    // be doubled.
    Press(kHome);
    Press(kRight);
    Press(kRight);
    Press(kTab);
    EXPECT_EQ(Text(), "footsteps rain");
}

TEST_F(KeywordAutoComplete, EnterKeepsTheWordAsTypedAndSubmits) {
    Type("rain");
    ASSERT_EQ(State().count, 1);  // "rainfall" is offered
    // The first row is highlighted from the start, but without an arrow press Enter does not take
    // it.
    EXPECT_TRUE(Press(kEnter));
    EXPECT_EQ(Text(), "rain");
}

TEST_F(KeywordAutoComplete, EnterAfterTheArrowsInsertsThenASecondEnterSubmits) {
    Type("fo");
    // Down and Up end on the row that was highlighted anyway, so only the use of the arrows makes
    // Enter insert. The second Enter finds no list, as the cursor follows a space.
    Press(kDown);
    Press(kUp);
    EXPECT_FALSE(Press(kEnter));
    EXPECT_EQ(Text(), "footsteps ");
    EXPECT_TRUE(Press(kEnter));
}

TEST_F(KeywordAutoComplete, EscapeLeavesTheBoxKeepingTheTypedText) {
    Type("fo");
    ASSERT_GT(State().count, 0);
    Press(kEscape);
    EXPECT_EQ(State().count, 0);
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    // ImGui's text box by itself puts back the text from before editing on Escape, which here
    // would be empty.
    EXPECT_EQ(Text(), "fo");
}

TEST_F(KeywordAutoComplete, ArrowsStopAtTheEndsOfTheList) {
    Type("fo");
    // Seven presses reach the last of eight rows; a list that wrapped round would end on row 2.
    for (int i = 0; i < 10; ++i) Press(kDown);
    EXPECT_EQ(State().completion.highlighted, kMaxKeywordCandidates - 1);
    const std::string last = State().candidates.back();
    Press(kPadEnter);  // keypad Enter takes it as well
    EXPECT_EQ(Text(), last + " ");
}

TEST_F(KeywordAutoComplete, UpStopsOnTheFirstRow) {
    Type("fo");
    Press(kDown);
    for (int i = 0; i < 4; ++i) Press(kUp);
    EXPECT_EQ(State().completion.highlighted, 0);
}

TEST_F(KeywordAutoComplete, AWordTypedInFullIsNotOfferedAgain) {
    Type("rain");
    ASSERT_EQ(State().count, 1);
    EXPECT_EQ(State().candidates.front(), "rainfall");
}

TEST_F(KeywordAutoComplete, ClickingARowTakesItsWordAndTheBoxKeepsEditing) {
    Type("fo");
    ASSERT_GE(State().count, 2);
    // Copied, because taking the word changes the list.
    const std::string second = State().candidates[1];
    const float* r = State().listRect;
    ASSERT_GT(r[3], r[1]);
    const float rowH = ImGui::GetFontSize() + 1.0f;
    // The second row: the padding, then one row and the spacing down.
    headless::Click(ImVec2(r[0] + 20, r[1] + 4 + rowH + 1 + rowH * 0.5f), [this] { Frame(); });
    Frame();
    EXPECT_EQ(Text(), second + " ");  // the clicked row, not the highlighted first
    // A click outside a text box normally ends its editing, so the box has to stay active on
    // purpose.
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);
}
}  // namespace
