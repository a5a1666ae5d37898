#pragma once
// The pieces of the library tab's frame, drawn by LibraryTab.cpp in order.
// Interface thread only; e is the interface font size.
#include <cstdint>
#include <string>

#include <imgui.h>

struct LibraryCollection;
struct LibraryTabState;
struct ProjectModel;

inline constexpr float kCardHeightEm = 2.6f;
inline constexpr float kCardGapEm = 0.25f;
inline constexpr float kProfileWidthEm = 0.6f;
inline constexpr float kProfileWidthPx = 27.0f;
inline constexpr float kProfileBarStep = 5.5f;
inline constexpr float kProfileBarWidth = 4.0f;
inline constexpr float kProfileBarMaxHeight = 14.0f;
inline constexpr float kProfileBarMinHeight = 1.5f;
inline constexpr float kProfileBottomBelowMiddle = 7.0f;

// "1 file", "3 files": a count with its word, plural past one.
std::string Counted(int n, const char* word);

// A card's file count for room px from the name's start to the count's
// right end: the number alone when the name would keep less than 7 e.
std::string FitCardFileCount(int64_t count, float room, float fontSize);

// Labels under the coverage bars: whole words, single letters or none.
enum CoverageLabels : int { kCoverageWords = 0, kCoverageLetters = 1, kCoverageNoLabels = 2 };
// Which labels fit a bar stride, measured in the current font.
CoverageLabels ChooseCoverageLabels(float stride);
// A bar's height: share x H, at least 2 px for a non-zero share while any library exists.
float CoverageBarHeight(float share, float fullHeight, bool anyLibrary);
// The coverage column at x = 16 (window coordinates) from titleY down, Q wide.
void DrawCoverageColumn(ImDrawList* dl, const LibraryTabState& state, bool anyLibrary, float width, float titleY,
                        float panelHeight, float footerHeight);
// The five bars of a card's band profile, from left, around the card's middle.
void DrawBandProfile(ImDrawList* dl, const float shares[5], float left, float middleY, bool active);

// The menu button and popup of one card (its id pushed); true while the popup is open.
// removeScheduled takes the position whose removal was confirmed.
bool DrawLibraryCardMenu(LibraryTabState& state, LibraryCollection& collection, ProjectModel* model, int position,
                         const ImVec2& cardMin, const ImVec2& cardMax, bool cardHovered, int* removeScheduled);
// The rename field on the name line; commits when it ends.
void DrawLibraryRenameField(LibraryTabState& state, LibraryCollection& collection, ProjectModel* model,
                            const ImVec2& at, float width);

// The missing-sources block at the top of the list (nothing when none is missing).
void DrawMissingSourcesSection(LibraryTabState& state);
