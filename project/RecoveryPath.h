#pragma once
// Where untitled work is auto-saved: "Recovery" in the application-data
// folder, one file per running window.
#include <string>

// Remembered after the first successful call; empty (and not remembered) when
// the application-data folder is unknown.
// The first call claims the name with its lock ("Untitled.recovery.qxproj",
// or "Untitled-<pid>.recovery.qxproj" while another running window holds that).
std::string RecoveryPath();
// For the crash path, which may take no lock: the chosen name, else this
// process's own name, neither claimed nor remembered.
std::string RecoveryPathWithoutClaiming();

namespace detail {
void ForgetRecoveryPathForTests();
}  // namespace detail
