#pragma once
// Hooks the shell hands to the rest of the program; an unset hook is not called.
#include <functional>

// Ends the main loop.
using QuitAction = std::function<void()>;

QuitAction& GetQuitAction();
