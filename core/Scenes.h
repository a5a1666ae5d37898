#pragma once
// Scenes: named spans of the timeline kept in time order, their default
// names "Scene <n>", and the background Bed and Fill linked to a scene.
#include <string>
#include <string_view>

#include "core/ProjectModel.h"

// Whether a scene cut may go at t: inside the project and no closer than
// tol to any scene boundary.
bool CanAddSceneAt(const ProjectModel& model, float t, float tol);

// A scene cut at t: splits the scene containing t (copying its keywords) or
// starts a scene that runs to the next scene or the project end. Returns the
// new scene's index, or -1 when the cut is refused.
int AddScene(ProjectModel& model, float t, float tol);

// Inserts a scene in time order (after equal starts, NaN starts last) and
// moves the events' scene links behind it. Returns its index.
int SceneInsertIndex(ProjectModel& model, const SceneMarker& scene);

// "Scene <position>".
std::string DefaultSceneName(int position);

// "Scene " followed by one or more digits and nothing else.
bool IsDefaultSceneName(const SceneMarker& scene);

// Gives default-named scenes the name of their position, and their
// background events the name as folder.
void RenumberDefaultScenes(ProjectModel& model);

void RenameScene(ProjectModel& model, int sceneIdx, std::string_view name);

// Background events spanning the scene; the caller holds the engine mutex and
// re-points the voices as for any append. -1 for an invalid scene.
int AddBedForScene(ProjectModel& model, int sceneIdx);
int AddFillForScene(ProjectModel& model, int sceneIdx);

// The event spans the scene: starts at its In with no sync offset and lasts
// to its Out.
void FitEventToScene(SyncEvent& event, const SceneMarker& scene);

// Splits the scene at t: it ends at t and a copy named "<name> (B)" starts
// there, inserted in time order. The backgrounds stay with the first half.
// Returns the first half's index, or -1 for an invalid scene or a t not
// strictly inside it.
int SplitScene(ProjectModel& model, int sceneIdx, float t);

// Erases the scene; events linked to it lose the link and later links move
// down with their scenes. The scene's backgrounds are the caller's to delete.
void EraseScene(ProjectModel& model, int sceneIdx);
