#pragma once
// The part of a delivered name that stays the same from one print to the
// next, so two prints of one clip are known as one.
#include <string>

// name up to and including the digits of its last "-t" followed by 6 or
// more digits; else up to and including the 8 letters or digits after its
// last "~QX"; empty when it has neither.
std::string CutAtPrintRef(const std::string& name);

// The time in seconds of a name ending in "-t" and 6 or more digits (the
// milliseconds a session export writes); -1 when it does not end so.
double TimeFromPrintName(const std::string& name);
