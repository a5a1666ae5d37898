/*
 * Names a new group after the words of the selected events, falls back to a fixed word when they
 * give none, and adds numbers until the name is free.
 */
#include "library/GroupNames.h"

#include "core/EventNameWords.h"
#include "library/Ucs.h"

namespace {
constexpr int kMaxGroupNameNumber = 999;
constexpr const char* kFallbackGroupName = "Group";
}  // namespace

std::string MakeUniqueGroupName(const ProjectModel& model, const std::set<int>& selection,
                                const std::set<std::string>& namesInUse) {
    SelectionNameWords words = CollectSelectionNameWords(model, selection);
    std::string base = UcsDisplayName(words.all, words.shared);
    if (base.empty()) base = kFallbackGroupName;
    if (!namesInUse.count(base)) return base;
    // With "Door" and "Door 2" in use, the result is "Door 3".
    for (int n = 2; n <= kMaxGroupNameNumber; ++n) {
        std::string name = base + " " + std::to_string(n);
        if (!namesInUse.count(name)) return name;
    }
    return base;
}
