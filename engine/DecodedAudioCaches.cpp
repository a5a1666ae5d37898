#include "engine/DecodedAudioCaches.h"

void DropStreamLoaderWork(AudioMixerState&) {}
void ClearNativeSourceCache() {}
void ClearNativeRateCache() {}
void ClearSpanCache() {}
void ClearScatterAudioCaches() {}
