#include "core/MarkerImport.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>

#include "core/CLocale.h"
#include "core/FixedText.h"
#include "core/TextEncoding.h"
#include "core/TextUtil.h"
#include "core/Timecode.h"

namespace {

// Frame rate for timecodes when none above 0 is known.
constexpr float kFallbackFrameRate = 25.0f;
// Whole rates of the two drop-frame timecodes, 29.97 and 59.94.
constexpr int32_t kDropFrameRate = 30;
constexpr int32_t kDropFrameHighRate = 60;
// 35 mm film, four perforations a frame.
constexpr double kFramesPerFoot = 16.0;
// Beyond this a frame count no longer fits an int64.
constexpr double kMaxFeetFramesCount = 9.0e18;
constexpr int32_t kFilmFramesPerSecond = 24;

// ---- text helpers ----------------------------------------------------------

// A name's words end at blanks and line breaks (a name may run over lines);
// outside a recipe's tail, commas end them too.
constexpr std::string_view kWordBreaks = " \t\r\n";
constexpr std::string_view kNameWordBreaks = " \t\r\n,";


void AppendWord(std::string& out, std::string_view word, std::string_view separator) {
    if (!out.empty() && !word.empty()) out += separator;
    out += word;
}

// ---- name words ------------------------------------------------------------

struct ShapeWord {
    const char* word;
    int32_t shape;   // -1: a shape markers do not create (sets otherShape)
};
constexpr ShapeWord kShapeWords[] = {
    {"spot", ShapeSpot},   {"bloom", ShapeBloom}, {"scatter", ShapeScatter},
    {"contour", -1},       {"fill", -1},          {"clip", -1},
    {"bed", -1},
};

struct BandWord {
    const char* word;
    float weightCenter;
};
constexpr BandWord kBandWords[] = {
    {"sub", 0.1f}, {"low", 0.3f}, {"mid", 0.5f}, {"high", 0.7f}, {"air", 0.9f},
};

const ShapeWord* FindShapeWord(std::string_view word) {
    for (const ShapeWord& w : kShapeWords)
        if (EqualsIgnoreCaseAscii(word, w.word)) return &w;
    return nullptr;
}

const BandWord* FindBandWord(std::string_view word) {
    for (const BandWord& w : kBandWords)
        if (EqualsIgnoreCaseAscii(word, w.word)) return &w;
    return nullptr;
}

// The first band word of a name sets the weight centre; true when word was it.
bool TakeBandWord(std::string_view word, bool& bandSeen, ImportedMarker& m) {
    if (bandSeen) return false;
    const BandWord* band = FindBandWord(word);
    if (!band) return false;
    m.weightCenter = band->weightCenter;
    bandSeen = true;
    return true;
}

// ---- times ------------------------------------------------------------------

// One field of a time: a "-" only where signAllowed, then digits with at most
// one "."; at least one digit.
bool IsDecimalField(std::string_view field, bool signAllowed) {
    if (signAllowed && field.starts_with('-')) field.remove_prefix(1);
    bool digit = false, dot = false;
    for (char c : field) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digit;
}

// Drop-frame labels skip frame numbers so that they follow the 1000/1001
// rates; only 29.97 and 59.94 have them, so a ";" at any other rate is 29.97.
double DropFrameSeconds(const std::vector<double>& fields, float frameRate) {
    int32_t whole[4];
    for (int i = 0; i < 4; ++i) {
        double v = fields[static_cast<size_t>(i)];
        if (v < 0.0 || v != std::floor(v) || v > kMaxTimecodeField) return -1.0;
        whole[i] = static_cast<int32_t>(v);
    }
    TimecodeRate rate;
    rate.fps = MakeTimecodeRate(frameRate, true).fps == kDropFrameHighRate ? kDropFrameHighRate : kDropFrameRate;
    rate.ntsc = true;
    rate.dropFrame = true;
    return FramesToSeconds(TimecodeToFrames(whole[0], whole[1], whole[2], whole[3], rate), rate);
}

// ---- Pro Tools fields ------------------------------------------------------

std::string_view SkipLeadingBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}

