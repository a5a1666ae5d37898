#pragma once

struct ProjectContext;
// What a print record takes from the open project: the model, libraries,
// mixer, preferences, the project's path and the picture it plays against.
struct PrintContext;

PrintContext CurrentPrintContext(ProjectContext& ctx);
