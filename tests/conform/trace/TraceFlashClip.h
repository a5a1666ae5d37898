#pragma once
// The picture the trace tests read: 60 s of still grey, 160 x 90 at 25 fps,
// with white flashes of 0.2 s at 12.0 s and 40.0 s.
#include <string>

#include "video/VideoTestClips.h"

namespace testclips {

inline constexpr float kTraceFlashTimes[] = {12.0f, 40.0f};

inline std::string TraceFlashes() {
    return Make("trace_flashes.mp4",
                Join({{"-f", "lavfi", "-i", "color=c=0x505050:s=160x90:r=25:d=60"},
                      {"-vf", "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                              "enable='gte(t,12)*lt(t,12.2)+gte(t,40)*lt(t,40.2)'"},
                      kH264, {"-g", "25"}}));
}

}  // namespace testclips
