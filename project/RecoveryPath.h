#pragma once
// Where untitled work is auto-saved: "Recovery" in the application-data
// folder, one file per running window.
#include <string>

// Remembered after the first successful call; empty (and not remembered) when
// the application-data folder is unknown.
std::string RecoveryPath();

namespace detail {
void ForgetRecoveryPathForTests();
}  // namespace detail
