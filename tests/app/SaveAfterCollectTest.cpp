/*
 * Checks the follow-up save that comes after a collect job has copied audio into the project's
 * Audio folder. SaveAfterCollect is called once a frame and looks for a rise in the count of
 * finished jobs in the shared CollectJobState; a new job for the open project leads to one save
 * through the CollectSaveHooks. The first test raises the count by hand and records the saves, the
 * second lets a real background save and its worker do it. Each test calls SaveAfterCollect once
 * before its first job, so that jobs finished earlier are not taken for new ones.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/SaveAfterCollect.h"
#include "core/FileUtil.h"
#include "project/CollectAudio.h"
#include "project/ProjectFile.h"
#include "project/ProjectSession.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

namespace fs = std::filesystem;

namespace {

// The installed hooks capture this, so the recorder must stay where it is until its destructor
// puts empty hooks in their place.
struct SaveRecorder {
    std::vector<std::string> saves;
    bool unsaved = false;
    // Left empty, a save is just recorded and reported as successful.
    std::function<bool(const std::string&)> write;

    void Install() {
        CollectSaveHooks hooks;
        hooks.hasUnsavedWork = [this] { return unsaved; };
        hooks.saveProjectAs = [this](const std::string& path) {
            saves.push_back(path);
            return write ? write(path) : true;
        };
        SetCollectSaveHooks(std::move(hooks));
    }
    ~SaveRecorder() { SetCollectSaveHooks(CollectSaveHooks{}); }
};

// As if the collect worker had just finished a job for target.
void FinishJobFor(const std::string& target) {
    auto state = CollectJobState();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lastTarget = target;
    }
    // The count goes up after the target is stored, so whoever sees the new count finds the target
    // that belongs to it.
    state->finished.fetch_add(1);
}

std::string ReadText(const std::string& path) {
    std::string text;
    ReadWholeFile(path, &text);
    return text;
}

}  // namespace

TEST(SaveAfterCollectTest, SavesOnceWhenAJobForTheOpenProjectEndsAndNothingIsUnsaved) {
    ResetAppStates();
    libtest::TempDir dir;
    const std::string projectPath = dir.File("proj/proj.qxproj");
    const std::string audio = dir.File("proj/Audio");
    fs::create_directories(audio);
    fs::create_directories(dir.File("other/Audio"));
    GetProjectSession().projectPath = projectPath;
    SaveRecorder recorder;
    recorder.Install();
    SaveAfterCollect();  // settles on the current count

    struct Step {
        const char* what;
        std::string target;  // empty: no job finishes before this frame
        bool busy;
        bool unsaved;
        size_t savesAfter;
    };
    // The rows share one running state, so their order matters. The job of the second row is kept
    // while busy and saved in the third; the job of the fifth is given up because of unsaved work,
    // so the sixth, with nothing unsaved, still has one save; the last row's path differs in
    // spelling alone and brings the second.
    const std::vector<Step> steps = {
        {"job for another project", dir.File("other/Audio"), false, false, 0},
        {"job while busy: waits", audio, true, false, 0},
        {"busy work ended", "", false, false, 1},
        {"no new job", "", false, false, 1},
        {"job with unsaved work", audio, false, true, 1},
        {"the same job is not looked at twice", "", false, false, 1},
        {"same folder by another spelling", dir.File("proj/./Audio"), false, false, 2},
    };
    for (const Step& step : steps) {
        if (!step.target.empty()) FinishJobFor(step.target);
        GetBusyWork().busy = step.busy;
        recorder.unsaved = step.unsaved;
        SaveAfterCollect();
        EXPECT_EQ(recorder.saves.size(), step.savesAfter) << step.what;
    }
    GetBusyWork().busy = false;
    for (const std::string& saved : recorder.saves) EXPECT_EQ(saved, projectPath);

    GetProjectSession().projectPath.clear();
    FinishJobFor(audio);
    SaveAfterCollect();
    EXPECT_EQ(recorder.saves.size(), 2u) << "untitled";
}

// The whole road: a background save stores the source path, the worker
// copies, and the follow-up save stores the copy's "Audio/" path.
TEST(SaveAfterCollectTest, FollowUpSaveStoresTheCollectedPaths) {
    ResetAppStates();
    libtest::TempDir dir;
    const std::string projectPath = dir.File("proj/proj.qxproj");
    const std::string source = dir.File("lib/boom.wav");
    fs::create_directories(dir.File("lib"));
    ASSERT_TRUE(wavfixture::WriteWav(source, wavfixture::WavSpec{}));

    ProjectModel model;
    model.blocks.emplace_back().filepath = source;
    ProjectSaveInputs inputs;
    inputs.model = &model;
    inputs.collectAudio = true;
    inputs.collectInBackground = true;

    GetProjectSession().projectPath = projectPath;
    SaveRecorder recorder;
    recorder.write = [&inputs](const std::string& path) { return WriteProjectFile(path, inputs); };
    recorder.Install();
    SaveAfterCollect();

    testing::internal::CaptureStdout();
    ASSERT_TRUE(WriteProjectFile(projectPath, inputs));
    // Read before the loop calls SaveAfterCollect, which does the second save, so the text is that
    // of the first save even if the worker has finished by now.
    const std::string first = ReadText(projectPath);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorder.saves.empty() && std::chrono::steady_clock::now() < limit) {
        SaveAfterCollect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    GetProjectSession().projectPath.clear();

    EXPECT_NE(first.find(source), std::string::npos);
    EXPECT_EQ(first.find("Audio/boom.wav"), std::string::npos);
    ASSERT_EQ(recorder.saves.size(), 1u);
    const std::string second = ReadText(projectPath);
    EXPECT_NE(second.find("\"Audio/boom.wav\""), std::string::npos);
    EXPECT_EQ(second.find(source), std::string::npos);
    EXPECT_NE(log.find("[Project] Saved " + projectPath + " - 0 audio files collected"), std::string::npos) << log;
    EXPECT_NE(log.find("[Project] Saved " + projectPath + " - 1 audio files collected"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(dir.File("proj/Audio/boom.wav")));
}
