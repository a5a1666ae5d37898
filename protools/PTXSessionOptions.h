#pragma once
// What the Pro Tools session writer takes beside the essence: where the donor
// sessions are, the program's version, and the colours and equalisers the
// export tab and the session export snapshot for it, and the earlier session
// the new one may replace.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Equaliser.h"

struct PTXSessionOptions {
    std::string templatesFolder;       // the program's folder + "/ProTools"
    std::string appVersion;
    std::vector<int32_t> busColors;    // per bus, 0xRRGGBB, 0 none
    std::vector<int32_t> layerColors;  // per layer, 0xRRGGBB, 0 none
    bool layerEqWanted = false;        // the export's EQ choice
    std::vector<ChannelEQ> layerEq;    // empty as made; the session export fills its own copy, per layer
    // The session export's set-aside copy of an earlier session at the
    // target: the target may be replaced while it is a second name of it.
    std::string setAsideCopy;
};
