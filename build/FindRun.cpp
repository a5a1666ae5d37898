#include "build/FindRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "build/BuildMeasures.h"
#include "build/FileMatchScore.h"
#include "build/KeywordPatterns.h"
#include "core/EventCurves.h"
#include "core/EventGroups.h"
#include "library/CandidateFiles.h"
#include "library/FindIndex.h"

namespace {
constexpr float kMinFindIntensity = 0.5f;
constexpr size_t kKeptScratchBytes = 8u << 20;

struct FindCandidate {
    const LibraryFile* file = nullptr;
    const SFXLibrary* library = nullptr;
    float score = 0.0f;
    float match = 0.0f;
    bool inPalette = false;
    size_t order = 0;  // place in the run: equal ranks keep it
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
    if (int byName = a.file->name.compare(b.file->name)) return byName < 0;
    return a.order < b.order;
}

// The candidates of one run, one per file or multi-mono set, in library
// and file order.
struct CandidateList {
    const ProjectModel& model;
    FindTarget target;
    bool hasTarget = false;
    std::vector<FindCandidate> candidates;
    std::unordered_map<uint64_t, size_t> setCandidate;  // per library: group id -> candidate

    explicit CandidateList(const ProjectModel& m) : model(m) {}

    // The 200 best text scores of plain files so far, lowest on top: without
    // a target event a plain file scoring below them all is never listed, as
    // the files above it only ever gain.
    std::priority_queue<float, std::vector<float>, std::greater<float>> best;

    void AddPlain(const LibraryFile& file, const SFXLibrary& library, float score) {
        if (!hasTarget) {
            if (best.size() == kMaxFindHits) {
                if (score < best.top()) return;
                best.pop();
            }
            best.push(score);
        }
        Add(file, library, score);
    }

    void Add(const LibraryFile& file, const SFXLibrary& library, float score) {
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
                return;
            }
            setCandidate.emplace(file.groupId, candidates.size());
        }
        candidates.push_back({&file, &library, score, match, inPalette, candidates.size()});
    }
};

// The library's candidates through its find index: the words it covers are
// looked up once in its vocabulary, the others read from the files that the
// covered ones leave. False when it covers no word (read every file then).
bool AddIndexedCandidates(CandidateList& list, const SFXLibrary& library, const FindWords& words,
                          std::vector<uint8_t>& scratch) {
    const FindIndex& index = *library.findIndex;
    const size_t count = index.count;
    struct Word {
        const std::string* text;
        const uint8_t* fields;  // null when the index does not cover it
    };
    std::vector<Word> required, excluded;
    size_t covered = 0;
    for (const std::string& w : words.required) covered += FindIndexCovers(w);
    for (const std::string& w : words.excluded) covered += FindIndexCovers(w);
    if (covered == 0) return false;
    scratch.assign(covered * count, 0);
    uint8_t* next = scratch.data();
    auto look = [&](const std::string& w, std::vector<Word>& into) {
        if (!FindIndexCovers(w)) {
            into.push_back({&w, nullptr});
            return;
        }
        MarkFindWord(index, w, next);
        into.push_back({&w, next});
        next += count;
    };
    for (const std::string& w : words.required) look(w, required);
    for (const std::string& w : words.excluded) look(w, excluded);

    // Files every covered required word holds are the only ones to read.
    const uint8_t* lead = nullptr;
    for (const Word& w : required)
        if (w.fields) {
            lead = w.fields;
            break;
        }
    const std::string* first = required.empty() ? nullptr : required.front().text;
    auto visit = [&](size_t i) {
        const LibraryFile* file = nullptr;  // read only for the words the index does not cover
        bool excludedHit = false;
        for (const Word& w : excluded) {
            if (w.fields) excludedHit = w.fields[i] != 0;
            else {
                if (!file) file = &library.files[i];
                excludedHit = FirstFieldHolding(*file, *w.text) != 0;
            }
            if (excludedHit) break;
        }
        if (excludedHit) return;
        float points = 0.0f;
        bool all = true;
        for (const Word& w : required) {
            uint8_t fields;
            if (w.fields) fields = w.fields[i];
            else {
                if (!file) file = &library.files[i];
                fields = FirstFieldHolding(*file, *w.text);
            }
            if (!fields) {
                all = false;
                break;
            }
            points += FindFieldPoints(fields);
        }
        if (!all) return;
        const size_t nameBytes = index.nameBytes[i];
        bool starts = false, whole = false;
        if (first) {
            const size_t n = first->size();
            if (n < kFindNameHeadBytes) {
                const char* head = index.nameHeads[i].data();
                starts = nameBytes >= n && std::memcmp(head, first->data(), n) == 0;
                whole = starts && (nameBytes == n || head[n] == '.');
            } else {
                const std::string& name = library.files[i].name;
                starts = StartsWithFolded(name, *first);
                whole = starts && (name.size() == n || name[n] == '.');
            }
        }
        const float score = FinishFindScore(points, starts, whole, nameBytes);
        if (index.grouped[i]) list.Add(library.files[i], library, score);
        else list.AddPlain(library.files[i], library, score);
    };
    if (!lead) {
        for (size_t i = 0; i < count; ++i) visit(i);
        return true;
    }
    // Only the files the lead word marks, found eight bytes at a time
    // without a branch per file: a common word marks every few files.
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full, kHigh = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, lead + i, sizeof eight);
        // The top bit of each byte that is not zero.
        for (uint64_t marked = (((eight & kLow7) + kLow7) | eight) & kHigh; marked; marked &= marked - 1)
            visit(i + static_cast<size_t>(__builtin_ctzll(marked)) / 8);
    }
    for (; i < count; ++i)
        if (lead[i]) visit(i);
    return true;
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
    RunFindQueryOn(state, model, collection, selectedEvent, true);
}

void RunFindQueryOn(FindState& state, const ProjectModel& model, const LibraryCollection& collection,
                    int32_t selectedEvent, bool useIndexes) {
    state.hits.clear();
    state.selectedHit = 0;
    state.queryPending = false;
    const FindWords words = ParseFindQuery(FixedView(state.query, sizeof state.query));
    if (words.required.empty() && words.excluded.empty()) return;

    CandidateList list(model);
    const int32_t targetIndex = FindTargetEvent(model, selectedEvent);
    if (targetIndex >= 0) {
        list.hasTarget = true;
        PrepareTarget(list.target, model, collection, model.events[targetIndex]);
    }
    // Kept between runs: fresh pages for a library's hit bytes cost more than the query.
    static thread_local std::vector<uint8_t> scratch;
    for (const SFXLibrary& library : collection.libraries) {
        if (!library.enabled) continue;
        list.setCandidate.clear();
        if (!useIndexes || !HasFreshFindIndex(library) || !AddIndexedCandidates(list, library, words, scratch))
            for (const LibraryFile& file : library.files) {
                float score;
                if (!FindTextScore(file, words, &score)) continue;
                if (file.groupId == 0) list.AddPlain(file, library, score);
                else list.Add(file, library, score);
            }
    }

    if (scratch.capacity() > kKeptScratchBytes) std::vector<uint8_t>().swap(scratch);

    std::vector<FindCandidate>& candidates = list.candidates;
    const bool hasTarget = list.hasTarget;
    const size_t kept = std::min(candidates.size(), kMaxFindHits);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                      [hasTarget](const FindCandidate& a, const FindCandidate& b) { return RanksBefore(a, b, hasTarget); });
    state.hits.reserve(kept);
    for (size_t i = 0; i < kept; ++i)
        state.hits.push_back(MakeHit(candidates[i], model, hasTarget ? &list.target : nullptr));
}
