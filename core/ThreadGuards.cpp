/*
 * Absorbs exceptions thrown by worker bodies, jobs and start-up steps, turning them into a return
 * value, a message or a log line. It also sizes analysis pools from the hardware thread count and
 * the shared atomic count that RenderWorkerScope raises and lowers.
 */
#include "core/ThreadGuards.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include <pthread.h>

std::atomic<int32_t> g_renderWorkersRunning{0};

// On success message keeps its earlier content, so test the return value, not the text.
bool RunCatchingFailure(const std::function<void()>& body, std::string& message) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        message = e.what();
        if (message.empty()) message = kUnexpectedFailureText;
    } catch (...) {
        message = kUnexpectedFailureText;
    }
    return false;
}

bool RunThreadGuarded(const char* name, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        printf("[Thread] %s failed: %s\n", name, e.what());
    } catch (...) {
        printf("[Thread] %s failed (unknown exception)\n", name);
    }
    fflush(stdout);
    return false;
}

void NameCurrentThread(const char* name) {
    // Linux refuses a name over 16 bytes, terminator included, instead of shortening it, so it is
    // cut here first.
    char shortName[16] = {};
    std::snprintf(shortName, sizeof(shortName), "%s", name);
    pthread_setname_np(pthread_self(), shortName);
}

namespace {
InitStepObserver gInitStepObserver = nullptr;
}  // namespace

void SetInitStepObserver(InitStepObserver observer) { gInitStepObserver = observer; }

void RunInitStep(const char* name, const std::function<void()>& step) {
    // Called outside the try: only exceptions from step are absorbed.
    if (gInitStepObserver) gInitStepObserver(name);
    try {
        step();
    } catch (const std::exception& e) {
        printf("[Init] %s failed: %s\n", name, e.what());
        fflush(stdout);
    } catch (...) {
        printf("[Init] %s failed\n", name);
        fflush(stdout);
    }
}

// With 8 threads and 3 render workers, 6 / 3 gives 2. An unknown thread count of 0 gives 1.
int AnalysisWorkerCountFor(unsigned hardwareThreads, int renderWorkersRunning) {
    int base = hardwareThreads > 2 ? static_cast<int>(hardwareThreads) - 2 : 1;
    int divisor = renderWorkersRunning > 1 ? renderWorkersRunning : 1;
    return std::clamp(base / divisor, 1, kMaxAnalysisWorkers);
}

int AnalysisWorkerCount() {
    return AnalysisWorkerCountFor(std::thread::hardware_concurrency(), g_renderWorkersRunning.load());
}
