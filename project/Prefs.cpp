/*
 * Keeps the preferences in one process-wide object and moves them to and from a text file of
 * "key=value" lines. A table built once pairs keys with a reader and a writer: its order is the
 * order of the lines written, and an index over it serves reading. Loading lays the file over the
 * current values, resets what must not carry over and hands the result on through hooks; saving
 * first collects from the owners, then replaces the file. Unset hooks are skipped, so they must be
 * in place before loading. Recent projects live in the project session and only share the file.
 */
#include "project/Prefs.h"

#include "core/CLocale.h"
#include "core/FileUtil.h"
#include "core/Paths.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "project/Version.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// Several requests made before the flag is taken collapse into one.
std::atomic<bool> gSaveRequested{false};

// ---- Lenient number reading: a decimal prefix, 0 when there is none. ----

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    return p;
}

// Takes the leading digits and ignores the rest: "12abc" gives 12 and "abc" gives 0. strtoll stops
// at the ends of long long by itself, and the two tests then bring the value into int, so
// "99999999999" gives INT_MAX instead of wrapping.
int ReadInt(const std::string& v) {
    long long n = std::strtoll(SkipBlanks(v.c_str()), nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

double ReadDouble(const std::string& v) {
    const char* p = SkipBlanks(v.c_str());
    // Stands as the result when the parse stores nothing.
    double d = 0.0;
    CLocale::ParseDouble(p, v.c_str() + v.size(), &d);
    return d;
}

// Not a number or below lo gives lo; above hi gives hi.
float ClampFloat(double v, float lo, float hi) {
    // The test for not-a-number has to be explicit, since such a value fails both comparisons and
    // would reach the cast. Limiting in double also keeps a huge number such as 1e300 from being
    // converted to float, which could not hold it.
    if (std::isnan(v) || v < lo) return lo;
    if (v > hi) return hi;
    return static_cast<float>(v);
}


bool OneOf(int v, std::initializer_list<int> allowed) {
    for (int a : allowed)
        if (a == v) return true;
    return false;
}

// Update texts come from the release server: no byte may start a new line.
// Applied as they are read too, so what is compared is what will be written.
std::string ControlToSpace(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        // Where char is signed, bytes from 128 up are negative and would pass for control bytes;
        // the unsigned copy keeps UTF-8 text whole.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) c = ' ';
    }
    return out;
}

// "host" or "host:port": letters, digits, dots and hyphens, then digits.
bool IsServerName(const std::string& v) {
    // Without a colon find gives npos and substr takes the whole text as the host. Only the first
    // colon splits, so in "host:80:1" the port part is "80:1" and is refused for its second colon;
    // "host:" is refused for its empty port.
    size_t colon = v.find(':');
    std::string host = v.substr(0, colon);
    // 253 characters is the longest host name DNS allows in text form.
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
    }
    if (colon == std::string::npos) return true;
    std::string port = v.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

// An https address without blanks or control bytes.
bool IsHttpsAddress(const std::string& v) {
    constexpr std::string_view kScheme = "https://";
    // The size test refuses the bare scheme with nothing behind it. The comparison is exact, so
    // the scheme has to be in lower case.
    if (v.size() <= kScheme.size() || v.compare(0, kScheme.size(), kScheme) != 0) return false;
    for (char c : v) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 32 || u == 127) return false;
    }
    return true;
}

