// The missing-sources block of the library tab: its buttons in headless
// frames, and the relinks behind them on the process-wide identity cache.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <utility>
#include <vector>

#include "core/Activity.h"
#include "core/BusyWork.h"
#include "core/FileUtil.h"
#include "core/StatusToast.h"
#include "library/FileIdentityCache.h"
#include "library/MissingSources.h"
#include "platform/PlatformHooks.h"
#include "tests/library/TempDir.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/library/LibraryActions.h"
#include "ui/library/LibraryTabParts.h"
#include "ui/library/LibraryTabState.h"

using libtest::TempDir;

namespace {

// Every test starts with one identity, "take", whose stored path has no file, and one matching row
// in the missing list. The cache, the missing list, the toast and the hooks are process-wide, so
// they are reset around each test.
class MissingSourcesSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        headless::MouseAway();
        ResetMissingSources();
        ClearCache();
        GetStatusToast() = StatusToast{};
        // Only the path is made here; nothing is written to it. The same bytes exist under
        // original_, which supplies the hash and size that a relink is compared with.
        stored_ = dir_.File("gone/take.aif");
        original_ = dir_.Write("take.aif", "the take's own bytes");
        uint64_t hash = 0, size = 0;
        ASSERT_TRUE(ComputeFileId(original_, &hash, &size));
        RegisterFile(FileRef{"take", stored_, hash, size});
        // The row is put in by hand instead of by a search for missing files; its fileId must
        // match the registered identity for the buttons to act on it.
        MissingSource row;
        row.fileId = "take";
        row.path = stored_;
        row.name = "take.aif";
        row.eventCount = 3;
        GetMissingSources().missingSources = {row};
    }
    void TearDown() override {
        ImGui::DestroyContext();
        ResetMissingSources();
        ClearCache();
        // The hooks may hold lambdas that capture locals of the finished test by reference, so
        // they must not outlive it.
        GetPlatformHooks() = PlatformHooks{};
        SetBusyWorkHooks(BusyWorkHooks{});
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
    }
    // The three containers are emptied together under the cache's mutex, so that no earlier relink
    // or content match can affect the next test.
    static void ClearCache() {
        FileIdentityCache& cache = GetFileIdentityCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.entries.clear();
        cache.relinkedIds.clear();
        cache.byContent.clear();
    }
    void Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 400));
        ImGui::Begin("List", nullptr, ImGuiWindowFlags_NoSavedSettings);
        // Between Begin and End the current window is the list; its ID seeds the button IDs worked
        // out in the tests.
        window_ = ImGui::GetCurrentWindow();
        DrawMissingSourcesSection(state_);
        ImGui::End();
        ImGui::Render();
    }
    // Clicks the row's button with that label; false when it is not found.
    bool ClickRowButton(const char* label) {
        // A first frame is needed because window_ is null until the section has been drawn once.
        Frame();
        // Repeats ImGui's ID chain: window, then the row's file id, then the label. The label must
        // be given whole, since the part after "##" is hashed as well.
        const ImGuiID row = ImHashStr("take", 0, window_->ID);
        const ImGuiID id = ImHashStr(label, 0, row);
        // The pointer is moved over a grid and a frame drawn at each point until ImGui reports the
        // wanted ID as hovered. The test so depends on no exact layout, but a button must lie
        // within this area and be large enough for the 12 by 4 px steps.
        for (float y = 4; y < 200; y += 4)
            for (float x = 10; x < 400; x += 12) {
                headless::MouseAt(ImVec2(x, y), false);
                Frame();
                if (ImGui::GetCurrentContext()->HoveredId != id) continue;
                // ImGui sees a press and its release in separate frames, so the click gets Frame
                // to draw them with.
                headless::Click(ImVec2(x, y), [this] { Frame(); });
                headless::MouseAway();
                return true;
            }
        return false;
    }
    const FileIdentityCache::Entry& Entry() { return GetFileIdentityCache().entries.at("take"); }

    TempDir dir_;
    LibraryTabState state_;
    ImGuiWindow* window_ = nullptr;
    std::string stored_, original_;
};

TEST_F(MissingSourcesSectionTest, LocateAsksForTheFilesOwnExtension) {
    // A name with no extension, or with nothing after its dot, falls back to "wav".
    EXPECT_EQ(LocateExtension("take.aif"), "aif");
    EXPECT_EQ(LocateExtension("take"), "wav");
    EXPECT_EQ(LocateExtension("take."), "wav");
    std::vector<std::pair<std::string, std::string>> asked;
    // The same bytes as the registered file, so hash and size match and no prompt is needed.
    const std::string copy = dir_.Write("moved/take.aif", "the take's own bytes");
    GetPlatformHooks().openFile = [&](const std::string& title, const std::string& extensions) {
        asked.emplace_back(title, extensions);
        return copy;
    };
    ASSERT_TRUE(ClickRowButton("Locate\xE2\x80\xA6##msFile"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"Locate Missing File", "aif"}));
    // The same content relinks at once and hands the count on.
    EXPECT_EQ(Entry().path, copy);
    EXPECT_TRUE(GetMissingSources().relinkPending);
    EXPECT_EQ(GetMissingSources().relinkedCount, 1);
}

