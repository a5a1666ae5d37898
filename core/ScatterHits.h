#pragma once
// Scatter hit generation: an event's scatter settings drive a small
// falling-body (Fall) or swarm (Swarm) simulation whose floor contacts are
// resolved into slices of member sounds with pitch, level, pan and depth.
// Everything is seeded, so the same event, curves, seed and slices always
// give the same hits.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Clamp.h"
#include "core/ResultBlock.h"
#include "core/ScatterRecords.h"
#include "core/SyncEvent.h"

constexpr float kScatterFullRate = 1000.0f;      // hits per second at full density
constexpr float kScatterFixedWidth = 1.0f;
constexpr size_t kScatterMaxLaunches = 200000;
constexpr size_t kScatterMaxBodies = 6000;
constexpr size_t kScatterMaxRawHits = 200000;
constexpr size_t kScatterMaxHits = 200000;
constexpr double kScatterStepSeconds = 1.0 / 480.0;
constexpr float kScatterRunOutSeconds = 5.0f;    // a Fall run goes on this long after the event

struct ScatterParams {
    float duration = 4.0f;
    float meanWeight = 0.5f;
    int32_t swarm = 0;
    float floatAmount = 0.0f;   // lightness of the bodies, 0..1
    float rate = 20.0f;
    float throwChance = 0.0f;   // probability that a body is thrown, not dropped
    std::vector<float> densityCurve;
    float bounce = 0.0f;
    float rhythm = 0.5f;
    float speed = 0.5f;
    float life = 0.5f;
    float sliceLength = 0.5f;
    float width = 0.7f;
    float pitchRange = 0.0f;
    uint32_t seed = 1;
};

struct ScatterLaunch {
    float time = 0.0f;      // release time, event-relative, may be negative
    uint8_t thrown = 0;
    float height = 0.0f;
    float size = 1.0f;
    float x = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
};

struct ScatterBody {
    float x = 0.0f;
    float y = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
    float mass = 0.0f;
    float size = 1.0f;
    float terminal = 0.0f;
    float flutter = 0.0f;
    float flutterRate = 0.0f;
    float flutterPhase = 0.0f;
    float age = 0.0f;
    float depth = 0.0f;
    int32_t id = 0;
    int32_t parentId = 0;
    uint8_t fragment = 0;
    uint8_t alive = 1;
    float fallDelay = 0.0f;
};

struct ScatterRawHit {
    float time = 0.0f;
    float x = 0.0f;
    float speed = 0.0f;
    float mass = 0.0f;
    float size = 0.0f;
    int32_t bodyId = 0;
    int32_t parentId = 0;
    uint8_t fragment = 0;
    float height = 0.0f;
    float xEnd = 0.0f;
    float depth = 0.0f;
};

struct SwarmAgent {
    float start = 0.0f;
    float end = 0.0f;
    float x0 = 0.0f;
    float heightBase = 0.0f;
    float travel = 0.0f;
    float wobbleAmp = 0.0f;
    float wobbleRate = 0.0f;
    float wobblePhase = 0.0f;
    float heightAmp = 0.0f;
    float heightRate = 0.0f;
    float heightPhase = 0.0f;
    float size = 1.0f;
    float level = 1.0f;
    float depth = 0.0f;
    float threshold = 0.0f;
    int32_t id = 0;
};

struct ScatterSim {
    ScatterParams params;
    double clock = 0.0;
    std::vector<ScatterBody> bodies;
    std::vector<ScatterRawHit> rawHits;
    std::vector<ScatterLaunch> launches;
    uint64_t nextLaunch = 0;
    int32_t nextBodyId = 1;
    uint64_t rng = 0;
    float floatAmount = 0.0f;
    float massFactor = 1.0f;
    float terminalScale = 9.0f;
    float leadTime = 0.0f;
    bool swarm = false;
    std::vector<SwarmAgent> swarmAgents;
    float swarmMaxLife = 0.0f;
    std::vector<ScatterRawHit> swarmHits;
    uint64_t nextSwarmHit = 0;
    double peakDensity = 0.0;
    // Scratch of one step, kept so stepping allocates nothing.
    std::vector<double> flutterSine;
    std::vector<ScatterBody> fragments;
};

// A sim stepped frame by frame by the live view.
struct LiveScatterSim {
    std::unique_ptr<ScatterSim> sim;
    uint64_t shownHits = 0;
    bool running = false;
    uint64_t key = 0;
    double targetClock = 0.0;
};

// xorshift64 (13, 7, 17) generators; the state is a plain 64-bit value so
// the sim can keep it as a field.
void SeedScatterRng(uint64_t& state, uint64_t value);
double DrawScatterUniform(uint64_t& state);                 // [0, 1)
double DrawScatterNormal(uint64_t& state);                  // two draws
uint64_t DrawScatterIndex(uint64_t& state, uint64_t count);  // [0, count)

// A list of points read at g in 0..1 with linear interpolation; an empty
// list reads 1.
double ReadScatterCurve(const std::vector<float>& points, double g);

ScatterParams& InitScatterParams(ScatterParams& params, const SyncEvent& event, float meanWeight);

// Runs the sim to its end and resolves its contacts against the slices.
// lastRawHitTime, when given, receives the latest contact time (at least 0).
std::vector<ScatterHit>& GenerateScatterHits(std::vector<ScatterHit>& out, const ScatterParams& params,
                                             const std::vector<ScatterSlice>& slices,
                                             float* lastRawHitTime = nullptr);

void StartScatterSim(ScatterSim& sim, const ScatterParams& params);
void StepScatterSim(ScatterSim& sim);
void SpawnScatterBody(ScatterSim& sim, const ScatterLaunch& launch);
void ResolveScatterHits(std::vector<ScatterHit>& out, const ScatterSim& sim,
                        const std::vector<ScatterSlice>& slices);

// The resolver's member and slice bookkeeping for one resolution.
struct ScatterResolveState {
    uint64_t hitRng = 0;
    std::vector<std::vector<int32_t>> memberSlices;   // slice indices per member
    std::vector<float> memberWeight;                  // mean slice weight per member
    std::vector<double> expectedLoad;
    std::vector<double> givenLoad;
    std::vector<std::vector<int32_t>> recentSlices;   // oldest first
};

void InitScatterResolveState(ScatterResolveState& state, const std::vector<ScatterSlice>& slices,
                             uint32_t seed);
// Member for a body with the given target weight and hit count; -1 when no
// member has slices.
int32_t ChooseScatterMember(ScatterResolveState& state, float targetWeight, double hits);
// Slice index (into the slice list) for the member, avoiding recent ones;
// -1 when the member has no slice.
int32_t PickScatterSlice(ScatterResolveState& state, int32_t member);

LiveScatterSim MakeLiveScatterSim(const ScatterParams& params, uint64_t key);

// What the simulation depends on: meanWeight, width and pitchRange only
// shape the resolved hits, so a live sim survives changes to them.
uint64_t ScatterParamsKey(const ScatterParams& params);

// Fall: every launch released and no body alive, or the run-out passed.
// Swarm: every contact handed out and the event's length reached.
bool ScatterSimDone(const ScatterSim& sim);

// What the rendered scatter audio of the event depends on. The project's
// musical scale and sample rate are passed by the caller.
uint64_t ScatterInputKey(const SyncEvent& event, const std::vector<const ResultBlock*>& members,
                         int32_t scaleType, int32_t scaleRoot, int32_t sampleRate);
