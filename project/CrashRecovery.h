#pragma once
// Start-up recovery: untitled work that a crashed or killed session left in
// the "Recovery" folder becomes a recovered copy and is offered again.
#include <ctime>
#include <string>

inline constexpr const char* kRecoveredCopyPrefix = "Untitled.recovered-";
inline constexpr const char* kOrphanedSessionPrefix = "Untitled-";
inline constexpr const char* kRecoveryFileSuffix = ".recovery.qxproj";
// Recovered copies older than this are deleted at start-up.
inline constexpr std::time_t kRecoveredCopyMaxAgeSeconds = 2592000;

// "Untitled.recovered-<local time>[-<pid>].qxproj" in folder.
std::string RecoveredCopyPath(const std::string& folder, std::time_t now, const std::string& pidSuffix);

// The start-up step "recovery". now is the calendar time of the start.
void FindUnsavedRecovery(std::time_t now);
void FindUnsavedRecovery();

// The offer's "Discard" action: recovered untitled work is deleted, a
// project's copy stays beside its backups; the offer is withdrawn.
void DiscardRecoveryOffer();
