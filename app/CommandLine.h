#pragma once
// The project path given on the command line.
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
    "\n"
    "Opens the project, or the start screen when none is given. A project given\n"
    "while Tessaloom is running opens in the running window.\n";
