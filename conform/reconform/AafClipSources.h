#pragma once
// What a source clip of a returned AAF stands for: its mob chain, the audio
// file behind it and embedded essence written out to the media folder.
#include <cstdint>
#include <string>

#include "conform/reconform/AafImportContext.h"

// Fills the five outputs for clip (cleared first; notes go to the context's
// session); true when a media path was found.
bool ResolveClipSource(AafImportContext& context, IAAFSourceClip* clip, std::string& mediaPath, bool& embedded,
                       int64_t& sourceOffset, std::string& sourceName, std::string& clipName);
