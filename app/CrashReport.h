#pragma once
// The crash report: on a fatal signal or std::terminate, one report per
// process logs "[Crash]", writes a text report (cause, signal, address,
// backtrace) into the Crashes folder, saves unsaved work, tells the user and
// ends the process with exit code 3.
#include <ctime>
#include <string>

inline constexpr int kCrashExitCode = 3;
// The auto-save and the message run under this watchdog: a crash can leave
// locks held that they would wait on forever.
inline constexpr unsigned kCrashWatchdogSeconds = 20;

// What the report may do beyond writing its file; both run under the watchdog.
struct CrashHooks {
    bool (*autoSave)() = nullptr;                  // true when a backup was written
    void (*showMessage)(const char* text) = nullptr;
};

// Installs the signal handlers (on an alternate stack) and the terminate
// handler. crashFolder may be empty: then no report file is written.
void InstallCrashHandlers(const std::string& crashFolder, const CrashHooks& hooks);

// The report's file name for a local time and process id:
// "Tessaloom-YYYYMMDD-HHMMSS-<pid>.txt".
std::string CrashReportName(const std::tm& local, long pid);

// The report itself; never returns. Any thread; the first caller reports,
// later ones wait for the process to end.
[[noreturn]] void CrashReport(const char* cause, int signal, const void* address);

// The message shown after a crash.
std::string CrashMessageText(bool saved, const std::string& reportPath);
