/*
 * Clears the keywords of chosen events and checks that only those events are emptied, unlocked and
 * returned as the ones to build. Every row starts from three locked events with the same keywords,
 * so a wrongly touched event stands out. One undo must bring back both the text and the lock.
 */
#include "edits/KeywordEdits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/FixedText.h"
#include "tests/edits/EditFixture.h"

namespace {
class KeywordEdits : public EditFixture {};

TEST_F(KeywordEdits, ClearedKeywordsUnlockTheEventsAndNameThemToBuild) {
    struct Case {
        const char* what;
        std::vector<int> indices;
        // Holds the whole expectation of a row: events listed here must be cleared and unlocked,
        // the others must keep both text and lock, and an empty list means no change and no undo
        // step.
        std::vector<int32_t> build;
    } cases[] = {
        {"two, in the order given", {2, 0}, {2, 0}},
        {"an invalid one skipped", {1, 7, -1}, {1}},
        {"none valid", {5}, {}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({1.0f, 2.0f, 3.0f});
        for (SyncEvent& e : model().events) {
            SetFixedText(e.keywords, "door slam");
            e.locked = true;
        }
        const EditResult result = ClearEventKeywords(ctx(), c.indices);
        EXPECT_EQ(result.changed, !c.build.empty()) << c.what;
        EXPECT_EQ(result.build, c.build) << c.what;
        for (int i = 0; i < 3; ++i) {
            const bool cleared = std::find(c.build.begin(), c.build.end(), i) != c.build.end();
            EXPECT_EQ(FixedTextView(model().events[i].keywords), cleared ? "" : "door slam") << c.what << " " << i;
            EXPECT_EQ(model().events[i].locked, !cleared) << c.what << " " << i;
        }
        EXPECT_EQ(UndoDepth(), c.build.empty() ? 0u : 1u) << c.what;
        if (c.build.empty()) continue;
        UndoLastStep(ctx());
        for (const SyncEvent& e : model().events) {
            EXPECT_EQ(FixedTextView(e.keywords), "door slam") << c.what;
            EXPECT_TRUE(e.locked) << c.what;
        }
    }
}
}  // namespace
