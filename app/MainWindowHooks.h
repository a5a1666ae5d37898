#pragma once
// The hooks of the main window the interface calls: the save-changes
// question, the title bar's menu button and caption buttons. Installed by the
// shell; interface thread.
#include <atomic>
#include <string>

namespace PlatformWindow {
struct MainWindow;
}

enum SaveChangesAnswer : int {
    kSaveChangesNoAnswer = -1,
    kSaveChangesYes = 0,
    kSaveChangesNo = 1,
    kSaveChangesCancel = 2,
};
// Reset to kSaveChangesNoAnswer by the asker; written once the user answered.
std::atomic<int>& GetSaveChangesAnswer();

// The width the caption buttons take each, in logical units.
inline constexpr float kCaptionButtonWidth = 46.0f;

// The save question's window, as the interface's other questions are drawn.
inline constexpr const char* kSaveChangesQuestionId = "Unsaved changes##savechanges";

// Asks whether to save the project (an empty name is "Untitled") with Yes,
// No and Cancel, drawing the user to the window first. The question is drawn
// in the window by DrawSaveChangesQuestion, which stores the answer.
void PromptSaveChanges(PlatformWindow::MainWindow* window, const std::string& projectName);
// Each frame: the asked save question, in the look of the other questions.
void DrawSaveChangesQuestion();
// The menu button at x of the title bar being drawn; moves x past it. A
// click asks for the main menu below the button.
void DrawTitleMenuButton(float& x, float titleBarHeight);
// Minimise, maximise or restore, and close at the right end of the title bar
// being drawn; publishes their rectangles for the window's hit test.
void DrawCaptionButtons(float titleBarHeight);
