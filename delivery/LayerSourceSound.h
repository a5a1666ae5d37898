#pragma once
// What a layer asks of its source files, for the silence checks of the
// deliveries: a file written silent is judged against the ranges its layers
// play, and a layer that plays no range delivers nothing.
#include <string>

struct ResultBlock;

// A layer whose plan plays nothing: a Scatter layer none of whose hits
// sounds (its event's curves at zero, or no slice to draw from).
bool LayerPlaysNothing(const ResultBlock& layer);

// Whether seconds [offset, offset + duration) of the file hold a sample other
// than 0 in any channel; a duration at or below 0 reaches the file's end.
// False when the file does not open.
bool SourceRangeSounds(const std::string& path, double offset, double duration);

// Whether a range the layer plays holds sound: a plain layer's region (a
// fill's from its offset on), an Alloy's band regions, a Scatter's slices
// under its sounding hits.
bool LayerSourcesSound(const ResultBlock& layer);
