// The meters allocate nothing per frame. Counting needs the replaced
// operator new of the allocation counter, so this test is an executable of
// its own: no other suite runs under the replacement. The toolkit's own
// allocations are counted through its allocator hooks.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdlib>

#include "engine/AudioMixerState.h"
#include "tests/engine/AllocationCounter.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/events/LevelMeter.h"
#include "tests/common/TestProject.h"

namespace {
// The toolkit allocates through its own hooks; they count into the same total.
void* CountingAlloc(size_t size, void*) {
    if (alloccount::counting.load(std::memory_order_relaxed)) alloccount::allocations.fetch_add(1);
    return std::malloc(size);
}
void CountingFree(void* p, void*) { std::free(p); }
}  // namespace

namespace {

// One frame with the output meter drawn both ways and four bus meters, the
// pointer over the vertical meter's last bar so its tooltip shows.
void MeterFrame(bool count) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("##meters", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    alloccount::counting.store(count);
    DrawLevelMeter(TestProject(), dl, ImVec2(20, 20), ImVec2(60, 220), true, true);
    DrawLevelMeter(TestProject(), dl, ImVec2(100, 20), ImVec2(300, 29), false, false);
    UpdateBusMeters(TestProject(), 4);
    for (int bus = 0; bus < 4; ++bus)
        DrawBusMeter(dl, ImVec2(100.0f + 20.0f * static_cast<float>(bus), 60), ImVec2(106.0f + 20.0f * static_cast<float>(bus), 200), bus);
    alloccount::counting.store(false);
    ImGui::End();
    ImGui::Render();
}

TEST(MeterAllocationTest, NoAllocationPerFrame) {
    ImGui::SetAllocatorFunctions(CountingAlloc, CountingFree, nullptr);
    headless::CreateContext();
    AudioMixerState& mixer = TestProject().mixer;
    mixer.meters.channelCount = 8;
    for (int i = 0; i < 8; ++i) mixer.meters.channels[static_cast<size_t>(i)] = 0.2f + 0.1f * static_cast<float>(i);
    for (int g = 0; g < 4; ++g) mixer.meters.groupPeakLeft[static_cast<size_t>(g)] = 0.5f;
    mixer.meters.gainReduction = 0.2f;
    mixer.playing.store(true);
    headless::MouseAt(ImVec2(58, 120), false);
    for (int i = 0; i < 5; ++i) MeterFrame(false);  // the toolkit's buffers and windows settle
    alloccount::allocations.store(0);
    for (int i = 0; i < 60; ++i) MeterFrame(true);
    EXPECT_EQ(alloccount::allocations.load(), 0);
    // The counter itself works: the toolkit's allocations reach it.
    alloccount::counting.store(true);
    ImGui::MemFree(ImGui::MemAlloc(16));
    alloccount::counting.store(false);
    EXPECT_EQ(alloccount::allocations.load(), 1);
    mixer.playing.store(false);
    mixer.meters = OutputMeters{};
    ImGui::DestroyContext();
    ImGui::SetAllocatorFunctions(nullptr, nullptr, nullptr);
}

}  // namespace
