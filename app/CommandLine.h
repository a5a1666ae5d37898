#pragma once
// The project path given on the command line, and the questions a command
// line asks before any window opens.
#include <string>

inline constexpr const char* kProjectArgumentExtension = ".qxproj";

// The first argument after the program name that is not empty, is not an
// option (leading '-'), is longer than 6 characters and ends in ".qxproj"
// in any case; empty when there is none.
std::string CommandLineProjectPath(int argc, const char* const* argv);

// Whether an argument asks for the usage ("-h" or "--help"), which is then
// printed instead of opening the window.
bool CommandLineAsksForHelp(int argc, const char* const* argv);
inline constexpr const char* kCommandLineUsage =
    "Usage: tessaloom [PROJECT.qxproj]\n"
    "       tessaloom --help | --version\n"
    "\n"
    "Opens the project, or the start screen when none is given. A project given\n"
    "while Tessaloom is running opens in the running window.\n";

// What the command line gets instead of the program: the version or the
// usage (exit 0, on stdout), or for an option the program does not know, a
// usage error (exit 2, on stderr). Options are "-h", "--help", "-V" and
// "--version"; anything else beginning with '-' is unknown and wins over
// the others. exitCode -1: no answer, the program starts.
struct CommandLineAnswer {
    int exitCode = -1;
    std::string text;
    bool toStderr = false;
};
CommandLineAnswer AnswerCommandLine(int argc, const char* const* argv);
