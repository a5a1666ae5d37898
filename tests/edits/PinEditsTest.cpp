/*
 * Runs the two unpin edits, one for whole events and one for a single row, over the same three
 * pinned events. Pins() turns files, ids and the pinned flag into text, and ExpectOneUndoableEdit
 * gets that function together with the text from before the edit and the text expected after it.
 */
#include "edits/PinEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/edits/EditCaseCheck.h"
#include "tests/edits/EditFixture.h"

namespace {
class PinEdits : public EditFixture {
protected:
    // Each event's pins joined by commas, with "*" when it counts as pinned.
    std::vector<std::string> Pins() const {
        std::vector<std::string> out;
        for (const SyncEvent& e : ctx_->model.events) {
            std::string s = e.pinned ? "*" : "";
            for (size_t i = 0; i < e.pinnedFiles.size(); ++i)
                s += (i ? "," : "") + e.pinnedFiles[i] + "=" + e.pinnedFileIds[i];
            out.push_back(s);
        }
        return out;
    }
    // Pins() reads both lists with one index, so they are replaced together, and an empty list
    // clears the flag.
    void Pin(int idx, const std::vector<std::string>& files) {
        SyncEvent& e = model().events[static_cast<size_t>(idx)];
        e.pinnedFiles = files;
        e.pinnedFileIds.clear();
        for (const std::string& f : files) e.pinnedFileIds.push_back("id" + f);
        e.pinned = !files.empty();
    }
};

TEST_F(PinEdits, UnpinningTakesThePinsOffAsOneUndoStep) {
    struct Case {
        const char* what;
        bool all;
        // The row cases use just the first entry, so this must not be empty.
        std::vector<int> indices;
        int row;
        std::vector<std::string> after;  // empty: nothing changes
    } cases[] = {
        {"all of two", true, {0, 2, 7, -1}, 0, {"", "*b=idb", ""}},
        {"all of none", true, {5}, 0, {}},
        {"a row, every copy of its file", false, {0}, 0, {"*b=idb", "*b=idb", "*c=idc"}},
        {"the middle row", false, {0}, 1, {"*a=ida,a=ida", "*b=idb", "*c=idc"}},
        {"the last row", false, {0}, 2, {"*b=idb", "*b=idb", "*c=idc"}},
        {"the only pin", false, {2}, 0, {"*a=ida,b=idb,a=ida", "*b=idb", ""}},
        {"a row it does not have", false, {1}, 1, {}},
        {"a negative row", false, {1}, -1, {}},
        {"no event", false, {4}, 0, {}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({0, 1, 2});
        // With a, b, a here, unpinning row 0 removes file a from rows 0 and 2 and leaves b, while
        // unpinning row 1 leaves both copies of a.
        Pin(0, {"a", "b", "a"});
        Pin(1, {"b"});
        Pin(2, {"c"});
        const std::vector<std::string> before = Pins();
        const EditResult result =
            c.all ? UnpinAllFiles(ctx(), c.indices) : UnpinEventFile(ctx(), c.indices.front(), c.row);
        ExpectOneUndoableEdit(ctx(), c.what, [this] { return Pins(); }, before, c.after, result);
    }
}
}  // namespace
