#pragma once
// The variations export, a stand-in until it lands: it notes the call and
// writes nothing.
#include <cstdint>
#include <string>
#include <vector>

// Renders count variations of the events into folder (which it may change);
// returns how many were written.
uint32_t ExportVariations(const std::vector<int32_t>& events, int32_t count, std::string& folder);
