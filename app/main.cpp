// Entry point: the process shell runs start-up, the frame loop and shutdown
// for the window's one project.
#include "app/MainLoop.h"
#include "edits/ProjectContext.h"

int main(int argc, char** argv) {
    static ProjectContext project;
    return RunShell(project, argc, argv);
}
