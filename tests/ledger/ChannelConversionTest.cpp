/*
 * Runs a table of source and target format codes (0 mono, 1 stereo, 2 5.1, 3 7.1) through
 * DescribeChannelConversion: an unknown code such as 7 reads as ? with no verdict, while a source
 * of -1 or equal formats give an empty text.
 */
#include "ledger/ChannelConversion.h"

#include <gtest/gtest.h>

TEST(ChannelConversion, NamesTheFormatsAndWhetherChannelsWereAddedOrFolded) {
    struct Case {
        int32_t srcFmt, fmt;
        const char* text;
    } cases[] = {
        {0, 1, "mono \xE2\x86\x92 stereo (upmixed by the spatialiser)"},
        {3, 1, "7.1 \xE2\x86\x92 stereo (folded)"},
        {2, 3, "5.1 \xE2\x86\x92 7.1 (upmixed by the spatialiser)"},
        {1, 0, "stereo \xE2\x86\x92 mono (folded)"},
        {7, 1, "? \xE2\x86\x92 stereo"},
        {-1, 1, ""},
        {2, 2, ""},
    };
    for (const Case& c : cases) {
        ResultBlock layer;
        layer.srcFmt = c.srcFmt;
        layer.fmt = c.fmt;
        EXPECT_EQ(DescribeChannelConversion(layer), c.text) << c.srcFmt << " " << c.fmt;
    }
}
