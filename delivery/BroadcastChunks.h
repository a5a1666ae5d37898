#pragma once
// The chunk steps every delivered-file writer shares, for writers that open
// their files through libsndfile themselves.
#include <sndfile.h>

#include <string>

// The bext originator of every delivered file.
inline constexpr const char* kBextOriginator = "Tessaloom";

// Origination date and time (UTC) and, when an identity is pending and
// originator references are on, the originator reference and the coding
// history, which codingHistory receives.
void FillBextDateAndIdentity(SF_BROADCAST_INFO& bext, std::string* codingHistory);

// Sets the "iXML" chunk of a file open for writing. True when the text is too
// long for the chunk call and goes in after closing (AppendIxmlChunk).
bool SetIxmlChunk(SNDFILE* file, const std::string& text);

// The library writes its own bext version and adds its own line to the coding
// history; the delivered file carries exactly ours (NUL-padded to the chunk).
bool RestoreBextVersionAndHistory(const std::string& path, const std::string& codingHistory);
