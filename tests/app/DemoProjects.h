#pragma once
// The demo material the build put beside the program: its library scanned
// into a collection, and its projects read, as a user first meets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "library/LibraryCollection.h"
#include "library/LibraryScan.h"
#include "platform/Images.h"
#include "project/ProjectFile.h"

namespace demotest {

inline const char* const kDemoProjects[] = {"Night Street", "Machine Room"};

inline std::filesystem::path BuiltDemoContent() { return ProgramFolderUtf8() + "/../DemoContent"; }

// Scans "Demo Foley" into the collection, its index kept in indexFolder.
inline void ScanDemoLibrary(LibraryCollection& collection, const std::string& indexFolder) {
    const std::filesystem::path demo = BuiltDemoContent();
    ASSERT_TRUE(std::filesystem::is_directory(demo / "Projects")) << demo;
    collection.indexFolder = indexFolder;
    LibraryScanJob job;
    job.collection = &collection;
    job.folder = (demo / "Libraries" / "Demo Foley").string();
    job.name = "Demo Foley";
    job.workerCount = 1;
    collection.scanning = true;
    ScanLibraryFolder(std::move(job));
    ASSERT_EQ(collection.finishedScans.size(), 1u);
    collection.libraries.push_back(std::move(collection.finishedScans.front()));
    collection.finishedScans.clear();
    ASSERT_FALSE(collection.libraries[0].files.empty());
}

// Reads the named demo project into the model; what came beside it into readOut.
inline void ReadDemoProject(const std::string& name, ProjectModel& model, ProjectReadResult* readOut = nullptr) {
    const std::filesystem::path file = BuiltDemoContent() / "Projects" / name / (name + ".qxproj");
    const ProjectReadResult read = ReadProjectFile(file.string(), model);
    ASSERT_TRUE(read.ok) << name << ": " << read.error;
    ASSERT_FALSE(model.events.empty()) << name;
    if (readOut) *readOut = read;
}

}  // namespace demotest
