#pragma once
// The notes a finished build leaves: which events were built from weight
// alone because their keywords matched nothing, and how many placeholder
// layers each cause left (files offline, unreadable files, no fitting sound).
#include <cstdint>

struct ProjectContext;

struct ProjectModel;
struct LibraryCollection;

constexpr float kBuildNoteToastSeconds = 8.0f;
constexpr int32_t kLibraryTab = 2;

// Posts the keyword note from the model's keyword misses (emptying them) and
// the placeholder notes when their counts changed since the last report;
// shows the newest message as the toast. Interface thread.
void ReportBuildNotes(ProjectModel& model, const LibraryCollection& collection);
// The same on the open project and its libraries.
void ReportBuildNotes(ProjectContext& ctx);

// Forgets the remembered placeholder counts (a new session of tests).
void ResetBuildNoteCounts();
