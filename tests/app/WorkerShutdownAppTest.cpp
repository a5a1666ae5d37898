/*
 * Checks that JoinAllWorkers signals and joins the background threads in a fixed order. In place
 * of real work, each logged thread spins until its condition holds and then writes its name to a
 * shared log. Threads with a stop flag wait for that flag, and the others wait for the name of an
 * earlier thread, so the log can be compared as a whole. A thread that is joined before its signal
 * is given never ends, so such a mistake shows as a hang and not as a failed check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/CoreServices.h"
#include "engine/RecipePreviewRender.h"
#include "core/WorkerShutdown.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "library/LibraryWorkers.h"
#include "ui/library/MaterialPreview.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;

void Log(const char* what) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(what);
}

// The condition is copied into the thread, so it may be a temporary. Whatever it captures by
// reference has to stay alive until the thread is joined.
template <class Flag>
std::thread WaitFor(const char* name, Flag&& raised) {
    return std::thread([name, raised] {
        while (!raised()) std::this_thread::yield();
        Log(name);
    });
}

bool Logged(const char* what) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    for (const std::string& entry : g_log)
        if (entry == what) return true;
    return false;
}

// A thread without a stop flag of its own ends once the one before it has.
std::thread EndsAfter(const char* name, const char* previous) {
    return WaitFor(name, [previous] { return Logged(previous); });
}

// The process-wide workers keep their stop flags raised after a shutdown;
// an earlier test in the same process may have left them so.
void LowerStopFlags() {
    GetWeightMeasureThread().stop = false;
    GetMissingSourceRefreshThread().stop = false;
    GetVideoLoadThread().cancel = false;
    GetPictureConformState().cancel = false;
}

// Every kind of worker, each ending only once its own stop signal has been
// given; the log shows the order in which shutdown reached them.
TEST(WorkerShutdownAppTest, StopsEveryKindInOrder) {
    ResetAppStates();
    LowerStopFlags();
    LibraryCollection libraries;
    InstallCoreServices(TestProject(), &libraries);
    g_log.clear();

    GetVideoLoadThread().thread = WaitFor("video load", [] { return GetVideoLoadThread().cancel.load(); });
    PictureConformState& conform = GetPictureConformState();
    conform.thread = WaitFor("picture conform", [&conform] { return conform.cancel.load(); });
    PictureFingerprintAhead& ahead = GetPictureFingerprintAhead();
    ahead.state = 2;
    ahead.thread = WaitFor("picture fingerprint", [&ahead] { return ahead.stop.load(); });
    StoppableThread& weight = GetWeightMeasureThread();
    weight.thread = WaitFor("weight measure", [&weight] { return weight.stop.load(); });
    libraries.scanning = true;
    libraries.identityUpdateRunning = true;
    libraries.scanThread = WaitFor("library scan", [&libraries] { return !libraries.scanning.load(); });
    libraries.identityThread =
        WaitFor("identity update", [&libraries] {
            // Both library flags may be lowered before either thread looks at them. Waiting for
            // the scan's entry as well keeps the two names in a fixed order.
            return !libraries.identityUpdateRunning.load() && Logged("library scan");
        });
    GetRecipePreviewThread() = EndsAfter("recipe preview", "identity update");
    MaterialPreviewState& preview = GetMaterialPreview();
    preview.job = std::make_shared<WaveJob>();
    // The thread shares ownership of the job, so the flag it polls stays valid even if the preview
    // lets go of its own pointer.
    auto job = preview.job;
    preview.thread = WaitFor("material preview", [job] { return job->cancel.load(); });
    BusyWorkState& bw = GetBusyWork();
    bw.busy = true;
    bw.worker = WaitFor("busy work", [&bw] { return bw.cancelRequested.load(); });
    AudioMixerState& mixer = TestProject().mixer;
    mixer.pendingRenderThread = EndsAfter("pending render", "busy work");
    StoppableThread& missing = GetMissingSourceRefreshThread();
    missing.thread = WaitFor("missing sources", [&missing] { return missing.stop.load(); });
    mixer.cacheRebuildThread = EndsAfter("cache rebuild", "missing sources");
    // The export has no work to do and writes nothing to the log, so it is absent from the
    // expected list. Its active flag shows that it was dealt with.
    ASSERT_TRUE(StartBackgroundExport([] {}, false));

    JoinAllWorkers();

    const std::vector<std::string> expected = {
        "video load", "picture conform", "picture fingerprint", "weight measure", "library scan",
        "identity update", "recipe preview", "material preview", "busy work", "pending render",
        "missing sources", "cache rebuild"};
    EXPECT_EQ(g_log, expected);
    // This worker is left ready for use, with its state at 0 and its stop flag lowered, so
    // LowerStopFlags does not need to touch it.
    EXPECT_EQ(ahead.state.load(), 0);
    EXPECT_FALSE(ahead.stop.load());
    EXPECT_FALSE(GetBackgroundExport().thread.active);
    EXPECT_FALSE(mixer.cacheRebuildThread.joinable());
    EXPECT_FALSE(libraries.identityThread.joinable());

    // The collection is a local of this test, so the services must let go of its address before it
    // goes out of scope.
    InstallCoreServices(TestProject(), nullptr);
    LowerStopFlags();
    preview.job.reset();
    ResetAppStates();
    RemoveCoreServices();
}

} // namespace
