#pragma once
// How a delivered layer's channel format was converted from its source's.
#include <string>

#include "core/ResultBlock.h"

// "<source> → <delivered>" with " (upmixed by the spatialiser)" or
// " (folded)" when the channel count grew or shrank; empty when the layer's
// channels were not converted (no source format, or the same one).
std::string DescribeChannelConversion(const ResultBlock& layer);
