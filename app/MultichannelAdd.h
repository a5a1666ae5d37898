#pragma once
// Dropped multi-mono sets joined into multichannel files before the files are
// added: the busy work's job over the sets, and its continuation, which puts
// each joined file in place of its members in the pending add.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "library/MultiMonoGroups.h"

// One dropped set: its members by channel, its name, and the joined file's
// path (empty until joined, and when the join failed or never ran).
struct MultichannelSet {
    std::vector<ChannelMember> members;
    std::string name;
    std::string joinedPath;
};

// The busy work's record: the sets, where they are joined, what failed, and
// the pending add saved when the work started.
struct MultichannelAddJob {
    std::vector<MultichannelSet> sets;
    std::string folder;
    std::vector<std::string> failures;  // "<set name> - <error>"
    std::vector<std::string> files;
    bool dropAsBed = false;
    int32_t dropScene = -1;
    bool bedFlag = false;
};

// Joins each set in turn into job.folder, stopping when cancel is raised;
// progress (may be null) goes from 0 towards 1 set by set.
void RunMultichannelJoins(MultichannelAddJob& job, const std::atomic<bool>& cancel, std::atomic<float>* progress);

// The add list with each joined set in place of its members: the first member
// listed becomes the joined file, later ones drop out; members of sets that
// failed stay as they are.
std::vector<std::string> SubstituteJoinedSets(const std::vector<std::string>& addList,
                                              const std::vector<MultichannelSet>& sets);

// The continuation on the interface thread: names the first failure in a
// toast and hands the substituted list back as the pending add, marked as
// prepared so the sets are not offered for joining again.
void PrepareMultichannelAdd(MultichannelAddJob& job);
