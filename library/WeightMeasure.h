#pragma once
// The weights of files the user chose directly (a Clip's file, a Bed's
// files), which need not be in any library: taken from the libraries when
// the file is there, else measured once per run on the "weight measure"
// thread. PumpWeightMeasure runs once per frame on the interface thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/LibraryFile.h"

struct LibraryCollection;
struct ProjectModel;

constexpr double kWeightCheckIntervalSeconds = 2.0;
// A file that is not there is looked for again after this long.
constexpr double kWeightRetrySeconds = 30.0;
// The weight of a file the analysis cannot read.
constexpr float kUnmeasurableWeight = 0.5f;

struct WeightJob {
    std::string key;   // the file id, else the path
    std::string path;
};

struct WeightMeasureState {
    std::unordered_map<std::string, float> measured;   // key -> weight, until exit
    std::unordered_map<std::string, double> attempts;  // key -> not before (interface clock)
    uint64_t librarySignature = 0;
    std::set<std::string> inFlight;                    // queued once, kept until exit
    std::mutex resultsMutex;
    std::vector<std::pair<std::string, float>> results;
    std::atomic<bool> running{false};
    double nextDue = 0.0;
    size_t eventCountDue = 0;
};

WeightMeasureState& GetWeightMeasure();
// Joins a running worker and forgets everything measured (for a fresh start).
void ResetWeightMeasure();

// What IsWeightMeasureDue works with during one check.
struct WeightMeasureContext {
    LibraryCollection* collection = nullptr;
    double now = 0.0;
    bool assigned = false;       // a slot was filled
    std::vector<WeightJob> jobs; // files to measure
};

// Once per frame: applies finished measurements, and at most every 2 s fills
// unset weights and starts the worker for files no library knows.
void PumpWeightMeasure(ProjectModel& model, LibraryCollection& collection);
// One unset slot (negative or NaN): filled now, queued, or left.
void IsWeightMeasureDue(WeightMeasureContext& ctx, const std::string& fileId, const std::string& path, float& slot);
void WeightMeasureWorker(std::vector<WeightJob> jobs);
// Carries Clip and Bed weights into their layers.
void ApplyMeasuredWeights(ProjectModel& model);

// The weight the first library that has the file gives it (0..1, NaN or
// negative read as 0), or -1 when none has it or no list is given.
float LibraryWeightOf(std::vector<SFXLibrary>* libraries, const std::string& fileId, const std::string& path);
