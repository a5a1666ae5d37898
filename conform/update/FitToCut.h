#pragma once
// Fit to Cut: re-fits events that an update flagged as running across a
// changed edit, cutting each along the picture that still plays on unchanged
// in the new cut; every run of such picture becomes an event of its own.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "conform/PictureMatch.h"

struct ProjectContext;
struct ProjectModel;

// The switch with which Undo and Redo fit the restored events again; off.
bool FitToCutEnabled();
void SetFitToCutEnabled(bool on);

// Fits the selected flagged events to the cut of the newest history entry,
// while that entry's picture is the one open.
void FitEventsToCut(ProjectContext& ctx, const std::set<int32_t>& selectedEvents);

// A stretch of an old span that plays at unchanged speed in the new cut;
// its new end is newStart + oldEnd - oldStart. Timeline seconds.
struct SpanPiece {
    double oldStart = 0.0;
    double oldEnd = 0.0;
    double newStart = 0.0;
};

// Seconds relative to an event's old start.
using CurveInterval = std::pair<double, double>;

// Fits one event; the number of events it became, 0 with reason set when it
// was left as it is.
int32_t FitEventToCut(ProjectModel& model, int32_t index, const PictureConform::MatchResult& match, double oldOff,
                      double shift, std::string& reason, double off);
// The pieces of the old span [s, e) that play on unchanged in the new picture.
std::vector<SpanPiece> SpanPiecesInNewPicture(const PictureConform::MatchResult& match, double oldOff, double s,
                                              double e, double off);
// Rebuilds the per-old-frame lookups of a match read from a history entry.
void RebuildMatchLookups(PictureConform::MatchResult& match);
// Resamples a curve of n points spread over oldLength onto the intervals laid end to end.
void ResampleCurveOverIntervals(const float* src, size_t n, double oldLength,
                                const std::vector<CurveInterval>& intervals, float* dst);
