// links: tl_conform
// An EDL or a change list dropped on the window or lying beside a picture,
// read at the kinds of whole rate a match gives.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "conform/edl/ChangeListReader.h"
#include "conform/edl/EdlReader.h"
#include "fuzz/FuzzHarness.h"

namespace {

// Zero and a negative rate are included so that the parsers also meet rates no picture has.
constexpr int32_t kEdlFuzzRates[] = {24, 25, 30, 60, 48, 1, 0, -30};
constexpr int kEdlFuzzRateCount = sizeof kEdlFuzzRates / sizeof kEdlFuzzRates[0];

} // namespace

TL_FUZZ_HARNESS(edl_lists) {
    if (size < 1) return 0;
    // The first byte picks the rate by remainder: 10 % 8 = 2 gives 30, and 7 gives -30. The text
    // starts at the second byte.
    const int32_t fps = kEdlFuzzRates[data[0] % kEdlFuzzRateCount];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    EdlList list;
    std::string error;
    if (ParseEdl(text, fps, list, error)) {
        FuzzRequire(!list.events.empty(), "a read EDL has events");
        for (const EdlEvent& e : list.events) FuzzRequire(e.recordOut > e.recordIn, "an event ends after it starts");
        // The comparison is strict, so events sharing a record in point still count as sorted.
        FuzzRequire(std::is_sorted(list.events.begin(), list.events.end(),
                                   [](const EdlEvent& a, const EdlEvent& b) { return a.recordIn < b.recordIn; }),
                    "events are in record order");
        // The front event has the smallest recordIn only because the order was checked just above.
        FuzzRequire(list.firstRecordFrame == list.events.front().recordIn, "the first record frame is the first in");
        FuzzRequire(list.lastRecordFrame > list.firstRecordFrame, "an EDL spans frames");
    } else {
        // Every refusal must carry this one text, whatever the input or rate.
        FuzzRequire(list.events.empty() && error == kNoPictureEventsText, "a refused EDL says why and keeps nothing");
    }

    (void)LooksLikeChangeList(text);
    // The same text is read under both settings of inclusiveEnd, each into a fresh list.
    for (bool inclusiveEnd : {true, false}) {
        std::vector<ChangeRecord> changes;
        // Text left by the EDL parse or the previous pass would otherwise satisfy the reason check
        // below.
        error.clear();
        const bool read = ParseChangeList(text, fps, inclusiveEnd, changes, error);
        // Equality tests both directions: success without changes fails, and so does a refusal
        // that leaves some behind.
        FuzzRequire(read == !changes.empty(), "a change list reads when it has changes");
        FuzzRequire(read || !error.empty(), "a refused change list says why");
        for (const ChangeRecord& c : changes) FuzzRequire(c.length >= 1, "a change has a length");
    }
    return 0;
}
