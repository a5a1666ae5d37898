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
#include "edits/ClipFileEdits.h"

struct ProjectContext;

struct InspectorGeometry;

// "1:15.4  48k  stereo  24-bit": length, rate, channel layout and bits.
std::string FormatClipFacts(float duration, float sampleRate, int channels, int bits);

// A name that fits width: its start, "…" and its tail (the last 12 bytes, or
// half the name when shorter), cut only between characters.
std::string MiddleEllipsis(std::string_view name, float width, const std::function<float(const std::string&)>& measure);


// The pitch field's format for a field this wide: with its unit when the
// widest value fits, else the number alone, never a cut word.
const char* ClipPitchFormat(ProjectContext& ctx, float fieldWidth);
// The pitch field's value in semitones for the clip's rate (0 within 0.005).
float ClipPitchSemitones(const SyncEvent& event);
// The clip's layer made anew from path at the interface's playhead.
void RebuildClipFromFile(ProjectContext& ctx, int eventIdx, const std::string& path);
// Gives the clip another file after one undo step, applied to the interface.
void ReplaceClipFile(ProjectContext& ctx, int eventIdx, const std::string& path);

// The length of the clip's source: the cached overview's, else a lookup of
// the file kept per path (re-read after 2 s while unknown).
float ClipSourceSeconds(const std::string& path);

// The name, metadata line, source panel and description box (not while the
// panner or EQ area is open).
void DrawClipSection(ProjectContext& ctx, SyncEvent& event, int eventIdx, const InspectorGeometry& g);
// The pitch field and Reverse button of the bottom row at local (x, y), each
// fieldWidth wide.
void DrawClipBottomFields(ProjectContext& ctx, SyncEvent& event, int eventIdx, float x, float y, float fieldWidth, float spacing);
// "Replace Audio File", fh square at screen pos.
void DrawClipReplaceButton(ProjectContext& ctx, SyncEvent& event, int eventIdx, const ImVec2& pos, float fh);
