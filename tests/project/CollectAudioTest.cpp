/*
 * Checks how a project's sound files are gathered into its Audio folder, and the returned plan
 * that maps each source path to the path to store. The helpers write small sources and fill a
 * ProjectModel; the tests pass it to CollectProjectAudio and compare the plan with what lies on
 * disk. With a last argument of false the copies exist on return; with true a worker shared by the
 * whole process makes them, and a later call reports them. Background tests therefore drain the
 * worker before looking at its results, and read its job keys under the state's mutex.
 */
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "project/CollectAudio.h"
#include "tests/library/TempDir.h"

namespace fs = std::filesystem;

namespace {

using libtest::TempDir;

// A 16-bit mono WAV whose samples follow seed, so different seeds give
// different content of the same length.
std::string WriteWav(const std::string& path, int frames, uint32_t seed) {
    fs::create_directories(fs::path(path).parent_path());
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << path;
    std::vector<short> samples(static_cast<size_t>(frames));
    // Xorshift never leaves a state of zero, so the low bit is forced on. An even seed therefore
    // gives the same samples as the odd one after it: 2 and 3 both start from 3.
    uint32_t x = seed | 1u;
    for (short& s : samples) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s = static_cast<short>(x & 0x7fff);
    }
    sf_writef_short(f, samples.data(), frames);
    // Closing completes the header and flushes the data, so the file must be closed before the
    // collector or a byte comparison reads it.
    sf_close(f);
    return path;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    libtest::WriteFile(path, bytes);
}

// The returned reference points into model.blocks. Finish with it before adding another layer,
// because growing the container may move its elements.
ResultBlock& AddLayer(ProjectModel& model, const std::string& path, const std::string& fileId = "") {
    ResultBlock& layer = model.blocks.emplace_back();
    layer.filepath = path;
    layer.fileId = fileId;
    return layer;
}

// Lists everything below the folder, subfolders included, as relative paths. The sort is needed
// because directory iteration has no fixed order.
std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code a missing folder yields an empty list instead of an exception, so tests
    // can also use this where Audio may never have been created.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Polls every millisecond and gives up after 20 seconds, so a stuck worker makes a test fail
// rather than hang. The condition is tried before the clock, so one that already holds succeeds at
// once.
bool WaitUntil(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The string is copied while the lock is still held, since the return value is built before the
// guard is destroyed.
std::string LastTarget() {
    auto state = CollectJobState();
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->lastTarget;
}

// Queues a one-file job for a folder of its own and waits until the worker
// has finished it; every job queued before it has then finished too.
void DrainCollector(const TempDir& dir) {
    // The number gives every call its own target. With a repeated name, lastTarget could still
    // hold the value of an earlier drain and the wait would end too soon.
    static int counter = 0;
    const std::string project = dir.File("sentinel" + std::to_string(++counter));
    ProjectModel model;
    AddLayer(model, WriteWav(project + "_src/s.wav", 16, 1));
    CollectProjectAudio(model, project, true);
    const std::string target = (fs::path(project) / "Audio").string();
    // A failed ASSERT leaves just this helper; the calling test goes on and its later checks run
    // against an unfinished job.
    ASSERT_TRUE(WaitUntil([&] { return LastTarget() == target; }));
}

// Rebuilds the worker's key: the canonical Audio folder, a bar, then the source path as the model
// spells it. It has to stay in step with the collector's own format, because a key that differs is
// simply not found and the tests expecting false would pass without checking anything.
bool IsQueued(const std::string& project, const std::string& source) {
    auto state = CollectJobState();
    std::string key = fs::weakly_canonical(fs::path(project) / "Audio").string() + "|" + source;
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->queuedKeys.count(key) > 0;
}

// Uses the same key form as IsQueued, but looks in the set of sources whose background copy
// failed.
bool IsFailed(const std::string& project, const std::string& source) {
    auto state = CollectJobState();
    std::string key = fs::weakly_canonical(fs::path(project) / "Audio").string() + "|" + source;
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->failedKeys.count(key) > 0;
}

}  // namespace

