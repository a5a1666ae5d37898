#pragma once
// A modal message the user must acknowledge, outside the interface (it also
// serves when the interface can no longer draw): zenity, else kdialog, run
// directly without a shell. Interface thread.
#include <functional>
#include <string>
#include <string_view>

enum class MessageBoxKind { Error, Warning };

// Tests replace the dialog; an empty hook means the real one.
using MessageBoxHook = std::function<void(const std::string& title, const std::string& text, MessageBoxKind kind)>;
MessageBoxHook& GetMessageBoxHook();

// Waits until the user closes it; false when no dialog program could be run.
bool ShowMessageBox(const std::string& title, const std::string& text, MessageBoxKind kind);

// The text with typographic quotes, dashes and the ellipsis as plain ASCII:
// a native box on an X server with core fonts only shows those as stray
// Latin-1 glyphs.
std::string PlainTextForNativeBox(std::string_view text);
