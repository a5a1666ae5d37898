// The library list's logic without drawing: order, selection, counts,
// removal bookkeeping, coverage and band profiles.
#include "ui/library/LibraryTabState.h"

#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "library/LibraryFile.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/library/LibraryTabParts.h"

namespace {

// Every file gets the same five values, so a library's sum for a band is files times that value.
// With bands left null the files keep their default values.
SFXLibrary Library(const std::string& name, size_t files = 0, const float bands[5] = nullptr) {
    SFXLibrary lib;
    lib.name = name;
    lib.folder = "/snd/" + name;
    lib.files.resize(files);
    if (bands)
        for (LibraryFile& f : lib.files)
            for (int b = 0; b < 5; ++b) f.bands[b] = bands[b];
    return lib;
}

// displayOrder holds positions into libs, so it must have been refreshed for this same vector
// before the names are looked up.
std::vector<std::string> NamesInOrder(const LibraryTabState& st, const std::vector<SFXLibrary>& libs) {
    std::vector<std::string> names;
    for (int32_t p : st.displayOrder) names.push_back(libs[p].name);
    return names;
}

}  // namespace

TEST(LibraryTabState, NamesSortIgnoringCaseWithPrefixesFirst) {
    std::vector<SFXLibrary> libs = {Library("alpha"), Library("Beta"), Library("ALPHA2")};
    LibraryTabState st;
    UpdateDisplayOrder(st, libs);
    // With case folded, "alpha" is a prefix of "alpha2" and the shorter name goes first; "beta"
    // follows because b sorts after a.
    EXPECT_EQ(NamesInOrder(st, libs), (std::vector<std::string>{"alpha", "ALPHA2", "Beta"}));
    // A rename re-sorts; the positions themselves never move.
    libs[1].name = "aardvark";
    UpdateDisplayOrder(st, libs);
    // "aardvark" sits at position 1, "alpha" at 0 and "ALPHA2" at 2, hence 1, 0, 2.
    EXPECT_EQ(st.displayOrder, (std::vector<int32_t>{1, 0, 2}));
    // Bytes of other characters count as unsigned, after every ASCII letter.
    EXPECT_TRUE(LibraryNameLess("zebra", "\xC3\xA9t\xC3\xA9"));
    EXPECT_TRUE(LibraryNameLess("_x", "a"));  // '_' (95) before 'a' (97) once 'A'..'Z' fold
    EXPECT_FALSE(LibraryNameLess("Zeta", "_a"));  // 'Z' folds too
    // Names that differ only in case are equal to the comparison: neither is less than the other,
    // as a sort's ordering requires.
    EXPECT_FALSE(LibraryNameLess("Rain", "rain"));
    EXPECT_FALSE(LibraryNameLess("rain", "Rain"));
}

TEST(LibraryTabState, FileCountsAreGroupedWithCommas) {
    // The counts sit on the edges: 1 takes the singular, 999 and 1000 lie on either side of the
    // first comma, and 1234567 needs two. The second argument of CardFileCountText decides whether
    // the suffix is added.
    struct Case {
        int64_t count;
        const char* full;
        const char* bare;
    } cases[] = {{0, "0 files", "0"},           {1, "1 file", "1"},
                 {999, "999 files", "999"},     {1000, "1,000 files", "1,000"},
                 {1234, "1,234 files", "1,234"}, {1234567, "1,234,567 files", "1,234,567"}};
    for (const Case& c : cases) {
        EXPECT_EQ(CardFileCountText(c.count, true), c.full);
        EXPECT_EQ(CardFileCountText(c.count, false), c.bare);
    }
}

TEST(LibraryTabState, SelectionByClickShiftAndToggle) {
    LibraryTabState st;
    const std::vector<int32_t> order = {2, 0, 3, 1};
    // A Shift-click before any other click selects only the clicked library.
    SelectLibraryRange(st, 3, order);
    EXPECT_EQ(st.selection, (std::set<int32_t>{3}));
    EXPECT_EQ(st.anchor, 3);
    SelectOnlyLibrary(st, 2);
    // The range runs along the display order from the anchor, not along the numbers: from 2 to 3
    // it also takes in 0. The anchor stays at 2, so the next Shift-click measures from there
    // again.
    SelectLibraryRange(st, 3, order);  // display order 2, 0, 3
    EXPECT_EQ(st.selection, (std::set<int32_t>{0, 2, 3}));
    EXPECT_EQ(st.anchor, 2);
    // A range replaces the earlier one instead of adding to it, so a Shift-click on the anchor
    // itself shrinks the selection to that library.
    SelectLibraryRange(st, 2, order);
    EXPECT_EQ(st.selection, (std::set<int32_t>{2}));
    // The first toggle adds 1 and the second takes 2 out. The anchor is then 2 although 2 is no
    // longer selected, so code using the anchor must not assume it is in the selection.
    ToggleLibrarySelection(st, 1);
    ToggleLibrarySelection(st, 2);
    EXPECT_EQ(st.selection, (std::set<int32_t>{1}));
    EXPECT_EQ(st.anchor, 2);
    // An anchor at position 0 is an anchor like any other.
    SelectOnlyLibrary(st, 0);
    EXPECT_EQ(st.selection, (std::set<int32_t>{0}));
    SelectLibraryRange(st, 1, order);
    EXPECT_EQ(st.selection, (std::set<int32_t>{0, 3, 1}));
    // Position -1 stands for no library: it empties the selection and drops the anchor.
    SelectOnlyLibrary(st, -1);
    EXPECT_TRUE(st.selection.empty());
    EXPECT_EQ(st.anchor, -1);
}

