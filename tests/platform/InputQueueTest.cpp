// The window's input queue in headless toolkit frames: what each frame takes
// of events that came faster than the frames, and where the pointer is.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "imgui.h"
#include "platform/window/InputQueue.h"
#include "tests/platform/HeadlessImGui.h"

namespace {

using PlatformWindow::FeedFrameInput;
using PlatformWindow::InputQueue;
using PlatformWindow::QueueSdlInput;

// Builds a key event by hand, as SDL would deliver it. `mods` is the modifier state the event
// claims at that moment; it is not worked out from earlier events, so each test has to pass a
// state that fits its sequence.
SDL_Event Key(SDL_Scancode code, bool down, Uint16 mods = KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    // This conversion suits keys that have no character. Letters, Backspace and Space have their
    // character as keycode and are set below: S is 18 places after A, which gives 's', the value
    // the accelerator compares with.
    e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(code);
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) e.key.keysym.sym = 'a' + (code - SDL_SCANCODE_A);
    if (code == SDL_SCANCODE_BACKSPACE) e.key.keysym.sym = SDLK_BACKSPACE;
    if (code == SDL_SCANCODE_SPACE) e.key.keysym.sym = SDLK_SPACE;
    e.key.keysym.mod = mods;
    return e;
}

// The event holds its text in a fixed array, so a longer string would be cut to fit, terminator
// included.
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

// A button event has its own position, so a click can place the pointer without a Move before it.
SDL_Event Button(bool down, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// The rest stays zero, which means no sideways turn and the normal, unflipped direction.
SDL_Event Wheel(int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    return e;
}

// Stands for the moment after which key releases go to another window and never reach this queue.
SDL_Event FocusLost() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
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
    // Filled by walking the scancodes upwards, so the order within a frame is by scancode and not
    // by time.
    std::vector<int> pressed, released;  // scancodes
    std::string text;
    ImVec2 pointer;
    bool left = false, leftClicked = false, leftReleased = false;
    bool ctrl = false, shift = false, alt = false, super = false;
    float wheel = 0.0f;
    int accelerators = 0;
};

// A running total, kept outside the fixture because the callback receives only a key and its
// modifiers. SetUp zeroes it and Frame takes the difference.
int gAccelerators = 0;
// Returning true claims the key, and the toolkit then does not see it pressed. `key` is the
// keycode, not the scancode.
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

    // Every event given here must be one the queue accepts. A refusal fails the test but leaves
    // only this helper, so the test body runs on.
    void Queue(std::initializer_list<SDL_Event> events) {
        for (const SDL_Event& e : events) ASSERT_TRUE(QueueSdlInput(queue_, e));
    }

    // Runs one whole toolkit frame and copies out what a widget could have read in it. The order
    // matters: input is fed before NewFrame, which works out presses and clicks from it, and
    // everything is read before Render.
    Seen Frame() {
        ImGuiIO& io = ImGui::GetIO();
        const int before = gAccelerators;
        FeedFrameInput(queue_, io, &CtrlSIsAnAccelerator);
        ImGui::NewFrame();
        Seen s;
        for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
            // Without key repeat, a key held over many frames counts as pressed once.
            if (ImGui::IsKeyPressed(k, false)) s.pressed.push_back(k);
            if (ImGui::IsKeyReleased(k)) s.released.push_back(k);
        }
        // The narrowing is enough because the tests type only ASCII.
        for (ImWchar c : io.InputQueueCharacters) s.text += char(c);
        s.pointer = io.MousePos;
        s.left = io.MouseDown[0];
        s.leftClicked = ImGui::IsMouseClicked(0);
        s.leftReleased = ImGui::IsMouseReleased(0);
        s.ctrl = io.KeyCtrl;
        s.shift = io.KeyShift;
        s.alt = io.KeyAlt;
        s.super = io.KeySuper;
        s.wheel = io.MouseWheel;
        s.accelerators = gAccelerators - before;
        // Rendering ends the frame, and the toolkit then drops the frame's characters and wheel.
        ImGui::Render();
        return s;
    }

    InputQueue queue_;
};

