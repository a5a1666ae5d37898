#pragma once
// A question the user must answer before going on: a centred modal popup on
// the theme's opaque fill, with wrapped text and two or three buttons, the
// first in the primary action's colours. Every question of the program is
// asked this way, the save question included.
#include <string>

// Draws the question titled `title` (also its id) while it is asked, opening
// it when needed; 0, 1 or 2 for the button pressed this frame, else -1.
// Without a third label there are two buttons.
int DrawChoiceQuestion(const char* title, const std::string& text, const char* first, const char* second,
                       const char* third = nullptr);
