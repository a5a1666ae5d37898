#pragma once
// A Clip event's file in the inspector: its name and technical line, the
// source panel and the file's description; the pitch field and Reverse of
// the bottom row; replacing the file.
#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "core/ClipEvents.h"
#include "core/ProjectModel.h"
#include "core/SyncEvent.h"

struct InspectorGeometry;

// "1:15.4  48k  stereo  24-bit": length, rate, channel layout and bits.
std::string FormatClipFacts(float duration, float sampleRate, int channels, int bits);

// A name that fits width: its start, "…" and its tail (the last 12 bytes, or
// half the name when shorter), cut only between characters.
std::string MiddleEllipsis(std::string_view name, float width, const std::function<float(const std::string&)>& measure);

// The clip's settings a Reverse can restore.
struct ClipGeometry {
    float clipSourceOffset = 0.0f, clipSourceDuration = 0.0f, syncOffset = 0.0f, time = 0.0f, duration = 0.0f;
    float clipFadeIn = 0.0f, clipFadeOut = 0.0f, clipPitchRate = 1.0f;
    bool clipReverse = false;
    bool operator==(const ClipGeometry&) const = default;
};
ClipGeometry CaptureClipGeometry(const SyncEvent& event);

// The pitch field's format for a field this wide: with its unit when the
// widest value fits, else the number alone, never a cut word.
const char* ClipPitchFormat(float fieldWidth);
// The pitch field's value in semitones for the clip's rate (0 within 0.005).
float ClipPitchSemitones(const SyncEvent& event);
// Sets the clip's rate from semitones over a source of sourceSeconds, from
// the view at the drag's start when given, and rebuilds its layer; live also
// changes the playing voices' rate at once. Nothing for a source of 0 s.
void SetClipPitch(ProjectModel& model, int eventIdx, float semitones, float sourceSeconds, const ClipView* start,
                  bool live);
// Reverse: flips the clip, or, pressed again with nothing changed, puts back
// exactly what it was before. One undo step. Nothing for a source of 0 s.
void ToggleClipReverse(ProjectModel& model, int eventIdx, float sourceSeconds);
// The clip's layer made anew from path (its pinned file from now on), the
// event as long as the new layer, the engine playing it from the playhead.
void RebuildClipFromFile(ProjectModel& model, int eventIdx, const std::string& path);
// Gives the clip another file after one undo step: its layer is made from
// the new file and the event takes the new layer's length.
void ReplaceClipFile(ProjectModel& model, int eventIdx, const std::string& path);

// The length of the clip's source: the cached overview's, else a lookup of
// the file kept per path (re-read after 2 s while unknown).
float ClipSourceSeconds(const std::string& path);

// The name, metadata line, source panel and description box (not while the
// panner or EQ area is open).
void DrawClipSection(SyncEvent& event, int eventIdx, const InspectorGeometry& g);
// The pitch field and Reverse button of the bottom row at local (x, y), each
// fieldWidth wide.
void DrawClipBottomFields(SyncEvent& event, int eventIdx, float x, float y, float fieldWidth, float spacing);
// "Replace Audio File", fh square at screen pos.
void DrawClipReplaceButton(SyncEvent& event, int eventIdx, const ImVec2& pos, float fh);
