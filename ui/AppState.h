#pragma once
// The process-wide application state owned by the interface thread: the open
// project's model and the library collection. They live for the whole process.
#include "core/ProjectModel.h"

struct LibraryCollection;

ProjectModel& GetProjectModel();
LibraryCollection& GetLibraryCollection();