// Every kind of source the model names is gathered: layers with their Alloy
// bands and Scatter members, pinned files, earlier layers of an Alloy event
// and the pinned files of bounced events at any depth.
TEST(CollectAudioTest, SourcesInsideAudioAreStoredRelativeAndNothingIsCopied) {
    TempDir dir;
    const std::string project = dir.File("proj");
    std::vector<std::string> files;
    // All these files have identical bytes, so the plan can be right only if it goes by path and
    // not by content.
    for (const char* name : {"layer.wav", "sub/mid.wav", "high.wav", "env.wav", "sub/deeper/member.wav", "pin.wav",
                             "list1.wav", "list2.wav", "pre.wav", "premember.wav", "bounce.wav", "bounce2.wav"})
        files.push_back(WriteWav(project + "/Audio/" + name, 16, 7));
    const std::string unpinned = WriteWav(project + "/Audio/unpinned.wav", 16, 7);

    ProjectModel model;
    ResultBlock& alloy = AddLayer(model, files[0]);
    alloy.procMode = ProcAlloy;
    alloy.alloyMid.filepath = files[1];
    alloy.alloyHigh.filepath = files[2];
    alloy.alloyEnv.filepath = files[3];
    AddLayer(model, "").procMode = ProcScatter;
    model.blocks.back().scatterSources.push_back(ScatterSource{files[4], "", ""});

    SyncEvent& pinned = model.events.emplace_back();
    pinned.pinned = true;
    pinned.pinnedFile = files[5];
    pinned.pinnedFiles = {files[6], files[7]};
    // One id for two pinned files: the id list may be shorter than the file list, and both files
    // must still appear in the plan.
    pinned.pinnedFileIds = {"1"};
    ResultBlock pre;
    pre.filepath = files[8];
    pre.procMode = ProcScatter;
    pre.scatterSources.push_back(ScatterSource{files[9], "", ""});
    pinned.preAlloy = std::make_shared<const SyncEvent::LayerList>(SyncEvent::LayerList{pre});

    SyncEvent& outer = model.events.emplace_back();
    outer.pinnedFile = unpinned;  // not pinned: not a source
    SyncEvent bounced;
    bounced.pinned = true;
    bounced.pinnedFile = files[10];
    SyncEvent inner;
    // The pinned flag is not set here, yet this entry is expected in the plan. The flag decides
    // about pinnedFile, not about pinnedFiles.
    inner.pinnedFiles = {files[11]};
    bounced.bounceSource.push_back(inner);
    outer.bounceSource.push_back(bounced);

    // Taken over the whole project folder, so a stray file beside Audio would be noticed as well
    // as one inside it.
    const std::vector<std::string> before = FolderNames(project);
    for (bool background : {false, true}) {
        JsonPathMap plan = CollectProjectAudio(model, project, background);
        // An exact count catches extra entries. It comes before the subscripts below, which on a
        // standard map would add a missing key and blur the result.
        ASSERT_EQ(plan.size(), files.size()) << background;
        // The 7 is the length of "/Audio/": a file at project + "/Audio/sub/mid.wav" leaves
        // "sub/mid.wav" and must be stored as "Audio/sub/mid.wav", with its subfolder kept.
        for (const std::string& file : files)
            EXPECT_EQ(plan[file], "Audio/" + file.substr(project.size() + 7)) << file;
        EXPECT_EQ(plan.count(unpinned), 0u);
        EXPECT_FALSE(IsQueued(project, files[0]));
    }
    EXPECT_EQ(FolderNames(project), before);
}

