#pragma once
// The interface clock in seconds: the frame driver's time base. Tests put a
// fake clock in its place.

using InterfaceClockFn = double (*)();

double InterfaceClockNow();
// Replaces the clock; null restores the monotonic default.
void SetInterfaceClock(InterfaceClockFn fn);