TEST(LibraryTabState, InProjectFollowsTheSelectionOnlyWhenSeveralAreSelected) {
    std::vector<SFXLibrary> libs = {Library("a"), Library("b"), Library("c"), Library("d")};
    LibraryTabState st;
    // Position 9 has no library behind it, so the spread must skip it rather than index past the
    // four entries.
    st.selection = {0, 1, 2, 9};
    // The clicked library's own flag is set before the call; the call then carries the value to
    // the others selected, 0 and 2, and leaves the unselected 3 alone.
    libs[1].enabled = false;
    ApplyInProjectToSelection(st, libs, 1, false);
    EXPECT_FALSE(libs[0].enabled);
    EXPECT_FALSE(libs[2].enabled);
    EXPECT_TRUE(libs[3].enabled);
    // A library outside the selection, or a selection of one, changes alone.
    libs[3].enabled = false;
    ApplyInProjectToSelection(st, libs, 3, false);
    EXPECT_FALSE(libs[0].enabled && libs[2].enabled);
    st.selection = {0};
    libs[0].enabled = true;
    ApplyInProjectToSelection(st, libs, 0, true);
    // Library 2 is still off from the first call, so it would show if the new value had spread
    // beyond a selection of one.
    EXPECT_FALSE(libs[2].enabled);
}

