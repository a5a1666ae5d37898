#pragma once
// Requests for another interface frame. The frame loop draws rarely while
// nothing happens, so anything that changes what the window shows asks for a
// frame here: worker threads through the atomic request, interface code
// (animations, pending renders) through the plain one.

// Any thread; the loop takes it once per pass.
void RequestRedrawFromAnyThread();
bool TakeCrossThreadRedraw();

// Interface thread only; cleared once per loop pass.
void RequestRedraw();
bool TakeRedrawRequested();
