/*
 * Places a single recipe, then a chain of recipes, on a timeline that already holds one event. New
 * events go to the end of the event list, and the result selects them by index. Each placing takes
 * one undo step however many events it makes, which the tests show by undoing the last one and
 * counting what is left.
 */
#include "edits/TimelinePlacement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build/Recipes.h"
#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "tests/edits/EditFixture.h"

namespace {
class TimelinePlacement : public EditFixture {};

EventPreset RecipeOf(int32_t shape, const char* keywords) {
    EventPreset r;
    r.shape = shape;
    SetFixedText(r.keywords, keywords);
    r.duration = 3.0f;
    return r;
}

TEST_F(TimelinePlacement, ARecipeBecomesOneSelectedEventAtTheTime) {
    AddEvents({1.0f});
    for (int32_t shape : {ShapeSpot, ShapeBloom, ShapeFill}) {
        const EditResult result = PlaceRecipeEvent(ctx(), RecipeOf(shape, "door slam"), 7.5f, 0.0f, nullptr);
        EXPECT_TRUE(result.changed);
        // The new event is the last in the list, whatever its time.
        const int idx = static_cast<int>(model().events.size()) - 1;
        EXPECT_EQ(result.select, (std::vector<int32_t>{idx}));
        EXPECT_EQ(result.pendingRebuild, -1) << "only a Bed with files is rebuilt";
        const SyncEvent& e = model().events[idx];
        EXPECT_EQ(e.shape, shape);
        EXPECT_FLOAT_EQ(e.time, 7.5f);
        EXPECT_EQ(FixedTextView(e.keywords), "door slam");
    }
    // Three placings make three steps. Undoing one leaves the first event and two placed ones,
    // three in all.
    EXPECT_EQ(UndoDepth(), 3u);
    UndoLastStep(ctx());
    EXPECT_EQ(model().events.size(), 3u);
}

TEST_F(TimelinePlacement, AChainGoesInANewFolderOfItsOwnFromTheTime) {
    RecipeChain chain;
    SetFixedText(chain.name, "Door");
    for (float rel : {0.0f, 1.5f}) {
        ChainItem item;
        item.preset = RecipeOf(ShapeSpot, "door");
        // Offset from the time the chain is placed at: 1.5 with a placing at 10 s gives an event
        // at 11.5 s.
        item.relTime = rel;
        chain.items.push_back(item);
    }
    AddEvents({1.0f});
    const EditResult first = PlaceRecipeChain(ctx(), chain, 10.0f, 0.0f);
    const EditResult second = PlaceRecipeChain(ctx(), chain, 20.0f, 0.0f);
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(first.select, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(second.select, (std::vector<int32_t>{3, 4}));
    EXPECT_NE(first.madeName, second.madeName) << "each placing has a folder of its own";
    EXPECT_EQ(Times(), (std::vector<float>{1.0f, 10.0f, 11.5f, 20.0f, 21.5f}));
    for (int i : {1, 2}) EXPECT_EQ(FixedTextView(model().events[i].folder), first.madeName);
    for (int i : {3, 4}) EXPECT_EQ(FixedTextView(model().events[i].folder), second.madeName);
    EXPECT_EQ(UndoDepth(), 2u);
    // One undo removes both events of the second placing, so five events become three.
    UndoLastStep(ctx());
    EXPECT_EQ(model().events.size(), 3u);

    EXPECT_FALSE(PlaceRecipeChain(ctx(), RecipeChain{}, 0.0f, 0.0f).changed) << "an empty chain";
    // Two steps less the undone one leave 1, and the refused empty chain added none.
    EXPECT_EQ(UndoDepth(), 1u);
}
}  // namespace
