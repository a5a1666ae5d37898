#pragma once
// The demo material shipped in "DemoContent" beside the program: recipes,
// chains, projects and libraries copied into the documents folder, never over
// anything there, and remembered in ".demo_version" so that what the user
// deleted stays deleted.
#include <set>
#include <string>
#include <vector>

#include <filesystem>

inline constexpr const char* kDemoListName = ".demo_version";
inline constexpr const char* kDemoListHeader = "# Tessaloom demo items delivered";
inline constexpr const char* kDemoLauncherOrderName = "launcher_order.txt";

struct DemoInstallResult {
    int copied = 0;
    std::vector<std::string> projects;   // newly copied demo project files, launcher order
    std::vector<std::string> libraries;  // newly copied demo library folders
};

// The whole start-up step from "DemoContent" beside the program; restore
// ignores the delivered list.
void InstallDemoContent(bool restore);
// The same from another source folder.
void InstallDemoContentFrom(const std::string& sourceRoot, bool restore);

DemoInstallResult CopyDemoItems(const std::string& sourceRoot, const std::string& destinationRoot, bool restore,
                                std::filesystem::file_time_type now);
// True when the file exists and starts with the header; its keys join the set.
bool ReadDeliveredDemoItems(const std::string& path, std::set<std::string>& keys);
// The project files of the demo projects present in the documents folder.
std::vector<std::string> ListInstalledDemoProjects(const std::string& sourceRoot, const std::string& destinationRoot);
// The names listed in launcher_order.txt first, in its order, then the rest
// sorted without regard to case.
std::vector<std::string> OrderByLauncherList(std::vector<std::string> names, const std::string& sourceRoot);