TEST_F(InputQueueTest, AKeyPressedAndReleasedWithinOneFrameIsSeenPressedThenReleased) {
    // Both events wait before the first frame. If one frame took them together, the key would end
    // up as it began and the toolkit would notice nothing.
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
    // The bar marks the end of each frame: "a" in the first, "b" in the second, and a third with
    // only B's release left, hence "a|b||".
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
    // The release takes a frame too, so "b" comes in the fourth: character, press, release,
    // character.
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
    // Ctrl itself still reaches the toolkit as a key; S is missing because the callback claimed
    // it.
    EXPECT_EQ(f2.pressed, std::vector<int>{SDL_SCANCODE_LCTRL});  // the accelerator took S
    // This frame's result is not looked at; what counts is that Ctrl is up by the one after.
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
            // The modifiers come up before the letter does. A reader that looked only at the
            // latest modifier state would see a plain letter here.
            if (c.shift) events.push_back(Key(SDL_SCANCODE_LSHIFT, false, ctrl));
            events.push_back(Key(SDL_SCANCODE_LCTRL, false));
            events.push_back(Key(c.key, false));
            // Then a letter typed on its own, which must stay plain.
            events.push_back(Key(SDL_SCANCODE_M, true));
            events.push_back(Text("m"));
            events.push_back(Key(SDL_SCANCODE_M, false));
            // Sums over all frames. The key has to be seen exactly once, with Ctrl held and Shift
            // as the case asks; a Ctrl+Z read with Shift down would count as plain.
            int pressedWithCtrl = 0, pressedPlain = 0, mPlain = 0, mWithCtrl = 0;
            std::string text;
            size_t next = 0;
            // split 0: all at once; 1: the modifiers' presses a frame ahead; 2: one event a frame.
            for (int frame = 0; frame < 30; ++frame) {
                // The number of events that have arrived by this frame. Ctrl+Shift+Z makes nine
                // events in all: split 1 delivers two of them and then the rest, split 2 one a
                // frame, so the 30 frames leave at least 21 to drain the queue.
                size_t upTo = split == 0 ? events.size() : split == 1 ? (frame == 0 ? (c.shift ? 2 : 1) : events.size())
                                                                      : next + 1;
                for (; next < std::min(upTo, events.size()); ++next) ASSERT_TRUE(QueueSdlInput(queue_, events[next]));
                const Seen f = Frame();
                for (int k : f.pressed) {
                    // The condition picks which of the two counters goes up.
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
    // Twenty frames for thirteen events, so the queue can drain even at one event a frame.
    for (int i = 0; i < 20; ++i) {
        const Seen f = Frame();
        EXPECT_TRUE(f.text.empty() || !f.ctrl) << "characters are read without Ctrl";
        typed += f.text;
        // A is pressed twice in this sequence; only the second press, with Ctrl held, counts.
        for (int k : f.pressed) ctrlA += k == SDL_SCANCODE_A && f.ctrl;
    }
    EXPECT_EQ(typed, "abc");
    EXPECT_EQ(ctrlA, 1);
}

TEST_F(InputQueueTest, MotionWaitsAsOne) {
    // A thousand places with no frame between them. Only the last, 999, is of use to the next
    // frame.
    for (int i = 0; i < 1000; ++i) Queue({Move(i, i)});
    EXPECT_EQ(queue_.waiting.size(), 1u);
    EXPECT_EQ(Frame().pointer.x, 999);
}

// A wheel turned while the pointer moves, in a slow frame: all of it is taken
// at once, not a step a frame while the zoom goes on after the hand stopped.
TEST_F(InputQueueTest, AWheelTurnedWhileThePointerMovesIsTakenWholeInOneFrame) {
    // Every fourth turn goes down, so 40 turns add up to 20. The last move is to 10 + 39 = 49.
    for (int i = 0; i < 40; ++i) Queue({Move(10 + i, 20), Wheel(i % 4 == 3 ? -1 : 1)});
    EXPECT_LE(queue_.waiting.size(), 2u) << "a run of motion and wheel waits as one of each";
    const Seen f = Frame();
    EXPECT_FLOAT_EQ(f.wheel, 20.0f);  // 30 up, 10 down
    EXPECT_EQ(f.pointer.x, 49);
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
    // After a click the wheel still waits for the next frame, and then comes whole.
    Queue({Button(true, 5, 5), Wheel(1), Move(6, 6), Wheel(1), Button(false, 6, 6)});
    EXPECT_TRUE(Frame().leftClicked);
    const Seen next = Frame();
    EXPECT_FLOAT_EQ(next.wheel, 2.0f);
    EXPECT_EQ(next.pointer.x, 6);
    EXPECT_TRUE(Frame().leftReleased);
}

// Far more events than frames: the queue keeps to its bound by dropping the
// pointer's passing places, and every key, click and character still comes.
TEST_F(InputQueueTest, ABurstKeepsTheQueueBoundedAndLosesNoKeyClickOrCharacter) {
    size_t most = 0;
    // No frame runs during the burst, so nothing drains the queue. It receives 3000 moves, 1000
    // characters, 300 key taps and 120 clicks.
    for (int i = 0; i < 3000; ++i) {
        Queue({Move(i % 700, 1 + i % 300)});
        if (i % 3 == 0) Queue({Text("t")});
        if (i % 10 == 0) Queue({Key(SDL_SCANCODE_A, true), Key(SDL_SCANCODE_A, false)});
        if (i % 25 == 0) Queue({Button(true, i % 700, 1), Button(false, i % 700, 1)});
        size_t moves = 0;
        // Only moves are held to the bound, because they are what may be dropped; the rest has to
        // wait however long the queue gets.
        for (const auto& e : queue_.waiting) moves += e.kind == PlatformWindow::QueuedInput::Kind::Motion;
        most = std::max(most, moves);
    }
    EXPECT_LE(most, PlatformWindow::kMaxWaitingInput);
    std::string typed;
    int presses = 0, releases = 0, clicks = 0, frames = 0;
    ImVec2 last;
    // The frame limit ends the loop if the queue should ever stop draining; the counts below would
    // then fail.
    while (PlatformWindow::HasWaitingInput(queue_) && frames < 20000) {
        const Seen f = Frame();
        ++frames;
        typed += f.text;
        for (int k : f.pressed) presses += k == SDL_SCANCODE_A;
        for (int k : f.released) releases += k == SDL_SCANCODE_A;
        clicks += f.leftClicked;
        last = f.pointer;
    }
    EXPECT_EQ(typed, std::string(1000, 't'));
    EXPECT_EQ(presses, 300);
    EXPECT_EQ(releases, 300);
    EXPECT_EQ(clicks, 120);
    // The last move was made with i = 2999, which gives x = 199 and y = 300.
    EXPECT_EQ(last.x, 2999 % 700) << "the pointer ends where it went last";
    EXPECT_EQ(last.y, 1 + 2999 % 300);
}

TEST_F(InputQueueTest, TapsFasterThanAnyFrameAreEachSeenPressedAndReleased) {
    // The same key again and again: a release and the next press taken in one frame would look
    // like a key that was held, and a tap would be lost.
    for (int i = 0; i < 400; ++i) Queue({Key(SDL_SCANCODE_A, true), Text("a"), Key(SDL_SCANCODE_A, false)});
    std::string typed;
    int presses = 0, releases = 0;
    for (int i = 0; i < 2000 && PlatformWindow::HasWaitingInput(queue_); ++i) {
        const Seen f = Frame();
        typed += f.text;
        for (int k : f.pressed) presses += k == SDL_SCANCODE_A;
        for (int k : f.released) releases += k == SDL_SCANCODE_A;
    }
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
    EXPECT_EQ(typed, std::string(400, 'a'));
    EXPECT_EQ(presses, 400);
    EXPECT_EQ(releases, 400);
}

TEST_F(InputQueueTest, AClickShorterThanAFrameLandsWhereThePointerWent) {
    // The move and the press may share a frame, since the pointer is then already in place; the
    // release has to wait for the next.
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
    // The three moves merge into the last one, but not across the press or the release. A widget
    // therefore sees the press at 10, the held drag at 60 and then the release.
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
    // The toolkit marks a missing pointer by a position far outside any screen, which this
    // function recognises.
    EXPECT_FALSE(ImGui::IsMousePosValid(&gone));
    // With the button down a drag may go on outside the window, so the same Leave must not take
    // the pointer away.
    Queue({Move(5, 5), Button(true, 5, 5), Leave()});
    // Takes the press; the Leave behind it is judged in the next frame.
    Frame();
    Seen held = Frame();
    EXPECT_TRUE(held.left);
    EXPECT_EQ(held.pointer.x, 5);
}

TEST_F(InputQueueTest, TypingAfterAClickWaitsForTheFrameThatFocusesTheField) {
    Queue({Button(true, 50, 50), Key(SDL_SCANCODE_A, true), Text("a")});
    Seen f1 = Frame();
    EXPECT_TRUE(f1.leftClicked);
    // The key press waits as well, not just its character, so both reach the field together.
    EXPECT_TRUE(f1.pressed.empty());
    EXPECT_EQ(f1.text, "");
    Seen f2 = Frame();
    EXPECT_EQ(f2.pressed, std::vector<int>{SDL_SCANCODE_A});
    EXPECT_EQ(f2.text, "a");
}

TEST_F(InputQueueTest, CapitalsTypedWithShiftTakeNoExtraFrame) {
    // Shift belongs to typing a capital, so unlike Ctrl it does not split the character off into
    // another frame.
    Queue({Key(SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT), Key(SDL_SCANCODE_A, true, KMOD_LSHIFT), Text("A")});
    Seen f = Frame();
    EXPECT_EQ(f.text, "A");
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
}

TEST_F(InputQueueTest, APointerMovingStraightUpOrDownIsFollowed) {
    Queue({Move(40, 30)});
    Frame();
    // Only y changes here, and only x in the next move; comparing a single coordinate would take
    // one of them for no movement.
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
    // The press and the wheel need a frame each, so exactly one of them is left after the first.
    Queue({Button(true, 5, 5), wheel});
    Frame();
    EXPECT_TRUE(PlatformWindow::HasWaitingInput(queue_)) << "the click is read first";
    Frame();
    EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
}

// SDL counts a sideways wheel positive to the right; the toolkit counts its
// horizontal wheel positive towards the left, as it scrolls its own windows.
TEST_F(InputQueueTest, ASidewaysWheelReachesTheToolkitInItsOwnDirection) {
    // The expected value is x with its sign turned, and a flipped direction turns it once more: 1
    // becomes -1 normally and 1 when flipped.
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
        // Feeds the toolkit directly, because Frame does not record the sideways wheel. The value
        // is there to read before NewFrame.
        FeedFrameInput(queue_, io);
        EXPECT_FLOAT_EQ(io.MouseWheelH, c.wheelH) << c.x << " " << c.direction;
        EXPECT_FLOAT_EQ(io.MouseWheel, 0.0f);
        // An empty frame makes the toolkit clear its wheel, so the next case starts from zero.
        ImGui::NewFrame();
        ImGui::Render();
    }
}

// False hands the event back to the caller, and nothing is left waiting. The resize has the same
// event type as FocusLost and Leave; only its window code tells them apart.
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

// What Super and Alt leave behind. The toolkit reads Ctrl+A, C, V, X and Z in
// a text field only with Super up, so a Super state left on by a key turns
// them off in every field.
TEST_F(InputQueueTest, SuperAndAltAreUpAgainAfterEveryWayTheirKeysLeave) {
    const Uint16 gui = KMOD_LGUI, alt = KMOD_LALT;
    // In the two cases that end with FocusLost no release is ever queued, so the held modifiers
    // have to come up without one. The last case also has a tap still waiting when the focus goes.
    struct Case {
        const char* name;
        std::vector<SDL_Event> events;
    } cases[] = {
        {"Super pressed and let go", {Key(SDL_SCANCODE_LGUI, true, gui), Key(SDL_SCANCODE_LGUI, false)}},
        {"Alt pressed and let go", {Key(SDL_SCANCODE_LALT, true, alt), Key(SDL_SCANCODE_LALT, false)}},
        {"Super+E, Super let go first",
         {Key(SDL_SCANCODE_LGUI, true, gui), Key(SDL_SCANCODE_E, true, gui), Key(SDL_SCANCODE_LGUI, false),
          Key(SDL_SCANCODE_E, false)}},
        {"Alt+Tab to another window, whose keys never come back",
         {Key(SDL_SCANCODE_LALT, true, alt), Key(SDL_SCANCODE_TAB, true, alt), FocusLost()}},
        {"Super taken by the desktop while a tap waits",
         {Key(SDL_SCANCODE_B, true), Key(SDL_SCANCODE_B, false), Key(SDL_SCANCODE_LGUI, true, gui), FocusLost()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh toolkit and queue for each way: no field or key state carries over.
        ImGui::DestroyContext();
        headless::CreateContext();
        queue_ = InputQueue{};
        // Belongs to the context just made; a reference taken before the old one was destroyed
        // would dangle.
        ImGuiIO& io = ImGui::GetIO();
        // Tells the text field which entry of the key array is A. Without it the toolkit could not
        // recognise Ctrl+A.
        io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
        for (const SDL_Event& e : c.events) ASSERT_TRUE(QueueSdlInput(queue_, e));
        Seen after;
        // Ten frames are more than any case has events; only the last frame's state is kept and
        // checked.
        for (int i = 0; i < 10; ++i) after = Frame();
        EXPECT_FALSE(after.super);
        EXPECT_FALSE(after.alt);
        EXPECT_FALSE(PlatformWindow::HasWaitingInput(queue_));
        // Then in a text field: "abc", Ctrl+A, "x" leaves "x".
        char field[32] = "abc";
        // Like Frame, but with a text field drawn in it and no accelerator callback, so Ctrl+A is
        // left for the field.
        const auto fieldFrame = [&] {
            FeedFrameInput(queue_, io);
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("field");
            // Applies to the widget that follows, so it has to stand directly before the
            // InputText.
            ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##text", field, sizeof field);
            ImGui::End();
            ImGui::Render();
        };
        // One frame without input first, so that the field has asked for the focus before any key
        // arrives.
        fieldFrame();
        for (const SDL_Event& e : {Key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL), Key(SDL_SCANCODE_A, true, KMOD_LCTRL),
                                   Key(SDL_SCANCODE_A, false, KMOD_LCTRL), Key(SDL_SCANCODE_LCTRL, false), Text("x")})
            ASSERT_TRUE(QueueSdlInput(queue_, e));
        for (int i = 0; i < 8; ++i) fieldFrame();
        EXPECT_STREQ(field, "x") << "Ctrl+A selected all";
    }
}

}  // namespace
