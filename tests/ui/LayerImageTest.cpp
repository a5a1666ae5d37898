// The track area's layer image in headless frames, with a renderer that only
// notes what the frame asks of it: new layers are drawn into the image and
// shown, the same layers again are left to the image, and anything they
// change draws them again.
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/platform/HeadlessImGui.h"
#include "ui/timeline/LaneDrawCache.h"
#include "ui/timeline/LayerImage.h"

namespace {

const ImVec2 kMin(20, 30), kMax(300, 200);

std::vector<std::string> gAsked;  // what the rendered frame asked of the renderer, in order

void FakeDrawInto(const ImDrawList*, const ImDrawCmd*) { gAsked.push_back("into"); }
// Holds what it was last drawn into, as the GL renderer does.
void FakeShow(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* pass = static_cast<LayerImagePass*>(cmd->UserCallbackData);
    if (!gAsked.empty() && gAsked.back() == "layers") pass->imageKey = pass->key;
    gAsked.push_back("show");
}

struct Layers {
    ImU32 colour = 0xFF2080F0u;
    float left = 40.0f;
    ImVec2 clipMax = kMax;
};

class LayerImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        GetLayerImageRenderer() = LayerImageRenderer{&FakeDrawInto, &FakeShow};
        ForgetLayerImage();
    }
    void TearDown() override {
        GetLayerImageRenderer() = LayerImageRenderer{};
        ImGui::DestroyContext();
    }
    // One frame drawing the layers through the image; then "renders" it,
    // calling the callbacks in order. Whether it left them to the image.
    bool Frame(const Layers& l, bool render = true) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(400, 300), 0xFF101010u);  // before the layers
        const bool left = DrawLayersThroughImage(dl, kMin, kMax, [&] {
            dl->PushClipRect(kMin, l.clipMax, true);
            dl->AddRectFilled(ImVec2(l.left, 50), ImVec2(l.left + 100, 80), l.colour);
            dl->AddText(ImVec2(l.left, 90), l.colour, "Door Slam");
            dl->PopClipRect();
        });
        dl->AddLine(ImVec2(150, 0), ImVec2(150, 300), 0xFF0000FFu);  // after them: the playhead
        ImGui::End();
        ImGui::Render();
        gAsked.clear();
        layerElements_ = 0;
        if (!render) return left;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) {
            for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer) {
                if (cmd.UserCallback && cmd.UserCallback != ImDrawCallback_ResetRenderState) {
                    cmd.UserCallback(data->CmdLists[i], &cmd);
                } else if (cmd.ElemCount > 0 && cmd.ClipRect.y >= kMin.y - 0.5f && cmd.ClipRect.w <= kMax.y + 0.5f) {
                    layerElements_ += cmd.ElemCount;
                    if (gAsked.empty() || gAsked.back() != "layers") gAsked.push_back("layers");
                }
            }
        }
        return left;
    }
    unsigned layerElements_ = 0;
};

TEST_F(LayerImageTest, NewLayersAreDrawnIntoTheImageAndTheSameOnesLeftToIt) {
    const Layers layers;
    EXPECT_FALSE(Frame(layers));
    EXPECT_EQ(gAsked, (std::vector<std::string>{"into", "layers", "show"}));
    EXPECT_GT(layerElements_, 0u);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(Frame(layers)) << frame;
        EXPECT_EQ(gAsked, std::vector<std::string>{"show"}) << "no layer is drawn, frame " << frame;
        EXPECT_EQ(layerElements_, 0u);
    }
}

TEST_F(LayerImageTest, AnythingTheLayersChangeDrawsThemIntoTheImageAgain) {
    Layers base;
    Layers changes[4] = {base, base, base, base};
    changes[0].colour = 0xFF2080F1u;
    changes[1].left = 41.0f;
    changes[2].clipMax = ImVec2(299, 200);
    for (const Layers& changed : changes) {
        Frame(base);
        ASSERT_TRUE(Frame(base));
        if (&changed == &changes[3]) break;  // the last is the base itself
        EXPECT_FALSE(Frame(changed));
        EXPECT_EQ(gAsked, (std::vector<std::string>{"into", "layers", "show"}));
        EXPECT_TRUE(Frame(changed));
    }
}

TEST_F(LayerImageTest, AFrameThatWasNeverRenderedLeavesNothingToTheImage) {
    const Layers layers;
    Frame(layers, false);  // built, never drawn: the image holds nothing
    EXPECT_FALSE(Frame(layers));
    EXPECT_EQ(gAsked, (std::vector<std::string>{"into", "layers", "show"}));
    GetLayerImageRenderer() = LayerImageRenderer{};
    EXPECT_FALSE(Frame(layers)) << "without a renderer the layers are drawn as they are";
    EXPECT_EQ(gAsked, std::vector<std::string>{"layers"});
}

TEST(LayerImageHashTest, TheKeyFollowsWhatTheCommandsDrawAndTheShapesAReplayDraws) {
    headless::CreateContext();
    ImGui::NewFrame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const auto key = [&](ImU32 colour, float x, const std::shared_ptr<const LaneDrawGeometry>& shape) {
        dl->_ResetForNewFrame();
        dl->PushClipRectFullScreen();
        dl->AddRectFilled(ImVec2(x, 10), ImVec2(x + 50, 40), colour);
        LaneReplayRun run;  // made anew each frame, as the cache's runs are
        if (shape) {
            run.shapes.push_back(shape);
            dl->AddCallback(&FakeDrawInto, &run);
        }
        const uint64_t h = HashDrawnCommands(*dl, 0);
        dl->PopClipRect();
        return h;
    };
    const auto shapeA = std::make_shared<const LaneDrawGeometry>(), shapeB = std::make_shared<const LaneDrawGeometry>();
    GetLaneReplayRenderer().drawRun = &FakeDrawInto;  // stands for the replay callback
    const uint64_t base = key(0xFF0000FFu, 10.0f, shapeA);
    EXPECT_EQ(key(0xFF0000FFu, 10.0f, shapeA), base) << "a new run of the same shapes";
    EXPECT_NE(key(0xFF0000FEu, 10.0f, shapeA), base);
    EXPECT_NE(key(0xFF0000FFu, 10.5f, shapeA), base);
    EXPECT_NE(key(0xFF0000FFu, 10.0f, shapeB), base);
    EXPECT_NE(key(0xFF0000FFu, 10.0f, nullptr), base);
    GetLaneReplayRenderer() = LaneReplayRenderer{};
    ImGui::EndFrame();
    ImGui::DestroyContext();
}

}  // namespace
