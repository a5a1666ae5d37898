// The window's input queue in headless toolkit frames: what each frame takes
// of events that came faster than the frames, and where the pointer is.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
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
    bool ctrl = false, shift = false;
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
        s.shift = io.KeyShift;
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
    EXPECT_FALSE(f1.ctrl) << "a text field drops characters read with Ctrl held";
    Seen f2 = Frame();
    EXPECT_EQ(f2.accelerators, 1);
    EXPECT_TRUE(f2.ctrl);
    EXPECT_EQ(f2.pressed, std::vector<int>{SDL_SCANCODE_LCTRL});  // the accelerator took S
    Frame();
    EXPECT_FALSE(Frame().ctrl);
}

// Quick shortcuts as X delivers them: the modifiers' releases may come
// before the letter's, and all of it within one frame or split anywhere.
TEST_F(InputQueueTest, AQuickShortcutActsOnceWithTheModifiersHeldWhenItsKeyWentDown) {
    const Uint16 ctrl = KMOD_LCTRL, both = KMOD_LCTRL | KMOD_LSHIFT;
    struct Case {
        const char* name;
        SDL_Scancode key;
        bool shift;
    } cases[] = {{"Ctrl+Z", SDL_SCANCODE_Z, false}, {"Ctrl+Y", SDL_SCANCODE_Y, false},
                 {"Ctrl+Shift+Z", SDL_SCANCODE_Z, true}, {"Ctrl+F", SDL_SCANCODE_F, false}};
    for (const Case& c : cases) {
        for (int split = 0; split < 3; ++split) {
            SCOPED_TRACE(std::string(c.name) + " split " + std::to_string(split));
            const Uint16 held = c.shift ? both : ctrl;
            std::vector<SDL_Event> events = {Key(SDL_SCANCODE_LCTRL, true, ctrl)};
            if (c.shift) events.push_back(Key(SDL_SCANCODE_LSHIFT, true, both));
            events.push_back(Key(c.key, true, held));
            if (c.shift) events.push_back(Key(SDL_SCANCODE_LSHIFT, false, ctrl));
            events.push_back(Key(SDL_SCANCODE_LCTRL, false));
            events.push_back(Key(c.key, false));
            // Then a letter typed on its own, which must stay plain.
            events.push_back(Key(SDL_SCANCODE_M, true));
            events.push_back(Text("m"));
            events.push_back(Key(SDL_SCANCODE_M, false));
            int pressedWithCtrl = 0, pressedPlain = 0, mPlain = 0, mWithCtrl = 0;
            std::string text;
            size_t next = 0;
            // split 0: all at once; 1: the modifiers' presses a frame ahead; 2: one event a frame.
            for (int frame = 0; frame < 30; ++frame) {
                size_t upTo = split == 0 ? events.size() : split == 1 ? (frame == 0 ? (c.shift ? 2 : 1) : events.size())
                                                                      : next + 1;
                for (; next < std::min(upTo, events.size()); ++next) ASSERT_TRUE(QueueSdlInput(queue_, events[next]));
                const Seen f = Frame();
                for (int k : f.pressed) {
                    if (k == c.key) (f.ctrl && f.shift == c.shift ? pressedWithCtrl : pressedPlain)++;
                    if (k == SDL_SCANCODE_M) (f.ctrl ? mWithCtrl : mPlain)++;
                }
                text += f.text;
            }
            EXPECT_EQ(pressedWithCtrl, 1);
            EXPECT_EQ(pressedPlain, 0);
            EXPECT_EQ(mPlain, 1);
            EXPECT_EQ(mWithCtrl, 0);
            EXPECT_EQ(text, "m");
            EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
        }
    }
}

TEST_F(InputQueueTest, RolloverTypingKeepsEveryCharacterAndCtrlAfterItTypesNothing) {
    // Each key goes down before the one before it comes up, then Ctrl+A.
    Queue({Key(SDL_SCANCODE_A, true), Text("a"), Key(SDL_SCANCODE_B, true), Text("b"), Key(SDL_SCANCODE_A, false),
           Key(SDL_SCANCODE_C, true), Text("c"), Key(SDL_SCANCODE_B, false), Key(SDL_SCANCODE_C, false),
           Key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL), Key(SDL_SCANCODE_A, true, KMOD_LCTRL),
           Key(SDL_SCANCODE_LCTRL, false), Key(SDL_SCANCODE_A, false)});
    std::string typed;
    int ctrlA = 0;
    for (int i = 0; i < 20; ++i) {
        const Seen f = Frame();
        EXPECT_TRUE(f.text.empty() || !f.ctrl) << "characters are read without Ctrl";
        typed += f.text;
        for (int k : f.pressed) ctrlA += k == SDL_SCANCODE_A && f.ctrl;
    }
    EXPECT_EQ(typed, "abc");
    EXPECT_EQ(ctrlA, 1);
}

TEST_F(InputQueueTest, MotionWaitsAsOneAndTheQueueStaysBounded) {
    for (int i = 0; i < 1000; ++i) Queue({Move(i, i)});
    EXPECT_EQ(queue_.waiting.size(), 1u);
    EXPECT_EQ(Frame().pointer.x, 999);
    // Taps faster than any frame: the frame far behind catches up.
    for (int i = 0; i < 400; ++i) Queue({Key(SDL_SCANCODE_A, true), Text("a"), Key(SDL_SCANCODE_A, false)});
    Frame();
    EXPECT_LE(queue_.waiting.size(), PlatformWindow::kMaxWaitingInput);
    for (int i = 0; i < 400 && PlatformWindow::HasWaitingInput(queue_); ++i) Frame();
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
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

// SDL counts a sideways wheel positive to the right; the toolkit counts its
// horizontal wheel positive towards the left, as it scrolls its own windows.
TEST_F(InputQueueTest, ASidewaysWheelReachesTheToolkitInItsOwnDirection) {
    struct Case {
        int x;
        Uint32 direction;
        float wheelH;
    } cases[] = {{1, SDL_MOUSEWHEEL_NORMAL, -1.0f}, {-2, SDL_MOUSEWHEEL_NORMAL, 2.0f}, {1, SDL_MOUSEWHEEL_FLIPPED, 1.0f}};
    for (const Case& c : cases) {
        SDL_Event wheel{};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.x = c.x;
        wheel.wheel.direction = c.direction;
        Queue({wheel});
        ImGuiIO& io = ImGui::GetIO();
        FeedFrameInput(queue_, io);
        EXPECT_FLOAT_EQ(io.MouseWheelH, c.wheelH) << c.x << " " << c.direction;
        EXPECT_FLOAT_EQ(io.MouseWheel, 0.0f);
        ImGui::NewFrame();
        ImGui::Render();
    }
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
