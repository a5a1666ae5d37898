#pragma once
// Keeps the spatial target layout and the voices' stems current, once per
// interface frame; a stand-in until spatial delivery exists.
void SpatialLayoutUpkeep();
