// Entry point: the process shell runs start-up, the frame loop and shutdown.
#include "app/MainLoop.h"

int main(int argc, char** argv) { return RunShell(argc, argv); }
