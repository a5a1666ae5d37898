#pragma once
// A counter that grows with every change of an event's or a layer's mute,
// so drawings that cache the lanes can put it in their keys. Interface
// thread only.
#include <cstdint>

uint32_t& MuteRevision();
