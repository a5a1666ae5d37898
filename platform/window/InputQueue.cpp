#include "platform/window/InputQueue.h"

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "imgui.h"

namespace PlatformWindow {
namespace {

int ButtonIndex(Uint8 sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        default: return -1;
    }
}

bool IsModifier(int scancode) { return scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI; }

// A key that edits or moves rather than types: Backspace, Enter, arrows...
bool IsEditingKey(const QueuedInput& e) {
    if (IsModifier(e.scancode)) return false;
    return e.keycode < 0x20 || e.keycode == 0x7F || (e.keycode & SDLK_SCANCODE_MASK) != 0;
}

bool AnyButtonDown(const InputQueue& q) {
    return std::any_of(std::begin(q.buttonDown), std::end(q.buttonDown), [](bool b) { return b; });
}

// What the frame has taken so far, for deciding where it stops.
struct FrameTaken {
    std::vector<int> keysChanged;
    bool keyPressed = false;       // a key other than a modifier went down
    bool editingKeyChanged = false;
    bool text = false;
    bool moved = false;
    bool wheeled = false;
    bool anything = false;
    int buttonsChanged = 0;        // bit per button

    bool KeyChanged(int scancode) const {
        return std::find(keysChanged.begin(), keysChanged.end(), scancode) != keysChanged.end();
    }
};

// Whether the event belongs to the next frame: it would undo a change this
// frame took, or the toolkit would read the two out of order.
bool WaitsForNextFrame(const QueuedInput& e, const FrameTaken& t) {
    using Kind = QueuedInput::Kind;
    switch (e.kind) {
        case Kind::KeyDown:
        case Kind::KeyUp: {
            if (t.KeyChanged(e.scancode) || t.buttonsChanged != 0) return true;
            // The toolkit keeps one set of modifiers a frame: a key acts with
            // those held when it went down, and typing is read without the
            // Ctrl pressed after it. So once a key went down or characters
            // came, a modifier change waits, as does a shortcut until the
            // frame's typing was read.
            if (IsModifier(e.scancode)) return t.text || t.keyPressed;
            return e.kind == Kind::KeyDown && (t.text || t.keyPressed);
        }
        case Kind::Text:
            // Text fields read a frame's characters before its keys.
            return t.editingKeyChanged || t.buttonsChanged != 0;
        case Kind::ButtonDown:
        case Kind::ButtonUp:
            if (e.button < 0 || e.button >= kQueuedButtons) return false;
            if ((t.buttonsChanged & (1 << e.button)) || t.wheeled || t.text || t.keyPressed) return true;
            // A drag ends where the pointer last was, seen held there first.
            return e.kind == Kind::ButtonUp && t.moved;
        case Kind::Motion:
        case Kind::Leave:
        case Kind::Wheel:
            return t.buttonsChanged != 0 || t.text || t.keyPressed;
        case Kind::FocusLost:
            // The toolkit lets go of every key at its next frame: what came
            // before is seen first.
            return t.anything;
    }
    return false;
}

bool IsPassing(const QueuedInput& e) {
    return e.kind == QueuedInput::Kind::Motion || e.kind == QueuedInput::Kind::Wheel;
}

// A run of motion and wheel at the end of the queue waits as one of each:
// a frame takes such a run whole, so only the last place and the summed
// steps matter.
bool JoinTrailingRun(InputQueue& queue, const QueuedInput& e) {
    if (!IsPassing(e)) return false;
    for (auto it = queue.waiting.rbegin(); it != queue.waiting.rend() && IsPassing(*it); ++it) {
        if (it->kind != e.kind) continue;
        if (e.kind == QueuedInput::Kind::Motion) {
            it->x = e.x;
            it->y = e.y;
        } else {
            it->x += e.x;
            it->y += e.y;
        }
        return true;
    }
    return false;
}

// Over the bound, the oldest motion that a later one follows goes: only
// hover places between other events are lost.
void DropPassingPlaces(InputQueue& queue) {
    using Kind = QueuedInput::Kind;
    std::deque<QueuedInput>& w = queue.waiting;
    size_t newest = w.size();
    while (newest > 0 && w[newest - 1].kind != Kind::Motion) --newest;
    if (newest == 0) return;
    --newest;  // the pointer's last place stays
    for (size_t i = 0; w.size() > kMaxWaitingInput && i < newest;) {
        if (w[i].kind == Kind::Motion) {
            w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
            --newest;
        } else {
            ++i;
        }
    }
}

void ApplyKey(const QueuedInput& e, ImGuiIO& io, FrameTaken& t) {
    io.KeyShift = (e.mods & KMOD_SHIFT) != 0;
    io.KeyCtrl = (e.mods & KMOD_CTRL) != 0;
    io.KeyAlt = (e.mods & KMOD_ALT) != 0;
    io.KeySuper = (e.mods & KMOD_GUI) != 0;
    const bool down = e.kind == QueuedInput::Kind::KeyDown;
    if (e.scancode < 0 || e.scancode >= IM_ARRAYSIZE(io.KeysDown) || io.KeysDown[e.scancode] == down) return;
    io.KeysDown[e.scancode] = down;
    t.keysChanged.push_back(e.scancode);
    if (down && !IsModifier(e.scancode)) t.keyPressed = true;
    if (IsEditingKey(e)) t.editingKeyChanged = true;
}

}  // namespace

