#pragma once
// A second picture for a project with events is never matched unasked: the
// matching takes a while and writes a backup. Of the same rate the user may
// match the events to it, replace the picture or keep the current one; of
// another rate it cannot be matched, and only replace or keep are offered.
#include <string>
#include <vector>

struct UIState;

inline constexpr const char* kPictureRateQuestionId = "Different frame rate##pictureRate";
inline constexpr const char* kNewPictureQuestionId = "New picture##pictureNew";
inline constexpr const char* kMatchPictureLabel = "Match events to it";
inline constexpr const char* kReplacePictureLabel = "Replace picture";
inline constexpr const char* kKeepCurrentPictureLabel = "Keep current picture";

// Raises the question for the picture at path, with the cut lists that came
// with it; nothing starts until it is answered. A rate that cannot be read
// is taken for the same rate: the match then decides.
void AskAboutNewPicture(UIState& ui, const std::string& path, double currentFps, std::vector<std::string> edls);

// The question's words for the new picture's file and both rates.
std::string PictureRateQuestionText(const std::string& path, double newFps, double currentFps);
// The words for a picture of the same rate.
std::string NewPictureQuestionText(const std::string& path);

// Once a frame: the question while it waits. Match starts the matching with
// the picture's cut lists; Replace loads the picture as a new one, without
// matching; Keep leaves everything as it is.
void DrawPictureRateQuestion(UIState& ui);
