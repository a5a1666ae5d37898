#pragma once
// The platform's file dialogs as the shell hands them to the rest of the
// program. An empty answer means cancelled; an absent hook means no dialog.
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformHooks.h"

// The open and save entries of the hook table.
OpenFileDialogHook& GetOpenFileDialogHook();
SaveFileDialogHook& GetSaveFileDialogHook();

// The items of a comma-separated extension list: trimmed, empty ones
// skipped, each cut to 63 characters.
std::vector<std::string> FileDialogExtensions(std::string_view extensions);
// File-type pattern of a comma-separated extension list: items trimmed,
// empty ones skipped, each as "*.ext", joined by ';' (" wav , ,aif" gives
// "*.wav;*.aif"); empty when no item remains.
std::string FileDialogPattern(std::string_view extensions);
// Name an export dialog proposes for a project path: the file name without
// its last extension (a name that only begins with a dot stays whole),
// "Untitled" without a path.
std::string ExportNameProposal(std::string_view projectPath);

// The desktop's dialogs (zenity, else kdialog, else the in-app browser when
// one is installed); each returns the chosen path or an empty string when
// cancelled or when there is no way to ask.
std::string PickFolderDialog();
// The export's dialog also says whether it asked to replace the chosen file
// itself (kdialog does for any file that exists).
ExportDestinationChoice SaveExportDialog(std::string_view projectPath);
std::string OpenFileDialog(const std::string& title, const std::string& extensions);
std::string SaveAsDialog(const std::string& title, const std::string& extension, const std::string& defaultName);
