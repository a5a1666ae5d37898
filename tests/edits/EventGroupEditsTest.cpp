/*
 * Checks that putting events into a named group and renaming a group both write the folder text of
 * the right events, and that an undo step is taken only when some name really changes. Each row
 * starts from a fresh model of three events, runs one of the two edits and passes the folder names
 * from before and after, with the result, to a shared check.
 */
#include "edits/EventGroupEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FixedText.h"
#include "tests/edits/EditCaseCheck.h"
#include "tests/edits/EditFixture.h"

namespace {
class EventGroupEdits : public EditFixture {
protected:
    std::vector<std::string> Groups() const {
        std::vector<std::string> groups;
        for (const SyncEvent& e : ctx_->model.events) groups.emplace_back(FixedTextView(e.folder));
        return groups;
    }
};

TEST_F(EventGroupEdits, NamingAndRenamingGroupsTakeOneStepOnlyWhenTheyChangeSomething) {
    struct Case {
        const char* what;
        bool rename;
        // Indices without an event are skipped one by one: {0, 2, 9} still changes events 0 and 2,
        // while {-1, 3} changes nothing.
        std::vector<int> indices;
        const char* name;
        std::vector<std::string> after;  // empty: nothing changes
    } cases[] = {
        {"into a group", false, {0, 2, 9}, "Doors", {"Doors", "Cars", "Doors"}},
        {"into an empty name", false, {0}, "", {}},
        {"none valid", false, {-1, 3}, "Doors", {}},
        {"renamed", true, {1, 2}, "Trucks", {"", "Trucks", "Trucks"}},
        {"renamed to itself", true, {1, 2}, "Cars", {}},
        {"renamed to nothing", true, {1, 2}, "", {}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({0, 1, 2});
        // Event 0 stays without a group, so the first row changes it from an empty name.
        SetFixedText(model().events[1].folder, "Cars");
        SetFixedText(model().events[2].folder, "Cars");
        const std::vector<std::string> before = Groups();
        const EditResult result = c.rename ? RenameEventGroup(ctx(), c.indices, "Cars", c.name)
                                           : SetEventsGroup(ctx(), c.indices, c.name);
        ExpectOneUndoableEdit(ctx(), c.what, [this] { return Groups(); }, before, c.after, result);
    }
}
}  // namespace