TEST(CollectAudioTest, SameNamesAreNumberedInPathOrderAndMissingSourcesKeepTheirPaths) {
    TempDir dir;
    const std::string project = dir.File("proj");
    const std::string second = WriteWav(dir.File("lib/b/boom.wav"), 32, 2);
    const std::string first = WriteWav(dir.File("lib/a/boom.wav"), 32, 1);
    const std::string third = WriteWav(dir.File("lib/c/boom"), 32, 3);
    const std::string missing = dir.File("lib/gone.wav");
    ProjectModel model;
    // Layers go in as b, missing, c, a. Numbering by insertion would give b the plain name; by
    // path order a gets boom.wav and b gets boom_2.wav. The file from c has no extension, so its
    // name boom does not collide.
    for (const std::string& path : {second, missing, third}) AddLayer(model, path);
    AddLayer(model, first, "00000000000000a1");
    std::vector<FileRef> registered;
    FileIdentityHooks hooks;
    // The hook holds a reference to a local vector, so it must not outlive this test. It is reset
    // right after the call, before an ASSERT could return early.
    hooks.registerFile = [&registered](const FileRef& ref) { registered.push_back(ref); };
    SetFileIdentityHooks(hooks);

    JsonPathMap plan = CollectProjectAudio(model, project, false);
    SetFileIdentityHooks(FileIdentityHooks{});
    ASSERT_EQ(registered.size(), 1u);  // only sources with an id
    EXPECT_EQ(registered[0].id, "00000000000000a1");
    // Compares the files rather than the strings, since the hook may receive another spelling of
    // the same path.
    EXPECT_TRUE(fs::equivalent(registered[0].path, project + "/Audio/boom.wav"));
    EXPECT_EQ(plan[first], "Audio/boom.wav");
    EXPECT_EQ(plan[second], "Audio/boom_2.wav");
    EXPECT_EQ(plan[third], "Audio/boom");
    // A missing source gets no entry at all, unlike one that exists but cannot be collected, which
    // is mapped to its own path.
    EXPECT_EQ(plan.count(missing), 0u);
    EXPECT_EQ(libtest::ReadFile(project + "/Audio/boom.wav"), libtest::ReadFile(first));
    EXPECT_EQ(libtest::ReadFile(project + "/Audio/boom_2.wav"), libtest::ReadFile(second));
    EXPECT_EQ(FolderNames(project + "/Audio"), (std::vector<std::string>{"boom", "boom.wav", "boom_2.wav"}));
}

// Names up to the file system's limit are collected under the same name: the
// copy's temporary name is the one that gets shorter.
TEST(CollectAudioTest, SourcesWithNamesUpToTheLimitAreCollected) {
    TempDir dir;
    const std::string project = dir.File("proj");
    ProjectModel model;
    std::vector<std::string> names;
    // The temporary suffix .qxcopy takes 7 bytes. A name of 248 bytes just fits with it into 255,
    // one of 249 would need 256, and 255 is the longest name itself.
    for (size_t bytes : {248u, 249u, 255u}) {
        // Two-byte letters, so a cut in the wrong place would split one.
        std::string name = std::string(bytes % 2 ? 1 : 2, 'x');
        while (name.size() + 4 < bytes) name += "\xC3\xA9";
        name += ".wav";
        // The loop adds two bytes at a time, so the run of x must match the parity: 249 starts
        // with one x, grows to 245 and reaches 249 with ".wav".
        ASSERT_EQ(name.size(), bytes);
        names.push_back(name);
        AddLayer(model, WriteWav(dir.File("lib/" + name), 16, static_cast<uint32_t>(bytes)));
    }
    JsonPathMap plan = CollectProjectAudio(model, project, false);
    for (const std::string& name : names) {
        EXPECT_EQ(plan[dir.File("lib/" + name)], "Audio/" + name) << name.size();
        EXPECT_EQ(libtest::ReadFile(project + "/Audio/" + name), libtest::ReadFile(dir.File("lib/" + name)));
    }
    // An equal count shows that no temporary file was left behind.
    EXPECT_EQ(FolderNames(project + "/Audio").size(), names.size());
}

