#include "delivery/MarkerFileImport.h"

#include <cmath>

#include "core/TextEncoding.h"
#include "core/TextUtil.h"
#include "delivery/ReaperProjectReader.h"

namespace {

struct CsvRow {
    std::string name;
    double start = 0.0;
    double end = 0.0;
    bool isRegion = false;
};

// Where a marker list keeps each column; -1 for a column it does not have.
struct CsvColumns {
    char delimiter = ',';
    int id = -1;       // "#": "R1" for a region, "M1" for a marker
    int name = -1;
    int start = -1;
    int end = -1;
    int length = -1;   // "Length" or "Duration"
};

// A header line names at least the Name and Start columns. REAPER separates
// columns with commas, audio editors often with tabs.
bool ReadCsvHeader(std::string_view line, CsvColumns* columns) {
    for (char delimiter : {',', '\t'}) {
        CsvColumns c;
        c.delimiter = delimiter;
        std::vector<std::string> fields = SplitCsvLine(line, delimiter);
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string field = TrimWhitespace(fields[i]);
            int column = static_cast<int>(i);
            if (field == "#" && c.id < 0) c.id = column;
            else if (EqualsIgnoreCaseAscii(field, "name") && c.name < 0) c.name = column;
            else if (EqualsIgnoreCaseAscii(field, "start") && c.start < 0) c.start = column;
            else if (EqualsIgnoreCaseAscii(field, "end") && c.end < 0) c.end = column;
            else if ((EqualsIgnoreCaseAscii(field, "length") || EqualsIgnoreCaseAscii(field, "duration")) &&
                     c.length < 0)
                c.length = column;
        }
        if (c.name >= 0 && c.start >= 0) {
            *columns = c;
            return true;
        }
    }
    return false;
}

// The field of a column, empty when the row is too short for it.
std::string_view CsvField(const std::vector<std::string>& fields, int column) {
    return column >= 0 && static_cast<size_t>(column) < fields.size() ? std::string_view(fields[size_t(column)])
                                                                       : std::string_view();
}

void CountSkip(MarkerImportReport* report, MarkerSkipReason why) {
    if (report) ++report->skipped[why];
}

// One row of the list; false (with the reason) when it is left out.
bool ReadCsvRow(const std::vector<std::string>& fields, const CsvColumns& columns, float frameRate, CsvRow* row,
                MarkerSkipReason* why) {
    if (static_cast<size_t>(std::max(columns.name, columns.start)) >= fields.size()) {
        *why = MarkerSkipIncomplete;
        return false;
    }
    row->name = fields[size_t(columns.name)];
    if (row->name.empty()) {
        *why = MarkerSkipNoName;
        return false;
    }
    *why = MarkerSkipUnreadableTime;
    row->start = ParseMarkerTime(frameRate, fields[size_t(columns.start)]);
    if (row->start < 0.0) return false;
    // An end that is given must read; a marker leaves it (and its length) empty.
    std::string_view endText = CsvField(fields, columns.end), lengthText = CsvField(fields, columns.length);
    row->end = -1.0;
    if (!TrimWhitespace(endText).empty()) {
        row->end = ParseMarkerTime(frameRate, endText);
        if (row->end < 0.0) return false;
    } else if (!TrimWhitespace(lengthText).empty()) {
        double length = ParseMarkerTime(frameRate, lengthText);
        if (length < 0.0) return false;
        row->end = row->start + length;
    }
    if (row->end < row->start) row->end = row->start;
    std::string_view id = CsvField(fields, columns.id);
    row->isRegion = id.starts_with('R') || id.starts_with('r') || row->start < row->end;
    return true;
}

// Positions a float timeline cannot hold are left out rather than imported.
bool FitsTimeline(double seconds) { return std::isfinite(static_cast<float>(seconds)); }

