#pragma once
// A second picture of another frame rate cannot be matched to the first: the
// rates are compared before any matching starts, and the user is asked
// whether to replace the picture or keep the current one.
#include <string>

struct UIState;

inline constexpr const char* kPictureRateQuestionId = "Different frame rate##pictureRate";
inline constexpr const char* kReplacePictureLabel = "Replace picture";
inline constexpr const char* kKeepCurrentPictureLabel = "Keep current picture";

// True when the picture at path runs at another rate than currentFps: the
// question is then raised and nothing starts. A rate that cannot be read
// leaves the decision to the match.
bool AskWhenPictureRateDiffers(UIState& ui, const std::string& path, double currentFps);

// The question's words for the new picture's file and both rates.
std::string PictureRateQuestionText(const std::string& path, double newFps, double currentFps);

// Once a frame: the question while it waits. Replace loads the picture as a
// new one, without matching; Keep leaves everything as it is.
void DrawPictureRateQuestion(UIState& ui);
