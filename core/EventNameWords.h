#pragma once
// The words that describe an event or a selection of events, from which
// names are built: distinct lower-case runs of two or more ASCII letters or
// digits, in the order first met.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/ProjectModel.h"

struct SelectionNameWords {
    std::vector<std::string> all;
    std::vector<std::string> shared;  // in two or more picked events (all of them for one)
};

// Appends the text's words that the list does not hold yet.
void AddNameWords(std::vector<std::string>& words, std::string_view text);

// The event's keywords, else its files' or (with an index) its layers' names.
std::vector<std::string> ListEventNameWords(const ProjectModel& model, const SyncEvent& event, int index);

// Words of the selected hero events, or of all selected events when none is a hero.
SelectionNameWords CollectSelectionNameWords(const ProjectModel& model, const std::set<int>& selection);
