#pragma once
// The palette filter button and popup: which of the user's libraries an
// event's build may choose from, kept as text in a caller-owned buffer
// ("" all, "~none~" none, else library names joined by commas).
#include <string>
#include <vector>

struct LibraryCollection;

inline constexpr const char* kNoPalettesFilter = "~none~";

// The filter's items: split at commas (runs count as one), blanks at either
// end of an item dropped, empty items skipped.
std::vector<std::string> PaletteFilterItems(const std::string& filter);

// The filter after the box of listed[toggled] became ticked (or not):
// every other listed name stays when the filter was empty at the start or
// names it; all listed names give "".
std::string ToggledPaletteFilter(const std::vector<std::string>& listed, const std::string& filter, size_t toggled,
                                 bool ticked);

// "Foley  (12)" or, from 1000 files, "Foley  (1.2k)".
std::string PaletteRowLabel(const std::string& name, size_t fileCount);

// The button (a square of buttonSize, or a small text-line button when it is
// 0 or less) and its popup, both named id. True when filter changed this
// frame; idBase plus a listed library's position is its row's id.
bool DrawPaletteFilter(const char* id, char* filter, int filterSize, const LibraryCollection& libraries,
                       float buttonSize, int idBase);
