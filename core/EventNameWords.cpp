/*
 * Turns events into lower-case name words, taken from their keywords or, when those yield none,
 * from the names of their pinned files or layers. Word lists keep first-seen order without
 * repeats. A selection merges the lists of its picked events and marks the words they share.
 */
#include "core/EventNameWords.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/FixedText.h"
#include "core/TextUtil.h"

namespace {
constexpr size_t kMinWordLength = 2;
constexpr int kMaxLayersNamed = 4;

bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Clears the word even when it is too short or a repeat, so its letters can't run into the next
// one.
void FinishWord(std::vector<std::string>& words, std::string& word) {
    if (word.size() >= kMinWordLength && std::find(words.begin(), words.end(), word) == words.end())
        words.push_back(word);
    word.clear();
}

}  // namespace

// Bytes other than ASCII letters and digits split words: "Metal_Hit-02 b" adds metal, hit and 02,
// and drops b.
void AddNameWords(std::vector<std::string>& words, std::string_view text) {
    std::string word;
    for (char c : text) {
        if (IsWordByte(c))
            word.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        else
            FinishWord(words, word);
    }
    FinishWord(words, word);
}

std::vector<std::string> ListEventNameWords(const ProjectModel& model, const SyncEvent& event, int index) {
    std::vector<std::string> words;
    std::string_view keywords = FixedTextView(event.keywords);
    if (!keywords.empty()) {
        for (const KeywordTerm& term : ParseKeywordTerms(keywords))
            if (term.mode != KeywordTerm::Excluded) AddNameWords(words, term.word);
    }
    // Keywords with only excluded terms leave the list empty and fall through to file names.
    if (!words.empty()) return words;

    if (event.shape == ShapeBed) {
        for (const std::string& path : event.pinnedFiles) AddNameWords(words, FileStemFromPath(path));
    } else if (event.shape == ShapeClip && !event.pinnedFile.empty()) {
        AddNameWords(words, FileStemFromPath(event.pinnedFile));
    } else if (index >= 0) {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        int named = 0;
        for (const ResultBlock& layer : model.blocks) {
            if (named >= kMaxLayersNamed) break;
            // Muted layers don't use up one of the four places.
            if (layer.eventIdx != index || layer.muted) continue;
            AddNameWords(words, FileStemFromPath(layer.name.empty() ? layer.filepath : layer.name));
            ++named;
        }
    }
    return words;
}

SelectionNameWords CollectSelectionNameWords(const ProjectModel& model, const std::set<int>& selection) {
    std::vector<int> picked;
    // Heroes, if the selection has some, stand for all of it.
    for (int i : selection)
        if (IsValidEventIndex(model, i) && model.events[i].hero) picked.push_back(i);
    if (picked.empty())
        for (int i : selection)
            if (IsValidEventIndex(model, i)) picked.push_back(i);

    std::vector<std::pair<std::string, int>> counts;
    for (int i : picked) {
        for (const std::string& word : ListEventNameWords(model, model.events[i], i)) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == word; });
            if (it == counts.end())
                counts.emplace_back(word, 1);
            else
                ++it->second;
        }
    }
    SelectionNameWords result;
    for (const auto& [word, n] : counts) {
        result.all.push_back(word);
        // An event lists a word once, so n counts events: with three picked, a word from two is
        // shared. A lone event shares all its words.
        if (picked.size() == 1 || n >= 2) result.shared.push_back(word);
    }
    return result;
}
