#pragma once
// Draws the lane shapes the draw cache replays from buffers on the graphics
// device, so a stable shape costs one small draw call instead of its
// vertices being copied into, and uploaded with, every frame; and keeps the
// track area's layer image (LayerImage.h) in a texture of the device.
// Install once the toolkit's renderer is set up; remove before its context
// goes (loss, close). Interface thread only.

void InstallLaneReplayRenderer();
// The buffers of the context in use are forgotten, not deleted: they go with it.
void RemoveLaneReplayRenderer();
