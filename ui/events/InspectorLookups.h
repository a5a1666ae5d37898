#pragma once
// Small lookups of the event inspector: the text of a layer without a sound,
// the library and the channel label of a file, the channel mode names and
// the Scatter rate scale. Interface thread.
#include <string>

#include "core/ProjectModel.h"
#include "edits/LayerEdits.h"  // the banned file lookups
#include "edits/PinEdits.h"    // UnpinFileFromEvent

struct LibraryCollection;

// What a layer without a playable sound shows in place of its name.
std::string LayerEmptyReason(const LibraryCollection& libraries, const ResultBlock& layer);
std::string LayerEmptyReason(const ResultBlock& layer);
// The name of the first library holding the file; empty when none does.
std::string LibraryNameOfFile(LibraryCollection& libraries, const std::string& path);
std::string LibraryNameOfFile(const std::string& path);
// "6ch", "ambisonic", "5.1" and the like for an indexed file; empty otherwise.
std::string SourceChannelLabel(LibraryCollection& libraries, const std::string& path);
// "Auto", "Surround", "Discrete (multi-mono)" or "Ambisonic".
const char* ChannelModeName(int mode);
// Events per second of a Scatter intensity 0..1 (0 below 0 or not a number).
float ScatterRatePerSecond(float x);
