#pragma once
// Marker import: the proposed events and scenes read from another program's
// markers, the classification of a marker's name, and the readers that need
// nothing above the core (CSV fields, marker times, Pro Tools text exports).
// The REAPER and CSV readers live in delivery/ beside the REAPER reader.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ShapeType.h"
#include "core/Timecode.h"

constexpr int kImportedKeywordsSize = 128;
constexpr int kImportedNameSize = 128;
constexpr int kImportedRecipeSize = 64;
constexpr int kImportedSceneNameSize = 64;
constexpr int kImportedSceneTextSize = 128;

constexpr float kImportedDefaultDuration = 3.0f;
constexpr float kImportedDefaultWeightCenter = 0.3f;

// One proposed event; the trace tab's list, in the order read.
struct ImportedMarker {
    int32_t shape = ShapeSpot;                           // ShapeType
    float time = 0.0f;                                   // seconds on the timeline (sync point)
    float duration = kImportedDefaultDuration;           // seconds
    float weightCenter = kImportedDefaultWeightCenter;
    float spread = -1.0f;                                // -1: the shape's default
    float gain = -1.0f;                                  // -1: 1.0
    float syncPosition = -1.0f;                          // relative to the duration; -1: the shape's default
    char keywords[kImportedKeywordsSize] = {};
    char name[kImportedNameSize] = {};                   // the marker's full name
    char recipe[kImportedRecipeSize] = {};               // recipe to apply, empty for none
    uint8_t include = 0;                                 // 1: imported when the user imports
    uint8_t otherShape = 0;                              // 1: the name asked for a shape markers do not create
    float regionLength = -1.0f;                          // seconds; -1: a plain marker
};

// Why rows of a marker file were left out.
enum MarkerSkipReason : int32_t {
    MarkerSkipNoName = 0,       // markers and regions without a name
    MarkerSkipUnreadableTime,   // a time field that is not a whole time
    MarkerSkipUnknownUnit,      // a position in bars|beats or ticks, which needs the session's tempo map
    MarkerSkipIncomplete,       // a row without its name or time column
    kMarkerSkipReasonCount
};

// What an import left out, so that nothing disappears silently.
struct MarkerImportReport {
    int32_t skipped[kMarkerSkipReasonCount] = {};
    std::string error;   // why nothing at all could be read; empty otherwise
};

// "221 markers without a name skipped", one clause per reason that occurred,
// joined by "; "; empty when nothing was skipped.
std::string DescribeSkippedMarkers(const MarkerImportReport& report);

// One proposed scene.
struct ImportedScene {
    float time = 0.0f;
    char name[kImportedSceneNameSize] = {};
    char text[kImportedSceneTextSize] = {};
};

// Fills the classification fields of m (shape, weight centre, keywords,
// recipe, otherShape) from the words of a marker's name.
void ClassifyMarkerName(std::string_view name, const std::vector<std::string>& recipes, ImportedMarker& m);

// One CSV line into its fields: quotes protect the delimiter, doubled quotes
// inside quotes give one, CR and LF are dropped; fields are not trimmed.
std::vector<std::string> SplitCsvLine(std::string_view line, char delimiter = ',');

// Seconds from "90", "1:30", "0:01:30" or a timecode "h:m:s:f" at the given
// frame rate (25 when not above 0); a ";" in a timecode marks drop-frame.
// -1 when the whole text is not such a time.
double ParseMarkerTime(float frameRate, std::string_view text);

// A marker's name split at every comma, each part trimmed.
std::vector<std::string> SplitMarkerNameParts(std::string_view name);

// True when the first part names a scene ("scene" in any letter case).
bool IsSceneMarker(const std::vector<std::string>& parts);

// The scene a "scene, name, text..." marker proposes: name from the second
// part, text from the later parts joined by spaces, then the comments.
ImportedScene MakeImportedScene(float time, const std::vector<std::string>& parts, std::string_view comments);

// ---- Pro Tools text exports: the header and the fields ----------------------

// Pro Tools texts name their sample rate; this one stands until they do.
constexpr double kProToolsDefaultSampleRate = 48000.0;

// The session clock a Pro Tools text export states in its header.
struct ProToolsClock {
    double sampleRate = kProToolsDefaultSampleRate;
    double fps = 0.0;            // frames per second; 0 until one is known
    bool dropFrame = false;      // a drop-frame format or a ';' in the start; never turned off
    std::string sessionStart;    // the session's start timecode as written
};

// The value of a header line that begins with key (case matters, no blanks
// before it): the text after the key from its first tab on, or all of it
// when it has no tab, trimmed. False when the line does not begin with key.
bool SessionInfoField(std::string_view line, std::string_view key, std::string* value);

// "29.97 Drop Frame" is drop frame; "30 Non-Drop" and "29.97 NonDrop" are not.
bool IsDropFrameText(std::string_view text);

// Reads a "SAMPLE RATE:", "TIMECODE FORMAT:" or "SESSION START TIMECODE:"
// line into clock; true when the line was one of them, used or not. A rate
// below 1 or a format that is not a positive number is ignored.
bool ReadProToolsClockLine(std::string_view line, ProToolsClock& clock);

// "HH:MM:SS:FF" (";" read as ":"), a fraction of a frame after the frames
// (subframes) allowed, in seconds at rate, drop frame counted when rate has
// it; -1 when the text does not begin with four integers.
double SessionInfoTimecodeSeconds(std::string_view text, TimecodeRate rate);

// The time formats a Pro Tools text export writes its times in.
enum class ProToolsTimeFormat { Unreadable, Timecode, Samples, MinSecs, FeetFrames, BarsBeats };

// A time of a Pro Tools text export in seconds, its format told by its shape:
// a timecode ("01:00:05:00") on the session's clock, at the session's rate
// with its drop frame; samples ("240000") at the session's sample rate,
// min:secs ("0:05.000") and feet+frames ("7+08", 35 mm: 16 frames a foot at
// the session's frame rate, 24 a second in a 23.976 session) counted from the
// session's start. A frame rate
// of 0 is taken as 25. -1 for bars|beats, which only the session's tempo map
// places, and for text of no format.
double ProToolsTimeSeconds(std::string_view text, const ProToolsClock& clock, ProToolsTimeFormat* format);

// The session's start timecode in seconds on its clock; -1 when none reads.
double ProToolsSessionStartSeconds(const ProToolsClock& clock);

// A line split at every tab; the fields are not trimmed.
std::vector<std::string> SplitAtTabs(std::string_view text);

// Reads the markers section of a Pro Tools session text export. Both lists
// are emptied first; scenes may be null (scene markers then become events).
// Rows left out are counted in report when one is given.
void ImportProToolsMarkers(const std::string& path, float frameRate, std::vector<ImportedMarker>& markers,
                           std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes,
                           MarkerImportReport* report = nullptr);