// Unlike ReadInt this refuses a number outside the range of int instead of limiting it, and *out
// is left untouched on failure. ParseLibraryEx depends on the refusal to tell a field from a piece
// of a folder name.
bool ParseStrictInt(const std::string& s, int* out) {
    int64_t v = 0;
    if (!CLocale::ParseInt64Text(s, &v) || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// Returns -1 for any other character, which callers must test before they build a byte.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#RRGGBB"; anything that does not give three bytes leaves the colour alone.
void ReadColor(const std::string& v, PrefsColor& color) {
    // Text beyond the seventh character is ignored.
    if (v.size() < 7 || v[0] != '#') return;
    uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        // Pair i sits at positions 1 + 2i and 2 + 2i: for "#1A2B3C" the first pair is '1' and 'A',
        // giving 1 * 16 + 10 = 26. The bytes wait in a local array, so a bad digit in the last
        // pair cannot leave a half-changed colour.
        int hi = HexDigit(v[1 + 2 * i]), lo = HexDigit(v[2 + 2 * i]);
        if (hi < 0 || lo < 0) return;
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    color = PrefsColor{bytes[0], bytes[1], bytes[2], 255};
}

// Folder names may hold "|": the carried integer and the flag are the last two
// fields when both are integers.
LibraryPrefEntry ParseLibraryEx(const std::string& v) {
    LibraryPrefEntry e;
    // The whole text is the path until trailing fields are recognised, so a value without a usable
    // field still names a folder.
    e.path = v;
    size_t last = v.rfind('|');
    if (last == std::string::npos) return e;
    int carried = 0;
    bool lastIsInt = ParseStrictInt(v.substr(last + 1), &carried);
    // With the bar at position 0, last - 1 would wrap round to npos and the search would find the
    // same bar again.
    if (last > 0) {
        size_t prev = v.rfind('|', last - 1);
        int flag = 0;
        // "/snd|fx|1|-1" splits at its last two bars into path "/snd|fx", flag 1 and carried -1.
        // In "/a|b|3" the middle field "b" is no integer, so the case below takes over and the
        // path is "/a|b".
        if (prev != std::string::npos && lastIsInt && ParseStrictInt(v.substr(prev + 1, last - prev - 1), &flag)) {
            e.path = v.substr(0, prev);
            e.enabled = flag != 0;
            e.carried = carried;
            return e;
        }
    }
    if (lastIsInt) e.path = v.substr(0, last);  // "path|flag": enabled, -1
    return e;
}

// ---- The table: one row per line kind, in the order the file is written. ----

struct Row {
    // Empty for a row that only writes; RowsByKey leaves such rows out.
    std::string key;
    std::function<void(Preferences&, const std::string&)> read;  // empty: not applied on reading
    // Empty when another row writes the line, as the updateAvailableVersion row does for the page,
    // date and notes.
    std::function<void(const Preferences&, std::string&)> write;
};

// Nothing is escaped, so callers must keep line feeds out of the value and '=' out of the key. A
// '=' in the value does no harm, since ReadLine splits at the first one.
void Line(std::string& out, const std::string& key, const std::string& value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

std::string Fmt(const char* format, double v) { return CLocale::FormatString(format, v); }

// Rows call this when they read, rather than keeping a hook from the time the table was built, so
// a hook set later still takes effect.
const PrefsHooks& Hooks() { return GetPrefsHooks(); }

// Any number other than 0 reads as true, and text without a number reads as false. The row holds a
// pointer to member instead of an object, so it works on whichever Preferences it is given.
Row BoolRow(const char* key, bool Preferences::*m) {
    return {key, [m](Preferences& p, const std::string& v) { p.*m = ReadInt(v) != 0; },
            [key, m](const Preferences& p, std::string& out) { Line(out, key, (p.*m) ? "1" : "0"); }};
}

// The range is applied on reading only; the member is written as it stands. Text without a number
// counts as 0 and is then clamped, so a range of 1 to 999 turns it into 1.
Row IntRow(const char* key, int Preferences::*m, int lo, int hi) {
    return {key, [m, lo, hi](Preferences& p, const std::string& v) { p.*m = std::clamp(ReadInt(v), lo, hi); },
            [key, m](const Preferences& p, std::string& out) { Line(out, key, std::to_string(p.*m)); }};
}

// For values that a plain range cannot describe. The rule gets the number read and the current
// value, so it can map a bad number to a fixed choice or keep what was there.
Row IntRuleRow(const char* key, int Preferences::*m, int (*rule)(int, int)) {
    return {key, [m, rule](Preferences& p, const std::string& v) { p.*m = rule(ReadInt(v), p.*m); },
            [key, m](const Preferences& p, std::string& out) { Line(out, key, std::to_string(p.*m)); }};
}

// The format fixes how much survives a save and a load: with "%.2f", 0.128 comes back as 0.13.
Row FloatRow(const char* key, const char* format, float Preferences::*m, float lo, float hi) {
    return {key, [m, lo, hi](Preferences& p, const std::string& v) { p.*m = ClampFloat(ReadDouble(v), lo, hi); },
            [key, format, m](const Preferences& p, std::string& out) { Line(out, key, Fmt(format, p.*m)); }};
}

// A trace-model float: a value that is not finite keeps the old one.
Row TraceFloatRow(std::string key, float* (*field)(Preferences&)) {
    // One accessor serves both directions. It returns a pointer because a pointer to member cannot
    // reach inside the nested model or one element of an array.
    return {key,
            [field](Preferences& p, const std::string& v) {
                double d = ReadDouble(v);
                if (std::isfinite(d)) *field(p) = static_cast<float>(d);
            },
            [key, field](const Preferences& p, std::string& out) {
                if (!p.traceModel.valid) return;
                // The accessor wants a mutable object; the cast only satisfies its signature, as
                // the value is just read here.
                Line(out, key, Fmt("%.6f", *field(const_cast<Preferences&>(p))));
            }};
}

// Counts below 1 are stored as 0, so a negative number in the file never reaches the model.
Row TraceCountRow(const char* key, int* (*field)(Preferences&)) {
    return {key,
            [field](Preferences& p, const std::string& v) {
                int n = ReadInt(v);
                *field(p) = n < 1 ? 0 : n;
            },
            [key, field](const Preferences& p, std::string& out) {
                if (!p.traceModel.valid) return;
                Line(out, key, std::to_string(*field(const_cast<Preferences&>(p))));
            }};
}

Row TextRow(const char* key, std::string Preferences::*m) {
    return {key, [m](Preferences& p, const std::string& v) { p.*m = v; },
            [key, m](const Preferences& p, std::string& out) {
                const std::string& s = p.*m;
                // A text that is empty or holds '=' or a line break is left out rather than
                // altered. On the next load no line sets the member, so it keeps the value it had
                // before reading.
                if (!s.empty() && s.find_first_of("=\r\n") == std::string::npos) Line(out, key, s);
            }};
}

// Alpha is not stored; ReadColor sets it to 255.
Row ColorRow(const char* key, PrefsColor Preferences::*m) {
    return {key, [m](Preferences& p, const std::string& v) { ReadColor(v, p.*m); },
            [key, m](const Preferences& p, std::string& out) {
                const PrefsColor& c = p.*m;
                char buf[16];
                std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
                Line(out, key, buf);
            }};
}

// For values that are derived or owned elsewhere. The empty key keeps the row out of the index, so
// reading never comes here.
Row WriteOnly(std::function<void(const Preferences&, std::string&)> write) { return {"", nullptr, std::move(write)}; }

// The order matters for writing only; on reading, rows run in the order of the lines in the file,
// and so do the hooks some of them call. A key that occurs twice in the file is applied twice, and
// for a single value the later line wins.
std::vector<Row> BuildRows() {
    std::vector<Row> r;
    r.push_back(FloatRow("handleDuration", "%.2f", &Preferences::handleDuration, 0.01f, 60.0f));
    r.push_back(BoolRow("handleFullSource", &Preferences::handleFullSource));
    r.push_back(FloatRow("avSyncOffsetMs", "%.2f", &Preferences::avSyncOffsetMs, -500.0f, 500.0f));
    r.push_back(BoolRow("pictureExternal", &Preferences::pictureExternal));
    r.push_back({"pictureDisplayId",
                 [](Preferences& p, const std::string& v) {
                     // Read at full width, because ReadInt would cut a large identifier down to
                     // INT_MAX.
                     p.pictureDisplayId = std::strtoull(SkipBlanks(v.c_str()), nullptr, 10);
                 },
                 [](const Preferences& p, std::string& out) {
                     Line(out, "pictureDisplayId", std::to_string(p.pictureDisplayId));
                 }});
    // The result is 0 or 1: negative numbers become 0, and 2 or more becomes 1.
    r.push_back(IntRuleRow("pictureQuality", &Preferences::pictureQuality,
                           [](int v, int) { return v < 0 ? 0 : (v >= 2 ? 1 : v); }));
    r.push_back(FloatRow("pictureOutputOffsetMs", "%.2f", &Preferences::pictureOutputOffsetMs, -250.0f, 250.0f));
    r.push_back({"pictureEngineDisabled",
                 [](Preferences& p, const std::string& v) { p.pictureEngineDisabled = ReadInt(v) != 0; },
                 [](const Preferences& p, std::string& out) {
                     // The line appears only while the flag is set, so a file without it leaves
                     // the value as it was.
                     if (p.pictureEngineDisabled) Line(out, "pictureEngineDisabled", "1");
                 }});
    r.push_back(FloatRow("fadeInDuration", "%.3f", &Preferences::fadeInDuration, 0.0f, 30.0f));
    r.push_back(FloatRow("fadeOutDuration", "%.3f", &Preferences::fadeOutDuration, 0.0f, 30.0f));
    r.push_back(BoolRow("exportAAFMarkers", &Preferences::exportAAFMarkers));
    r.push_back(BoolRow("exportAAFVolAuto", &Preferences::exportAAFVolAuto));
    r.push_back(BoolRow("exportAAFSourceChannels", &Preferences::exportAAFSourceChannels));
    r.push_back(BoolRow("exportAAFMultichannelTracks", &Preferences::exportAAFMultichannelTracks));
    r.push_back(BoolRow("exportSessionREAPER", &Preferences::exportSessionREAPER));
    r.push_back(BoolRow("exportSessionPTX", &Preferences::exportSessionPTX));
    r.push_back(BoolRow("exportFormatAAF", &Preferences::exportFormatAAF));
    r.push_back(BoolRow("exportFormatWAV", &Preferences::exportFormatWAV));
    r.push_back(BoolRow("exportWavMixdown", &Preferences::exportWavMixdown));
    r.push_back(BoolRow("exportWavStems", &Preferences::exportWavStems));
    r.push_back(IntRow("exportWavLayout", &Preferences::exportWavLayout, 0, 3));
    r.push_back(IntRow("exportWavLUFSIndex", &Preferences::exportWavLUFSIndex, 0, 4));
    r.push_back(WriteOnly([](const Preferences& p, std::string& out) {
        int mode = 0;
        // The mode is worked out from the two amounts, with 0.0001 as the limit for zero. Diffuse
        // decides first: amount 0.5 with diffuse 0 gives 1, while any diffuse above the limit
        // gives 2 even if amount is 0.
        if (p.spatialAmount > 0.0001f || p.spatialDiffuse > 0.0001f) mode = p.spatialDiffuse > 0.0001f ? 2 : 1;
        Line(out, "exportSpatialMode", std::to_string(mode));
    }));
    // The open project's values rule these two.
    r.push_back(WriteOnly([](const Preferences& p, std::string& out) {
        Line(out, "spatialAmount", Fmt("%.4f", p.spatialAmount));
    }));
    r.push_back(WriteOnly([](const Preferences& p, std::string& out) {
        Line(out, "spatialDiffuse", Fmt("%.4f", p.spatialDiffuse));
    }));
    r.push_back(TextRow("audioApi", &Preferences::audioApi));
    r.push_back(TextRow("audioDevice", &Preferences::audioDevice));
    r.push_back({"audioBufferFrames",
                 [](Preferences& p, const std::string& v) { p.audioBufferFrames = ReadInt(v); },
                 [](const Preferences& p, std::string& out) {
                     Line(out, "audioBufferFrames", std::to_string(p.audioBufferFrames));
                 }});
    r.push_back(IntRow("monitorLayout", &Preferences::monitorLayout, 0, 2));
    r.push_back(BoolRow("monitorBinaural", &Preferences::monitorBinaural));
    r.push_back(FloatRow("monitorGain", "%.4f", &Preferences::monitorGain, 0.0f, 10.0f));
    r.push_back(FloatRow("previewTrimDb", "%.2f", &Preferences::previewTrimDb, -24.0f, 12.0f));
    r.push_back(WriteOnly([](const Preferences& p, std::string& out) {
        for (const auto& [key, list] : p.outputRouting) {
            // A '=' in the key would move the point where ReadLine splits, and a line feed would
            // break the line in two, so such an entry is not written.
            if (key.find_first_of("=\n") != std::string::npos) continue;
            std::string value;
            for (size_t i = 0; i < list.size(); ++i) {
                if (i) value += ',';
                value += std::to_string(list[i]);
            }
            // A list of 0 and 1 under the key "dev" becomes "chmap.dev=0,1", which ReadLine
            // recognises by its prefix and ReadRouting takes apart. An empty list writes a line
            // that restores nothing.
            Line(out, "chmap." + key, value);
        }
    }));
    r.push_back(BoolRow("exportWavTracks", &Preferences::exportWavTracks));
    r.push_back(BoolRow("exportWavClips", &Preferences::exportWavClips));
    r.push_back(BoolRow("exportReverbStem", &Preferences::exportReverbStem));
    r.push_back(IntRow("varCount", &Preferences::varCount, 1, 999));
    r.push_back(IntRuleRow("varChannels", &Preferences::varChannels,
                           [](int v, int) { return OneOf(v, {1, 2, 4, 6, 8, 12}) ? v : 1; }));
    // An unlisted rate falls back to 48000 here, while projectSampleRate below keeps its current
    // value instead.
    r.push_back(IntRuleRow("varSampleRate", &Preferences::varSampleRate,
                           [](int v, int) { return OneOf(v, {44100, 48000, 88200, 96000}) ? v : 48000; }));
    r.push_back(IntRuleRow("varBitDepth", &Preferences::varBitDepth, [](int v, int) { return v == 16 ? 16 : 24; }));
    r.push_back(BoolRow("varReverb", &Preferences::varReverb));
    r.push_back(BoolRow("varLoop", &Preferences::varLoop));
    r.push_back(BoolRow("varShowAdvanced", &Preferences::varShowAdvanced));
    r.push_back(IntRuleRow("varNameStyle", &Preferences::varNameStyle, [](int v, int) { return v == 1 ? 1 : 0; }));
    r.push_back(BoolRow("varNormalize", &Preferences::varNormalize));
    r.push_back(IntRow("varNormalizeDb", &Preferences::varNormalizeDb, -24, 0));
    r.push_back(IntRuleRow("projectSampleRate", &Preferences::projectSampleRate,
                           [](int v, int old) { return OneOf(v, {44100, 48000, 88200, 96000}) ? v : old; }));
    r.push_back(FloatRow("maxEventDuration", "%.1f", &Preferences::maxEventDuration, 0.1f, 600.0f));
    r.push_back(BoolRow("protectSilence", &Preferences::protectSilence));
    r.push_back(BoolRow("chainsImportAsGroup", &Preferences::chainsImportAsGroup));
    r.push_back(BoolRow("embedPrintToken", &Preferences::embedPrintToken));
    r.push_back(BoolRow("writeProvenanceFile", &Preferences::writeProvenanceFile));
    // Wraps a row's reader so that the hook runs once the new value is stored. The hook gets the
    // whole object, so after the last of the three lines it has seen all three switches as read.
    auto companions = [](Row row) {
        // The original reader is copied out before row.read is replaced. The new one would
        // otherwise call itself, or refer to a local row that is gone once the table is built.
        auto read = row.read;
        row.read = [read](Preferences& p, const std::string& v) {
            read(p, v);
            if (Hooks().setCompanionSwitches) Hooks().setCompanionSwitches(p);
        };
        return row;
    };
    r.push_back(companions(BoolRow("confidentialDelivery", &Preferences::confidentialDelivery)));
    r.push_back(companions(BoolRow("extendShortSources", &Preferences::extendShortSources)));
    r.push_back(companions(IntRow("channelOrderFallback", &Preferences::channelOrderFallback, 0, 2)));
    r.push_back(BoolRow("showSpectralHeatmap", &Preferences::showSpectralHeatmap));
    r.push_back(IntRow("scaleType", &Preferences::scaleType, 0, 16));
    r.push_back(IntRow("scaleRoot", &Preferences::scaleRoot, 0, 11));
    r.push_back(IntRow("pitchShiftProb", &Preferences::pitchShiftProb, 0, 100));
    r.push_back(IntRow("freqShiftIntensity", &Preferences::freqShiftIntensity, 0, 100));
    r.push_back(IntRow("reverseProb", &Preferences::reverseProb, 0, 100));
    {
        Row row = IntRow("fontSizePreset", &Preferences::fontSizePreset, 0, 2);
        auto read = row.read;
        row.read = [read](Preferences& p, const std::string& v) {
            read(p, v);
            // Passes on the clamped value in p, not the text from the file.
            if (Hooks().setFontPreset) Hooks().setFontPreset(p.fontSizePreset);
        };
        r.push_back(row);
    }
    r.push_back(BoolRow("fontSizeAuto", &Preferences::fontSizeAuto));
    // 0 is let through as a value of its own, and unreadable text gives it too. Everything else is
    // held between 50 and 250: 30 becomes 50 and 400 becomes 250.
    r.push_back(IntRuleRow("interfaceSizePct", &Preferences::interfaceSizePct,
                           [](int v, int) { return v == 0 ? 0 : (v < 50 ? 50 : (v > 250 ? 250 : v)); }));
    {
        Row row = BoolRow("boldFonts", &Preferences::boldFonts);
        auto read = row.read;
        row.read = [read](Preferences& p, const std::string& v) {
            read(p, v);
            // The two font lines may come in either order. When boldFonts is first, this call
            // passes the size held so far, and the fontSizePreset line calls the hook again with
            // the size from the file.
            if (Hooks().setFontPreset) Hooks().setFontPreset(p.fontSizePreset);
        };
        r.push_back(row);
    }
    {
        Row row = IntRow("theme", &Preferences::theme, 0, 6);
        auto read = row.read;
        row.read = [read](Preferences& p, const std::string& v) {
            read(p, v);
            // The theme is set before the style is applied, so the style step finds the new theme
            // in place.
            if (Hooks().setTheme) Hooks().setTheme(p.theme);
            if (Hooks().applyImGuiStyle) Hooks().applyImGuiStyle();
        };
        r.push_back(row);
    }
    r.push_back(BoolRow("colorByWeight", &Preferences::colorByWeight));
    r.push_back(BoolRow("showAdvancedInspector", &Preferences::showAdvancedInspector));
    r.push_back(IntRow("lastIntensityMode", &Preferences::lastIntensityMode, 0, 2));
    r.push_back(BoolRow("autoSaveEnabled", &Preferences::autoSaveEnabled));
    r.push_back(BoolRow("audioFocusLatched", &Preferences::audioFocusLatched));
    r.push_back(FloatRow("autoSaveInterval", "%.0f", &Preferences::autoSaveInterval, 30.0f, 3600.0f));
    r.push_back(ColorRow("weightColorLow", &Preferences::weightColorLow));
    r.push_back(ColorRow("weightColorMid", &Preferences::weightColorMid));
    r.push_back(ColorRow("weightColorHigh", &Preferences::weightColorHigh));
    r.push_back(BoolRow("reverbEnabled", &Preferences::reverbEnabled));
    r.push_back(FloatRow("reverbSize", "%.3f", &Preferences::reverbSize, 0.0f, 1.0f));
    r.push_back(FloatRow("reverbDecay", "%.3f", &Preferences::reverbDecay, 0.0f, 1.0f));
    r.push_back(FloatRow("reverbDamping", "%.3f", &Preferences::reverbDamping, 0.0f, 1.0f));
    r.push_back(FloatRow("reverbPreDelay", "%.4f", &Preferences::reverbPreDelay, 0.0f, 0.2f));
    r.push_back(FloatRow("reverbDiffusion", "%.3f", &Preferences::reverbDiffusion, 0.0f, 1.0f));
    r.push_back(FloatRow("reverbModulation", "%.3f", &Preferences::reverbModulation, 0.0f, 1.0f));
    r.push_back(FloatRow("reverbMacro", "%.3f", &Preferences::reverbMacro, 0.0f, 1.0f));
    for (int i = 0; i < 3; ++i) {
        std::string key = "reverbSend" + std::to_string(i);
        // The index is captured by value, since the loop variable is gone when the row runs.
        r.push_back({key, [i](Preferences& p, const std::string& v) { p.reverbSend[i] = ClampFloat(ReadDouble(v), 0.0f, 1.0f); },
                     [key, i](const Preferences& p, std::string& out) { Line(out, key, Fmt("%.3f", p.reverbSend[i])); }});
    }

    // Trace-analysis model: everything after the flag only while it is valid.
    r.push_back({"tm_valid", [](Preferences& p, const std::string& v) { p.traceModel.valid = ReadInt(v) != 0; },
                 [](const Preferences& p, std::string& out) { Line(out, "tm_valid", p.traceModel.valid ? "1" : "0"); }});
    r.push_back(TraceCountRow("tm_totalSpots", [](Preferences& p) { return &p.traceModel.totalSpots; }));
    // TraceFloatRow takes a plain function pointer, and a lambda that captured an index could not
    // become one. That is why each element has its own accessor here and the loops below pick them
    // by number.
    static float* (*const kW[5])(Preferences&) = {
        [](Preferences& p) { return &p.traceModel.w[0]; }, [](Preferences& p) { return &p.traceModel.w[1]; },
        [](Preferences& p) { return &p.traceModel.w[2]; }, [](Preferences& p) { return &p.traceModel.w[3]; },
        [](Preferences& p) { return &p.traceModel.w[4]; }};
    static float* (*const kPos[5])(Preferences&) = {
        [](Preferences& p) { return &p.traceModel.posMean[0]; }, [](Preferences& p) { return &p.traceModel.posMean[1]; },
        [](Preferences& p) { return &p.traceModel.posMean[2]; }, [](Preferences& p) { return &p.traceModel.posMean[3]; },
        [](Preferences& p) { return &p.traceModel.posMean[4]; }};
    static float* (*const kNeg[5])(Preferences&) = {
        [](Preferences& p) { return &p.traceModel.negMean[0]; }, [](Preferences& p) { return &p.traceModel.negMean[1]; },
        [](Preferences& p) { return &p.traceModel.negMean[2]; }, [](Preferences& p) { return &p.traceModel.negMean[3]; },
        [](Preferences& p) { return &p.traceModel.negMean[4]; }};
    for (int i = 0; i < 5; ++i) r.push_back(TraceFloatRow("tm_w" + std::to_string(i), kW[i]));
    r.push_back(TraceFloatRow("tm_defaultCompositeMean", [](Preferences& p) { return &p.traceModel.defaultCompositeMean; }));
    r.push_back(TraceFloatRow("tm_thresholdScale", [](Preferences& p) { return &p.traceModel.thresholdScale; }));
    r.push_back(TraceFloatRow("tm_subtleScale", [](Preferences& p) { return &p.traceModel.subtleScale; }));
    r.push_back(TraceFloatRow("tm_spotCutoff", [](Preferences& p) { return &p.traceModel.spotCutoff; }));
    r.push_back(TraceFloatRow("tm_gainA", [](Preferences& p) { return &p.traceModel.gainA; }));
    r.push_back(TraceFloatRow("tm_gainB", [](Preferences& p) { return &p.traceModel.gainB; }));
    r.push_back(TraceFloatRow("tm_weightBias", [](Preferences& p) { return &p.traceModel.weightBias; }));
    r.push_back(TraceFloatRow("tm_spotDurScale", [](Preferences& p) { return &p.traceModel.spotDurScale; }));
    r.push_back(TraceFloatRow("tm_sweepDurScale", [](Preferences& p) { return &p.traceModel.sweepDurScale; }));
    r.push_back(TraceFloatRow("tm_minGap", [](Preferences& p) { return &p.traceModel.minGap; }));
    r.push_back(TraceCountRow("tm_posCount", [](Preferences& p) { return &p.traceModel.posCount; }));
    for (int i = 0; i < 5; ++i) r.push_back(TraceFloatRow("tm_posMean" + std::to_string(i), kPos[i]));
    r.push_back(TraceCountRow("tm_negCount", [](Preferences& p) { return &p.traceModel.negCount; }));
    for (int i = 0; i < 5; ++i) r.push_back(TraceFloatRow("tm_negMean" + std::to_string(i), kNeg[i]));

    r.push_back(BoolRow("showLauncherOnStartup", &Preferences::showLauncherOnStartup));
    r.push_back(BoolRow("updateCheckEnabled", &Preferences::updateCheckEnabled));
    r.push_back({"dismissedUpdateVersion",
                 [](Preferences& p, const std::string& v) { p.dismissedUpdateVersion = ControlToSpace(v); },
                 [](const Preferences& p, std::string& out) {
                     if (!p.dismissedUpdateVersion.empty())
                         Line(out, "dismissedUpdateVersion", ControlToSpace(p.dismissedUpdateVersion));
                 }});
    r.push_back({"lastUpdateCheck",
                 [](Preferences& p, const std::string& v) {
                     p.lastUpdateCheck = std::strtoll(SkipBlanks(v.c_str()), nullptr, 10);
                 },
                 [](const Preferences& p, std::string& out) {
                     Line(out, "lastUpdateCheck", std::to_string(p.lastUpdateCheck));
                 }});
    // The writer ignores the stored text and names the running version. The value read from the
    // file therefore still tells LoadPrefs which version saved it.
    r.push_back({"lastRunVersion", [](Preferences& p, const std::string& v) { p.lastRunVersion = v; },
                 [](const Preferences&, std::string& out) { Line(out, "lastRunVersion", kRunningVersion); }});
    // The update record: the first of its keys creates it.
    r.push_back({"updateAvailableVersion",
                 [](Preferences& p, const std::string& v) {
                     p.hasUpdate = true;
                     p.update.version = ControlToSpace(v);
                 },
                 [](const Preferences& p, std::string& out) {
                     // This row writes the whole record, so its lines stay together and none
                     // appear without an update. The page, date and note rows that follow only
                     // read.
                     if (!p.hasUpdate) return;
                     Line(out, "updateAvailableVersion", ControlToSpace(p.update.version));
                     if (!p.update.pageUrl.empty())
                         Line(out, "updateAvailablePageUrl", ControlToSpace(p.update.pageUrl));
                     if (!p.update.date.empty()) Line(out, "updateAvailableDate", ControlToSpace(p.update.date));
                     for (const std::string& note : p.update.notes)
                         Line(out, "updateAvailableNote", ControlToSpace(note));
                 }});
    r.push_back({"updateAvailablePageUrl",
                 [](Preferences& p, const std::string& v) {
                     p.hasUpdate = true;
                     p.update.pageUrl = ControlToSpace(v);
                 },
                 nullptr});
    r.push_back({"updateAvailableDate",
                 [](Preferences& p, const std::string& v) {
                     p.hasUpdate = true;
                     p.update.date = ControlToSpace(v);
                 },
                 nullptr});
    r.push_back({"updateAvailableNote",
                 [](Preferences& p, const std::string& v) {
                     p.hasUpdate = true;
                     // Each note has a line of its own and is added to the list, so notes come
                     // back in file order.
                     p.update.notes.push_back(ControlToSpace(v));
                 },
                 nullptr});
    // "releaseServer" (default releases.tessaloom.com) is a host name with an
    // optional port; "downloadsPage" (default https://tessaloom.com/download) an
    // https address. Either is written only when changed; a value of another
    // shape keeps the default.
    r.push_back({"releaseServer",
                 [](Preferences& p, const std::string& v) {
                     if (IsServerName(v)) p.releaseServer = v;
                 },
                 [](const Preferences& p, std::string& out) {
                     // A file that never names a server follows the built-in default, even when
                     // that default changes.
                     if (p.releaseServer != kDefaultReleaseServer) Line(out, "releaseServer", p.releaseServer);
                 }});
    r.push_back({"downloadsPage",
                 [](Preferences& p, const std::string& v) {
                     if (IsHttpsAddress(v)) p.downloadsPage = v;
                 },
                 [](const Preferences& p, std::string& out) {
                     if (p.downloadsPage != kDefaultDownloadsPage) Line(out, "downloadsPage", p.downloadsPage);
                 }});
    // Recent projects (row 105) are written by FormatPrefsText itself.
    r.push_back({"recentsRepaired",
                 [](Preferences& p, const std::string& v) { p.recentsRepaired = !v.empty() && v[0] == '1'; },
                 [](const Preferences& p, std::string& out) {
                     if (p.recentsRepaired) Line(out, "recentsRepaired", "1");
                 }});
    return r;
}

// Built on the first call and not changed afterwards. RowsByKey keeps pointers into this vector,
// so adding or removing a row later would leave them dangling.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = BuildRows();
    return rows;
}

// Only rows with both a key and a reader are listed, which is why ReadLine can call the reader
// without testing it.
const std::unordered_map<std::string, const Row*>& RowsByKey() {
    static const std::unordered_map<std::string, const Row*> map = [] {
        std::unordered_map<std::string, const Row*> m;
        for (const Row& row : Rows())
            if (!row.key.empty() && row.read) m[row.key] = &row;
        return m;
    }();
    return map;
}

// Splits at commas and skips empty fields: "0,,3" gives 0 and 3. A field without a number counts
// as 0.
void ReadRouting(Preferences& p, const std::string& key, const std::string& value) {
    std::vector<int> list;
    size_t start = 0;
    // start may equal the size after a trailing comma; that last round finds an empty field and
    // then moves start past the end.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (comma > start) list.push_back(ReadInt(value.substr(start, comma - start)));
        start = comma + 1;
    }
    // A value without any field leaves an existing entry alone instead of clearing it.
    if (!list.empty()) p.outputRouting[key] = std::move(list);
}

void ReadLine(const std::string& line, Preferences& p, std::vector<std::string>& recent,
              std::vector<LibraryPrefEntry>& libraries) {
    // The first '=' ends the key, so paths and addresses may contain more of them. A line without
    // one is ignored.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    size_t lf = value.find('\n');
    if (lf != std::string::npos) value.resize(lf);

    // Repeatable keys are handled before the table: each of their lines adds an entry, where a
    // table row would set one value.
    if (key == "recentProject") {
        if (LooksLikePath(value)) recent.push_back(value);
        return;
    }
    if (key == "libraryEx") {
        libraries.push_back(ParseLibraryEx(value));
        return;
    }
    // The plain form has no extra fields, so bars in it belong to the path. The entry counts as
    // enabled with -1 carried; FormatPrefsText writes it back as libraryEx.
    if (key == "library") {
        libraries.push_back(LibraryPrefEntry{value, true, -1});
        return;
    }
    // The rest of the key varies with the routing entry, so it is matched by prefix and cannot be
    // looked up as a whole.
    if (key.compare(0, 6, "chmap.") == 0) {
        ReadRouting(p, key.substr(6), value);
        return;
    }
    auto it = RowsByKey().find(key);
    if (it != RowsByKey().end()) {
        it->second->read(p, value);
        return;
    }
    // Unknown keys, and the retired keys of older files, are skipped.
}

std::string FormatPrefsText(const Preferences& prefs, const std::vector<std::string>& recent) {
    std::string out;
    out.reserve(8192);
    for (const Row& row : Rows()) {
        if (row.write) row.write(prefs, out);
        // The recent projects go after this row, found by its key. The row writes nothing itself,
        // but without it in the table no recent project would be saved.
        if (row.key == "updateAvailableNote") {
            for (size_t i = 0; i < recent.size(); ++i) {
                // The same test is applied on reading, so an entry written here is not turned away
                // on the next load.
                if (LooksLikePath(recent[i]))
                    Line(out, "recentProject", recent[i]);
                else
                    std::printf("[SavePrefs] Skipping unusable recent project entry %d\n", static_cast<int>(i));
            }
        }
    }
    for (size_t i = 0; i < prefs.libraries.size(); ++i) {
        const LibraryPrefEntry& e = prefs.libraries[i];
        // A folder name with a line feed would split the line. A carriage
        // return inside one reads back as it was: only one ending a line is
        // taken as part of its line break.
        if (e.path.find('\n') != std::string::npos) {
            std::printf("[SavePrefs] Skipping unusable library entry %d\n", static_cast<int>(i));
            continue;
        }
        // Flag and carried number are written even at their default values, because ParseLibraryEx
        // needs both at the end to tell a bar in the folder name from a separator.
        Line(out, "libraryEx", e.path + "|" + (e.enabled ? "1" : "0") + "|" + std::to_string(e.carried));
    }
    return out;
}

// Values go straight into prefs, and a key the text lacks keeps its present value. Recent projects
// are added to the list given, not put in its place. Libraries are returned separately so the
// caller can act on them before storing them.
std::vector<LibraryPrefEntry> ReadPrefsText(const std::string& text, Preferences& prefs,
                                            std::vector<std::string>& recent) {
    std::vector<LibraryPrefEntry> libraries;
    // Whole lines, however long: a long folder path read in pieces would come
    // back cut, and its tail could read as a setting of its own.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        // end lies just past the line feed, so every round moves forward; a last line without one
        // runs to the end of the text.
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        std::string piece = text.substr(pos, end - pos);
        pos = end;
        // A file written with CR LF reads as a text-mode reader sees it; so
        // does a last line ending in CR alone.
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        // Only one carriage return is taken off; a second one before it stays part of the value.
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        ReadLine(piece, prefs, recent, libraries);
    }
    return libraries;
}

}  // namespace

