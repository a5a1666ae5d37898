/*
 * Removes events from under a set of playing voices and checks that every list kept beside the
 * voices stays in step. Voices of removed events go to a separate list, and the rest are
 * renumbered to the places their events now have. Renumbering runs inside the event list edit, and
 * settling runs after it has ended, once the curve pointers can be aimed at the final list.
 */
#include "edits/VoiceRemap.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "edits/ProjectContext.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLinks.h"

TEST(VoiceRemap, DropsRemovedAndRenumbersTheRest) {
    auto owned = std::make_unique<ProjectContext>();
    ProjectContext& ctx = *owned;
    AudioMixerState& mixer = ctx.mixer;
    ProjectModel& model = ctx.model;
    model.events.resize(3);  // after removing events 1 and 3 of five
    for (size_t e = 0; e < 3; ++e) model.events[e].gain = 0.25f * static_cast<float>(e + 1);
    // Event indices from before the removal; -1 is a voice without an event.
    for (int e : {0, 1, 2, 3, 4, -1}) {
        CachedAudio v;
        v.eventIndex = e;
        v.intensityCurve = &model.events[0].intensity;
        mixer.voices.push_back(v);
        // Holds the old index, so the surviving rows can be recognised after the voices are
        // renumbered.
        mixer.voiceSideA.push_back(e);
        mixer.voiceSideB.push_back(e);
        mixer.voiceFadeIn.push_back(0.1f * static_cast<float>(e));
    }
    mixer.voiceFadeOut = {0.5f, 0.6f, 0.7f};  // shorter: the entries there move with their voices
    GetEventRenderQueue().pendingClipSourceEvent = 3;
    std::vector<CachedAudio> dropped;
    {
        // The inner braces end this edit before the voices are settled.
        EventListEdit edit(mixer, model.events);
        RenumberVoicesLocked(mixer, {1, 3}, 5, dropped);
    }
    SettleVoicesAfterEventRemoval(ctx);
    EXPECT_EQ(dropped.size(), 2u);
    EXPECT_EQ(GetEventRenderQueue().pendingClipSourceEvent, -1) << "it may name another event now";
    ASSERT_EQ(mixer.voices.size(), 4u);
    // Old events 0, 2 and 4 are now 0, 1 and 2. The voice without an event keeps -1.
    const int expected[] = {0, 1, 2, -1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mixer.voices[i].eventIndex, expected[i]);
    EXPECT_EQ(mixer.voiceSideA, (std::vector<int32_t>{0, 2, 4, -1}));
    EXPECT_EQ(mixer.voiceFadeIn, (std::vector<float>{0.0f, 0.2f, 0.4f, -0.1f}));
    // Entry 1 went with its voice. Entry 3 and later never existed, so the shorter list must not
    // be read there.
    EXPECT_EQ(mixer.voiceFadeOut, (std::vector<float>{0.5f, 0.7f}));
    // All voices started out pointing at event 0's curve, so this shows the pointer was set anew
    // from the voice's own event.
    EXPECT_EQ(mixer.voices[2].intensityCurve, &model.events[2].intensity);
    EXPECT_EQ(mixer.voices[3].intensityCurve, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(mixer.EventGainOf(mixer.voices[i]), model.events[i].gain) << "its own event's gain";
    EXPECT_FLOAT_EQ(mixer.EventGainOf(mixer.voices[3]), 1.0f) << "no event";
}