// The number a header value starts with; false when none does.
bool ReadLeadingNumber(std::string_view value, double* number) {
    value = SkipLeadingBlanks(value);
    return CLocale::ParseDouble(value.data(), value.data() + value.size(), number) > 0;
}

// A row of the markers listing starts with its number, blanks and a tab; any
// other line continues the row before it (a comment or name over several lines).
bool StartsWithMarkerNumber(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 0) return false;
    while (i < line.size() && line[i] == ' ') ++i;
    return i < line.size() && line[i] == '\t';
}

// The text between separators; n separators give n + 1 fields.
std::vector<std::string> SplitAtByte(std::string_view text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        fields.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return fields;
}

// Comments over several lines join into one line of words.
std::string JoinLines(std::string_view text) {
    std::string out;
    for (std::string_view line : SplitTextLines(text)) AppendWord(out, TrimWhitespace(line), " ");
    return out;
}

// Where the listing keeps each column. Without a header naming them, the
// layout with comments in the eighth column.
struct ProToolsColumns {
    int location = 1;
    int reference = 2;
    int units = 3;
    int name = 4;
    int comments = -1;   // -1: the eighth field, when a row has one
    size_t count = 0;    // columns in the header; 0 when it named none
};

ProToolsColumns ReadProToolsHeader(std::string_view line) {
    ProToolsColumns columns;
    std::vector<std::string> fields = SplitAtTabs(line);
    bool named = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        std::string field = TrimWhitespace(fields[i]);
        int* column = EqualsIgnoreCaseAscii(field, "LOCATION")         ? &columns.location
                      : EqualsIgnoreCaseAscii(field, "TIME REFERENCE") ? &columns.reference
                      : EqualsIgnoreCaseAscii(field, "UNITS")          ? &columns.units
                      : EqualsIgnoreCaseAscii(field, "NAME")           ? &columns.name
                      : EqualsIgnoreCaseAscii(field, "COMMENTS")       ? &columns.comments
                                                                       : nullptr;
        if (!column) continue;
        *column = static_cast<int>(i);
        named = true;
    }
    if (named) columns.count = fields.size();
    return columns;
}

bool IsAllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// One integer of a timecode: blanks, a sign and digits, like scanf's "%d".
bool ReadTimecodeField(std::string_view& text, int32_t& value) {
    size_t i = 0;
    while (i < text.size() && IsSpaceAscii(text[i])) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const std::from_chars_result res = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // Larger fields are no timecode, and would overflow the frame count.
    if (res.ec != std::errc() || value > kMaxTimecodeField || value < -kMaxTimecodeField) return false;
    text.remove_prefix(static_cast<size_t>(res.ptr - text.data()));
    return true;
}

// The session's frame rate; 0 (not known) counts as 25.
double ClockFps(const ProToolsClock& clock) { return clock.fps > 0.0 ? clock.fps : kFallbackFrameRate; }

// "7+08" or, with subframes, "7+08.50": frames counted from 0 at the rate.
double FeetFramesSeconds(std::string_view text, TimecodeRate rate) {
    const size_t plus = text.find('+');
    const std::string_view feet = text.substr(0, plus), frames = text.substr(plus + 1);
    double f = 0.0, ff = 0.0;
    if (!IsAllDigits(feet) || !IsDecimalField(frames, false) || !CLocale::ParseDoubleText(feet, &f) ||
        !CLocale::ParseDoubleText(frames, &ff))
        return -1.0;
    const double total = f * kFramesPerFoot + ff;
    if (!(total < kMaxFeetFramesCount)) return -1.0;
    const double whole = std::floor(total);
    return FramesToSeconds(static_cast<int64_t>(whole), rate) + (total - whole) * FramesToSeconds(1, rate);
}

