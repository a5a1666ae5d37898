// The Settings tab in headless frames of the whole window: a recorded print
// shows in the export history line, and a click on the line opens the ledger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MainWindowFixture.h"
#include "app/SettingsSections.h"
#include "ledger/LedgerStore.h"

namespace {

class LedgerHistoryTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        UseFakeClock(1000.0);
        GetExportHistoryCache() = ExportHistoryCache{};
        GetPlatformHooks().revealInExplorer = [this](const std::string& path) { revealed.push_back(path); };
        GetUIState().currentTab = TabSettings;
    }
    void TearDown() override {
        GetExportHistoryCache() = ExportHistoryCache{};
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }
    // Hovers down the settings page, scrolled a page at a time, until the
    // pointer turns into a hand over the history line; clicks there.
    bool ClickTheHistoryLine() {
        Frame();
        ImGuiWindow* page = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (w->Active && std::string(w->Name).find("##settingsscroll") != std::string::npos) page = w;
        }
        if (page == nullptr) return false;
        for (float scroll = 0.0f; scroll <= page->ScrollMax.y + page->InnerRect.GetHeight();
             scroll += page->InnerRect.GetHeight() * 0.5f) {
            ImGui::SetScrollY(page, scroll);
            Frame();
            for (float y = page->InnerRect.Min.y + 1.0f; y < page->InnerRect.Max.y; y += 3.0f) {
                const ImVec2 at(page->InnerRect.Min.x + 12.0f, y);
                headless::MouseAt(at, false);
                Frame();
                if (ImGui::GetMouseCursor() != ImGuiMouseCursor_Hand) continue;
                Click(at);
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> revealed;
};

TEST_F(LedgerHistoryTest, ARecordedPrintShowsInTheHistoryLineThatOpensTheLedger) {
    Frame();
    EXPECT_FALSE(GetExportHistoryCache().stats.exists);  // no ledger yet: no line

    uint8_t bytes[kPrintIdentityBytes] = {1, 2, 3};
    DeliveredFileInfo info;
    info.operation = "bounce";
    ASSERT_FALSE(RecordPrint(MakePrintIdentity(bytes), info).empty());
    g_fakeNow += 61.0;
    Frame();
    const LedgerFolderStats& stats = GetExportHistoryCache().stats;
    ASSERT_TRUE(stats.exists);
    EXPECT_EQ(stats.recordCount, 1);
    EXPECT_EQ(ExportHistoryText(stats.recordCount, stats.totalBytes).rfind("Export history: 1 export, ", 0), 0u);

    ASSERT_TRUE(ClickTheHistoryLine());
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], LedgerFolder());
}

}  // namespace