TEST(LibraryTabState, RemovalShiftsSelectionAnchorAndRename) {
    LibraryTabState st;
    st.selection = {0, 2, 3};
    st.anchor = 3;
    st.renameIndex = 2;
    // Positions above the removed one drop by one: 2 becomes 1 and 3 becomes 2, while 0 stays.
    // Anchor and rename index follow the same rule, or they would point at a neighbour.
    ShiftPositionsAfterRemoval(st, 1);
    EXPECT_EQ(st.selection, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(st.anchor, 2);
    EXPECT_EQ(st.renameIndex, 1);
    // Here the anchor itself is removed, so it becomes -1 instead of sliding onto the next
    // library. The rename index 1 lies below and stays; the next removal hits it.
    ShiftPositionsAfterRemoval(st, 2);
    EXPECT_EQ(st.selection, (std::set<int32_t>{0, 1}));
    EXPECT_EQ(st.anchor, -1);
    ShiftPositionsAfterRemoval(st, 1);
    EXPECT_EQ(st.renameIndex, -1);
    EXPECT_EQ(st.selection, (std::set<int32_t>{0}));
}

TEST(LibraryTabState, CoverageCountsOnlyLibrariesInTheProjectAndOnline) {
    const float mid[5] = {0, 0, 0.6f, 0, 0};
    const float low[5] = {0.1f, 0.4f, 0.2f, 0, 0};
    std::vector<SFXLibrary> libs = {Library("m", 3, mid), Library("l", 2, low), Library("off", 4, low)};
    // The four files of this library would raise the file count to 9 if a missing folder were
    // counted.
    libs[2].folderMissing = true;
    LibraryTabState st;
    EXPECT_TRUE(UpdateCoverage(st, libs));
    EXPECT_EQ(st.coverage.libraryCount, 2);
    EXPECT_EQ(st.coverage.fileCount, 5);
    // Mid: 1.8 + 0.4 is the largest sum.
    EXPECT_FLOAT_EQ(st.coverage.shares[2], 1.0f);
    // Each share is the band's sum over the largest sum, so the tallest bar is 1 and the shares
    // need not add up to 1. Band 1 gets 2 x 0.4 = 0.8 from "l" alone.
    EXPECT_FLOAT_EQ(st.coverage.shares[1], 0.8f / 2.2f);
    EXPECT_FLOAT_EQ(st.coverage.shares[0], 0.2f / 2.2f);
    EXPECT_FLOAT_EQ(st.coverage.shares[4], 0.0f);
    // The result says whether the values were recomputed; nothing changed since the last call, so
    // it is false.
    EXPECT_FALSE(UpdateCoverage(st, libs));
    // Going offline alone leaves the values; unticking recomputes at once.
    libs[1].folderMissing = true;
    EXPECT_FALSE(UpdateCoverage(st, libs));
    EXPECT_EQ(st.coverage.libraryCount, 2);
    libs[1].folderMissing = false;
    libs[1].enabled = false;
    EXPECT_TRUE(UpdateCoverage(st, libs));
    EXPECT_EQ(st.coverage.libraryCount, 1);
    for (int b = 0; b < 5; ++b) EXPECT_FLOAT_EQ(st.coverage.shares[b], b == 2 ? 1.0f : 0.0f) << b;
    // Nothing counted: every share 0.
    libs[0].enabled = false;
    EXPECT_TRUE(UpdateCoverage(st, libs));
    EXPECT_EQ(st.coverage.fileCount, 0);
    // The largest sum is 0 here, and dividing by it would give NaN instead of 0.
    for (float s : st.coverage.shares) EXPECT_EQ(s, 0.0f);
}

TEST(LibraryTabState, BandProfilesFollowTheirLibrary) {
    const float bands[5] = {0.2f, 0.4f, 0.8f, 0.4f, 0.0f};
    std::vector<SFXLibrary> libs = {Library("a", 2, bands), Library("empty")};
    LibraryTabState st;
    UpdateBandProfiles(st, libs);
    ASSERT_EQ(st.profiles.size(), 2u);
    // A profile is scaled by its own largest band: 0.2 / 0.8 = 0.25.
    EXPECT_FLOAT_EQ(st.profiles[0].shares[0], 0.25f);
    EXPECT_FLOAT_EQ(st.profiles[0].shares[2], 1.0f);
    for (float s : st.profiles[1].shares) EXPECT_EQ(s, 0.0f);
    // A rescan (new stamp) recomputes; a removal re-keys the shifted profile.
    libs[0].files[0].bands[4] = 1.6f;
    // Band 4 now sums to 1.6 + 0 and band 2 to 0.8 + 0.8, so both reach the full share of 1.
    libs[0].scanned = 5;
    UpdateBandProfiles(st, libs);
    EXPECT_FLOAT_EQ(st.profiles[0].shares[4], 1.0f);
    // "empty" moves to position 0, where the profile of "a" was kept; a profile matched by
    // position alone would show the wrong bands.
    libs.erase(libs.begin());
    UpdateBandProfiles(st, libs);
    ASSERT_EQ(st.profiles.size(), 1u);
    for (float s : st.profiles[0].shares) EXPECT_EQ(s, 0.0f);
}

TEST(LibraryTabState, CoverageBarsAndLabels) {
    EXPECT_FLOAT_EQ(CoverageBarHeight(1.0f, 120.0f, true), 120.0f);
    // 0.001 x 120 is 0.12 px, which is raised to 2 px so that a tiny share stays visible. A share
    // of exactly 0 gets no bar, and passing false turns the minimum off.
    EXPECT_FLOAT_EQ(CoverageBarHeight(0.001f, 120.0f, true), 2.0f);
    EXPECT_FLOAT_EQ(CoverageBarHeight(0.0f, 120.0f, true), 0.0f);
    EXPECT_FLOAT_EQ(CoverageBarHeight(0.5f, 120.0f, true), 60.0f);
    EXPECT_FLOAT_EQ(CoverageBarHeight(0.001f, 120.0f, false), 0.12f);
    // Text can only be measured with a context and a started frame, because NewFrame sets the
    // current font.
    headless::CreateContext();
    ImGui::NewFrame();
    // At Q = 80 the stride is about 16.5 px and "High" in the built-in font is wider than 14.5 px.
    const float q = 80.0f, gap = 0.03f * q, stride = (q - 4 * gap) / 5 + gap;
    ASSERT_GT(ImGui::CalcTextSize("High").x, stride - 2.0f);
    EXPECT_EQ(ChooseCoverageLabels(stride), kCoverageLetters);
    EXPECT_EQ(ChooseCoverageLabels(ImGui::CalcTextSize("High").x + 2.0f), kCoverageWords);
    EXPECT_EQ(ChooseCoverageLabels(ImGui::CalcTextSize("M").x + 1.0f), kCoverageNoLabels);
    // On a narrow card the count loses its suffix first.
    const float e = ImGui::GetFontSize();
    const float full = ImGui::CalcTextSize("1,234 files").x;
    // The full text needs its own width plus 7 font heights of room; one pixel less and only the
    // number is left.
    EXPECT_EQ(FitCardFileCount(1234, full + 7 * e, e), "1,234 files");
    EXPECT_EQ(FitCardFileCount(1234, full + 7 * e - 1, e), "1,234");
    ImGui::EndFrame();
    ImGui::DestroyContext();
}
