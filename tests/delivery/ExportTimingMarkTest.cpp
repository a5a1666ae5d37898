/*
 * Drives the export step timer with a clock that moves only when a test moves it, so each mark's
 * milliseconds are exact. Starting sets the base time, and each mark writes the time since the
 * base and then becomes the new base.
 */
#include <gtest/gtest.h>

#include <string>

#include "delivery/ExportReports.h"

namespace {

double gTimingMarkNowMs = 0.0;
double TimingMarkTestClock() { return gTimingMarkNowMs; }

struct ExportTimingMarkTest : ::testing::Test {
    void SetUp() override {
        // The clock goes in before the start, because the start reads it for its base time.
        SetExportTimingClock(TimingMarkTestClock);
        gTimingMarkNowMs = 5000.0;
        StartExportTiming();
    }
    void TearDown() override {
        SetExportTimingClock(nullptr);
        StartExportTiming();
    }
};

TEST_F(ExportTimingMarkTest, AMarkReadsTheWholeMillisecondsSinceTheLastAndItsLabel) {
    gTimingMarkNowMs += 1234.4;
    MarkExportTiming("voices made whole");
    EXPECT_EQ(ExportTimingBuffer(), "    1234 ms  voices made whole\n");
    // Counted from the start, this mark would read 1241 instead of 7.
    gTimingMarkNowMs += 7.0;
    MarkExportTiming("stems");
    EXPECT_EQ(ExportTimingBuffer(), "    1234 ms  voices made whole\n       7 ms  stems\n")
        << "each mark counts from the one before, not from the start";
}

TEST_F(ExportTimingMarkTest, StartingAgainEmptiesTheLogAndCountsFromThen) {
    gTimingMarkNowMs += 99.0;
    MarkExportTiming("first run");
    gTimingMarkNowMs += 500.0;
    StartExportTiming();
    EXPECT_EQ(ExportTimingBuffer(), "");
    // The fraction is rounded, so 12.6 reads 13; the 500 ms that passed before the restart are not
    // counted.
    gTimingMarkNowMs += 12.6;
    MarkExportTiming("second run");
    EXPECT_EQ(ExportTimingBuffer(), "      13 ms  second run\n");
}

}  // namespace
