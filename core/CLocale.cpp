#include "core/CLocale.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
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

// 5^0 .. 5^27, all below 2^63.
constexpr int kPowersOfFive = 28;
constexpr uint64_t kFivePowers[kPowersOfFive] = {
    1ull, 5ull, 25ull, 125ull, 625ull, 3125ull, 15625ull, 78125ull, 390625ull, 1953125ull, 9765625ull,
    48828125ull, 244140625ull, 1220703125ull, 6103515625ull, 30517578125ull, 152587890625ull,
    762939453125ull, 3814697265625ull, 19073486328125ull, 95367431640625ull, 476837158203125ull,
    2384185791015625ull, 11920928955078125ull, 59604644775390625ull, 298023223876953125ull,
    1490116119384765625ull, 7450580596923828125ull};
constexpr uint64_t kTenPowers[19] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                                     100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                                     1000000000000ull, 10000000000000ull, 100000000000000ull,
                                     1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
                                     1000000000000000000ull};

// mantissa * 2^exponent2 * 10^k, k >= 0, rounded to a whole number with ties to
// even, exactly; false when that does not fit the arithmetic here.
bool ScaledDigits(uint64_t mantissa, int exponent2, int k, uint64_t* digits) {
    if (k < 0 || k >= kPowersOfFive) return false;
    const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * kFivePowers[k];
    const int shift = exponent2 + k;  // 10^k = 5^k * 2^k
    if (shift >= 0) {
        if (shift > 10 || (product >> (63 - shift)) != 0) return false;
        *digits = static_cast<uint64_t>(product << shift);
        return true;
    }
    const int right = -shift;
    if (right >= 128) return false;
    const unsigned __int128 whole = product >> right;
    const unsigned __int128 rest = product - (whole << right);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (right - 1);
    if (whole >> 63) return false;
    *digits = static_cast<uint64_t>(whole) + ((rest > half || (rest == half && (whole & 1))) ? 1 : 0);
    return true;
}

// "00" to "99", so digits go out two to a division.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The count lowest decimal digits of value at text, most significant first;
// nine or fewer in 32-bit arithmetic, which divides faster.
template <typename T>
void WriteDigitsAs(char* text, T value, int count) {
    for (; count >= 2; count -= 2) {
        const T rest = value / 100;
        std::memcpy(text + count - 2, kDigitPairs.data() + 2 * (value - rest * 100), 2);
        value = rest;
    }
    if (count == 1) text[0] = static_cast<char>('0' + value % 10);
}

void WriteDigits(char* text, uint64_t value, int count) {
    if (count <= 9) WriteDigitsAs(text, static_cast<uint32_t>(value), count);
    else WriteDigitsAs(text, value, count);
}

// 10^-28 to 10^27 as the nearest doubles: where a value lies between two
// powers of ten, to within the rounding of the power, and the scales of the
// digits.
constexpr int kLowestPowerOfTen = -28;
constexpr double kPowersOfTen[] = {
    1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15,
    1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
    1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27};
constexpr int kPowersOfTenCount = static_cast<int>(sizeof kPowersOfTen / sizeof kPowersOfTen[0]);

// Up to this many digits, magnitude * 10^k in double arithmetic (below 2^34
// even after a low guess of the exponent) is off by less than 2^-18: when it
// lies further than kQuickMargin from a half, it rounds as the exact product
// does, and only the others need the exact arithmetic.
constexpr int kMaxQuickPrecision = 9;
constexpr double kQuickMargin = 1.0 / 65536;

// magnitude * 10^k rounded to a whole number; false when that cannot be told
// this way.
inline bool QuickDigits(double magnitude, int precision, int k, uint64_t* digits) {
    const int index = k - kLowestPowerOfTen;
    if (precision > kMaxQuickPrecision || k < 0 || index >= kPowersOfTenCount) return false;
    const double scaled = magnitude * kPowersOfTen[index];
    const int64_t whole = static_cast<int64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) < kQuickMargin) return false;
    *digits = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    return true;
}

