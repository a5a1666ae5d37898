#pragma once
// Guards that stop exceptions at thread, job and start-up-step boundaries,
// and the sizing of analysis worker pools.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

constexpr const char* kUnexpectedFailureText = "unexpected internal error";

// Runs body; true when it returned normally. On an exception, message is the
// exception's text, or "unexpected internal error" when it carried none.
bool RunCatchingFailure(const std::function<void()>& body, std::string& message);

// Body of a long-lived worker thread. Logs "[Thread] <name> failed: ..." on an
// exception and returns false; the thread then ends normally.
bool RunThreadGuarded(const char* name, const std::function<void()>& body);

// Names the calling thread for debuggers and process listings (at most 15
// characters are kept).
void NameCurrentThread(const char* name);

// One named start-up step; an exception is logged under "[Init]" and start-up
// goes on with the next step.
void RunInitStep(const char* name, const std::function<void()>& step);
// Told each step's name before it runs (tests follow the start-up order this way).
using InitStepObserver = void (*)(const char* name);
void SetInitStepObserver(InitStepObserver observer);

// Parallel render workers running right now; each raises it while it works.
extern std::atomic<int32_t> g_renderWorkersRunning;

struct RenderWorkerScope {
    RenderWorkerScope() { g_renderWorkersRunning.fetch_add(1); }
    ~RenderWorkerScope() { g_renderWorkersRunning.fetch_sub(1); }
    RenderWorkerScope(const RenderWorkerScope&) = delete;
    RenderWorkerScope& operator=(const RenderWorkerScope&) = delete;
};

constexpr int kMaxAnalysisWorkers = 4;

// Workers for one parallel analysis of a source: the spare cores (all but
// two) shared among the running render workers, 1 to 4.
int AnalysisWorkerCount();
int AnalysisWorkerCountFor(unsigned hardwareThreads, int renderWorkersRunning);