// A LOCATION in the time format the text was exported in. Timecode is the
// session's clock, the other formats count from the session's start, so
// timecode is moved back by that start.
double ProToolsLocationSeconds(std::string_view location, const ProToolsClock& clock, MarkerSkipReason* why) {
    ProToolsTimeFormat format = ProToolsTimeFormat::Unreadable;
    double seconds = ProToolsTimeSeconds(location, clock, &format);
    // bars|beats need the session's tempo map
    *why = format == ProToolsTimeFormat::BarsBeats ? MarkerSkipUnknownUnit : MarkerSkipUnreadableTime;
    if (seconds < 0.0) return -1.0;
    if (format == ProToolsTimeFormat::Timecode) {
        const double start = ProToolsSessionStartSeconds(clock);
        if (start > 0.0 && seconds >= start) seconds -= start;
    }
    return seconds;
}

void CountSkip(MarkerImportReport* report, MarkerSkipReason why) {
    if (report) ++report->skipped[why];
}

} // namespace

void ClassifyMarkerName(std::string_view rawName, const std::vector<std::string>& recipes, ImportedMarker& m) {
    m.shape = ShapeSpot;
    m.weightCenter = kImportedDefaultWeightCenter;
    m.keywords[0] = '\0';
    m.recipe[0] = '\0';
    m.otherShape = 0;

    std::string name = TrimWhitespace(rawName);
    if (name.empty()) return;

    std::string head = name, tail;
    size_t comma = name.find(',');
    if (comma != std::string::npos) {
        head = TrimWhitespace(std::string_view(name).substr(0, comma));
        tail = TrimWhitespace(std::string_view(name).substr(comma + 1));
    }

    // A recipe's name at the head: only a band word is read from the tail.
    for (const std::string& recipe : recipes) {
        if (!EqualsIgnoreCaseAscii(head, recipe)) continue;
        SetFixedText(m.recipe, recipe);
        std::string kept;
        bool bandSeen = false;
        for (std::string_view word : SplitWords(tail, kWordBreaks)) {
            if (!TakeBandWord(word, bandSeen, m)) AppendWord(kept, word, " ");
        }
        SetFixedText(m.keywords, kept);
        return;
    }

    // The first shape word and the first band word instruct; every other
    // word, a second shape or band word included, is a keyword.
    std::string kept;
    bool shapeSeen = false, bandSeen = false;
    for (std::string_view word : SplitWords(name, kNameWordBreaks)) {
        if (!shapeSeen) {
            if (const ShapeWord* shape = FindShapeWord(word)) {
                if (shape->shape >= 0)
                    m.shape = shape->shape;
                else
                    m.otherShape = 1;
                shapeSeen = true;
                continue;
            }
        }
        if (!TakeBandWord(word, bandSeen, m)) AppendWord(kept, word, " ");
    }
    SetFixedText(m.keywords, kept);
}

