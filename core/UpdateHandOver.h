#pragma once
// The update check's result travels from its thread to the interface thread
// through one locked slot: the check publishes, the frame driver takes.
#include <optional>
#include <string>
#include <vector>

struct UpdateInfo {
    std::string version;
    std::string downloadPage;
    std::string date;
    std::vector<std::string> notes;
};

// Any thread: a newer release, or none (empty), becomes the pending result.
// Throws std::system_error when the slot's mutex cannot be taken.
void SetUpdateCheckResult(std::optional<UpdateInfo> result);
// Interface thread: false while nothing is pending; otherwise moves the
// pending result (possibly empty) into result and clears the pending flag.
bool TakeUpdateCheckResult(std::optional<UpdateInfo>* result);
