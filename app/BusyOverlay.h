#pragma once
// The busy-work card and its two overlays: the modal one over the frozen
// window for ordinary jobs, and the live one above the still-drawn window
// for builds, with the card's fade-out after the job.
#include <string>

struct BusyWorkState;
struct ImDrawList;
struct ImVec2;

inline constexpr double kBusyCardDelaySeconds = 0.5;
inline constexpr double kBusyCardFadeInSeconds = 0.15;
inline constexpr double kBusyCardFadeOutSeconds = 0.3;
inline constexpr double kBusyCardFlashSeconds = 0.45;
inline constexpr float kBusyCardMinWidth = 340.0f;
inline constexpr float kBusyCardMargin = 80.0f;

// The card's alpha elapsed seconds after the job started: nothing for half a
// second, then a fade over 0.15 s.
float BusyCardFadeIn(double elapsed);

// The shown progress: -1 indeterminate, else 0..1. libraryProgress is the
// library collection's own progress (negative when none).
float BusyCardProgress(const BusyWorkState& bw, bool live, float libraryProgress);

// "20 s left", "4 min left", or empty when no estimate is shown.
std::string RemainingTimeText(float progress, double elapsed);

// The line under the title: events and clips of a build, or the percentage,
// with the remaining time when live.
std::string BusyCardDetail(const BusyWorkState& bw, float progress, bool live, double elapsed, int clips);

// The card's width for a title and detail of these widths on a display
// width; never below the job's earlier width (kept in bw).
float BusyCardWidth(BusyWorkState& bw, float titleWidth, float detailWidth, float displayWidth);

// Draws the card over an area of size; live while the job runs.
void DrawBusyCard(ImDrawList* drawList, const ImVec2& size, float alpha, bool live);

// The "##busy" window over the whole display, with the card.
void DrawModalBusyOverlay();

// Last in the window content: "##liveblock" while a build runs, else the
// card's fade-out after a job.
void DrawBuildOverlay();
