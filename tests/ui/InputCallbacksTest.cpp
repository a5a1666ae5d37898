// The timecode filter and the keyword completion, driven through the
// toolkit's callback record as a text field would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imgui.h"
#include "ui/widgets/InputCallbacks.h"

namespace {

// Stands in for a text field: a buffer and the toolkit's record pointing into it. The record holds
// the address of this object's own buffer, so a copied Field would still edit the original's text.
struct Field {
    char buf[64] = {};
    ImGuiInputTextCallbackData data{};
    Field(const char* text, int cursor) {
        // The buffer starts zeroed and one byte less than its size is copied, so the text stays
        // terminated even when it is cut.
        std::strncpy(buf, text, sizeof buf - 1);
        data.Buf = buf;
        data.BufSize = sizeof buf;
        data.BufTextLen = static_cast<int>(std::strlen(buf));
        data.CursorPos = data.SelectionStart = data.SelectionEnd = cursor;
        data.EventFlag = ImGuiInputTextFlags_CallbackAlways;
    }
};

// Zero means the character is kept, anything else drops it. The user data stays null here, so the
// filter must also work without a select-all flag.
int Filter(ImWchar c) {
    Field f("", 0);
    f.data.EventFlag = ImGuiInputTextFlags_CallbackCharFilter;
    f.data.EventChar = c;
    return TimecodeCharFilter(&f.data);
}

}  // namespace

TEST(TimecodeCharFilterTest, OnlyDigitsAndSeparatorsPass) {
    for (ImWchar c : {ImWchar('0'), ImWchar('5'), ImWchar('9'), ImWchar(':'), ImWchar(';'), ImWchar('.')}) EXPECT_EQ(Filter(c), 0) << char(c);
    for (ImWchar c : {ImWchar('a'), ImWchar('Z'), ImWchar('-'), ImWchar(' '), ImWchar('/'), ImWchar(0x660), ImWchar(0x1F0)}) EXPECT_NE(Filter(c), 0) << int(c);
}

// The same callback serves the event sent each frame. It clears the flag once it has selected, so
// the second call leaves the cursor the user placed at 4 alone.
TEST(TimecodeCharFilterTest, SelectsTheWholeTextOnceWhenAsked) {
    Field f("01:00:00:00", 3);
    bool selectAll = true;
    f.data.UserData = &selectAll;
    EXPECT_EQ(TimecodeCharFilter(&f.data), 0);
    EXPECT_EQ(f.data.SelectionStart, 0);
    EXPECT_EQ(f.data.SelectionEnd, 11);
    EXPECT_EQ(f.data.CursorPos, 11);
    EXPECT_FALSE(selectAll);
    f.data.CursorPos = f.data.SelectionStart = f.data.SelectionEnd = 4;
    TimecodeCharFilter(&f.data);
    EXPECT_EQ(f.data.SelectionStart, 4);
    EXPECT_EQ(f.data.SelectionEnd, 4);
}

// The word runs to the nearest space or sign on both sides of the cursor. In "+rain-wind" a space
// is put in before the minus and the cursor lands after it, at 6; in "door wood" the space is
// already there and the cursor stops before it, at 8.
TEST(KeywordCompletionTest, ReplacesTheWholeWordAroundTheCursor) {
    struct Case {
        const char* text;
        int cursor;
        const char* chosen;
        const char* result;
        int resultCursor;
    } cases[] = {
        {"+rain-wind", 3, "rain", "+rain -wind", 6},
        {"rai", 3, "rain", "rain ", 5},
        {"door wood", 2, "doorbell", "doorbell wood", 8},
        {"car -eng", 8, "engine", "car -engine ", 12},
        {"", 0, "wind", "wind ", 5},
    };
    for (const Case& c : cases) {
        Field f(c.text, c.cursor);
        KeywordCompletion state;
        state.chosen = c.chosen;
        // Starts at a real row so that the reset to -1 can be seen.
        state.highlighted = 2;
        f.data.UserData = &state;
        EXPECT_EQ(ApplyKeywordCompletion(&f.data), 0);
        EXPECT_STREQ(f.buf, c.result) << c.text;
        EXPECT_EQ(f.data.CursorPos, c.resultCursor) << c.text;
        EXPECT_EQ(f.data.SelectionStart, f.data.SelectionEnd);
        EXPECT_TRUE(f.data.BufDirty);
        // The noted cursor is the one from before the edit, not the place the completion moved it
        // to.
        EXPECT_EQ(state.cursor, c.cursor);
        EXPECT_TRUE(state.chosen.empty());
        EXPECT_EQ(state.highlighted, -1);
    }
}

TEST(KeywordCompletionTest, WithoutAChoiceOnlyTheCursorIsNoted) {
    Field f("rain wind", 6);
    KeywordCompletion state;
    state.highlighted = 1;
    f.data.UserData = &state;
    ApplyKeywordCompletion(&f.data);
    EXPECT_STREQ(f.buf, "rain wind");
    EXPECT_FALSE(f.data.BufDirty);
    EXPECT_EQ(state.cursor, 6);
    EXPECT_EQ(state.highlighted, 1);
}

TEST(KeywordCompletionTest, ACompletionTooLongForTheFieldKeepsTheText) {
    Field f("ab cd", 1);
    // Room for seven characters and the terminator, while the completed text "abcdefgh cd" needs
    // eleven. The choice is used up all the same, so it is not tried again on the next frame.
    f.data.BufSize = 8;
    KeywordCompletion state;
    state.chosen = "abcdefgh";
    f.data.UserData = &state;
    ApplyKeywordCompletion(&f.data);
    EXPECT_STREQ(f.buf, "ab cd");
    EXPECT_TRUE(state.chosen.empty());
}

TEST(SelectAllOnRequestTest, TheFlagSelectsAWholeNameOnceAndWaitsForText) {
    bool request = true;
    Field empty("", 0);
    empty.data.UserData = &request;
    EXPECT_EQ(SelectAllOnRequest(&empty.data), 0);
    // An empty field must leave the request standing, since the name may arrive in the buffer on a
    // later frame.
    EXPECT_TRUE(request) << "nothing to select yet";

    Field name("Dialogue", 3);
    name.data.UserData = &request;
    SelectAllOnRequest(&name.data);
    EXPECT_EQ(name.data.SelectionStart, 0);
    EXPECT_EQ(name.data.SelectionEnd, 8);
    EXPECT_EQ(name.data.CursorPos, 8);
    EXPECT_STREQ(name.buf, "Dialogue") << "the text is not changed";
    EXPECT_FALSE(request);
    // Typing afterwards edits normally: the next frames leave the cursor alone.
    name.data.CursorPos = name.data.SelectionStart = name.data.SelectionEnd = 2;
    SelectAllOnRequest(&name.data);
    EXPECT_EQ(name.data.SelectionEnd, 2);
    name.data.UserData = nullptr;
    EXPECT_EQ(SelectAllOnRequest(&name.data), 0);
}
