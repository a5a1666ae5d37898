#pragma once
// The variations export, a stand-in until it lands: it notes the call and
// writes nothing.
#include <cstdint>
#include <string>

// Renders the selected events' variations into a folder; returns how many
// were written and the folder in folderOut.
uint32_t ExportVariations(int32_t count, std::string& folderOut);
