// The undo step of drag fields in real toolkit frames without a window.
#include "ui/ItemUndoStep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "platform/HeadlessImGui.h"

namespace {
class ItemUndoStepTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        headless::MouseAway();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame with two drag fields; the steps their changes take are noted.
    void Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Fields", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        for (int f = 0; f < 2; ++f) {
            ImGui::PushID(f);
            const bool changed = ImGui::DragInt("##v", &values_[f], 1.0f);
            centres_[f] = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                                 (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
            const UndoStep step = ItemUndoStep(changed);
            if (changed) steps_.push_back(step == UndoStep::Take ? 'T' : 'c');
            ImGui::PopID();
        }
        ImGui::End();
        ImGui::Render();
    }
    // Presses the field, moves by each dx in turn, and lets go.
    void Drag(int field, const std::vector<float>& moves) {
        Frame();
        // Each press lands apart from the last, so none is a double click.
        ImVec2 at(centres_[field].x + 30.0f * static_cast<float>(drags_++ % 3 - 1), centres_[field].y);
        headless::MouseAt(at, false);
        Frame();
        headless::MouseAt(at, true);
        Frame();
        for (float dx : moves) {
            at.x += dx;
            headless::MouseAt(at, true);
            Frame();
        }
        headless::MouseAt(at, false);
        Frame();
    }

    int drags_ = 0;
    int values_[2] = {0, 0};
    ImVec2 centres_[2];
    std::string steps_;
};

TEST_F(ItemUndoStepTest, EachDragThatChangesTakesOneStepAtItsFirstChange) {
    Drag(0, {});
    EXPECT_EQ(steps_, "") << "a press that changes nothing takes no step";
    Drag(0, {0.0f, 10.0f, 10.0f});
    EXPECT_EQ(steps_, "Tc");
    Drag(0, {10.0f});
    EXPECT_EQ(steps_, "TcT") << "the same field again: a step of its own";
    Drag(1, {10.0f, -5.0f});
    EXPECT_EQ(steps_, "TcTTc") << "another field";
    EXPECT_GT(values_[0], 0);
}
}  // namespace
