#pragma once
// What a source clip of a returned AAF stands for: its mob chain, the audio
// file behind it and embedded essence written out to the media folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "aaf/AafEssenceMobs.h"
#include "aaf/AafImportContext.h"

// Fills the five outputs for clip (cleared first; notes go to the context's
// session); true when a media path was found.
bool ResolveClipSource(AafImportContext& context, IAAFSourceClip* clip, std::string& mediaPath, bool& embedded,
                       int64_t& sourceOffset, std::string& sourceName, std::string& clipName);

// A locator naming another machine (a file URL's host, another scheme, a UNC
// path); localPath is what LocatorToPath made of it.
bool IsNetworkLocator(std::string_view locator, std::string_view localPath);
