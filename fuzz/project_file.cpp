// The project file reader with its settings, then a save of what was read.
#include "fuzz/FuzzHarness.h"
#include "project/ProjectFile.h"

#include <memory>

// Reads the input as a project and, only when that succeeds, saves the model together with the
// settings the reader returned.
TL_FUZZ_HARNESS(project_file) {
    const std::string path = WriteFuzzFile("fuzz.qxproj", data, size);
    auto model = std::make_unique<ProjectModel>();
    ProjectReadResult result = ReadProjectFile(path, *model);
    if (result.ok) {
        // The save inputs hold pointers into the model and the read result, so both must stay
        // alive until the write returns.
        ProjectSaveInputs inputs;
        inputs.model = model.get();
        inputs.videoPath = &result.videoPath;
        inputs.libraryPaths = &result.libraryPaths;
        inputs.projectDescription = &result.projectDescription;
        inputs.projectSampleRate = result.projectSampleRate;
        inputs.optical = &result.optical;
        inputs.linkedGroups = &result.linkedGroups;
        std::string text;
        WriteProjectFile(path, inputs, &text);
    }
    ClearFuzzScratchFolder();
    return 0;
}