bool QueueSdlInput(InputQueue& queue, const SDL_Event& event) {
    using Kind = QueuedInput::Kind;
    QueuedInput e;
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            e.kind = event.type == SDL_KEYDOWN ? Kind::KeyDown : Kind::KeyUp;
            e.scancode = event.key.keysym.scancode;
            e.keycode = event.key.keysym.sym;
            e.mods = event.key.keysym.mod;
            e.repeat = event.key.repeat != 0;
            break;
        case SDL_TEXTINPUT:
            e.kind = Kind::Text;
            e.text = event.text.text;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            e.button = ButtonIndex(event.button.button);
            if (e.button < 0) return true;  // side buttons mean nothing here
            e.kind = event.type == SDL_MOUSEBUTTONDOWN ? Kind::ButtonDown : Kind::ButtonUp;
            e.x = float(event.button.x);
            e.y = float(event.button.y);
            break;
        case SDL_MOUSEMOTION:
            e.kind = Kind::Motion;
            e.x = float(event.motion.x);
            e.y = float(event.motion.y);
            break;
        case SDL_MOUSEWHEEL:
            e.kind = Kind::Wheel;
            // SDL counts sideways steps positive to the right, the toolkit
            // positive to the left, as it scrolls its own windows.
            e.x = -float(event.wheel.x);
            e.y = float(event.wheel.y);
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) e.x = -e.x, e.y = -e.y;
            break;
        case SDL_WINDOWEVENT:
            // A lost focus is taken in its place among the keys: the keys
            // before it are seen, and none it lets go of comes back held.
            if (event.window.event == SDL_WINDOWEVENT_LEAVE)
                e.kind = Kind::Leave;
            else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                e.kind = Kind::FocusLost;
            else
                return false;
            break;
        default:
            return false;
    }
    if (JoinTrailingRun(queue, e)) return true;
    queue.waiting.push_back(std::move(e));
    if (queue.waiting.size() > kMaxWaitingInput) DropPassingPlaces(queue);
    return true;
}

void FeedFrameInput(InputQueue& queue, ImGuiIO& io, AcceleratorFn accelerator) {
    using Kind = QueuedInput::Kind;
    FrameTaken taken;
    while (!queue.waiting.empty()) {
        const QueuedInput e = queue.waiting.front();
        if (WaitsForNextFrame(e, taken)) break;
        queue.waiting.pop_front();
        taken.anything = true;
        if (e.kind == Kind::FocusLost) {
            io.AddFocusEvent(false);
            break;
        }
        switch (e.kind) {
            case Kind::KeyDown:
                if (accelerator && accelerator(e.keycode, e.mods)) {
                    taken.keyPressed = true;
                    break;
                }
                ApplyKey(e, io, taken);
                break;
            case Kind::KeyUp:
                ApplyKey(e, io, taken);
                break;
            case Kind::Text:
                io.AddInputCharactersUTF8(e.text.c_str());
                taken.text = true;
                break;
            case Kind::ButtonDown:
            case Kind::ButtonUp: {
                const bool down = e.kind == Kind::ButtonDown;
                queue.pointerX = e.x;
                queue.pointerY = e.y;
                if (queue.buttonDown[e.button] == down) break;
                queue.buttonDown[e.button] = down;
                taken.buttonsChanged |= 1 << e.button;
                break;
            }
            case Kind::Motion:
                if (e.x == queue.pointerX && e.y == queue.pointerY) break;
                queue.pointerX = e.x;
                queue.pointerY = e.y;
                taken.moved = true;
                break;
            case Kind::Leave:
                // A held button keeps the pointer: the drag goes on outside.
                if (AnyButtonDown(queue)) break;
                queue.pointerX = queue.pointerY = -FLT_MAX;
                taken.moved = true;
                break;
            case Kind::Wheel:
                io.MouseWheelH += e.x;
                io.MouseWheel += e.y;
                taken.wheeled = true;
                break;
            case Kind::FocusLost:
                break;
        }
    }
    io.MousePos = ImVec2(queue.pointerX, queue.pointerY);
    for (int b = 0; b < kQueuedButtons; ++b) io.MouseDown[b] = queue.buttonDown[b];
}

}  // namespace PlatformWindow
