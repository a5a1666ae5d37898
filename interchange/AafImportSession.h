#pragma once
// A returned session as the reconform reads it: the tracks and clips of an
// AAF, or of a Pro Tools session-info text, in one record. It lives here,
// below the readers that fill it and the reconform that reads it.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/MarkerImport.h"

// A point of a clip's level automation.
struct AafGainPoint {
    double offset = 0.0;           // edit units from the clip's start
    double gain = 1.0;             // linear
};

// One clip of the returned session.
struct AafImportClip {
    int32_t trackIndex = -1;       // into AafImportSession::trackNames
    std::string trackName;
    std::string sourceName;
    std::string clipName;
    int64_t timelineStart = 0;     // in edit units on the session clock, its start included
    int64_t length = 0;
    int64_t sourceOffset = 0;
    double editRate = kProToolsDefaultSampleRate;
    double gain = 1.0;             // linear
    std::string mediaPath;         // empty while unresolved
    bool embedded = false;         // resolving it wrote embedded essence out
    int32_t channel = -1;          // within its group; -1 for none
    int64_t groupId = -1;          // ties the channels of one clip; -1 for a clip alone
    // What the returned session does to the clip: its effects (the file's
    // names, outermost first), the level automation beyond its constant gain,
    // a constant pan (0 left, 0.5 centre, 1 right) and a changed speed.
    std::vector<std::string> effects;
    std::vector<AafGainPoint> gainPoints;
    bool panned = false;
    double pan = 0.5;
    bool speedChanged = false;
    // Fades in edit units: a transition beside a filler (or the track's
    // either end) fades the clip; one between two clips crosses them, the
    // first clip's fade-out and the second's fade-in. 0 for none.
    int64_t fadeIn = 0;
    int64_t fadeOut = 0;
    bool crossfadeIn = false;
    bool crossfadeOut = false;
};

struct AafImportSession {
    std::string sourcePath;        // set first, so it is there even when reading fails
    std::string sessionName;
    double startSeconds = 0.0;
    std::vector<std::string> trackNames;
    std::set<std::string> generatedTrackNames;   // names made up for unnamed tracks
    std::vector<AafImportClip> clips;
    // Clips the returned session keeps but does not play (muted there).
    std::vector<AafImportClip> mutedClips;
    std::vector<std::string> notes;              // shown with the reconform
    // Why the reader refused the file, in plain words; empty when it read it.
    std::string refusal;
};
