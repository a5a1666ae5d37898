#pragma once
// A readable text form of an AAF object graph, for tests and diagnostics.
// Mob IDs print as mob#1, mob#2 ... in order of first appearance, and time
// stamps and generation ids as placeholders, so that equal graphs made at
// different times print the same.
#include <string>

#include "aaf/sdk/AafModel.h"

std::string DumpAafGraph(const AafGraph& graph);
