#pragma once
// The running program's version and the dotted-version comparison shared by
// the preferences loader and the update check.

inline constexpr const char* kRunningVersion = "2026.11.1";

// -1, 0 or 1 comparing dot-separated components as decimal numbers; a string
// that has ended yields components of 0, so "1.0" equals "1". A component's
// value is its leading digits, saturating at the largest 64-bit value.
int CompareVersionStrings(const char* a, const char* b);
