#include "delivery/MarkerFileImport.h"

#include <cmath>
#include <sstream>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "delivery/ReaperProjectReader.h"

namespace {

struct CsvRow {
    std::string name;
    double start = 0.0;
    double end = 0.0;
    bool isRegion = false;
};

// The text from the last "." of the path, when no folder separator follows it.
std::string LowerExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return std::string();
    return ToLowerCopy(std::string_view(path).substr(dot));
}

// Positions a float timeline cannot hold are left out rather than imported.
bool FitsTimeline(double seconds) { return std::isfinite(static_cast<float>(seconds)); }

void ImportReaperMarkers(const std::string& path, std::vector<ImportedMarker>& markers,
                         std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes) {
    markers.clear();
    if (scenes) scenes->clear();
    std::vector<RppMarker> read;
    if (!ReadReaperProjectMarkers(path, read)) return;
    for (const RppMarker& r : read) {
        double length = r.isRegion ? r.end - r.start : -1.0;
        if (!FitsTimeline(r.start) || !FitsTimeline(length)) continue;
        ParseSceneMarkerLines(r.name, r.start, length, recipes, markers, scenes);
    }
}

} // namespace

bool ImportCsvMarkers(const std::string& path, float frameRate, float startTime, std::vector<ImportedMarker>& markers,
                      std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes) {
    markers.clear();
    if (scenes) scenes->clear();
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return false;
    std::istringstream in(RepairUtf8(bytes));

    bool headerFound = false;
    std::vector<CsvRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!headerFound) {
            std::string lower = ToLowerCopy(line);
            headerFound = lower.find("name") != std::string::npos && lower.find("start") != std::string::npos;
            continue;
        }
        std::vector<std::string> fields = SplitCsvLine(line);
        if (fields.size() < 3 || fields[1].empty()) continue;
        CsvRow row;
        row.name = fields[1];
        row.start = ParseMarkerTime(frameRate, fields[2]);
        if (row.start < 0.0) continue;
        row.end = fields.size() > 3 ? ParseMarkerTime(frameRate, fields[3]) : -1.0;
        if (row.end < row.start) row.end = row.start;
        row.isRegion = fields[0].starts_with('R') || fields[0].starts_with('r') || row.start < row.end;
        rows.push_back(std::move(row));
    }
    if (!headerFound) return false;

    // Rows written in session time all lie at or after the project's start.
    bool sessionTime = startTime > 0.0f;
    for (const CsvRow& row : rows)
        if (row.start < startTime) sessionTime = false;
    for (CsvRow& row : rows) {
        double start = sessionTime ? row.start - startTime : row.start;
        double length = row.isRegion ? row.end - row.start : -1.0;
        ParseSceneMarkerLines(row.name, start, length, recipes, markers, scenes);
    }
    return true;
}

void ImportMarkers(const std::string& path, float frameRate, float startTime, std::vector<ImportedMarker>& markers,
                   std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes) {
    std::string extension = LowerExtension(path);
    if (extension == ".rpp")
        ImportReaperMarkers(path, markers, scenes, recipes);
    else if (extension == ".csv")
        ImportCsvMarkers(path, frameRate, startTime, markers, scenes, recipes);
    else
        ImportProToolsMarkers(path, frameRate, markers, scenes, recipes);
}