std::vector<std::string> SplitCsvLine(std::string_view line, char delimiter) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == delimiter) {
            fields.push_back(std::move(field));
            field.clear();
        } else if (c == '"') {
            quoted = true;
        } else if (c != '\r' && c != '\n') {
            field += c;
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

double ParseMarkerTime(float frameRate, std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    text = text.substr(b, e - b);
    if (text.empty() || std::count(text.begin(), text.end(), '.') > 1) return -1.0;

    // Every field must read whole: "1-30" or "5:-30" is no time at all.
    std::vector<double> parts;
    bool drop = false;
    size_t start = 0;
    while (true) {
        size_t separator = text.find_first_of(":;", start);
        std::string_view part =
            text.substr(start, separator == std::string_view::npos ? std::string_view::npos : separator - start);
        double v = 0.0;
        if (!IsDecimalField(part, parts.empty()) || !CLocale::ParseDoubleText(part, &v)) return -1.0;
        parts.push_back(v);
        if (separator == std::string_view::npos) break;
        drop = drop || text[separator] == ';';
        start = separator + 1;
    }

    double seconds = 0.0;
    if (parts.size() == 4) {
        double fps = frameRate > 0.0f ? frameRate : kFallbackFrameRate;
        seconds = drop ? DropFrameSeconds(parts, frameRate)
                       : parts[0] * 3600.0 + parts[1] * 60.0 + parts[2] + parts[3] / fps;
    } else if (drop) {
        return -1.0;   // ";" only ever stands before a timecode's frames
    } else {
        for (double p : parts) seconds = seconds * 60.0 + p;
    }
    // A run of digits too long for a timeline position is no time.
    if (!std::isfinite(seconds) || std::fabs(seconds) > FLT_MAX) return -1.0;
    return seconds;
}

std::vector<std::string> SplitMarkerNameParts(std::string_view name) {
    std::vector<std::string> parts = SplitAtByte(name, ',');
    for (std::string& part : parts) part = TrimWhitespace(part);
    return parts;
}

bool IsSceneMarker(const std::vector<std::string>& parts) {
    return !parts.empty() && EqualsIgnoreCaseAscii(parts[0], "scene");
}

ImportedScene MakeImportedScene(float time, const std::vector<std::string>& parts, std::string_view comments) {
    ImportedScene scene;
    scene.time = time;
    if (parts.size() > 1) SetFixedText(scene.name, parts[1]);
    std::string text;
    for (size_t i = 2; i < parts.size(); ++i) {
        if (i > 2) text += ' ';
        text += parts[i];
    }
    AppendWord(text, comments, " ");
    SetFixedText(scene.text, text);
    return scene;
}

bool SessionInfoField(std::string_view line, std::string_view key, std::string* value) {
    if (!line.starts_with(key)) return false;
    std::string_view rest = line.substr(key.size());
    size_t tab = rest.find('\t');
    *value = TrimWhitespace(tab == std::string_view::npos ? rest : rest.substr(tab));
    return true;
}

bool IsDropFrameText(std::string_view text) {
    const std::string upper = ToUpperText(text);
    if (upper.size() < 4 || !ContainsText(upper, "DROP")) return false;
    if (upper.size() > 7 && (ContainsText(upper, "NON-DROP") || ContainsText(upper, "NON DROP"))) return false;
    return !(upper.size() >= 7 && ContainsText(upper, "NONDROP"));
}

bool ReadProToolsClockLine(std::string_view line, ProToolsClock& clock) {
    std::string value;
    double number = 0.0;
    if (SessionInfoField(line, "SAMPLE RATE:", &value)) {
        // A rate below one would divide every sample position by zero.
        if (ReadLeadingNumber(value, &number) && std::isfinite(number) && number >= 1.0)
            clock.sampleRate = std::trunc(number);
        return true;
    }
    if (SessionInfoField(line, "TIMECODE FORMAT:", &value)) {
        // Kept within float: the marker times are floats.
        if (ReadLeadingNumber(value, &number) && number > 0.0 && number <= FLT_MAX) clock.fps = number;
        if (IsDropFrameText(value)) clock.dropFrame = true;
        return true;
    }
    if (SessionInfoField(line, "SESSION START TIMECODE:", &value)) {
        if (ContainsText(value, ";")) clock.dropFrame = true;
        clock.sessionStart = std::move(value);
        return true;
    }
    return false;
}

std::vector<std::string> SplitAtTabs(std::string_view text) { return SplitAtByte(text, '\t'); }

double SessionInfoTimecodeSeconds(std::string_view text, TimecodeRate rate) {
    std::string tc = TrimWhitespace(text);
    for (char& c : tc)
        if (c == ';') c = ':';
    std::string_view rest = tc;
    int32_t f[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (rest.empty() || rest.front() != ':') return -1.0;
            rest.remove_prefix(1);
        }
        if (!ReadTimecodeField(rest, f[i])) return -1.0;
    }
    double seconds = FramesToSeconds(TimecodeToFrames(f[0], f[1], f[2], f[3], rate), rate);
    // Subframes: "01:00:00:00.50" is half a frame on.
    size_t digits = 1;
    while (digits < rest.size() && IsDigitAscii(rest[digits])) ++digits;
    double fraction = 0.0;
    if (rest.starts_with('.') && digits > 1 &&
        CLocale::ParseDoubleText(std::string("0") + std::string(rest.substr(0, digits)), &fraction))
        seconds += fraction * FramesToSeconds(1, rate);
    return seconds;
}

