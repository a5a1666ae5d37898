#pragma once
// Stand-ins for the video decoder until it lands: each call is noted, and a
// load opens what the installed probe says (nothing by default, so a picture
// is reported as undecodable rather than shown blank).
#include <string>

struct VideoPlayer;

// Fills the player as a decoder would for the file; false when it cannot open it.
using VideoProbeFn = bool (*)(const std::string& path, VideoPlayer& player);
void SetVideoProbeStandIn(VideoProbeFn probe);