// Created on the first call and then shared, so the order in which static objects are set up does
// not matter.
Preferences& GetPreferences() {
    static Preferences prefs;
    return prefs;
}

PrefsHooks& GetPrefsHooks() {
    static PrefsHooks hooks;
    return hooks;
}

void RequestSavePrefs() { gSaveRequested.store(true); }
// Reading and clearing are one atomic step, so a request from another thread is either reported
// now or left for the next call, never lost between the two.
bool TakeSavePrefsRequest() { return gSaveRequested.exchange(false); }

void LoadPrefs() {
    const PrefsHooks& hooks = GetPrefsHooks();
    Preferences& prefs = GetPreferences();
    // The steps down to the path test do not depend on the file, so they run even when there is no
    // preferences path or the file cannot be read.
    if (hooks.setEngineSwitches) hooks.setEngineSwitches();
    std::string docs = DocumentsFolder();
    if (!docs.empty() && hooks.setMultichannelFolder) hooks.setMultichannelFolder(docs + "/Multichannel");
    if (hooks.loadBusTemplates) hooks.loadBusTemplates();
    if (hooks.migrateDeliveryTemplates) hooks.migrateDeliveryTemplates();

    std::string path = PrefsFilePath();
    if (path.empty()) return;
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        // A first start has no file yet and runs the steps of an empty one,
        // the audio output's first choice among them; one that cannot be
        // read is left alone.
        struct stat st;
        // The stat call tells a missing file from an unreadable one, and errno is looked at only
        // after it has failed. Any case but a missing file returns here, which also skips the
        // audio, library and owner steps below.
        if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return;
        text.clear();
    }

    std::vector<std::string>& recent = GetProjectSession().recentProjects;
    std::vector<LibraryPrefEntry> libraries = ReadPrefsText(text, prefs, recent);

    // A remembered update that is not newer than the running version is dropped, which is the case
    // once that update has been installed.
    if (prefs.hasUpdate && CompareVersionStrings(prefs.update.version.c_str(), kRunningVersion) <= 0) {
        prefs.hasUpdate = false;
        prefs.update = UpdateRecord{};
    }
    // After a change of version the time of the last check is forgotten. lastRunVersion itself
    // keeps the old name in memory; the next save writes the new one.
    if (prefs.lastRunVersion != kRunningVersion) prefs.lastUpdateCheck = 0;
    prefs.spatialAmount = 0.0f;
    prefs.spatialDiffuse = 0.0f;
    if (hooks.applyAudio) hooks.applyAudio(prefs);
    // Runs after the whole file is read, so the automatic choice comes after any size the
    // fontSizePreset line passed to its hook.
    if (prefs.fontSizeAuto && hooks.applyAutomaticFontPreset) hooks.applyAutomaticFontPreset();
    // Whatever the file says, a start begins with the heatmap off, in the preferences and in the
    // engine alike.
    prefs.showSpectralHeatmap = false;
    if (hooks.clearEngineHeatmapView) hooks.clearEngineHeatmapView();

    for (const LibraryPrefEntry& e : libraries) {
        // A true result means the hook has dealt with the entry; otherwise the folder is queued
        // for a scan.
        if (hooks.setListedLibrary && hooks.setListedLibrary(e)) continue;
        if (hooks.queueLibraryScan) hooks.queueLibraryScan(e);
    }
    // Comes after the loop, which still reads the local list, and before applyToOwners, which then
    // gets preferences with their libraries in them.
    prefs.libraries = std::move(libraries);
    if (hooks.applyToOwners) hooks.applyToOwners(prefs);
}

