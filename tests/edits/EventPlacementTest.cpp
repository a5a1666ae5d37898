/*
 * Places a new event at 4 s beside an existing one and checks what its shape decides: the lock,
 * the keywords, the intensity and, for a Bed, the length. Each row starts fresh, so the new event
 * has index 1, and one undo must leave just the first event.
 */
#include "edits/EventPlacement.h"

#include <gtest/gtest.h>

#include <string>

#include "core/FixedText.h"
#include "core/ShapeChange.h"
#include "core/ShapeType.h"
#include "tests/edits/EditFixture.h"

namespace {
class EventPlacement : public EditFixture {};

TEST_F(EventPlacement, APlacedEventTakesItsShapesDefaultsAndIsSelected) {
    struct Case {
        int32_t shape;
        const char* keywords;
        // A Fill takes the mode passed in, but a Bed does not: its row passes IntensityFlat and
        // expects IntensityDrawn.
        int32_t fillMode;
        bool wantLocked;
        // -2 leaves the mode unchecked, as in the Spot row.
        int32_t wantMode;
        float wantIntensity;  // the curve's first point, -1 to leave unchecked
    } cases[] = {
        {ShapeBed, "rain", IntensityFlat, true, IntensityDrawn, -1.0f},
        {ShapeFill, "wind", IntensityFlat, false, IntensityFlat, 0.5f},
        {ShapeFill, "", IntensityArc, false, IntensityArc, -1.0f},
        {ShapeSpot, "door", IntensityFlat, false, -2, -1.0f},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({1.0f});
        const EditResult result = PlaceShapeEvent(ctx(), c.shape, 4.0f, c.keywords, c.fillMode);
        ASSERT_EQ(result.select, (std::vector<int32_t>{1})) << c.shape;
        EXPECT_TRUE(result.changed);
        const SyncEvent& e = model().events[1];
        EXPECT_EQ(e.shape, c.shape);
        EXPECT_EQ(e.locked, c.wantLocked) << c.shape;
        // A Bed does not take the keywords passed in, so "rain" must end up as an empty text.
        EXPECT_EQ(std::string(FixedTextView(e.keywords)), c.shape == ShapeBed ? "" : c.keywords) << c.shape;
        if (c.wantMode != -2) {
            EXPECT_EQ(e.intensityMode, c.wantMode) << c.shape;
        }
        if (c.wantIntensity >= 0.0f) {
            EXPECT_FLOAT_EQ(e.intensity[0], c.wantIntensity) << c.shape;
        }
        if (c.shape == ShapeBed) {
            EXPECT_FLOAT_EQ(e.duration, kPlacedBedDuration);
        }
        EXPECT_EQ(UndoDepth(), 1u);
        UndoLastStep(ctx());
        EXPECT_EQ(model().events.size(), 1u) << c.shape;
    }
}
}  // namespace
