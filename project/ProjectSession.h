#pragma once
// The open project's session state on the interface thread.
#include <string>
#include <vector>

inline constexpr int kMaxRecentProjects = 10;

struct ProjectSession {
    std::string projectPath;                  // empty for an untitled project
    std::vector<std::string> recentProjects;  // newest first
};

ProjectSession& GetProjectSession();
