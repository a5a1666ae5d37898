#pragma once
// The window's key, character and pointer events wait here until a frame
// takes them, in the order they came. A frame takes events until one would
// undo or blur a change it already took (a key pressed and released, a click
// let go, typing after a Backspace); the rest wait for the next frame, so a
// tap shorter than a frame is still seen. Motion and wheel between two other
// events wait as one of each (the last place, the steps summed) and a slow
// frame takes them whole. The pointer is where the window's own motion and
// button events put it. Interface thread only.
#include <cfloat>
#include <cstddef>
#include <deque>
#include <string>

union SDL_Event;
struct ImGuiIO;

namespace PlatformWindow {

struct QueuedInput {
    enum class Kind { KeyDown, KeyUp, Text, ButtonDown, ButtonUp, Motion, Wheel, Leave, FocusLost };
    Kind kind = Kind::Motion;
    int scancode = 0;       // keys: the toolkit's key index
    int keycode = 0;        // keys: what the key means (SDL_Keycode)
    int mods = 0;           // keys: the modifiers held with it (SDL_Keymod)
    bool repeat = false;    // keys: held down, not pressed again
    int button = 0;         // buttons: 0 left, 1 right, 2 middle
    float x = 0, y = 0;     // pointer events: window units; wheel: steps, x positive to the left
    std::string text;       // characters, UTF-8
};

inline constexpr int kQueuedButtons = 3;
// Beyond this many waiting events the pointer's passing places are dropped,
// oldest first; keys, buttons, characters and the pointer's last place never are.
inline constexpr size_t kMaxWaitingInput = 256;

struct InputQueue {
    std::deque<QueuedInput> waiting;
    // The pointer as the events applied so far left it.
    float pointerX = -FLT_MAX, pointerY = -FLT_MAX;
    bool buttonDown[kQueuedButtons] = {};
};

// Turns an SDL event into a queued one; false when it is no key, character
// or pointer event, nor the window's loss of the keyboard, and stays with the
// caller.
bool QueueSdlInput(InputQueue& queue, const SDL_Event& event);

// A key that is a menu accelerator: called with the key when its press is
// reached; true when it took the key, which the toolkit then never sees.
using AcceleratorFn = bool (*)(int sdlKey, int sdlMods);

// Hands the events of one frame to the toolkit, then sets its pointer and
// buttons. Call after the back-end's NewFrame and before ImGui::NewFrame.
void FeedFrameInput(InputQueue& queue, ImGuiIO& io, AcceleratorFn accelerator = nullptr);

// Events are still waiting: the next frame should come soon.
inline bool HasWaitingInput(const InputQueue& queue) { return !queue.waiting.empty(); }

}  // namespace PlatformWindow
