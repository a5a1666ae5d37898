#include "build/FindRun.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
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

// The 200 best text scores of plain files so far, lowest on top: without a
// target event a plain file scoring below them all is never listed, as the
// files above it only ever gain.
struct BestScores {
    std::priority_queue<float, std::vector<float>, std::greater<float>> heap;
    float floor = -std::numeric_limits<float>::infinity();  // the 200th best once there are 200

    // False when the score lies below the floor.
    bool Keep(float score) {
        if (score < floor) return false;
        if (heap.size() < kMaxFindHits) heap.push(score);
        else if (score > floor) {
            heap.pop();
            heap.push(score);
        }
        if (heap.size() == kMaxFindHits) floor = heap.top();
        return true;
    }
};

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

    BestScores best;

    void AddPlain(const LibraryFile& file, const SFXLibrary& library, float score) {
        if (!hasTarget && !best.Keep(score)) return;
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
// A file that passed the query, with the set bit above its index.
struct ListedFile {
    uint32_t file;
    float score;
};
constexpr uint32_t kListedInSet = 1u << 31;
// Queries of up to this many required words, and as many excluded ones, go
// through the loop over marks alone.
constexpr size_t kMarkedWords = 4;

// How many of the count bytes are not zero, eight at a time.
size_t CountMarked(const uint8_t* fields, size_t count) {
    size_t marked = 0, i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, fields + i, sizeof eight);
        constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full, kHigh = 0x8080808080808080ull;
        marked += static_cast<size_t>(__builtin_popcountll((((eight & kLow7) + kLow7) | eight) & kHigh));
    }
    for (; i < count; ++i) marked += fields[i] != 0;
    return marked;
}

