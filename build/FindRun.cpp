#include "build/FindRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "build/BuildMeasures.h"
#include "build/FileMatchScore.h"
#include "build/KeywordPatterns.h"
#include "core/EventCurves.h"
#include "core/EventGroups.h"
#include "library/CandidateFiles.h"

namespace {
constexpr float kMinFindIntensity = 0.5f;

struct FindCandidate {
    const LibraryFile* file = nullptr;
    const SFXLibrary* library = nullptr;
    float score = 0.0f;
    float match = 0.0f;
    bool inPalette = false;
};

// What the selected event asks of a file.
struct FindTarget {
    const SyncEvent* event = nullptr;
    std::vector<KeywordTerm> terms;
    std::unordered_set<std::string_view> palette;
    std::vector<const LibraryFile*> paletteFiles;  // keeps the palette's views alive
    float weightTarget = -1.0f;
    float intensity = 0.0f;
};

std::string_view FixedView(const char* text, size_t capacity) { return {text, strnlen(text, capacity)}; }

void PrepareTarget(FindTarget& t, const ProjectModel& model, const LibraryCollection& collection, const SyncEvent& ev) {
    t.event = &ev;
    t.terms = ParseKeywordTerms(FixedView(ev.keywords, sizeof ev.keywords));
    const char* filter = ev.libFilter[0] ? ev.libFilter : nullptr;
    t.paletteFiles = CandidateFilesForGroup(collection, ResolveEventGroup(model.trackLayout, ev), filter);
    t.palette.reserve(t.paletteFiles.size());
    for (const LibraryFile* f : t.paletteFiles) t.palette.insert(f->path);
    t.weightTarget = ev.weightAny ? -1.0f : EventWeightAt(ev, Clamp01(EventPeakPosition(ev.syncOffset, ev.duration)));
    float peak = kMinFindIntensity;
    for (float v : ev.intensity) peak = std::max(peak, v);
    t.intensity = Clamp01(peak * ev.intensityScale);
}

bool RanksBefore(const FindCandidate& a, const FindCandidate& b, bool byMatch) {
    if (byMatch && a.match != b.match) return a.match > b.match;
    if (a.score != b.score) return a.score > b.score;
    return a.file->name < b.file->name;
}

FindHit MakeHit(const FindCandidate& c, const ProjectModel& model, const FindTarget* target) {
    const LibraryFile& f = *c.file;
    FindHit hit;
    hit.path = f.path;
    hit.name = f.name;
    hit.fileId = f.fileId;
    hit.library = c.library->name;
    hit.duration = f.duration;
    hit.weight = Clamp01(f.weight);
    hit.channels = f.channels;
    hit.score = c.score;
    if (IsSilentFile(f)) {
        hit.reason = kSilentFileText;
    } else if (target) {
        hit.match = c.match;
        hit.reason = WhyNotForEvent(model, f, *target->event, target->terms, target->weightTarget, c.inPalette);
    }
    if (f.groupId != 0) {
        for (const LibraryFile& m : c.library->files)
            if (m.groupId == f.groupId) hit.members.push_back({m.path, m.fileId, m.groupChannel});
        if (hit.members.size() >= 2) {
            std::stable_sort(hit.members.begin(), hit.members.end(),
                             [](const ChannelMember& a, const ChannelMember& b) { return a.channel < b.channel; });
            hit.path = hit.members.front().path;
            hit.fileId = hit.members.front().fileId;
            hit.channels = static_cast<int32_t>(hit.members.size());
            std::string base;
            if (SplitChannelSuffix(f.name, &base) >= 0) hit.name = base;
        } else {
            hit.members.clear();
        }
    }
    return hit;
}
}  // namespace

int32_t FindTargetEvent(const ProjectModel& model, int32_t selectedEvent) {
    if (!IsValidEventIndex(model, selectedEvent)) return -1;
    int32_t shape = model.events[selectedEvent].shape;
    return (shape == ShapeClip || shape == ShapeBed) ? -1 : selectedEvent;
}

std::string WhyNotForEvent(const ProjectModel& model, const LibraryFile& file, const SyncEvent& event,
                           const std::vector<KeywordTerm>& terms, float weightTarget, bool inPalette) {
    (void)event;  // its terms and weight target come ready-made
    if (!inPalette) return "Not in palette";
    if (IsFileBanned(model, file)) return "Banned";
    for (const KeywordTerm& term : terms) {
        int rank = KeywordMatchRank(file, term);
        if (term.mode == KeywordTerm::Excluded && rank > 0) return "-" + term.word;
        if (term.mode == KeywordTerm::Required && rank == 0) return "Needs +" + term.word;
    }
    if (terms.empty() && IsWrongWeight(file.weight, weightTarget)) return "Wrong weight";
    return {};
}

void RunFindQuery(FindState& state, const ProjectModel& model, const LibraryCollection& collection,
                  int32_t selectedEvent) {
    state.hits.clear();
    state.selectedHit = 0;
    state.queryPending = false;
    const FindWords words = ParseFindQuery(FixedView(state.query, sizeof state.query));
    if (words.required.empty() && words.excluded.empty()) return;

    FindTarget target;
    const int32_t targetIndex = FindTargetEvent(model, selectedEvent);
    const bool hasTarget = targetIndex >= 0;
    if (hasTarget) PrepareTarget(target, model, collection, model.events[targetIndex]);

    std::vector<FindCandidate> candidates;
    std::unordered_map<uint64_t, size_t> setCandidate;  // per library: group id -> candidate
    for (const SFXLibrary& library : collection.libraries) {
        if (!library.enabled) continue;
        setCandidate.clear();
        for (const LibraryFile& file : library.files) {
            float score;
            if (!FindTextScore(file, words, &score)) continue;
            float match = 0.0f;
            bool inPalette = false;
            if (hasTarget) {
                inPalette = target.palette.count(file.path) != 0;
                if (inPalette)
                    match = ScoreFileForEvent(file, target.weightTarget, target.event->duration, target.event->shape,
                                              target.terms, target.intensity);
            }
            if (file.groupId != 0) {
                auto it = setCandidate.find(file.groupId);
                if (it != setCandidate.end()) {
                    FindCandidate& c = candidates[it->second];
                    c.score = std::max(c.score, score);
                    c.match = std::max(c.match, match);
                    c.inPalette = c.inPalette || inPalette;
                    continue;
                }
                setCandidate.emplace(file.groupId, candidates.size());
            }
            candidates.push_back({&file, &library, score, match, inPalette});
        }
    }

    const size_t kept = std::min(candidates.size(), kMaxFindHits);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                      [hasTarget](const FindCandidate& a, const FindCandidate& b) { return RanksBefore(a, b, hasTarget); });
    state.hits.reserve(kept);
    for (size_t i = 0; i < kept; ++i) state.hits.push_back(MakeHit(candidates[i], model, hasTarget ? &target : nullptr));
}
