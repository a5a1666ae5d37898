#pragma once
// The session log: standard output and standard error go to "session.log"
// in the Logs folder; the previous session's log is kept as
// "session.prev.log".
#include <string>

inline constexpr const char* kSessionLogName = "session.log";
inline constexpr const char* kPreviousSessionLogName = "session.prev.log";
inline constexpr int kSessionLogBufferBytes = 4096;

// First thing at start-up. False (output stays where it is) when there is no
// Logs folder or the log cannot be made.
bool SessionLog();
// The same into a given folder.
bool SessionLogIn(const std::string& folder);

// Logs "<tag> <line>", and writes "tessaloom: <line>" to the standard error
// the program was started with, where a user who started it from a terminal
// reads it.
void TellStartingTerminal(const char* tag, const std::string& line);