bool AddIndexedCandidates(CandidateList& list, const SFXLibrary& library, const FindWords& words,
                          std::vector<uint8_t>& scratch, std::vector<ListedFile>& listed) {
    const FindIndex& index = *library.findIndex;
    const size_t count = index.count;
    struct Word {
        const std::string* text;
        uint8_t* fields;  // null when the index does not cover it
    };
    std::vector<Word> required, excluded;
    size_t covered = 0;
    for (const std::string& w : words.required) covered += FindIndexAnswers(w);
    for (const std::string& w : words.excluded) covered += FindIndexAnswers(w);
    if (covered == 0) return false;
    scratch.assign(covered * count, 0);
    uint8_t* next = scratch.data();
    auto look = [&](const std::string& w, std::vector<Word>& into) {
        if (!FindIndexAnswers(w)) {
            into.push_back({&w, nullptr});
            return;
        }
        MarkFindWord(index, w, next);
        into.push_back({&w, next});
        next += count;
    };
    for (const std::string& w : words.required) look(w, required);
    for (const std::string& w : words.excluded) look(w, excluded);

    // Files every covered required word holds are the only ones to read:
    // those of the word that marks the fewest (any of them gives the same
    // files, in the same order).
    const uint8_t* lead = nullptr;
    size_t leadMarks = SIZE_MAX;
    for (const Word& w : required)
        if (w.fields) {
            const size_t marks = CountMarked(w.fields, count);
            if (marks < leadMarks) {
                lead = w.fields;
                leadMarks = marks;
            }
        }
    const std::string* first = required.empty() ? nullptr : required.front().text;
    // A first word shorter than a name head is compared with it as two masked
    // eight-byte words.
    const size_t firstBytes = first ? first->size() : 0;
    const bool firstInHead = first && firstBytes < kFindNameHeadBytes;
    uint64_t want[2] = {}, mask[2] = {};
    if (firstInHead) {
        char padded[kFindNameHeadBytes] = {}, ones[kFindNameHeadBytes] = {};
        std::memcpy(padded, first->data(), firstBytes);
        std::memset(ones, 0xFF, firstBytes);
        std::memcpy(want, padded, sizeof want);
        std::memcpy(mask, ones, sizeof mask);
    }
    listed.clear();
    // Without a target event only the 200 best plain files can be listed.
    BestScores best;
    const std::array<char, kFindNameHeadBytes>* heads = index.nameHeads.data();
    auto headStarts = [&](size_t i, uint32_t nameBytes, bool* whole) {
        const char* head = heads[i].data();
        uint64_t h[2];
        std::memcpy(h, head, sizeof h);
        const bool starts =
            nameBytes >= firstBytes && ((h[0] & mask[0]) == want[0]) & ((h[1] & mask[1]) == want[1]);
        *whole = starts && (nameBytes == firstBytes || head[firstBytes] == '.');
        return starts;
    };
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
        if (firstInHead) {
            starts = headStarts(i, static_cast<uint32_t>(nameBytes), &whole);
        } else if (first) {
            const std::string& name = library.files[i].name;
            starts = StartsWithFolded(name, *first);
            whole = starts && (name.size() == firstBytes || name[firstBytes] == '.');
        }
        const float score = FinishFindScore(points, starts, whole, nameBytes);
        const bool grouped = index.grouped[i];
        if (!grouped && !list.hasTarget && !best.Keep(score)) return;
        listed.push_back({static_cast<uint32_t>(i) | (grouped ? kListedInSet : 0u), score});
    };
    // Listed files become candidates in file order once the floor is known.
    auto add = [&] {
        for (const ListedFile& f : listed) {
            if (f.file & kListedInSet) list.Add(library.files[f.file & ~kListedInSet], library, f.score);
            else if (f.score >= best.floor) list.AddPlain(library.files[f.file], library, f.score);
        }
    };
    if (!lead) {
        for (size_t i = 0; i < count; ++i) visit(i);
        add();
        return true;
    }
    // Only the files the lead word marks, found eight bytes at a time
    // without a branch per file: a common word marks every few files.
    // `narrow(i, marked)` may clear the bits of files at i..i + 7 that can
    // no longer be listed (past the last eight, marked is 1 for file i alone).
    auto forMarked = [&](auto&& body, auto&& narrow) {
        constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full, kHigh = 0x8080808080808080ull;
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            uint64_t eight;
            std::memcpy(&eight, lead + i, sizeof eight);
            // The top bit of each byte that is not zero.
            const uint64_t marked = (((eight & kLow7) + kLow7) | eight) & kHigh;
            if (!marked) continue;
            for (uint64_t kept = narrow(i, marked); kept; kept &= kept - 1)
                body(i + static_cast<size_t>(__builtin_ctzll(kept)) / 8);
        }
        for (; i < count; ++i)
            if (lead[i] && narrow(i, 1) != 0) body(i);
    };
    // Every word answered by the index and no target event, the query of
    // every keystroke of a few words: their marks decide, in a loop with
    // nothing else in it.
    const bool allMarked =
        std::all_of(required.begin(), required.end(), [](const Word& w) { return w.fields != nullptr; }) &&
        std::all_of(excluded.begin(), excluded.end(), [](const Word& w) { return w.fields != nullptr; });
    if (!allMarked || !firstInHead || list.hasTarget || required.size() > kMarkedWords ||
        excluded.size() > kMarkedWords) {
        forMarked(visit, [](size_t, uint64_t marked) { return marked; });
        add();
        return true;
    }
    // The files whose names start with the first word come from the index's
    // run of name heads, as two bits above the field bits of that word's
    // marks: the loop then reads no name heads, which lie far apart.
    constexpr uint8_t kFieldBits = (1u << kFindFieldBits) - 1;
    constexpr uint8_t kStartsName = 1u << kFindFieldBits, kWholeName = 2u << kFindFieldBits;
    uint8_t* firstMarks = required.front().fields;
    const auto [runFirst, runLast] = FindNameStartRun(index, *first);
    for (const FindNameEntry* e = runFirst; e != runLast; ++e)
        if (e->nameBytes >= firstBytes)
            firstMarks[e->file] |= static_cast<uint8_t>(
                kStartsName | (e->nameBytes == firstBytes || e->firstDot == firstBytes ? kWholeName : 0));
    float pointsOf[1u << kFindFieldBits];
    for (uint32_t f = 0; f < (1u << kFindFieldBits); ++f) pointsOf[f] = FindFieldPoints(static_cast<uint8_t>(f));
    const uint8_t* need[kMarkedWords] = {};
    const uint8_t* avoid[kMarkedWords] = {};
    const size_t needCount = required.size(), avoidCount = excluded.size();
    for (size_t w = 0; w < needCount; ++w) need[w] = required[w].fields;
    for (size_t w = 0; w < avoidCount; ++w) avoid[w] = excluded[w].fields;
    const uint32_t* nameBytes = index.nameBytes.data();
    const uint8_t* grouped = index.grouped.data();
    // Once the 200th best score is known, most files cannot reach it: a
    // file without the first word in its name has no name bonus and at most
    // `outsideName` for it, and one whose name does not start with it at
    // most every word's name points less its length's cost. Only the files
    // that can still reach it are scored (and the members of sets, listed
    // whatever they score): a word in most texts would otherwise have
    // every file scored. The scores of those left out lie below the floor.
    float outsideName = 0.0f;
    for (uint8_t f = 0; f < (1u << kFindFieldBits); ++f)
        if (!(f & kFindInName)) outsideName = std::max(outsideName, FindFieldPoints(f));
    const float inName = FindFieldPoints(kFindInName);
    const float nameBound = outsideName + inName * static_cast<float>(needCount - 1);
    const float allInName = inName * static_cast<float>(needCount);
    float boundFloor = -std::numeric_limits<float>::infinity();
    int64_t longest = INT64_MAX;  // the longest name without the bonus that reaches the floor
    auto reaches = [&](int64_t bytes) { return FinishFindScore(allInName, false, false, static_cast<size_t>(bytes)) >= best.floor; };
    auto narrow = [&](size_t i, uint64_t marked) -> uint64_t {
        if (!(best.floor > nameBound)) return marked;
        if (best.floor != boundFloor) {
            // The cost grows with the length, so the longest is found near
            // its estimate and stepped to exactly.
            boundFloor = best.floor;
            int64_t b = static_cast<int64_t>((allInName - boundFloor) / kFindCostPerNameByte);
            b = std::max<int64_t>(b, -1);
            while (b >= 0 && !reaches(b)) --b;
            while (reaches(b + 1)) ++b;
            longest = b;
        }
        constexpr uint64_t kEveryByte = 0x0101010101010101ull;
        static_assert(kFindInName == 1, "the name bit is the low bit of each byte");
        if (count - i < 8) {
            const bool can = grouped[i] || (firstMarks[i] & kStartsName) ||
                             ((firstMarks[i] & kFindInName) && static_cast<int64_t>(nameBytes[i]) <= longest);
            return can ? marked : 0;
        }
        uint64_t firsts, sets;
        std::memcpy(&firsts, firstMarks + i, sizeof firsts);
        std::memcpy(&sets, grouped + i, sizeof sets);  // 0 or 1 a file
        uint64_t shortNames = 0;
        for (size_t k = 0; k < 8; ++k)
            shortNames |= static_cast<uint64_t>(static_cast<int64_t>(nameBytes[i + k]) <= longest) << (8 * k);
        const uint64_t starts = (firsts >> kFindFieldBits) & kEveryByte;
        const uint64_t can = sets | starts | (firsts & kEveryByte & shortNames);
        return marked & (can << 7);
    };
    forMarked([&](size_t i) {
        uint8_t avoided = 0;
        for (size_t w = 0; w < avoidCount; ++w) avoided |= avoid[w][i];
        if (avoided) return;
        // The points in query order, as the full read adds them.
        float points = 0.0f;
        for (size_t w = 0; w < needCount; ++w) {
            const uint8_t fields = need[w][i] & kFieldBits;
            if (!fields) return;
            points += pointsOf[fields];
        }
        const uint8_t firstByte = firstMarks[i];
        const float score = FinishFindScore(points, firstByte & kStartsName, firstByte & kWholeName, nameBytes[i]);
        if (grouped[i]) {
            listed.push_back({static_cast<uint32_t>(i) | kListedInSet, score});
            return;
        }
        if (best.Keep(score)) listed.push_back({static_cast<uint32_t>(i), score});
    }, narrow);
    add();
    return true;
}

