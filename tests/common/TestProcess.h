#pragma once
// What every test process sets up before its first test: a home and XDG
// folders of its own under the temp folder, so that no test reads or writes
// the settings of the account running it, and the clearing of the folders
// test processes left behind when they were killed.
#include <filesystem>
#include <string>

namespace testprocess {

// The temp-folder names that end in the pid of the test process owning them.
inline constexpr const char* kHomePrefix = "tl_test_home_";
inline constexpr const char* kVideoClipsPrefix = "tl_video_clips_";

// Removes every `<prefix><pid>` folder in `folder` whose process has ended;
// the folders of running processes (this one included) stay.
void RemoveFoldersOfEndedProcesses(const std::filesystem::path& folder, const std::string& prefix);

// Makes `<temp>/tl_test_home_<pid>` this process's HOME with the XDG config,
// data, cache, state and runtime folders inside it, and clears the Windows
// folder variables the program would prefer; the folder goes at exit.
void UsePrivateHome();

// HOME and the XDG config and data folders as the process found them (empty
// when unset), for the check that they stay untouched.
const std::string& RealHome();
const std::string& RealConfigHome();
const std::string& RealDataHome();
// The folder UsePrivateHome made; empty before it ran.
const std::string& PrivateHome();

}  // namespace testprocess