double ProToolsTimeSeconds(std::string_view text, const ProToolsClock& clock, ProToolsTimeFormat* format) {
    *format = ProToolsTimeFormat::Unreadable;
    const std::string trimmed = TrimWhitespace(text);
    text = trimmed;
    if (ContainsText(text, "|")) {
        *format = ProToolsTimeFormat::BarsBeats;
        return -1.0;
    }
    if (IsAllDigits(text)) {
        int64_t samples = 0;
        if (!CLocale::ParseInt64Text(text, &samples)) return -1.0;
        *format = ProToolsTimeFormat::Samples;
        return static_cast<double>(samples) / clock.sampleRate;
    }
    const double fps = ClockFps(clock);
    const bool framed = text.find('+') != std::string_view::npos ||
                        std::count_if(text.begin(), text.end(), [](char c) { return c == ':' || c == ';'; }) == 3;
    // Below one frame a second no frame count is a time.
    if (framed && fps < 1.0) return -1.0;
    double seconds = -1.0;
    if (text.find('+') != std::string_view::npos) {
        // Footage counts film frames, 24 a second, also when the picture
        // runs pulled down at 23.976: those feet+frames are not pulled down.
        TimecodeRate film = MakeTimecodeRate(fps, false);
        if (film.ntsc && film.fps == kFilmFramesPerSecond) film.ntsc = false;
        seconds = FeetFramesSeconds(text, film);
        if (seconds >= 0.0) *format = ProToolsTimeFormat::FeetFrames;
    } else if (framed) {
        seconds = SessionInfoTimecodeSeconds(text, MakeTimecodeRate(fps, clock.dropFrame || ContainsText(text, ";")));
        if (seconds >= 0.0) *format = ProToolsTimeFormat::Timecode;
    } else {
        seconds = ParseMarkerTime(static_cast<float>(fps), text);
        if (seconds >= 0.0) *format = ProToolsTimeFormat::MinSecs;
    }
    // A time before zero ("-1:00:00:00") is none.
    return *format == ProToolsTimeFormat::Unreadable ? -1.0 : seconds;
}

double ProToolsSessionStartSeconds(const ProToolsClock& clock) {
    if (clock.sessionStart.empty()) return -1.0;
    return SessionInfoTimecodeSeconds(clock.sessionStart, MakeTimecodeRate(ClockFps(clock), clock.dropFrame));
}

std::string DescribeSkippedMarkers(const MarkerImportReport& report) {
    static constexpr const char* kReasons[kMarkerSkipReasonCount] = {
        "without a name", "with an unreadable time", "in bars|beats or ticks", "with missing columns"};
    std::string text;
    for (int i = 0; i < kMarkerSkipReasonCount; ++i) {
        int32_t n = report.skipped[i];
        if (n <= 0) continue;
        if (!text.empty()) text += "; ";
        text += CLocale::FormatString("%d marker%s %s skipped", n, n == 1 ? "" : "s", kReasons[i]);
    }
    return text;
}

