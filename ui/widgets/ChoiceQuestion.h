#pragma once
// A question the user must answer before going on: a centred modal popup on
// the theme's opaque fill, with wrapped text and two buttons.
#include <string>

// Draws the question titled `title` (also its id) while it is asked, opening
// it when needed; 0 or 1 for the button pressed this frame, else -1.
int DrawChoiceQuestion(const char* title, const std::string& text, const char* first, const char* second);
