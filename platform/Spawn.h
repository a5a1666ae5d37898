#pragma once
// Other programs (xdg-open, zenity, kdialog) started directly with an
// argument list, never through a shell, so no argument is ever interpreted.
#include <functional>
#include <string>
#include <vector>

// Started programs write to /dev/null (standard output to the pipe when it is
// collected), never into this process's session log.
// Runs args[0] (looked up on PATH) and waits for it. Its standard output is
// collected into output when that is given. False when it could not be
// started or was not found; exitStatus (when given) is its exit code.
bool RunProgram(const std::vector<std::string>& args, std::string* output = nullptr, int* exitStatus = nullptr);
// Starts args[0] without waiting; it is reaped in the background.
bool StartProgram(const std::vector<std::string>& args);

// Opens a file, folder or link with the desktop's default program.
using ShellOpenHook = std::function<void(const std::string& target)>;
// Tests replace the opener; an empty hook means xdg-open.
ShellOpenHook& GetShellOpenHook();
void ShellOpen(const std::string& target);

// "file://" URI of an absolute path, every byte but unreserved ones and '/'
// percent-encoded.
std::string FileUri(const std::string& path);
// Shows a file or folder in the file manager, selected. Without a file
// manager that can select, the folder of an existing file opens; for a
// missing path, its nearest existing folder below the root; else nothing.
void RevealInExplorer(const std::string& path);
