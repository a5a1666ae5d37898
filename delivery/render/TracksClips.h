#pragma once
// The tracks and clips bodies of the WAV export: one file per delivery track
// of the fitted session (its layers mixed at the track's format) in
// "Tracks", and one stereo file per audible layer, rendered alone with its
// own fades and curves and stamped with its place on the timeline, in "Clips".
#include <cstdint>
#include <vector>

#include "core/ResultBlock.h"
#include "core/TrackLayout.h"

struct WavTargetRun;

// The format (0 mono, 1 stereo, 2 5.1, 3 7.1) of position k of bus group g
// as delivery track t: its slot's, else stereo when a layer on the track has
// a multichannel source or a two-channel voice, else mono.
int32_t DeliveryTrackFormat(const WavTargetRun& run, const BusGroup& group, int k, int32_t track);

// Target bodies: the files written, or -1 when one could not be written.
int WriteTracks(WavTargetRun& run);
int WriteClips(WavTargetRun& run);
