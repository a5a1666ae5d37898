#include "core/CLocale.h"

#include "CommaLocale.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <cmath>
#include <gtest/gtest.h>


TEST(CLocale, FormatsWithPointWhateverTheLocale) {
    CommaLocale comma;
    if (!comma.active) GTEST_SKIP() << "no locale with a decimal comma available";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5"); // the process locale really writes a comma now
    EXPECT_EQ(CLocale::FormatString("%.3f|%g", 1.5, 0.25), "1.500|0.25");
    char buffer[8];
    EXPECT_EQ(CLocale::Format(buffer, sizeof buffer, "%.2f", 3.14159), 4);
    EXPECT_STREQ(buffer, "3.14");
    EXPECT_EQ(CLocale::FormatDouble(0.1f, 9), "0.100000001");
    EXPECT_EQ(CLocale::FormatDouble(1e21, 9), "1e+21");
    EXPECT_EQ(CLocale::FormatDouble(123456.0, 4), "1.235e+05");
    EXPECT_EQ(CLocale::FormatString("%s", std::string(1000, 'x').c_str()).size(), 1000u);
}

TEST(CLocale, ParsesBoundedWhateverTheLocale) {
    CommaLocale comma;
    if (!comma.active) GTEST_SKIP() << "no locale with a decimal comma available";
    struct Case {
        const char* text;
        size_t used;
        double value;
    } cases[] = {
        {"1.5", 3, 1.5}, {"+2", 2, 2.0}, {"0x10", 4, 16.0}, {"-.5e1x", 5, -5.0}, {"abc", 0, 0.0}, {"", 0, 0.0},
        {"1,5", 1, 1.0}, {" 1", 0, 0.0},
    };
    for (const Case& c : cases) {
        double v = -1.0;
        EXPECT_EQ(CLocale::ParseDouble(c.text, c.text + std::strlen(c.text), &v), c.used) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Bounded: the digits after end are never read.
    const char digits[] = "12345";
    double v = 0;
    EXPECT_EQ(CLocale::ParseDouble(digits, digits + 2, &v), 2u);
    EXPECT_EQ(v, 12.0);
    std::string many(300, '1');
    EXPECT_EQ(CLocale::ParseDouble(many.data(), many.data() + many.size(), &v), 300u);
    EXPECT_GT(v, 1e299);

    EXPECT_TRUE(CLocale::ParseDoubleText("2.5", &v));
    EXPECT_EQ(v, 2.5);
    EXPECT_FALSE(CLocale::ParseDoubleText("2.5 ", &v));
    int64_t i = 0;
    EXPECT_TRUE(CLocale::ParseInt64Text("+42", &i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(CLocale::ParseInt64Text("-9223372036854775808", &i));
    EXPECT_EQ(i, INT64_MIN);
    EXPECT_FALSE(CLocale::ParseInt64Text("9223372036854775808", &i));
    EXPECT_FALSE(CLocale::ParseInt64Text("+-1", &i));
    EXPECT_FALSE(CLocale::ParseInt64Text("", &i));
    EXPECT_FALSE(CLocale::ParseInt64Text("12a", &i));
}