// A lone word typed into the box without a target event: the files whose
// names start with it outrank every other file once 200 of them score above
// the most a name merely holding it can reach, and the indexes list those
// files by name head. Nothing else is read then, which keeps the first
// letters, that most files hold, as quick as the whole word. False when the
// case does not apply or the bound is not met (the full run decides then).
bool FindByNameStart(std::vector<FindCandidate>& candidates, const LibraryCollection& collection,
                     const std::string& word) {
    if (!FindIndexCovers(word) || word.size() >= kFindNameHeadBytes) return false;
    for (const SFXLibrary& library : collection.libraries)
        if (library.enabled && !HasFreshFindIndex(library)) return false;
    const size_t n = word.size();
    const float wordPoints = FindFieldPoints(kFindInName);
    auto scoreOf = [&](const FindNameEntry& e) {
        return FinishFindScore(wordPoints, true, e.nameBytes == n || e.firstDot == n, e.nameBytes);
    };
    // The 200th best score of the plain files: no listed file below it can be
    // among the hits, so only those at or above it become candidates.
    BestScores best;
    for (const SFXLibrary& library : collection.libraries) {
        if (!library.enabled) continue;
        const auto [first, last] = FindNameStartRun(*library.findIndex, word);
        for (const FindNameEntry* e = first; e != last; ++e) {
            if (e->grouped || e->nameBytes < n) continue;
            best.Keep(scoreOf(*e));
        }
    }
    const float floor = best.floor;
    std::unordered_map<uint64_t, size_t> setCandidate;
    size_t order = 0;
    for (const SFXLibrary& library : collection.libraries) {
        if (!library.enabled) continue;
        const FindIndex& index = *library.findIndex;
        setCandidate.clear();
        // A candidate's order is its first listed file's place in the run.
        const size_t base = order;
        order += index.count;
        const auto [first, last] = FindNameStartRun(index, word);
        for (const FindNameEntry* e = first; e != last; ++e) {
            if (e->nameBytes < n) continue;
            const float score = scoreOf(*e);
            if (score < floor) continue;
            const uint32_t i = e->file;
            if (!e->grouped) {
                candidates.push_back({&library.files[i], &library, score, 0.0f, false, base + i});
                continue;
            }
            const uint64_t group = library.files[i].groupId;
            auto it = setCandidate.find(group);
            if (it != setCandidate.end()) {
                candidates[it->second].score = std::max(candidates[it->second].score, score);
                continue;
            }
            // A set stands for its first member that holds the word, which
            // may lie outside the run.
            uint32_t shown = i;
            for (auto [m, end] = FindSetMembers(index, group); m != end && m->second < i; ++m)
                if (FirstFieldHolding(library.files[m->second], word)) {
                    shown = m->second;
                    break;
                }
            setCandidate.emplace(group, candidates.size());
            candidates.push_back({&library.files[shown], &library, score, 0.0f, false, base + shown});
        }
    }
    if (candidates.size() < kMaxFindHits) return false;
    auto ranks = [](const FindCandidate& a, const FindCandidate& b) { return RanksBefore(a, b, false); };
    std::nth_element(candidates.begin(), candidates.begin() + (kMaxFindHits - 1), candidates.end(), ranks);
    if (candidates[kMaxFindHits - 1].score <= wordPoints) return false;
    candidates.resize(kMaxFindHits);
    std::sort(candidates.begin(), candidates.end(), ranks);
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

    const int32_t targetIndex = FindTargetEvent(model, selectedEvent);
    if (useIndexes && targetIndex < 0 && words.required.size() == 1 && words.excluded.empty()) {
        std::vector<FindCandidate> best;
        if (FindByNameStart(best, collection, words.required.front())) {
            state.hits.reserve(best.size());
            for (const FindCandidate& c : best) state.hits.push_back(MakeHit(c, model, nullptr));
            return;
        }
    }

    CandidateList list(model);
    if (targetIndex >= 0) {
        list.hasTarget = true;
        PrepareTarget(list.target, model, collection, model.events[targetIndex]);
    }
    // Kept between runs: fresh pages for a library's hit bytes cost more than the query.
    static thread_local std::vector<uint8_t> scratch;
    static thread_local std::vector<ListedFile> listed;
    for (const SFXLibrary& library : collection.libraries) {
        if (!library.enabled) continue;
        list.setCandidate.clear();
        if (!useIndexes || !HasFreshFindIndex(library) || !AddIndexedCandidates(list, library, words, scratch, listed))
            for (const LibraryFile& file : library.files) {
                float score;
                if (!FindTextScore(file, words, &score)) continue;
                if (file.groupId == 0) list.AddPlain(file, library, score);
                else list.Add(file, library, score);
            }
    }

    if (scratch.capacity() > kKeptScratchBytes) std::vector<uint8_t>().swap(scratch);
    if (listed.capacity() * sizeof(ListedFile) > kKeptScratchBytes) std::vector<ListedFile>().swap(listed);

    std::vector<FindCandidate>& candidates = list.candidates;
    const bool hasTarget = list.hasTarget;
    const size_t kept = std::min(candidates.size(), kMaxFindHits);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                      [hasTarget](const FindCandidate& a, const FindCandidate& b) { return RanksBefore(a, b, hasTarget); });
    state.hits.reserve(kept);
    for (size_t i = 0; i < kept; ++i)
        state.hits.push_back(MakeHit(candidates[i], model, hasTarget ? &list.target : nullptr));
}
