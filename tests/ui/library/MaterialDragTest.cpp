#include "ui/library/MaterialDrag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "imgui.h"
#include "tests/platform/HeadlessImGui.h"

namespace {
const ImVec2 kSource(40, 20);

class MaterialDrag : public ::testing::Test {
protected:
    void SetUp() override { headless::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame with a button that starts a drag of the given payload type;
    // returns what IsMaterialFileDragActive said after the source ran.
    static bool Frame(const char* type) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("src", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::Button("row", ImVec2(80, 40));
        if (ImGui::BeginDragDropSource()) {
            const int32_t row = 3;
            if (type) ImGui::SetDragDropPayload(type, &row, sizeof(row));
            ImGui::EndDragDropSource();
        }
        const bool active = IsMaterialFileDragActive();
        ImGui::End();
        ImGui::EndFrame();
        return active;
    }
    // Presses on the row and moves away with the button held, one frame each.
    static bool Drag(const char* type) {
        headless::MouseAt(kSource, false);
        Frame(type);
        headless::MouseAt(kSource, true);
        Frame(type);
        headless::MouseAt(ImVec2(kSource.x + 60, kSource.y + 60), true);
        Frame(type);
        return Frame(type);
    }
};

TEST_F(MaterialDrag, TrueOnlyWhileAMaterialRowIsDragged) {
    headless::MouseAway();
    EXPECT_FALSE(Frame(kMaterialFilePayload));  // no drag at all
    EXPECT_TRUE(Drag(kMaterialFilePayload));
    headless::MouseAt(ImVec2(kSource.x + 60, kSource.y + 60), false);
    Frame(kMaterialFilePayload);  // the drop frame: targets may still take it
    Frame(kMaterialFilePayload);
    EXPECT_FALSE(Frame(nullptr));  // released: the drag is over
}

TEST_F(MaterialDrag, OtherPayloadsAndAnUnsetPayloadDoNotCount) {
    EXPECT_FALSE(Drag("FILES"));
    ImGui::DestroyContext();
    headless::CreateContext();
    EXPECT_FALSE(Drag(nullptr));  // a source that never set its payload
}

TEST_F(MaterialDrag, DraggedHitIsOneCopyForTheProcess) {
    GetDraggedFindHit().path = "/lib/door.wav";
    EXPECT_EQ(&GetDraggedFindHit(), &GetDraggedFindHit());
    EXPECT_EQ(GetDraggedFindHit().path, "/lib/door.wav");
    GetDraggedFindHit() = FindHit{};
}
}  // namespace
