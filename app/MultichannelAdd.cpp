/*
 * Joins dropped sets of mono files into multichannel files and puts the results into the pending
 * add. RunMultichannelJoins does the file work and records each set's path or failure in the job;
 * PrepareMultichannelAdd then swaps the paths into the file list and hands it to the interface
 * state. An empty joinedPath is the link between the two: it means the set's members are added as
 * they are.
 */
#include "app/MultichannelAdd.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ui/UIState.h"
#include "core/StatusToast.h"
#include "library/MultichannelJoin.h"

void RunMultichannelJoins(MultichannelAddJob& job, const std::atomic<bool>& cancel, std::atomic<float>* progress) {
    const size_t count = job.sets.size();
    for (size_t i = 0; i < count; ++i) {
        // Stored before the join, so four sets report 0, 0.25, 0.5 and 0.75, and 1 is not reached
        // here.
        if (progress) progress->store(static_cast<float>(i) / static_cast<float>(count));
        if (cancel.load()) break;
        MultichannelSet& set = job.sets[i];
        const std::string& name = set.name;
        std::string error;
        std::string path;
        // An exception costs just this set: it is noted as a failure and the loop goes on to the
        // next.
        try {
            path = JoinMultichannelWav(set.members, job.folder, name, error, &cancel);
        } catch (...) {
            path.clear();
            error = "could not write the file";
        }
        set.joinedPath = path;
        // A cancelled join leaves its path empty but is not reported as a failure.
        if (path.empty() && error != "cancelled") job.failures.push_back(name + " - " + error);
    }
}

std::vector<std::string> SubstituteJoinedSets(const std::vector<std::string>& addList,
                                              const std::vector<MultichannelSet>& sets) {
    // Entry index -> joined path, or empty to leave the entry out.
    std::unordered_map<size_t, std::string> mapped;
    for (const MultichannelSet& set : sets) {
        if (set.joinedPath.empty()) continue;
        std::unordered_set<std::string> members;
        for (const ChannelMember& m : set.members) members.insert(m.path);
        // For the list A, L, R, B and a set of L and R joined as J, L maps to J and R to an empty
        // path, which gives A, J, B.
        bool placed = false;
        for (size_t i = 0; i < addList.size(); ++i) {
            if (!members.count(addList[i])) continue;
            // An entry an earlier set took keeps its place.
            mapped.emplace(i, placed ? std::string() : set.joinedPath);
            placed = true;
        }
    }
    std::vector<std::string> out;
    out.reserve(addList.size());
    for (size_t i = 0; i < addList.size(); ++i) {
        auto it = mapped.find(i);
        if (it == mapped.end())
            out.push_back(addList[i]);
        else if (!it->second.empty())
            out.push_back(it->second);
    }
    return out;
}

void PrepareMultichannelAdd(MultichannelAddJob& job) {
    std::vector<std::string> files = SubstituteJoinedSets(job.files, job.sets);
    if (!job.failures.empty()) {
        // Just the first failure is named, however many there are.
        ShowStatusAndNote("Could not prepare " + job.failures.front() + " - its files were added one by one");
        GetStatusToast().seconds = kToastSeconds;
    }
    UIState& ui = GetUIState();
    ui.droppedAudioFiles = std::move(files);
    ui.dropAsBed = job.dropAsBed;
    ui.dropScene = job.dropScene;
    ui.multichannelState.prepared = true;
    ui.multichannelState.bedFlag = job.bedFlag;
}
