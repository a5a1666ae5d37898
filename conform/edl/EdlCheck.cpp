/*
 * Gathers the old EDL, the new EDL and the change list that belong to a found picture match and
 * has them confirm it. The EDL pair goes first; the change list steps in when the pair is
 * incomplete, unreadable or not used. CheckMatchAgainstEdls does this on one PictureConformState,
 * rewriting its result, edlNote and keptEdlText, and PickNewEdl tells two EDLs handed in together
 * apart.
 */
#include "conform/EdlCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "conform/edl/ChangeListReader.h"
#include "conform/edl/EdlConfirm.h"
#include "conform/edl/EdlReader.h"
#include "conform/edl/KeptEdls.h"
#include "core/TextEncoding.h"

namespace {

struct EdlCandidate {
    std::string text;
    std::string stem;
};

// The outcome of the read isn't reported, so callers go by whether the text is empty.
std::string ReadEdlCheckText(const std::string& path) {
    std::string text;
    ReadTextFile(path, &text);
    return text;
}

// Of two EDLs handed in together, the index (0 or 1) of the new picture's:
// names first, then the one whose span fits the new picture's length. When
// the spans decided, lists holds both parsed and bothRead is set.
size_t PickNewEdl(const EdlCandidate (&pair)[2], const std::string& currentStem, const std::string& newStem,
                  int32_t rate, const PictureConform::MatchResult& match, EdlList (&lists)[2], bool& bothRead) {
    bothRead = false;
    // Two files with the same matching stem resolve to the second one, whichever picture they are
    // named after.
    if (pair[1].stem == newStem) return 1;
    if (pair[0].stem == currentStem) return 1;
    if (pair[0].stem == newStem) return 0;
    if (pair[1].stem == currentStem) return 0;
    std::string error;
    // With bothRead still false the caller parses both texts again and gets the error for its
    // note.
    if (!ParseEdl(pair[0].text, rate, lists[0], error) || !ParseEdl(pair[1].text, rate, lists[1], error)) return 0;
    bothRead = true;
    const int64_t first = lists[0].lastRecordFrame - lists[0].firstRecordFrame;
    const int64_t second = lists[1].lastRecordFrame - lists[1].firstRecordFrame;
    // Each misfit adds up how far both spans miss under one assignment. With 1000 old and 1200 new
    // frames and spans of 1210 and 1000, the first as new misses by 10 and the second as new by
    // 410, so 0 is returned; a tie gives 0 too.
    const int64_t firstNewMisfit = std::llabs(second - match.oldFrames) + std::llabs(first - match.newFrames);
    const int64_t secondNewMisfit = std::llabs(first - match.oldFrames) + std::llabs(second - match.newFrames);
    return firstNewMisfit > secondNewMisfit ? 1 : 0;
}

} // namespace

// 24000/1001 is 23.976 and becomes 24.
int64_t NominalFrameRate(int64_t num, int64_t den) {
    if (den == 0) return 0;
    return std::llround(static_cast<double>(num) / static_cast<double>(den));
}

// The clamp comes before the narrowing, so a huge ratio can't wrap in 32 bits.
int32_t EdlCheckFrameRate(int64_t num, int64_t den) {
    return static_cast<int32_t>(std::clamp<int64_t>(NominalFrameRate(num, den), 0, kMaxEdlCheckFps));
}

// True means there was a list, even an unreadable one; the callers then leave the note alone.
bool ApplyChangeListCheck(const std::string& changeListText, PictureConformState& state) {
    if (changeListText.empty()) return false;
    EdlCheckResult check;
    std::string error;
    state.result = ConfirmMatchWithChangeList(state.result, changeListText, check, error);
    if (!check.note.empty())
        state.edlNote = check.note;
    else if (!error.empty())
        state.edlNote = "the change list can't be read (" + error + ")";
    return true;
}

void CheckMatchAgainstEdls(PictureConformState& state) {
    if (state.result.status != PictureConform::MatchFound) return;
    const int32_t rate = EdlCheckFrameRate(state.result.fpsNum, state.result.fpsDen);

    std::string changeList = state.currentChangeListText;
    std::vector<EdlCandidate> candidates;
    for (const std::string& path : state.edlPaths) {
        std::string text = ReadEdlCheckText(path);
        if (text.empty()) continue;
        if (LooksLikeChangeList(text))
            changeList = std::move(text);
        else
            candidates.push_back({std::move(text), PathStemUtf8(path)});
    }
    // A list handed in replaces the one in the state, and the folder is searched when neither gave
    // any text.
    if (changeList.empty()) changeList = FindChangeListBeside(state.newPicturePath);
    if (candidates.empty()) {
        const std::string beside = FindEdlBeside(state.newPicturePath);
        if (!beside.empty()) candidates.push_back({ReadEdlCheckText(beside), PathStemUtf8(beside)});
    }

    const std::string currentStem = PathStemUtf8(state.currentPicturePath);
    const std::string newStem = PathStemUtf8(state.newPicturePath);
    std::string oldEdl = state.currentEdlText;
    std::string newEdl;
    EdlList oldList, newList;
    bool listsRead = false;
    if (candidates.size() == 1) {
        EdlCandidate& only = candidates[0];
        // A lone EDL counts as the new picture's unless its name fits the current picture alone;
        // if both pictures share a stem, it is the new one's.
        if (only.stem == currentStem && only.stem != newStem)
            oldEdl = std::move(only.text);
        else
            newEdl = std::move(only.text);
    } else if (candidates.size() >= 2) {
        EdlCandidate pair[2] = {std::move(candidates[0]), std::move(candidates[1])};
        EdlList lists[2];
        const size_t newAt = PickNewEdl(pair, currentStem, newStem, rate, state.result, lists, listsRead);
        newEdl = std::move(pair[newAt].text);
        oldEdl = std::move(pair[1 - newAt].text);
        if (listsRead) {
            newList = std::move(lists[newAt]);
            oldList = std::move(lists[1 - newAt]);
        }
    }
    if (oldEdl.empty()) {
        const std::string beside = FindEdlBeside(state.currentPicturePath);
        if (!beside.empty()) oldEdl = ReadEdlCheckText(beside);
    }
    // Stored ahead of the early returns, so the new EDL is kept even when no check can run yet.
    state.keptEdlText = newEdl;

    if (oldEdl.empty() || newEdl.empty()) {
        if (!ApplyChangeListCheck(changeList, state) && !newEdl.empty())
            state.edlNote = "its EDL is kept for the next update";
        return;
    }
    std::string error;
    if (!listsRead && (!ParseEdl(oldEdl, rate, oldList, error) || !ParseEdl(newEdl, rate, newList, error))) {
        if (!ApplyChangeListCheck(changeList, state)) state.edlNote = "an EDL can't be read (" + error + ")";
        return;
    }
    // The change list must start from the untouched match, so this copy is put back when the EDLs
    // weren't used.
    const PictureConform::MatchResult before = state.result;
    EdlCheckResult check;
    state.result = ConfirmMatchWithEdls(before, oldList, newList, check);
    state.edlNote = check.note;
    if (check.used) return;
    state.result = before;
    ApplyChangeListCheck(changeList, state);
}
