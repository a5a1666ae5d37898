#pragma once
// Reading REAPER project text (".RPP"): a line scanner that follows the
// nesting of "<" blocks, the markers and regions of a project, and the
// conversion of one marker's text into a proposed scene or event.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/MarkerImport.h"

// The first line of every REAPER project (and of its ".rpp-bak" backup) starts so.
constexpr std::string_view kRppProjectHeader = "<REAPER_PROJECT";

// One marker or region read from a project.
struct RppMarker {
    bool isRegion = false;
    double start = 0.0;   // seconds as written
    double end = 0.0;     // equal to start for a marker and for a region whose end never came
    std::string name;
    int index = 0;        // the marker number in the project
};

// Called for every line with content: its nesting level (lines directly in
// the project block are level 1), its tokens, and whether it opens a block.
using RppLineCollector = std::function<void(int level, const std::vector<std::string>& tokens, bool opensBlock)>;

// True when the file began with a project header.
bool ScanRppProject(const std::string& path, const RppLineCollector& collector);

// Tokens of one line; "..." '...' and `...` quote a token.
std::vector<std::string> SplitRppTokens(std::string_view line);

// The project's markers and regions sorted by start (stable; a start that is
// not a number sorts last). False when the file is not a REAPER project.
bool ReadReaperProjectMarkers(const std::string& path, std::vector<RppMarker>& markers);

// Converts one marker's text into a scene (when it begins with "scene" and a
// scene list is given) or a proposed event. duration is the region length in
// seconds, or -1 for a plain marker; vocabulary holds the recipe names.
// False when the text is empty and nothing was added.
bool ParseSceneMarkerLines(std::string_view text, double time, double duration,
                           const std::vector<std::string>& vocabulary, std::vector<ImportedMarker>& markers,
                           std::vector<ImportedScene>* scenes);
