#pragma once
// Words a sound file carries itself: the broadcast extension, the text tags and
// the iXML chunk, plus the UCS CatID that starts its name. Also the shared iXML
// readers (chunk, element text, track list).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <sndfile.h>

struct LibraryFile;

// The file's "iXML" chunk, exactly its data length; empty when absent,
// unreadable or over the 1 MiB read cap.
std::string ReadIxmlChunk(SNDFILE* file);
// Entity-decoded text of the first <name>...</name>; empty when none.
std::string XmlElementText(std::string_view xml, std::string_view name);
// Raw text of the first <name>...</name> opening in [from, to) and closing at or before to.
std::string XmlElementTextIn(std::string_view xml, std::string_view name, size_t from, size_t to);
// Channel names from the iXML track list of a WAV or RF64 file: one per channel,
// or empty unless every channel is named.
std::vector<std::string> ReadIxmlTrackNames(const std::string& path, int channels);
// ixml with a track list naming each channel in order (names are plain
// speaker names, written as they are), before the document's closing tag;
// a document of its own when ixml is empty. A text that has a track list
// already, or no closing tag, comes back unchanged.
std::string WithIxmlTrackList(const std::string& ixml, const std::vector<std::string>& names);

// The broadcast extension's description, at most 256 bytes; empty without one.
std::string ReadBextDescription(SNDFILE* file);
// Appends the iXML texts of Description and Notes to description and of
// Keywords, Category, SubCategory and CatID to keywords, each word once.
void AppendIxmlWords(const std::string& xml, std::string& description, std::string& keywords);

// Fills record.description and record.keywordText from the open file's bext,
// text tags and iXML, and the UCS category named by the start of record.name.
void ReadEmbeddedMetadata(SNDFILE* file, LibraryFile& record);
