#pragma once
// The part of a delivered name that stays the same from one print to the
// next, so two prints of one clip are known as one. The reconform's own
// version replaces this one when it lands.
#include <string>

// name up to its print reference ("~QX" and 8 base-32 characters), or up to
// its last "-t" followed by 6 or more digits; empty when it has neither.
std::string CutAtPrintRef(const std::string& name);
