// The window's input queue in headless toolkit frames: what each frame takes
// of events that came faster than the frames, and where the pointer is.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "platform/window/InputQueue.h"
#include "tests/platform/HeadlessImGui.h"

namespace {

using PlatformWindow::FeedFrameInput;
using PlatformWindow::InputQueue;
using PlatformWindow::QueueSdlInput;

SDL_Event Key(SDL_Scancode code, bool down, Uint16 mods = KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(code);
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) e.key.keysym.sym = 'a' + (code - SDL_SCANCODE_A);
    if (code == SDL_SCANCODE_BACKSPACE) e.key.keysym.sym = SDLK_BACKSPACE;
    if (code == SDL_SCANCODE_SPACE) e.key.keysym.sym = SDLK_SPACE;
    e.key.keysym.mod = mods;
    return e;
}

SDL_Event Text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
    return e;
}

SDL_Event Move(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event Button(bool down, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event Leave() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_LEAVE;
    return e;
}

// What one frame saw.
struct Seen {
    std::vector<int> pressed, released;  // scancodes
    std::string text;
    ImVec2 pointer;
    bool left = false, leftClicked = false, leftReleased = false;
    bool ctrl = false;
    int accelerators = 0;
};

int gAccelerators = 0;
bool CtrlSIsAnAccelerator(int key, int mods) {
    if (key != 's' || !(mods & KMOD_CTRL)) return false;
    ++gAccelerators;
    return true;
}

class InputQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        gAccelerators = 0;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    void Queue(std::initializer_list<SDL_Event> events) {
        for (const SDL_Event& e : events) ASSERT_TRUE(QueueSdlInput(queue_, e));
    }

    Seen Frame() {
        ImGuiIO& io = ImGui::GetIO();
        const int before = gAccelerators;
        FeedFrameInput(queue_, io, &CtrlSIsAnAccelerator);
        ImGui::NewFrame();
        Seen s;
        for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
            if (ImGui::IsKeyPressed(k, false)) s.pressed.push_back(k);
            if (ImGui::IsKeyReleased(k)) s.released.push_back(k);
        }
        for (ImWchar c : io.InputQueueCharacters) s.text += char(c);
        s.pointer = io.MousePos;
        s.left = io.MouseDown[0];
        s.leftClicked = ImGui::IsMouseClicked(0);
        s.leftReleased = ImGui::IsMouseReleased(0);
        s.ctrl = io.KeyCtrl;
        s.accelerators = gAccelerators - before;
        ImGui::Render();
        return s;
    }

    InputQueue queue_;
};

TEST_F(InputQueueTest, AKeyPressedAndReleasedWithinOneFrameIsSeenPressedThenReleased) {
    Queue({Key(SDL_SCANCODE_BACKSPACE, true), Key(SDL_SCANCODE_BACKSPACE, false)});
    Seen first = Frame();
    EXPECT_EQ(first.pressed, std::vector<int>{SDL_SCANCODE_BACKSPACE});
    EXPECT_TRUE(first.released.empty());
    EXPECT_TRUE(PlatformWindow::HasWaitingInput(queue_));
    Seen second = Frame();
    EXPECT_TRUE(second.pressed.empty());
    EXPECT_EQ(second.released, std::vector<int>{SDL_SCANCODE_BACKSPACE});
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
}

TEST_F(InputQueueTest, FastTypingTakesOneCharacterAFrameInOrder) {
    Queue({Key(SDL_SCANCODE_A, true), Text("a"), Key(SDL_SCANCODE_A, false), Key(SDL_SCANCODE_B, true), Text("b"),
           Key(SDL_SCANCODE_B, false)});
    std::string typed;
    for (int i = 0; i < 3; ++i) typed += Frame().text + "|";
    EXPECT_EQ(typed, "a|b||");
}

TEST_F(InputQueueTest, ABackspaceBetweenCharactersIsReadBetweenThem) {
    // A text field reads a frame's characters before its keys, so what was
    // typed after the Backspace waits until the Backspace was read.
    Queue({Text("a"), Key(SDL_SCANCODE_BACKSPACE, true), Key(SDL_SCANCODE_BACKSPACE, false), Text("b")});
    Seen f1 = Frame();
    EXPECT_EQ(f1.text, "a");
    EXPECT_TRUE(f1.pressed.empty());
    Seen f2 = Frame();
    EXPECT_EQ(f2.pressed, std::vector<int>{SDL_SCANCODE_BACKSPACE});
    EXPECT_EQ(f2.text, "");
    Seen f3 = Frame();
    EXPECT_EQ(f3.released, std::vector<int>{SDL_SCANCODE_BACKSPACE});
    EXPECT_EQ(f3.text, "");
    EXPECT_EQ(Frame().text, "b");
}

