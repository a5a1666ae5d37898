#pragma once
// Names for new event groups, built from the words of the selected events.
#include <set>
#include <string>

#include "core/ProjectModel.h"

// The category-style display name of the selection's words ("Group" when it
// has none), numbered " 2", " 3" … up to 999 when the name is in use; the bare
// name when every number is taken.
std::string MakeUniqueGroupName(const ProjectModel& model, const std::set<int>& selection,
                                const std::set<std::string>& namesInUse);