// A file already in Audio is taken over only when every byte matches; one
// with the same size, head and tail (the same id) but another middle is not.
TEST(CollectAudioTest, ExistingCopyIsTakenOverOnlyWithTheSameBytes) {
    struct Case {
        bool changeMiddle;
        const char* expected;
    };
    for (const Case& c : {Case{false, "Audio/boom.wav"}, Case{true, "Audio/boom_2.wav"}}) {
        // A fresh folder for each case, so a copy made by the first cannot be found by the second.
        TempDir dir;
        const std::string project = dir.File("proj");
        // 200000 frames are 400000 bytes of samples, which puts the middle byte far from both the
        // head and the tail.
        const std::string existing = WriteWav(project + "/Audio/boom.wav", 200000, 5);
        std::string bytes = libtest::ReadFile(existing);
        // XOR with a nonzero value is sure to change the byte, while the size stays the same.
        if (c.changeMiddle) bytes[bytes.size() / 2] ^= 0x55;
        const std::string source = dir.File("lib/boom.wav");
        WriteBytes(source, bytes);
        FileId idA = 0, idB = 0;
        uint64_t sizeA = 0, sizeB = 0;
        ASSERT_TRUE(ComputeFileId(existing, &idA, &sizeA) && ComputeFileId(source, &idB, &sizeB));
        // Confirms the premise: the ids agree even when the middle differs, so an id match alone
        // cannot justify reusing the file.
        ASSERT_EQ(idA, idB);

        ProjectModel model;
        AddLayer(model, source);
        JsonPathMap plan = CollectProjectAudio(model, project, false);
        EXPECT_EQ(plan[source], c.expected);
        EXPECT_EQ(libtest::ReadFile(project + "/" + c.expected), bytes);
        EXPECT_EQ(SameFileContent(source, existing), !c.changeMiddle);
    }
}

TEST(CollectAudioTest, BackgroundSaveQueuesOnceThenStoresTheCopies) {
    TempDir dir;
    const std::string project = dir.File("proj");
    const std::string source = WriteWav(dir.File("lib/boom.wav"), 64, 9);
    ProjectModel model;
    AddLayer(model, source, "00000000000000aa");

    // The counter runs for the whole process, so only its increase says something about this test.
    const int32_t before = CollectJobState()->finished.load();
    JsonPathMap first = CollectProjectAudio(model, project, true);
    // Until the copy is finished the plan keeps the original path, so a project saved now still
    // finds its sound.
    EXPECT_EQ(first[source], source);
    // Either the key is still queued or the copy is already there; in both cases no second job may
    // start, which the count below proves.
    CollectProjectAudio(model, project, true);  // while the job may still run
    DrainCollector(dir);
    EXPECT_EQ(CollectJobState()->finished.load(), before + 2);  // the one job and the drain
    EXPECT_EQ(FolderNames(project + "/Audio"), std::vector<std::string>{"boom.wav"});
    EXPECT_EQ(libtest::ReadFile(project + "/Audio/boom.wav"), libtest::ReadFile(source));

    JsonPathMap again = CollectProjectAudio(model, project, true);
    EXPECT_EQ(again[source], "Audio/boom.wav");
    EXPECT_FALSE(IsQueued(project, source));
}