void SavePrefs() {
    std::string path = PrefsFilePath();
    if (path.empty()) return;
    const PrefsHooks& hooks = GetPrefsHooks();
    Preferences& prefs = GetPreferences();
    // The owners hold the live values. Without this step the file would get whatever prefs held
    // since the last load or save.
    if (hooks.collectFromOwners) hooks.collectFromOwners(prefs);
    // The list is replaced as a whole, so a library the hook no longer reports disappears from the
    // file. Without the hook the loaded list is written back.
    if (hooks.listLibraries) prefs.libraries = hooks.listLibraries();
    std::string text = FormatPrefsText(prefs, GetProjectSession().recentProjects);

    // The new text goes to a temporary file of its own; only a complete one
    // replaces the old file.
    if (!WriteFileAtomically(path, text)) std::printf("[SavePrefs] write failed - kept the previous prefs file\n");
}

// Builds the kept list in the same order and saves at once when anything was dropped.
void PruneRecentProjects() {
    std::vector<std::string>& recent = GetProjectSession().recentProjects;
    size_t before = recent.size();
    std::vector<std::string> kept;
    kept.reserve(before);
    for (const std::string& path : recent) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 &&
            (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ESTALE))
            continue;  // definitely gone; other errors (access, I/O, time-outs) keep the entry
        kept.push_back(path);
    }
    // Equal sizes mean nothing was removed, so the file is not rewritten for nothing.
    if (kept.size() == before) return;
    // Must come before SavePrefs, which formats the list held by the session.
    recent = std::move(kept);
    SavePrefs();
}
