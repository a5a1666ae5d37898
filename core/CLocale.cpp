#include "core/CLocale.h"

#include <charconv>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace CLocale {
namespace {

locale_t CLocaleHandle() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Switches this thread to the "C" locale for the lifetime of the object.
struct ScopedCLocale {
    locale_t previous = static_cast<locale_t>(0);
    ScopedCLocale() {
        if (locale_t c = CLocaleHandle()) previous = uselocale(c);
    }
    ~ScopedCLocale() {
        if (previous) uselocale(previous);
    }
};

bool IsNumberByte(char c) {
    // Every byte strtod may consume: digits, letters (hex, exponent, inf, nan),
    // signs, the point and the nan(...) payload.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.' || c == '_' || c == '(' || c == ')';
}

} // namespace

int Format(char* buffer, size_t size, const char* format, ...) {
    ScopedCLocale scope;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string FormatString(const char* format, ...) {
    ScopedCLocale scope;
    char small[256];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(copy);
        return out;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), format, copy);
        out.resize(static_cast<size_t>(n));
    }
    va_end(copy);
    return out;
}

void AppendDouble(std::string& out, double value, int precision) {
    // to_chars with a precision is printf's %g in the "C" locale, and fast.
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    if (r.ec == std::errc()) {
        out.append(buffer, r.ptr);
    } else {
        char wide[512];
        int n = Format(wide, sizeof wide, "%.*g", precision, value);
        if (n > 0) out.append(wide, static_cast<size_t>(n) < sizeof wide ? static_cast<size_t>(n) : sizeof wide - 1);
    }
}

std::string FormatDouble(double value, int precision) {
    std::string out;
    AppendDouble(out, value, precision);
    return out;
}

size_t ParseDouble(const char* begin, const char* end, double* value) {
    *value = 0.0;
    if (!begin || begin >= end) return 0;
    // strtod needs a terminator, so convert a NUL-terminated copy of the run of
    // bytes that could belong to a number; nothing past end is ever looked at.
    const char* run = begin;
    while (run < end && IsNumberByte(*run)) ++run;
    size_t length = static_cast<size_t>(run - begin);
    if (length == 0) return 0;
    char small[128];
    std::string large;
    char* copy = small;
    if (length >= sizeof small) {
        large.assign(begin, length);
        copy = large.data();
    } else {
        std::memcpy(small, begin, length);
        small[length] = '\0';
    }
    char* stop = nullptr;
    locale_t c = CLocaleHandle();
    double v = c ? strtod_l(copy, &stop, c) : std::strtod(copy, &stop);
    size_t used = static_cast<size_t>(stop - copy);
    if (used == 0) return 0;
    *value = v;
    return used;
}

bool ParseDoubleText(std::string_view text, double* value) {
    double v = 0.0;
    size_t used = ParseDouble(text.data(), text.data() + text.size(), &v);
    if (used == 0 || used != text.size()) return false;
    *value = v;
    return true;
}

bool ParseInt64Text(std::string_view text, int64_t* value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    int64_t v = 0;
    auto r = std::from_chars(first, last, v, 10);
    if (first == last || r.ec != std::errc() || r.ptr != last) return false;
    *value = v;
    return true;
}

} // namespace CLocale
