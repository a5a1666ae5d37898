#pragma once
// A library's find index: the distinct words of its files' names, paths,
// keyword texts and descriptions, ASCII-folded and cut at white space and
// common punctuation, each with the files (and fields) it occurs in. A query
// word holding none of those cut bytes can only lie inside one word of a text,
// so the words that contain it name exactly the files whose texts contain it:
// a query reads the vocabulary once instead of every file's texts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/LibraryFile.h"

// Field bits of a posting and of a query word's hits in one file.
constexpr uint8_t kFindInName = 1;
constexpr uint8_t kFindInPath = 2;
constexpr uint8_t kFindInKeywords = 4;
constexpr uint8_t kFindInDescription = 8;
constexpr int kFindFieldBits = 4;
constexpr size_t kFindNameHeadBytes = 16;
// File indexes share a 32-bit posting with the field bits.
constexpr size_t kMaxFindIndexFiles = size_t{1} << (32 - kFindFieldBits);
// One-byte words the index answers from marks of its own for each of them
// rather than from its vocabulary: a word's first letter as it is typed
// would otherwise gather the postings of most words, and '-', which starts
// an exclusion, is a byte that cuts words. Letters stand for both cases.
constexpr std::string_view kFindByteWords = "abcdefghijklmnopqrstuvwxyz0123456789-";

struct FindNameEntry {
    uint32_t file = 0;
    uint32_t nameBytes = 0;
    uint8_t firstDot = 0;  // place of the first '.' in the name head, kFindNameHeadBytes without one
    uint8_t grouped = 0;
};

struct FindIndex {
    const LibraryFile* first = nullptr;  // the records it was built for
    size_t count = 0;
    std::string words;                   // every word followed by a cut byte
    std::vector<uint32_t> wordStarts;    // word w: words[wordStarts[w], wordStarts[w + 1] - 1)
    std::vector<uint32_t> postingStarts; // word w: postings[postingStarts[w], postingStarts[w + 1])
    std::vector<uint32_t> postings;      // file index << kFindFieldBits | field bits, by file
    std::vector<uint32_t> nameBytes;     // each file's name length
    std::vector<std::array<char, kFindNameHeadBytes>> nameHeads;  // folded, zero-padded
    std::vector<uint8_t> grouped;        // 1 for members of a multi-mono set
    // Every file by folded name head (bytewise), ties by index: the files
    // whose names start with a short word lie in one run of it, which holds
    // what their scores need so that the run is read in order.
    std::vector<FindNameEntry> byNameHead;
    // The members of every multi-mono set, by group id and then file index.
    std::vector<std::pair<uint64_t, uint32_t>> setMembers;
    // For each byte of kFindByteWords, the field bits of every file whose
    // texts hold it, four bits a file, the even file in the low half: rows of
    // (count + 1) / 2 bytes.
    std::vector<uint8_t> byteFields;

    size_t MemoryBytes() const;
};

// True for the bytes that cut texts into index words.
bool IsFindCutByte(char c);
// True when the index's vocabulary can answer `word`: not empty and without
// cut bytes.
bool FindIndexCovers(std::string_view word);
// True when MarkFindWord answers `word`: what the vocabulary covers, and the
// one-byte words of kFindByteWords.
bool FindIndexAnswers(std::string_view word);

// Null for more than kMaxFindIndexFiles files.
std::shared_ptr<const FindIndex> BuildFindIndex(const std::vector<LibraryFile>& files);
// True when the library's index describes its current records.
bool HasFreshFindIndex(const SFXLibrary& library);
// True when an enabled library that can have an index lacks a fresh one.
bool FindIndexesMissing(const std::vector<SFXLibrary>& libraries);
// Builds the index of every enabled library that lacks a fresh one.
void RefreshFindIndexes(std::vector<SFXLibrary>& libraries);
// Indexes of the enabled libraries that lack a fresh one, without touching
// them (for a thread of its own): pairs of library index and index.
std::vector<std::pair<size_t, std::shared_ptr<const FindIndex>>> BuildMissingFindIndexes(
    const std::vector<SFXLibrary>& libraries);
// Hands built indexes to their libraries when they still fit the records.
void AdoptFindIndexes(std::vector<SFXLibrary>& libraries,
                      std::vector<std::pair<size_t, std::shared_ptr<const FindIndex>>>& built);

// The files (ascending head, then index) whose folded names start with
// `prefix` (lower case, shorter than kFindNameHeadBytes).
std::pair<const FindNameEntry*, const FindNameEntry*> FindNameStartRun(const FindIndex& index, std::string_view prefix);
// The members of the set with this group id, by file index.
std::pair<const std::pair<uint64_t, uint32_t>*, const std::pair<uint64_t, uint32_t>*> FindSetMembers(
    const FindIndex& index, uint64_t groupId);

// ORs into fields[i] the field bits of file i whose texts contain `word`
// (lower case, FindIndexAnswers); fields holds index.count bytes.
void MarkFindWord(const FindIndex& index, std::string_view word, uint8_t* fields);
