/*
 * Checks how the process-wide run report gathers facts during an export: one failure reason, a
 * joined note and a bounded list of slow clips. Writers add to it through free functions and
 * readers take it by reference, so the fixture resets it on both sides of each test.
 */
#include "delivery/ExportRunReport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ExportRunReportTest : public ::testing::Test {
protected:
    void SetUp() override { ResetExportRunReport(); }
    void TearDown() override { ResetExportRunReport(); }
};

// The captured output must match exactly, which also proves that the empty reason and the later
// one print nothing.
TEST_F(ExportRunReportTest, TheFirstNonEmptyReasonIsKept) {
    testing::internal::CaptureStdout();
    NoteExportFailure("");
    NoteExportFailure("disk full");
    NoteExportFailure("a later writer's reason");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Export] failure reason: disk full\n");
    EXPECT_EQ(GetExportRunReport().failureReason, "disk full");
    ResetExportRunReport();
    EXPECT_EQ(GetExportRunReport().failureReason, "");
}

TEST_F(ExportRunReportTest, NotesAreJoinedWithCommas) {
    AppendExportNote("one");
    EXPECT_EQ(GetExportRunReport().exportNote, "one");
    AppendExportNote("two");
    AppendExportNote("three");
    EXPECT_EQ(GetExportRunReport().exportNote, "one, two, three");
}

TEST_F(ExportRunReportTest, TheEightSlowestClipsAreKeptSlowestFirstInArrivalOrderOnTies) {
    // Times repeat as 0 to 4, so each value comes twice, five clips apart. The two
    // zero-millisecond clips, clip0 and clip5, are the ones pushed out.
    for (int i = 0; i < 10; ++i) AddSlowestClip({double(i % 5), "clip" + std::to_string(i), 100 * i, i == 4});
    const auto& list = GetExportRunReport().slowestClips;
    ASSERT_EQ(list.size(), kMaxSlowestClips);
    const char* expected[] = {"clip4", "clip9", "clip3", "clip8", "clip2", "clip7", "clip1", "clip6"};
    for (size_t i = 0; i < kMaxSlowestClips; ++i) EXPECT_EQ(list[i].name, expected[i]) << i;
    EXPECT_TRUE(list[0].varispeed);
    EXPECT_EQ(list[1].lengthMs, 900);
}

} // namespace
