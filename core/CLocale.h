#pragma once
// Number formatting and parsing that ignore the process locale: the toolkit or
// a library may switch LC_NUMERIC, and files must read and write the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace CLocale {

// snprintf in the "C" locale; returns what snprintf returns.
int Format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%.<precision>g" of a value, appended to out.
void AppendDouble(std::string& out, double value, int precision);
// The same for a precision of 0 to 17, written at p (room for kMaxDoubleText
// bytes); returns the end.
constexpr size_t kMaxDoubleText = 32;
char* WriteDouble(char* p, double value, int precision);
std::string FormatDouble(double value, int precision);

// strtod in the "C" locale over [begin, end) only: never reads at or past end.
// Returns the number of bytes converted (0 when nothing was a number, value 0).
// Accepts what strtod accepts: leading "+", hexadecimal, inf and nan.
size_t ParseDouble(const char* begin, const char* end, double* value);

// Whole-text conversions: true only when every byte of the text was used.
bool ParseDoubleText(std::string_view text, double* value);
bool ParseInt64Text(std::string_view text, int64_t* value);

} // namespace CLocale