TEST_F(InputQueueTest, AShortcutWaitsUntilTheTypingBeforeItWasRead) {
    Queue({Text("x"), Key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL), Key(SDL_SCANCODE_S, true, KMOD_LCTRL),
           Key(SDL_SCANCODE_S, false, KMOD_LCTRL), Key(SDL_SCANCODE_LCTRL, false)});
    Seen f1 = Frame();
    EXPECT_EQ(f1.text, "x");
    EXPECT_EQ(f1.accelerators, 0);
    EXPECT_TRUE(f1.ctrl);  // the modifier may go down with the typing
    Seen f2 = Frame();
    EXPECT_EQ(f2.accelerators, 1);
    EXPECT_TRUE(f2.pressed.empty());  // the accelerator took the key
    Frame();
    EXPECT_FALSE(Frame().ctrl);
}

TEST_F(InputQueueTest, AClickShorterThanAFrameLandsWhereThePointerWent) {
    Queue({Move(40, 30), Button(true, 40, 30), Button(false, 40, 30)});
    Seen f1 = Frame();
    EXPECT_EQ(f1.pointer.x, 40);
    EXPECT_EQ(f1.pointer.y, 30);
    EXPECT_TRUE(f1.leftClicked);
    Seen f2 = Frame();
    EXPECT_TRUE(f2.leftReleased);
    EXPECT_FALSE(f2.left);
}

TEST_F(InputQueueTest, ADragIsSeenHeldAtItsLastPlaceBeforeItsRelease) {
    Queue({Button(true, 10, 10), Move(20, 12), Move(30, 14), Move(60, 20), Button(false, 60, 20)});
    Seen f1 = Frame();
    EXPECT_TRUE(f1.leftClicked);
    EXPECT_EQ(f1.pointer.x, 10);
    Seen f2 = Frame();
    EXPECT_TRUE(f2.left);
    EXPECT_EQ(f2.pointer.x, 60);
    EXPECT_EQ(f2.pointer.y, 20);
    Seen f3 = Frame();
    EXPECT_TRUE(f3.leftReleased);
    EXPECT_EQ(f3.pointer.x, 60);
}

TEST_F(InputQueueTest, ThePointerLeavingTheWindowIsGoneUnlessAButtonHoldsIt) {
    Queue({Move(5, 5), Leave()});
    const ImVec2 gone = Frame().pointer;
    EXPECT_FALSE(ImGui::IsMousePosValid(&gone));
    Queue({Move(5, 5), Button(true, 5, 5), Leave()});
    Frame();
    Seen held = Frame();
    EXPECT_TRUE(held.left);
    EXPECT_EQ(held.pointer.x, 5);
}

TEST_F(InputQueueTest, TypingAfterAClickWaitsForTheFrameThatFocusesTheField) {
    Queue({Button(true, 50, 50), Key(SDL_SCANCODE_A, true), Text("a")});
    Seen f1 = Frame();
    EXPECT_TRUE(f1.leftClicked);
    EXPECT_TRUE(f1.pressed.empty());
    EXPECT_EQ(f1.text, "");
    Seen f2 = Frame();
    EXPECT_EQ(f2.pressed, std::vector<int>{SDL_SCANCODE_A});
    EXPECT_EQ(f2.text, "a");
}

TEST_F(InputQueueTest, CapitalsTypedWithShiftTakeNoExtraFrame) {
    Queue({Key(SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT), Key(SDL_SCANCODE_A, true, KMOD_LSHIFT), Text("A")});
    Seen f = Frame();
    EXPECT_EQ(f.text, "A");
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
}

TEST_F(InputQueueTest, APointerMovingStraightUpOrDownIsFollowed) {
    Queue({Move(40, 30)});
    Frame();
    Queue({Move(40, 90)});
    EXPECT_EQ(Frame().pointer.y, 90);
    Queue({Move(70, 90)});
    EXPECT_EQ(Frame().pointer.x, 70);
}

TEST_F(InputQueueTest, TheWheelTurnsAtOnceAndAfterAClickInTheNextFrame) {
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    Queue({wheel});
    Frame();
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_)) << "nothing before it: the wheel turns in this frame";
    Queue({Button(true, 5, 5), wheel});
    Frame();
    EXPECT_TRUE(PlatformWindow::HasWaitingInput(queue_)) << "the click is read first";
    Frame();
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
}

TEST_F(InputQueueTest, OtherEventsStayWithTheWindow) {
    SDL_Event resize{};
    resize.type = SDL_WINDOWEVENT;
    resize.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    EXPECT_FALSE(QueueSdlInput(queue_, resize));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(QueueSdlInput(queue_, quit));
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
}

}  // namespace
