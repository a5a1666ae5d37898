#include "build/BuildRun.h"

void BuildEvents(ProjectModel&, LibraryCollection&, int, float, float, bool, bool, int) {}