// What libsndfile does not open as audio, or what is no regular file, is
// never copied, and a failed background key is not queued again.
TEST(CollectAudioTest, SourcesThatAreNotAudioFilesStayUncollected) {
    TempDir dir;
    const std::string text = dir.File("secret/keys.wav");
    WriteBytes(text, "not a sound at all, just text\n");
    const std::string fifo = dir.File("secret/pipe.wav");
    // Opening a FIFO for reading normally blocks until a writer appears, so a collector that
    // opened it before checking the file type could hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& source : {text, fifo}) {
        const std::string project = dir.File("proj_" + fs::path(source).stem().string());
        ProjectModel model;
        AddLayer(model, source);
        testing::internal::CaptureStdout();
        JsonPathMap plan = CollectProjectAudio(model, project, false);
        // Moves buffered output into the capture before it is read; otherwise the log line could
        // be missing.
        std::fflush(stdout);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(plan[source], source);
        EXPECT_NE(log.find("[Project] Failed to collect " + source + ": "), std::string::npos) << log;
        EXPECT_TRUE(FolderNames(project + "/Audio").empty());
    }

    // Failed keys live as long as the process: a fresh folder for each run.
    static int run = 0;
    const std::string project = dir.File("proj_bg" + std::to_string(++run));
    ProjectModel model;
    AddLayer(model, text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CollectProjectAudio(model, project, true)[text], text);
    // The worker prints the failure, so the drain has to happen while stdout is still captured.
    DrainCollector(dir);
    std::fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Project] Failed to collect " + text + ": not an audio file"), std::string::npos) << log;
    EXPECT_TRUE(IsFailed(project, text));
    // The key is now marked as failed, so this save returns the original path again without
    // queuing a job.
    EXPECT_EQ(CollectProjectAudio(model, project, true)[text], text);
    EXPECT_FALSE(IsQueued(project, text));
    EXPECT_TRUE(FolderNames(project + "/Audio").empty());
}

TEST(CollectAudioTest, SavingACollectedProjectOpensNoSourceFile) {
    TempDir dir;
    const std::string project = dir.File("proj");
    const std::string source = WriteWav(dir.File("lib/boom.wav"), 64, 4);
    ProjectModel model;
    AddLayer(model, source);
    ASSERT_EQ(CollectProjectAudio(model, project, false)[source], "Audio/boom.wav");

    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added after the first collection, whose own reads would otherwise count. Looking up size or
    // time raises neither of these events, so the collector may still check metadata.
    ASSERT_GE(::inotify_add_watch(watch, source.c_str(), IN_OPEN | IN_ACCESS), 0);
    for (bool background : {false, true}) EXPECT_EQ(CollectProjectAudio(model, project, background)[source], "Audio/boom.wav");
    char events[4096];
    // The descriptor does not block, so read returns -1 when no event is waiting. An open or a
    // read of the source would give a positive byte count.
    EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "a source file was opened";
    ::close(watch);
    EXPECT_FALSE(IsQueued(project, source));
    EXPECT_EQ(FolderNames(project + "/Audio"), std::vector<std::string>{"boom.wav"});
}

// A source with a new last-write time is looked at again: new content gets
// a new name, unchanged content finds its old copy.
TEST(CollectAudioTest, ChangedSourceIsCollectedAgain) {
    struct Case {
        bool newContent;
        const char* expected;
    };
    for (const Case& c : {Case{true, "Audio/boom_2.wav"}, Case{false, "Audio/boom.wav"}}) {
        TempDir dir;
        const std::string project = dir.File("proj");
        const std::string source = WriteWav(dir.File("lib/boom.wav"), 64, 4);
        const std::string original = libtest::ReadFile(source);
        ProjectModel model;
        AddLayer(model, source);
        ASSERT_EQ(CollectProjectAudio(model, project, false)[source], "Audio/boom.wav");

        // Both versions have 64 frames and thus the same size, so the size cannot reveal the
        // change.
        if (c.newContent) WriteWav(source, 64, 8);
        // Moves the time well ahead, because a rewrite right after the first save could fall
        // within the same clock tick of the file system.
        auto later = fs::last_write_time(source) + std::chrono::seconds(10);
        fs::last_write_time(source, later);
        EXPECT_EQ(CollectProjectAudio(model, project, false)[source], c.expected);
        // The earlier copy must survive, since a project saved before may still refer to it.
        EXPECT_EQ(libtest::ReadFile(project + "/Audio/boom.wav"), original);
        EXPECT_EQ(libtest::ReadFile(project + "/" + c.expected), libtest::ReadFile(source));
    }
}

