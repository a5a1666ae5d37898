#pragma once

struct ProjectContext;
// The process: start-up in order, the single-instance hand-off, the window,
// the paced frame loop until quit, and the ordered shutdown.

// The program's entry; the process exit code.
int RunShell(ProjectContext& ctx, int argc, char** argv);

// One frame: toolkit frame, DrawUI inside its guard, render, present. Does
// nothing when already running, before the loop runs, or while the device is lost.
void RenderFrame(ProjectContext& ctx);

// Audio housekeeping that runs even when no frame is drawn; at most every 0.25 s.
void BackgroundTick(ProjectContext& ctx);
// Forgets when the last tick ran, so the next one runs (tests with a clock of their own).
void ResetBackgroundTickForTests();

// SIGTERM and SIGINT: the end-of-session rules run on the interface thread.
void RequestEndOfSession();
// Saves unsaved work and the preferences; without unsaved work the lock and
// recovery files go, with it they stay for the next start.
void RunEndOfSessionRules(ProjectContext& ctx);

// How many exceptions out of DrawUI were logged, by kind.
struct DrawUIExceptionLog {
    int standard = 0;
    int unknown = 0;
};
// Logs an exception out of DrawUI (what null: not a std::exception): each
// kind at most 20 times per log; the window keeps one for the process.
void LogDrawUIException(DrawUIExceptionLog& log, const char* what);