void ImportProToolsMarkers(const std::string& path, float frameRate, std::vector<ImportedMarker>& markers,
                           std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes,
                           MarkerImportReport* report) {
    markers.clear();
    if (scenes) scenes->clear();
    std::string text;
    if (!ReadTextFile(path, &text)) return;

    ProToolsClock clock;
    clock.fps = frameRate > 0.0f ? frameRate : 0.0;
    ProToolsColumns columns;

    const auto importRow = [&](std::string_view row) {
        std::vector<std::string> fields = SplitAtTabs(row);
        // A tab inside a name leaves more fields than the header has columns;
        // trailing empty fields are only the row's last tab.
        while (columns.count > 0 && fields.size() > columns.count && TrimWhitespace(fields.back()).empty())
            fields.pop_back();
        if (columns.count > 0 && fields.size() > columns.count && columns.name >= 0 &&
            static_cast<size_t>(columns.name) < columns.count) {
            size_t extra = fields.size() - columns.count;
            auto first = fields.begin() + columns.name;
            for (auto it = first + 1; it != first + 1 + static_cast<std::ptrdiff_t>(extra); ++it) *first += "\t" + *it;
            fields.erase(first + 1, first + 1 + static_cast<std::ptrdiff_t>(extra));
        }
        for (std::string& field : fields) field = TrimWhitespace(field);
        const auto field = [&](int column) -> std::string_view {
            return column >= 0 && static_cast<size_t>(column) < fields.size() ? fields[static_cast<size_t>(column)]
                                                                              : std::string_view();
        };
        if (fields.size() < 5 || static_cast<size_t>(columns.name) >= fields.size()) {
            CountSkip(report, MarkerSkipIncomplete);
            return;
        }

        // A sample count is the exact position; bars|beats and ticks are not
        // samples, so those rows are placed by their location.
        double seconds = -1.0;
        int64_t samples = 0;
        std::string_view units = field(columns.units);
        MarkerSkipReason why = MarkerSkipUnreadableTime;
        if ((units.empty() || EqualsIgnoreCaseAscii(units, "Samples")) &&
            CLocale::ParseInt64Text(field(columns.reference), &samples))
            seconds = static_cast<double>(samples) / clock.sampleRate;
        else
            seconds = ProToolsLocationSeconds(field(columns.location), clock, &why);
        if (seconds < 0.0 || std::fabs(seconds) > FLT_MAX) {
            CountSkip(report, why);
            return;
        }
        float time = static_cast<float>(seconds);

        std::string_view name = field(columns.name);
        std::string comments = JoinLines(columns.comments >= 0 ? field(columns.comments) : field(7));
        std::vector<std::string> parts = SplitMarkerNameParts(name);
        if (scenes && IsSceneMarker(parts)) {
            scenes->push_back(MakeImportedScene(time, parts, comments));
            return;
        }

        ImportedMarker m;
        ClassifyMarkerName(name, recipes, m);
        m.time = time;
        m.include = 1;
        SetFixedText(m.name, name);
        if (!comments.empty()) {
            std::string keywords(FixedTextView(m.keywords));
            AppendWord(keywords, comments, " ");
            SetFixedText(m.keywords, keywords);
        }
        markers.push_back(m);
    };

    bool inSection = false, headerSeen = false, inRow = false;
    std::string row;
    for (std::string_view line : SplitTextLines(text)) {
        ReadProToolsClockLine(line, clock);
        if (!inSection) {
            if (ContainsText(line, "M A R K E R S  L I S T I N G") || ContainsText(line, "MARKERS LISTING")) {
                inSection = true;
                headerSeen = false;
            }
            continue;
        }
        if (ContainsText(line, "T R A C K") || ContainsText(line, "P L U G-I N S") ||
            ContainsText(line, "O N L I N E"))
            break;
        if (!headerSeen) {
            headerSeen = ContainsText(line, "#") && ContainsText(line, "LOCATION");
            if (headerSeen) columns = ReadProToolsHeader(line);
            continue;
        }
        if (StartsWithMarkerNumber(line)) {
            if (inRow) importRow(row);
            row.assign(line);
            inRow = true;
        } else if (inRow) {
            row += '\n';
            row += line;
        }
    }
    if (inRow) importRow(row);
}