TEST_F(MissingSourcesSectionTest, OtherContentAsksFirstAndUseAnywayRelinks) {
    const std::string other = dir_.Write("other/take.aif", "another recording");
    GetPlatformHooks().openFile = [&](const std::string&, const std::string&) { return other; };
    ASSERT_TRUE(ClickRowButton("Locate\xE2\x80\xA6##msFile"));
    // Despite its name, promptStoredPath holds the file id here, not a path.
    EXPECT_EQ(state_.promptStoredPath, "take");
    EXPECT_EQ(state_.promptChosenPath, other);
    // Until the user confirms, the choice is only remembered: the identity keeps its old path and
    // no relink is pending.
    EXPECT_FALSE(GetMissingSources().relinkPending);
    EXPECT_EQ(Entry().path, stored_);
    ASSERT_TRUE(ClickRowButton("Use anyway##msForce"));
    EXPECT_EQ(Entry().path, other);
    EXPECT_TRUE(Entry().aliases.empty());
    EXPECT_TRUE(state_.promptStoredPath.empty());
    EXPECT_EQ(GetMissingSources().relinkedCount, 1);
}

TEST_F(MissingSourcesSectionTest, CancelOnlyClosesThePrompt) {
    const std::string other = dir_.Write("other/take.aif", "another recording");
    // Calling the relink directly with other content returns false and opens the prompt, which
    // saves clicking through the picker.
    EXPECT_FALSE(LocateMissingFile(state_, "take", other));
    ASSERT_TRUE(ClickRowButton("Cancel##msForceCancel"));
    EXPECT_TRUE(state_.promptStoredPath.empty());
    EXPECT_EQ(Entry().path, stored_);
    EXPECT_FALSE(GetMissingSources().relinkPending);
}

TEST_F(MissingSourcesSectionTest, AnUnreadableChoiceShowsWhy) {
    // This file was never written, so its content cannot be compared; the choice ends in a toast
    // and no prompt.
    EXPECT_FALSE(LocateMissingFile(state_, "take", dir_.File("nothing.aif")));
    EXPECT_EQ(GetStatusToast().text, "Could not read the selected file");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 4.0f);
    // The file itself is readable here, but no identity has this id, so there is nothing to relink
    // or ask about.
    EXPECT_FALSE(LocateMissingFile(state_, "unknown id", original_));
    EXPECT_TRUE(state_.promptStoredPath.empty());
    EXPECT_FALSE(GetMissingSources().relinkPending);
}

TEST_F(MissingSourcesSectionTest, RelinkAllWithNothingBackAddsNothing) {
    ASSERT_EQ(ResolveFilePath("take"), "");
    Frame();
    // This button belongs to the window and not to a row, so its ID is seeded by the window alone
    // and ClickRowButton would not find it.
    const ImGuiID id = ImHashStr("Relink All##msRelinkAll", 0, window_->ID);
    bool clicked = false;
    for (float y = 0; y < 40 && !clicked; y += 3)
        for (float x = 10; x < 480 && !clicked; x += 10) {
            headless::MouseAt(ImVec2(x, y), false);
            Frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) {
                headless::Click(ImVec2(x, y), [this] { Frame(); });
                clicked = true;
            }
        }
    ASSERT_TRUE(clicked);
    // The pending flag is set even when nothing was found; only the count tells whether something
    // was relinked.
    EXPECT_TRUE(GetMissingSources().relinkPending);
    EXPECT_EQ(GetMissingSources().relinkedCount, 0);
    // Once the file is back at its place, it counts.
    GetMissingSources().relinkPending = false;
    // This is the stored path itself, so the file counts as found without being located anywhere
    // else.
    dir_.Write("gone/take.aif", "the take's own bytes");
    EXPECT_EQ(RelinkAllMissing(), 1);
    EXPECT_EQ(GetMissingSources().relinkedCount, 1);
}

TEST_F(MissingSourcesSectionTest, LocateFolderWaitsForAnExport) {
    // The first hook reports an export as running, which must stop the click before the folder
    // picker opens; picked staying 0 proves it.
    SetBusyWorkHooks(BusyWorkHooks{[] { return true; }, nullptr, nullptr});
    int picked = 0;
    GetPlatformHooks().pickFolder = [&] {
        ++picked;
        return std::string();
    };
    ASSERT_TRUE(ClickRowButton("Locate folder\xE2\x80\xA6##msFolder"));
    EXPECT_EQ(picked, 0);
    EXPECT_EQ(GetStatusToast().text, "Export in progress - edits wait until it finishes");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 3.0f);
}

}  // namespace
