/*
 * Imports a set of events and scenes into a project of 30 s that already has one event. The table
 * covers items that fit, an event that runs past the end, and an empty import. Each case then
 * undoes its one step and expects the first event alone, with no scenes.
 */
#include "edits/TraceImportEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "tests/edits/EditFixture.h"

namespace {
class TraceImportEdits : public EditFixture {};

TEST_F(TraceImportEdits, ImportedItemsAreAppendedAndTheProjectHoldsThem) {
    struct Case {
        const char* what;
        std::vector<float> times;  // of two-second events
        size_t scenes;
        // The length grows only when an event ends past it, and then to a second after that end:
        // 29.5 + 2 + 1 = 32.5 s. A scene ending exactly at 30 s leaves it at 30.
        float wantLength;
    } cases[] = {
        {"inside the project", {2.0f, 5.0f}, 1, 30.0f},
        {"past its end", {29.5f, 4.0f}, 0, 29.5f + 2.0f + 1.0f},
        {"nothing", {}, 0, 30.0f},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({1.0f});
        model().totalDuration = 30.0f;
        TraceImport import;
        for (float t : c.times) import.events.push_back(MakePlacedEvent(t, ShapeSpot, 2.0f));
        for (size_t i = 0; i < c.scenes; ++i) {
            SceneMarker scene;
            SetFixedText(scene.name, "Cue");
            scene.inTime = 3.0f;
            scene.outTime = 30.0f;
            import.scenes.push_back(scene);
        }
        const EditResult result = ImportTraceItems(ctx(), import);
        // An empty import also reports a change and takes a step.
        EXPECT_TRUE(result.changed) << c.what;
        std::vector<float> want = {1.0f};
        // Times are not sorted: 29.5 stays ahead of 4.
        want.insert(want.end(), c.times.begin(), c.times.end());
        EXPECT_EQ(Times(), want) << c.what << ": in the order given, after the others";
        EXPECT_EQ(model().scenes.size(), c.scenes) << c.what;
        EXPECT_FLOAT_EQ(model().totalDuration, c.wantLength) << c.what;
        ASSERT_EQ(UndoDepth(), 1u) << c.what;
        UndoLastStep(ctx());
        EXPECT_EQ(Times(), (std::vector<float>{1.0f})) << c.what;
        EXPECT_TRUE(model().scenes.empty()) << c.what;
    }
}
}  // namespace
