#include "project/CollectAudio.h"

// Nothing is copied yet: every source keeps its own path.
JsonPathMap CollectProjectAudio(const ProjectModel&, const std::string&, bool) { return JsonPathMap(); }
