/*
 * Checks that number formatting and parsing always use a decimal point, even when the process
 * locale writes a comma. Two tests switch to such a locale through CommaLocale and skip themselves
 * if the system has none. The large test between them compares FormatDouble with printf's %g digit
 * for digit, so it runs without that switch. Parsing comes in two kinds: ParseDouble reads a
 * prefix and returns how much it used, while the Text functions accept only a complete number.
 */
#include "core/CLocale.h"

#include "CommaLocale.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <cmath>
#include <random>
#include <vector>
#include <gtest/gtest.h>


TEST(CLocale, FormatsWithPointWhateverTheLocale) {
    CommaLocale comma;
    if (!comma.active) GTEST_SKIP() << "no locale with a decimal comma available";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5"); // the process locale really writes a comma now
    EXPECT_EQ(CLocale::FormatString("%.3f|%g", 1.5, 0.25), "1.500|0.25");
    // Eight bytes hold "3.14" and its terminator; the returned 4 does not count the terminator.
    char buffer[8];
    EXPECT_EQ(CLocale::Format(buffer, sizeof buffer, "%.2f", 3.14159), 4);
    EXPECT_STREQ(buffer, "3.14");
    // 0.1f widened to double is slightly above 0.1, and nine significant digits are enough to show
    // it.
    EXPECT_EQ(CLocale::FormatDouble(0.1f, 9), "0.100000001");
    EXPECT_EQ(CLocale::FormatDouble(1e21, 9), "1e+21");
    EXPECT_EQ(CLocale::FormatDouble(123456.0, 4), "1.235e+05");
    // A long result must come back whole, not cut to the size of some internal buffer.
    EXPECT_EQ(CLocale::FormatString("%s", std::string(1000, 'x').c_str()).size(), 1000u);
}

// The digits are printf's to the byte: ties and near-ties at every precision,
// both notations and their borders, floats widened (as curves are written),
// and random bit patterns.
TEST(CLocale, FormatDoubleIsPrintfsGeneralFormat) {
    std::vector<double> values = {0.5,      1.5,       2.5,      0.125,    0.375,   1e-5,   1e-4,     0.0001234,
                                  99999.5,  999999.5,  1e15,     1e16,     1e17,    1e21,   1e22,     123456789.5,
                                  9.9999995, 0.99999999, 999999999.4, 999999999.6, 5e-324, 2.2250738585072014e-308,
                                  1.7976931348623157e308, -0.0, 0.0, 1.0, 0.1, 1.0 / 3.0, 2.0 / 3.0, 65535.0};
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(29);
    for (int i = 0; i < 20000; ++i) {
        double bits;
        const uint64_t r = random();
        std::memcpy(&bits, &r, sizeof bits);
        // Random bits can form infinities or NaN, which are left out of the comparison.
        if (std::isfinite(bits)) values.push_back(bits);
        values.push_back(double(std::uniform_real_distribution<float>(-4.0f, 4.0f)(random)));
        // Integers below 100000 are scaled by powers of two from 2^-60 to 2^19, which changes the
        // exponent without rounding.
        values.push_back(std::ldexp(double(random() % 100000), int(random() % 80) - 60));
        // Eighths are exact in binary, so these values often end in true ties such as .5 or .125.
        values.push_back(double(int64_t(random() % 2000001) - 1000000) / 8.0);
    }
    // Halves just past the last digit written, exact (ties go to even) and as
    // the nearest doubles with their neighbours: a product in double arithmetic
    // cannot tell these sides apart.
    for (int i = 0; i < 2000; ++i) {
        const int precision = i % 3 == 0 ? 4 : i % 3 == 1 ? 6 : 9;
        // For precision 4, lead is 1000 and whole lies between 1000 and 9999, so adding 0.5 puts
        // the tie right after the fourth digit.
        const double lead = std::pow(10.0, precision - 1);
        const double whole = lead + double(random() % uint64_t(9 * lead));
        values.push_back(whole + 0.5);
        const double half = (whole + 0.5) * std::pow(10.0, int(random() % 40) - 30 - precision);
        // The neighbours on both sides of the scaled half must round in their own direction, even
        // though they differ only in the last bit.
        for (double v : {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300)}) values.push_back(v);
    }
    for (double v : values)
        for (int precision : {1, 2, 4, 6, 9, 12, 15, 17}) {
            char expected[64];
            // This is the reference result, so the process locale must be one that writes a point
            // here.
            std::snprintf(expected, sizeof expected, "%.*g", precision, v);
            ASSERT_EQ(CLocale::FormatDouble(v, precision), expected) << precision << " digits of " << v;
        }
}

TEST(CLocale, ParsesBoundedWhateverTheLocale) {
    CommaLocale comma;
    if (!comma.active) GTEST_SKIP() << "no locale with a decimal comma available";
    // The count covers just the prefix that forms a number: "-.5e1x" uses 5 characters and gives
    // -5, and "1,5" stops at the comma. Leading spaces are not skipped, so " 1" uses none.
    struct Case {
        const char* text;
        size_t used;
        double value;
    } cases[] = {
        {"1.5", 3, 1.5}, {"+2", 2, 2.0}, {"0x10", 4, 16.0}, {"-.5e1x", 5, -5.0}, {"abc", 0, 0.0}, {"", 0, 0.0},
        {"1,5", 1, 1.0}, {" 1", 0, 0.0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the value is set to 0 even when nothing could be read.
        double v = -1.0;
        EXPECT_EQ(CLocale::ParseDouble(c.text, c.text + std::strlen(c.text), &v), c.used) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Bounded: the digits after end are never read.
    const char digits[] = "12345";
    double v = 0;
    EXPECT_EQ(CLocale::ParseDouble(digits, digits + 2, &v), 2u);
    EXPECT_EQ(v, 12.0);
    // 300 ones are about 1.1e299, which still fits in a double, so long input must be neither cut
    // nor rejected.
    std::string many(300, '1');
    EXPECT_EQ(CLocale::ParseDouble(many.data(), many.data() + many.size(), &v), 300u);
    EXPECT_GT(v, 1e299);

    EXPECT_TRUE(CLocale::ParseDoubleText("2.5", &v));
    EXPECT_EQ(v, 2.5);
    // One trailing space is enough to fail, since the whole text has to be the number.
    EXPECT_FALSE(CLocale::ParseDoubleText("2.5 ", &v));
    int64_t i = 0;
    EXPECT_TRUE(CLocale::ParseInt64Text("+42", &i));
    EXPECT_EQ(i, 42);
    // The smallest value has no positive counterpart in 64 bits, so negating a parsed magnitude
    // would overflow. The same digits without the minus are rejected below.
    EXPECT_TRUE(CLocale::ParseInt64Text("-9223372036854775808", &i));
    EXPECT_EQ(i, INT64_MIN);
    EXPECT_FALSE(CLocale::ParseInt64Text("9223372036854775808", &i));
    // One leading sign is allowed, not two.
    EXPECT_FALSE(CLocale::ParseInt64Text("+-1", &i));
    EXPECT_FALSE(CLocale::ParseInt64Text("", &i));
    EXPECT_FALSE(CLocale::ParseInt64Text("12a", &i));
}
