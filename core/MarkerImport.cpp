#include "core/MarkerImport.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include "core/CLocale.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/TextUtil.h"

namespace {

// Pro Tools text exports name their sample rate; this one stands until they do.
constexpr double kDefaultSampleRate = 48000.0;
// Frame rate for timecodes when none above 0 is known.
constexpr float kFallbackFrameRate = 25.0f;

// ---- text helpers ----------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Words between any of the separator bytes; empty words are not produced.
std::vector<std::string_view> SplitWords(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separators.find(text[i]) != std::string_view::npos) ++i;
        size_t start = i;
        while (i < text.size() && separators.find(text[i]) == std::string_view::npos) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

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

// ---- Pro Tools fields ------------------------------------------------------

bool Contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

std::string_view SkipLeadingBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}

// scanf's "%f" after the first ':' of the line; false when no number follows.
bool ReadNumberAfterColon(std::string_view line, double* value) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view rest = SkipLeadingBlanks(line.substr(colon + 1));
    return CLocale::ParseDouble(rest.data(), rest.data() + rest.size(), value) > 0;
}

// scanf's "%lld"/"%d": leading blanks, a sign, digits; false without digits or
// when the number does not fit.
template <typename Int>
size_t ReadLeadingInteger(std::string_view text, Int* value) {
    size_t skipped = text.size() - SkipLeadingBlanks(text).size();
    const char* first = text.data() + skipped;
    const char* last = text.data() + text.size();
    if (first != last && *first == '+' && first + 1 != last && first[1] != '-') ++first;
    Int v = 0;
    auto r = std::from_chars(first, last, v, 10);
    if (r.ec != std::errc() || r.ptr == first) return 0;
    *value = v;
    return static_cast<size_t>(r.ptr - text.data());
}

// "%d:%d:%d:%d": how many of the four numbers were read.
int ReadTimecodeNumbers(std::string_view text, int numbers[4]) {
    int count = 0;
    size_t pos = 0;
    while (count < 4) {
        int v = 0;
        size_t used = ReadLeadingInteger(text.substr(pos), &v);
        if (used == 0) break;
        numbers[count++] = v;
        pos += used;
        if (count == 4 || pos >= text.size() || text[pos] != ':') break;
        ++pos;
    }
    return count;
}

double ProToolsMarkerTime(std::string_view location, std::string_view reference, double sampleRate,
                          float frameRate) {
    long long samples = 0;
    if (ReadLeadingInteger(reference, &samples) > 0) return static_cast<double>(samples) / sampleRate;
    int n[4] = {0, 0, 0, 0};
    if (ReadTimecodeNumbers(location, n) < 3) return 0.0;
    double fps = frameRate > 0.0f ? frameRate : kFallbackFrameRate;
    double seconds = n[0] * 3600.0 + n[1] * 60.0 + n[2] + n[3] / fps;
    // A vanishing frame rate in the file must not give a time no float holds.
    return std::fabs(seconds) <= FLT_MAX ? seconds : 0.0;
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
        for (std::string_view word : SplitWords(tail, " \t")) {
            if (!TakeBandWord(word, bandSeen, m)) AppendWord(kept, word, " ");
        }
        SetFixedText(m.keywords, kept);
        return;
    }

    // The first shape word and the first band word instruct; every other
    // word, a second shape or band word included, is a keyword.
    std::string kept;
    bool shapeSeen = false, bandSeen = false;
    for (std::string_view word : SplitWords(name, " \t,")) {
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

std::vector<std::string> SplitCsvLine(std::string_view line) {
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
        } else if (c == ',') {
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
    if (text.empty()) return -1.0;

    int dots = 0;
    for (char c : text) {
        if (c == '.') {
            if (++dots > 1) return -1.0;
        } else if (!(c >= '0' && c <= '9') && c != '-' && c != ':') {
            return -1.0;
        }
    }

    std::vector<double> parts;
    size_t start = 0;
    while (true) {
        size_t colon = text.find(':', start);
        std::string_view part = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        double v = 0.0;
        CLocale::ParseDouble(part.data(), part.data() + part.size(), &v);
        parts.push_back(v);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }

    double seconds = 0.0;
    if (parts.size() == 4) {
        double fps = frameRate > 0.0f ? frameRate : kFallbackFrameRate;
        seconds = parts[0] * 3600.0 + parts[1] * 60.0 + parts[2] + parts[3] / fps;
    } else {
        for (double p : parts) seconds = seconds * 60.0 + p;
    }
    // A run of digits too long for a timeline position is no time.
    if (!std::isfinite(seconds) || std::fabs(seconds) > FLT_MAX) return -1.0;
    return seconds;
}

std::vector<std::string> SplitMarkerNameParts(std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = name.find(',', start);
        std::string_view part = name.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        parts.push_back(TrimWhitespace(part));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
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

void ImportProToolsMarkers(const std::string& path, float frameRate, std::vector<ImportedMarker>& markers,
                           std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes) {
    markers.clear();
    if (scenes) scenes->clear();
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return;
    std::istringstream in(RepairUtf8(bytes));

    double sampleRate = kDefaultSampleRate;
    float fps = frameRate;
    bool inSection = false, headerSeen = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();

        double value = 0.0;
        if (Contains(line, "SAMPLE RATE:") && ReadNumberAfterColon(line, &value)) {
            // A rate below one would divide every sample position by zero.
            if (std::isfinite(value) && value >= 1.0) sampleRate = std::trunc(value);
        }
        if (Contains(line, "TIMECODE FORMAT:") && ReadNumberAfterColon(line, &value)) {
            if (std::isfinite(value) && value > 0.0 && value <= FLT_MAX) fps = static_cast<float>(value);
        }

        if (!inSection) {
            if (Contains(line, "M A R K E R S  L I S T I N G") || Contains(line, "MARKERS LISTING")) {
                inSection = true;
                headerSeen = false;
            }
            continue;
        }
        if (Contains(line, "T R A C K") || Contains(line, "P L U G-I N S") || Contains(line, "O N L I N E")) break;
        if (!headerSeen) {
            headerSeen = Contains(line, "#") && Contains(line, "LOCATION");
            continue;
        }

        std::vector<std::string> fields;
        size_t start = 0;
        while (true) {
            size_t tab = line.find('\t', start);
            std::string_view field(line.data() + start, (tab == std::string::npos ? line.size() : tab) - start);
            fields.push_back(TrimWhitespace(field));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields.size() < 5) continue;

        std::string_view name = fields[4];
        std::string_view comments = fields.size() >= 8 ? fields[7] : std::string_view();
        float time = static_cast<float>(ProToolsMarkerTime(fields[1], fields[2], sampleRate, fps));

        std::vector<std::string> parts = SplitMarkerNameParts(name);
        if (scenes && IsSceneMarker(parts)) {
            scenes->push_back(MakeImportedScene(time, parts, comments));
            continue;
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
    }
}
