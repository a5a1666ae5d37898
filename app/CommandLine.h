#pragma once
// The project path given on the command line.
#include <string>

inline constexpr const char* kProjectArgumentExtension = ".qxproj";

// The first argument after the program name that is not empty, is not an
// option (leading '-'), is longer than 6 characters and ends in ".qxproj"
// in any case; empty when there is none.
std::string CommandLineProjectPath(int argc, const char* const* argv);
