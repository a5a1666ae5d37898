#pragma once
// Events made from recipes, recipe names made from events, and files added
// to a Bed.
#include <set>
#include <string>
#include <vector>

#include "build/Recipes.h"
#include "core/ProjectModel.h"
#include "library/LibraryFile.h"
#include "library/WeightMeasure.h"  // LibraryWeightOf

constexpr size_t kRecipeFileNameMaxBytes = 96;

// The design fields a recipe and a chain item give an event: keywords, shape,
// timing mode, duration, weight and intensity settings and curves, Alloy,
// Scatter, group, format and library filter.
void CopyRecipeDesign(SyncEvent& event, const EventPreset& recipe);

// A Clip recipe's file (pinned and locked, when it has one) and clip fields.
void CopyRecipeClip(SyncEvent& event, const EventPreset& recipe);

// Copies a recipe's design into an existing event; where the event is
// (time, scene, folder), its gain, pan and equaliser stay.
void ApplyEventPreset(SyncEvent& event, const EventPreset& recipe);

// Gives a Bed without bed weights one weight per pinned file from the libraries.
void FillBedWeightsFromLibraries(SyncEvent& event, std::vector<SFXLibrary>* libraries);

// Default name of a recipe saved from the event: its name words, else its
// shape's name, numbered so no recipe of the list has it.
std::string UniqueEventFileName(const ProjectModel& model, const SyncEvent& event, int eventIdx,
                                const std::vector<EventPreset>& recipes);
void UniqueEventFileName(const ProjectModel& model, const SyncEvent& event, char* out, int size, int eventIdx);

// Base name of the variation files of the selected events.
std::string NameEventSourceFiles(const ProjectModel& model, const std::set<int>& selection);
void NameEventSourceFiles(const ProjectModel& model, const std::set<int>& selection, char* out, int size);

// Adds files to a Bed (skipping those it has, by id or path) and brings its
// layers in step. Returns the number added; 0 for an event that is not a Bed.
int EditBedLayers(ProjectModel& model, int eventIdx, const std::vector<std::string>& paths,
                  std::vector<SFXLibrary>* libraries);