TEST(CollectAudioTest, CopiesNeverWriteThroughOrOverExistingFiles) {
    TempDir dir;
    const std::string source = WriteWav(dir.File("lib/boom.wav"), 64, 4);
    const std::string victim = dir.File("victim.txt");
    WriteBytes(victim, "keep me");

    std::atomic<bool> cancel{false};
    std::string error;
    // An existing target makes the copy fail instead of being replaced, and the symlink below must
    // be refused in the same way.
    EXPECT_FALSE(CopyFileCancellable(source, victim, cancel, &error));
    EXPECT_EQ(libtest::ReadFile(victim), "keep me");
    const std::string link = dir.File("link.wav");
    fs::create_symlink(victim, link);
    EXPECT_FALSE(CopyFileCancellable(source, link, cancel, &error));
    EXPECT_EQ(libtest::ReadFile(victim), "keep me");
    // With the flag set beforehand the copy must report failure and leave no partial file at the
    // target.
    cancel = true;
    EXPECT_FALSE(CopyFileCancellable(source, dir.File("stopped.wav"), cancel, &error));
    EXPECT_FALSE(fs::exists(dir.File("stopped.wav")));

    // A link planted at the temporary name is removed, not followed.
    const std::string project = dir.File("proj");
    fs::create_directories(project + "/Audio");
    // The temporary name is the final name plus .qxcopy, so this link sits exactly where the copy
    // will be written.
    fs::create_symlink(victim, project + "/Audio/boom.wav.qxcopy");
    ProjectModel model;
    AddLayer(model, source);
    EXPECT_EQ(CollectProjectAudio(model, project, false)[source], "Audio/boom.wav");
    EXPECT_EQ(libtest::ReadFile(victim), "keep me");
    EXPECT_EQ(libtest::ReadFile(project + "/Audio/boom.wav"), libtest::ReadFile(source));
    EXPECT_EQ(FolderNames(project + "/Audio"), std::vector<std::string>{"boom.wav"});
}

// Stopping ends the collector for the rest of the process, so this runs in
// a child process of its own. The child runs the test from its start and
// leaves through exit, which ends no scope: its folder is its own and goes
// before it exits.
TEST(CollectAudioDeathTest, StopDuringALargeCopyLeavesNoTemporaryFile) {
    // The style is a global flag, so it is saved here and restored at the end for the tests that
    // follow.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The header is 44 bytes long and resize_file adds the rest as a hole, so a huge source costs
    // little to create. The stop is sent once the temporary file has been seen. The child reports
    // success only if neither that file nor big.wav exists afterwards, so the copy must be large
    // enough to be still running at that moment.
    EXPECT_EXIT(
        {
            bool passed = false;
            {
                TempDir dir;
                const std::string project = dir.File("proj");
                const std::string source = dir.File("lib/big.wav");
                // A sparse 16-bit WAV of 256 MiB: many chunks to copy.
                const uint32_t dataBytes = 256u << 20;
                std::string header = "RIFF";
                auto put32 = [&header](uint32_t v) {
                    // WAV numbers are little-endian, low byte first: 48000 is 0xBB80 and becomes
                    // 80 BB 00 00.
                    for (int i = 0; i < 4; ++i) header += static_cast<char>((v >> (8 * i)) & 0xff);
                };
                put32(36 + dataBytes);
                header += "WAVEfmt ";
                put32(16);
                header += std::string("\x01\x00\x01\x00", 4);
                put32(48000);
                put32(96000);
                header += std::string("\x02\x00\x10\x00", 4);
                header += "data";
                put32(dataBytes);
                WriteBytes(source, header);
                fs::resize_file(source, header.size() + dataBytes);

                ProjectModel model;
                AddLayer(model, source);
                CollectProjectAudio(model, project, true);
                const std::string temp = project + "/Audio/big.wav.qxcopy";
                bool seen = WaitUntil([&] { return fs::exists(temp); });
                StopCollectWorker();
                bool clean = !fs::exists(temp) && !fs::exists(project + "/Audio/big.wav");
                passed = seen && clean;
            }
            std::exit(passed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