// "%.<precision>g" of a finite non-zero value from 10^(precision - 28) up to
// 10^precision, digits from exact integer arithmetic (printf's rounding, ties
// to even), written at p; null leaves the value to the general path.
char* WriteGeneralFast(char* p, double value, int precision) {
    if (precision < 1 || precision > 17 || !std::isfinite(value) || value == 0.0) return nullptr;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0) return nullptr;  // subnormal
    const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    const int exponent2 = biased - 1075;
    // floor(log10(|value|)) to within one, from the binary exponent (78913 / 2^18 is close to log10(2)).
    int exponent10 = ((biased - 1023) * 78913) >> 18;
    const int above = exponent10 + 1 - kLowestPowerOfTen;
    if (above >= 0 && above < kPowersOfTenCount && std::fabs(value) >= kPowersOfTen[above]) ++exponent10;
    const double magnitude = std::fabs(value);
    uint64_t digits = 0;
    for (int attempt = 0;; ++attempt) {
        const int k = precision - 1 - exponent10;
        if (attempt == 3 || !(QuickDigits(magnitude, precision, k, &digits) ||
                              ScaledDigits(mantissa, exponent2, k, &digits)))
            return nullptr;
        if (digits >= kTenPowers[precision]) {
            // Rounding up to 10^precision carries into the next power of ten; otherwise the guess was low.
            if (digits == kTenPowers[precision]) {
                digits = kTenPowers[precision - 1];
                ++exponent10;
                break;
            }
            ++exponent10;
        } else if (digits < kTenPowers[precision - 1]) {
            --exponent10;
        } else {
            break;
        }
    }
    char text[24];
    WriteDigits(text, digits, precision);
    int last = precision;  // one past the last digit printed
    if (std::signbit(value)) *p++ = '-';
    if (exponent10 < -4 || exponent10 >= precision) {
        while (last > 1 && text[last - 1] == '0') --last;
        *p++ = text[0];
        if (last > 1) {
            *p++ = '.';
            for (int i = 1; i < last; ++i) *p++ = text[i];
        }
        *p++ = 'e';
        *p++ = exponent10 < 0 ? '-' : '+';
        const int e = exponent10 < 0 ? -exponent10 : exponent10;
        if (e >= 100) *p++ = static_cast<char>('0' + e / 100);
        *p++ = static_cast<char>('0' + e / 10 % 10);
        *p++ = static_cast<char>('0' + e % 10);
    } else {
        const int integerDigits = exponent10 >= 0 ? exponent10 + 1 : 0;
        while (last > integerDigits && text[last - 1] == '0') --last;
        if (integerDigits == 0) {
            *p++ = '0';
        } else {
            for (int i = 0; i < integerDigits; ++i) *p++ = text[i];
        }
        if (last > integerDigits) {
            *p++ = '.';
            for (int i = exponent10 + 1; i < 0; ++i) *p++ = '0';
            for (int i = integerDigits; i < last; ++i) *p++ = text[i];
        }
    }
    return p;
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

char* WriteDouble(char* p, double value, int precision) {
    if (char* end = WriteGeneralFast(p, value, precision)) return end;
    // Zero, common in saved layers, is "0" (or "-0") at every precision.
    if (value == 0.0) {
        if (std::signbit(value)) *p++ = '-';
        *p++ = '0';
        return p;
    }
    // to_chars with a precision is printf's %g in the "C" locale.
    auto r = std::to_chars(p, p + kMaxDoubleText, value, std::chars_format::general, std::clamp(precision, 0, 17));
    return r.ec == std::errc() ? r.ptr : p;
}

void AppendDouble(std::string& out, double value, int precision) {
    if (precision >= 0 && precision <= 17) {
        char buffer[kMaxDoubleText];
        out.append(buffer, WriteDouble(buffer, value, precision));
        return;
    }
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
