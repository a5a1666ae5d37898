#pragma once
// Edits of the project's own settings that the project and export tabs make.
// They are live controls: none takes an undo step of its own, each counts as
// a change of the project so that closing asks to save it. Each changes
// nothing, and counts nothing, when the value stays as it is.
#include <string_view>

#include "core/Timecode.h"
#include "edits/EditResult.h"

struct ProjectContext;
struct ProjectModel;

inline constexpr float kUnsetProjectFps = 25.0f;   // the rate a project without one counts in
inline constexpr double kMinTimelineSeconds = 1.0;
// A picture's own rate is taken between these; 24 fps stands in for one outside.
inline constexpr double kMinPictureFps = 1.0;
inline constexpr double kMaxPictureFps = 240.0;
inline constexpr float kFallbackPictureFps = 24.0f;

// The project's timecode rate: its frame rate (25 when unset) and drop-frame flag.
TimecodeRate ProjectTimecodeRate(const ProjectModel& model);

// Whether session exports carry each event's equaliser; the choice is then
// the user's, not the default's.
EditResult SetExportEq(ProjectContext& ctx, bool on, UndoStep undo = UndoStep::None);
// The timeline's start timecode, in seconds.
EditResult SetStartTimecode(ProjectContext& ctx, double seconds, UndoStep undo = UndoStep::None);
// The frame rate; the start keeps its timecode label at the new rate.
EditResult SetProjectFrameRate(ProjectContext& ctx, float fps, UndoStep undo = UndoStep::None);
// Drop-frame counting; the start keeps its timecode label.
EditResult SetProjectDropFrame(ProjectContext& ctx, bool dropFrame, UndoStep undo = UndoStep::None);
// The timeline's length, at least a second.
EditResult SetTimelineDuration(ProjectContext& ctx, double seconds, UndoStep undo = UndoStep::None);
// The picture moved to start at pictureStart: the project keeps it whole.
EditResult FitTimelineToPicture(ProjectContext& ctx, double pictureStart, double pictureDuration,
                                UndoStep undo = UndoStep::None);
// The line the launcher shows for the project.
EditResult SetProjectDescription(ProjectContext& ctx, std::string_view text, UndoStep undo = UndoStep::None);
// The project's sample rate: the engine and its effects follow, the output
// is asked for it and a built project's audio is made again.
EditResult SetProjectSampleRate(ProjectContext& ctx, int rate, UndoStep undo = UndoStep::None);
// Loudness normalisation of the delivery busses; the voices follow at once.
EditResult SetNormalizeLoudness(ProjectContext& ctx, bool on, UndoStep undo = UndoStep::None);
// The musical scale and its root note; a built project is tuned again.
EditResult SetScaleType(ProjectContext& ctx, int scaleType, UndoStep undo = UndoStep::None);
EditResult SetScaleRoot(ProjectContext& ctx, int root, UndoStep undo = UndoStep::None);
// A picture the user chose, once it is on show: the kept EDL goes (it was
// the old picture's), the project takes the picture's rate (24 fps when it
// has no usable one) and keeps it whole.
EditResult AdoptPicture(ProjectContext& ctx, double pictureStart, double pictureDuration, double pictureFps);
