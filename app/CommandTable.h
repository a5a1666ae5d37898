#pragma once
// The command table: a row per command with its name, its places in the main
// menu, its shortcuts, whether it may run while an export, a drag or busy
// work goes on, and its handler. The menu and its shortcut texts, the
// accelerators, the frame's key map, the gates and the dispatch all read
// these rows and nothing else.
#include <cstdint>
#include <string>

#include "ui/Command.h"

enum class MenuColumnId : uint8_t { File, Edit, Composition, View, Help, Count };
enum class Submenu : uint8_t { None, Recent, Recipes, Chains };

// A place in the main menu. Separators part a column's sections; within a
// section the rows keep the table's order.
struct MenuPlace {
    const char* label = nullptr;  // access key marked by '&'; null: no place
    MenuColumnId column = MenuColumnId::File;
    uint8_t section = 0;
    bool showsShortcut = false;   // the row's first shortcut stands beside the label
    Submenu submenu = Submenu::None;

    constexpr MenuPlace WithShortcut() const {
        MenuPlace p = *this;
        p.showsShortcut = true;
        return p;
    }
};

// Where a shortcut is read.
enum class KeySource : uint8_t {
    None,
    Window,       // the window system's own key (Alt+F4 closes); only shown
    Accelerator,  // the window's key event, taken before the toolkit sees it,
                  // also while a text field has the keyboard
    Steps,        // the frame's keys without Ctrl, before any other key
    Keys,         // the frame's keys
    AfterMarks,   // as Keys, outside the Trace view after Shift+Up or Down
                  // stepped to a conform mark
    TextField,    // the frame's keys while a text field has the keyboard
};

enum class ShiftRule : uint8_t { Any, Held, Free };
bool ShiftMatches(ShiftRule rule, bool shiftHeld);

// The frame's two key sets.
inline constexpr uint8_t kTimelineKeys = 1;
inline constexpr uint8_t kTraceKeys = 2;  // the Trace tab shows trace data

struct Shortcut {
    KeySource source = KeySource::None;
    int32_t key = 0;      // an SDL keycode (Window, Accelerator), else an SDL
                          // scancode or, when named, a toolkit key
    bool named = false;   // read through the toolkit's key map
    bool ctrl = false;
    bool alt = false;
    ShiftRule shift = ShiftRule::Any;
    uint8_t keySets = kTimelineKeys | kTraceKeys;
    bool repeats = false;  // auto-repeat counts as a new press

    constexpr Shortcut Shifted() const { return With(&Shortcut::shift, ShiftRule::Held); }
    constexpr Shortcut Unshifted() const { return With(&Shortcut::shift, ShiftRule::Free); }
    constexpr Shortcut TimelineOnly() const { return With(&Shortcut::keySets, kTimelineKeys); }
    constexpr Shortcut TraceOnly() const { return With(&Shortcut::keySets, kTraceKeys); }
    constexpr Shortcut Repeating() const { return With(&Shortcut::repeats, true); }
    constexpr Shortcut AfterMarks() const { return With(&Shortcut::source, KeySource::AfterMarks); }

    template <typename T>
    constexpr Shortcut With(T Shortcut::*field, T value) const {
        Shortcut s = *this;
        s.*field = value;
        return s;
    }
};

enum class CommandGate { Export, Drag, Busy };
inline constexpr uint8_t kWhileExporting = 1 << static_cast<int>(CommandGate::Export);
inline constexpr uint8_t kWhileDragging = 1 << static_cast<int>(CommandGate::Drag);
inline constexpr uint8_t kWhileBusy = 1 << static_cast<int>(CommandGate::Busy);

// When in the frame a handler runs, between the every-frame steps.
enum class DispatchStep : uint8_t {
    WhenChosen,  // at once, from the menu; never posted
    BeforeAudioFocusUpkeep,
    BeforeQuitSequence,
    AfterQuitSequence,
};

struct ProjectContext;

// Runs a command on the window's project; index picks a recent project, a
// recipe or a chain.
using CommandHandler = void (*)(ProjectContext& ctx, int32_t index);

inline constexpr int kMaxMenuPlaces = 2;
inline constexpr int kMaxShortcuts = 3;

struct CommandRow {
    Command command;
    const char* name;
    MenuPlace menu[kMaxMenuPlaces];
    Shortcut shortcuts[kMaxShortcuts];  // the first one is the menu's text
    uint8_t allowedWhile;               // kWhileExporting | kWhileDragging | kWhileBusy
    DispatchStep step;
    CommandHandler handler;
};

// The rows, one per command from the first after None, in Command's order.
const CommandRow* CommandRowsBegin();
const CommandRow* CommandRowsEnd();
struct CommandRows {
    const CommandRow* begin() const { return CommandRowsBegin(); }
    const CommandRow* end() const { return CommandRowsEnd(); }
};

// The command's row; null for None and out-of-range values.
const CommandRow* FindCommandRow(Command command);
// The row's name, "None" for a command without one.
const char* CommandName(Command command);

// The text the menu shows for a shortcut: "Ctrl+Shift+S", "Del", "F1".
std::string ShortcutText(const Shortcut& shortcut);
