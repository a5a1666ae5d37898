#pragma once
// Names of delivered files: user text made safe for Windows volumes (deliveries
// travel there), names kept apart within one target, and the print token.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

// Byte limit of bus group, track and clip names inside a delivered file name.
inline constexpr size_t kDeliveryNamePartLimit = 80;

// text with characters Windows refuses replaced by '_', cut to limit bytes (1
// when 0) at a character boundary, trailing dots and spaces removed ("_" when
// nothing is left) and reserved device names (CON, COM1, ...) given a '_'.
std::string SanitizeFileName(std::string_view text, size_t limit);

// text without the nine bytes Windows refuses in names (/ \ : * ? " < > |)
// and without trailing spaces.
std::string StripForbiddenNameBytes(std::string_view text);

// The names one target has given, lower-cased: Windows compares names without case.
using FileNameSet = std::set<std::string>;

// name, or name followed by " 2", " 3", ... when the set has it; records the result.
std::string UniqueFileName(FileNameSet& names, std::string_view name);

// The clip names of one clips target: how often each name was asked for and
// the names given.
struct ClipNameCounter {
    std::map<std::string, int> requests;
    std::set<std::string> given;
};

// The file name part of a clip from its layer name ("clip" when empty):
// the name on its first request, then the name, '_' and the count, skipping
// names already given.
std::string NextClipName(ClipNameCounter& counter, std::string_view layerName);

// name followed by a space and printToken when print references go into
// names; name unchanged otherwise.
std::string AppendPrintRef(bool printRefsInNames, std::string_view name, std::string_view printToken);