void ImportReaperMarkers(const std::string& path, std::vector<ImportedMarker>& markers,
                         std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes,
                         MarkerImportReport* report) {
    markers.clear();
    if (scenes) scenes->clear();
    std::vector<RppMarker> read;
    if (!ReadReaperProjectMarkers(path, read)) return;
    for (const RppMarker& r : read) {
        double length = r.isRegion ? r.end - r.start : -1.0;
        if (!FitsTimeline(r.start) || !FitsTimeline(length))
            CountSkip(report, MarkerSkipUnreadableTime);
        else if (!ParseSceneMarkerLines(r.name, r.start, length, recipes, markers, scenes))
            CountSkip(report, MarkerSkipNoName);
    }
}

enum class MarkerFileKind { Unknown, Reaper, Csv, ProTools };

// What the text itself says it is: a REAPER project starts with its header,
// a session text names its session or lists markers, a CSV list has a header.
MarkerFileKind KindFromContent(std::string_view text) {
    std::vector<std::string_view> lines = SplitTextLines(text);
    for (std::string_view line : lines) {
        std::string trimmed = TrimWhitespace(line);
        if (trimmed.empty()) continue;
        if (std::string_view(trimmed).starts_with(kRppProjectHeader)) return MarkerFileKind::Reaper;
        break;
    }
    for (std::string_view line : lines) {
        if (line.find("SESSION NAME:") != std::string_view::npos ||
            line.find("M A R K E R S  L I S T I N G") != std::string_view::npos ||
            line.find("MARKERS LISTING") != std::string_view::npos)
            return MarkerFileKind::ProTools;
    }
    CsvColumns columns;
    for (std::string_view line : lines)
        if (ReadCsvHeader(line, &columns)) return MarkerFileKind::Csv;
    return MarkerFileKind::Unknown;
}

// The text from the last "." of the path, when no folder separator follows it.
std::string LowerExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return std::string();
    return ToLowerCopy(std::string_view(path).substr(dot));
}

MarkerFileKind KindFromExtension(const std::string& path) {
    std::string extension = LowerExtension(path);
    if (extension == ".rpp" || extension == ".rpp-bak") return MarkerFileKind::Reaper;
    if (extension == ".csv") return MarkerFileKind::Csv;
    return MarkerFileKind::ProTools;
}

} // namespace

bool ImportCsvMarkers(const std::string& path, float frameRate, float startTime, std::vector<ImportedMarker>& markers,
                      std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes,
                      MarkerImportReport* report) {
    markers.clear();
    if (scenes) scenes->clear();
    std::string text;
    if (!ReadTextFile(path, &text)) return false;

    bool headerFound = false;
    CsvColumns columns;
    std::vector<CsvRow> rows;
    for (std::string_view line : SplitTextLines(text)) {
        if (!headerFound) {
            headerFound = ReadCsvHeader(line, &columns);
            continue;
        }
        if (TrimWhitespace(line).empty()) continue;
        CsvRow row;
        MarkerSkipReason why = MarkerSkipIncomplete;
        if (ReadCsvRow(SplitCsvLine(line, columns.delimiter), columns, frameRate, &row, &why))
            rows.push_back(std::move(row));
        else
            CountSkip(report, why);
    }
    if (!headerFound) {
        if (report) report->error = "Could not read markers from " + FileNameFromPath(path) + ": no Name and Start columns";
        return false;
    }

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
                   std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes,
                   MarkerImportReport* report) {
    markers.clear();
    if (scenes) scenes->clear();
    std::string text;
    if (!ReadTextFile(path, &text)) {
        if (report) report->error = "Could not read markers from " + FileNameFromPath(path);
        return;
    }
    MarkerFileKind kind = KindFromContent(text);
    if (kind == MarkerFileKind::Unknown) kind = KindFromExtension(path);
    if (kind == MarkerFileKind::Reaper)
        ImportReaperMarkers(path, markers, scenes, recipes, report);
    else if (kind == MarkerFileKind::Csv)
        ImportCsvMarkers(path, frameRate, startTime, markers, scenes, recipes, report);
    else
        ImportProToolsMarkers(path, frameRate, markers, scenes, recipes, report);
}
