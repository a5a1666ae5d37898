#pragma once
// The platform's file dialogs as the shell hands them to the rest of the
// program. An empty answer means cancelled; an absent hook means no dialog.
#include <functional>
#include <string>

// (title, comma-separated extensions) -> chosen path as UTF-8.
using OpenFileDialogHook = std::function<std::string(const std::string& title, const std::string& extensions)>;

OpenFileDialogHook& GetOpenFileDialogHook();

// (title, extension without dot, proposed name) -> chosen path as UTF-8.
using SaveFileDialogHook =
    std::function<std::string(const std::string& title, const std::string& extension, const std::string& proposedName)>;

SaveFileDialogHook& GetSaveFileDialogHook();
