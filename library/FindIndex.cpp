/*
 * Builds a word index per library, ties it to the records it describes, and answers substring
 * queries from it. BuildFindIndex cuts each text into folded words in AddText, numbers them in a
 * WordTable, merges a file's repeats in FileWords, and counting-sorts the result so that each word
 * owns one run of postings. MarkFindWord searches the joined vocabulary and follows those runs, or
 * reads a row of half-byte marks for a one-byte word. An index knows its records only by address
 * and count, so HasFreshFindIndex has to hold before its file numbers are used.
 */
#include "library/FindIndex.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/TextUtil.h"

namespace {

// Indexed by unsigned byte value. AddText cuts texts with this table and FindIndexCovers tests
// query words with it; if the two disagreed, a query word could span two indexed words and never
// be found.
struct CutBytes {
    bool cut[256] = {};
    constexpr CutBytes() {
        for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '/', '\\', '_', '-', '.', ',', '(', ')', '[', ']'})
            cut[static_cast<unsigned char>(c)] = true;
    }
};
constexpr CutBytes kCutBytes;

// The row of byteFields a byte's marks go to (either case of a letter), or
// kNoByteRow for a byte without one.
constexpr uint8_t kNoByteRow = 0xFF;
// Both cases of a letter share a row: 'a' and 'A' give 0, '0' gives 26 and '-' gives 36. The limit
// of 64 rows keeps kNoByteRow apart from every row number.
struct ByteRows {
    uint8_t row[256] = {};
    constexpr ByteRows() {
        for (int b = 0; b < 256; ++b) row[b] = kNoByteRow;
        for (size_t r = 0; r < kFindByteWords.size(); ++r) {
            const auto c = static_cast<unsigned char>(kFindByteWords[r]);
            row[c] = static_cast<uint8_t>(r);
            if (c >= 'a' && c <= 'z') row[c - 'a' + 'A'] = static_cast<uint8_t>(r);
        }
    }
};
constexpr ByteRows kByteRows;
static_assert(kFindByteWords.size() <= 64, "a file's byte marks gather in one 64-bit set per field");

// The rows of the bytes text holds, as bits.
uint64_t ByteRowsIn(const std::string& text) {
    uint64_t rows = 0;
    for (char c : text) {
        const uint8_t r = kByteRows.row[static_cast<unsigned char>(c)];
        if (r != kNoByteRow) rows |= uint64_t{1} << r;
    }
    return rows;
}
// Ends every word in the vocabulary, so a searched word never runs into the next.
constexpr char kWordEnd = ' ';
// Must be a power of two, as Id and Grow turn a hash into a slot by masking with the size less
// one.
constexpr size_t kFirstTableSlots = 1024;
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;

// Mixes eight bytes at a time, then the last zero to seven padded with zeros. The length is in the
// seed because the padding alone would make a word and the same word with zero bytes after it hash
// alike.
uint64_t HashBytes(const char* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = (h ^ v) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// The vocabulary while it grows: open addressing over word ids.
struct WordTable {
    FindIndex& index;
    std::vector<uint32_t> slots = std::vector<uint32_t>(kFirstTableSlots, kEmptySlot);
    std::vector<uint64_t> hashes;

    // Returns the word's id, adding the word when it is new; ids count up from 0 in order of first
    // sight. Probing ends at the word or at an empty slot, and there is one because the table
    // grows once it is more than half full.
    uint32_t Id(const char* word, size_t n) {
        const uint64_t h = HashBytes(word, n);
        size_t mask = slots.size() - 1;
        for (size_t s = h & mask;; s = (s + 1) & mask) {
            const uint32_t id = slots[s];
            if (id == kEmptySlot) {
                const uint32_t added = static_cast<uint32_t>(hashes.size());
                slots[s] = added;
                hashes.push_back(h);
                index.words.append(word, n);
                index.words += kWordEnd;
                // This word's end is the next one's start: after "door" and "wood" the vocabulary
                // is "door wood " and the starts are 0, 5, 10. Lookups rely on the extra last
                // entry.
                index.wordStarts.push_back(static_cast<uint32_t>(index.words.size()));
                if (hashes.size() * 2 > slots.size()) Grow();
                return added;
            }
            if (hashes[id] == h) {
                const uint32_t at = index.wordStarts[id];
                // Equal hashes do not prove equal words, so length and bytes decide. The 1 taken
                // off is the closing kWordEnd.
                if (index.wordStarts[id + 1] - 1 - at == n && std::memcmp(index.words.data() + at, word, n) == 0)
                    return id;
            }
        }
    }

    // Ids keep their values and only their slots move. They stand for distinct words, so the first
    // free slot will do without comparing bytes.
    void Grow() {
        slots.assign(slots.size() * 2, kEmptySlot);
        const size_t mask = slots.size() - 1;
        for (uint32_t id = 0; id < hashes.size(); ++id) {
            size_t s = hashes[id] & mask;
            while (slots[s] != kEmptySlot) s = (s + 1) & mask;
            slots[s] = id;
        }
    }
};

// Per file: the words it holds, each once, with the fields it is in.
struct FileWords {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> fields;
    std::vector<uint32_t> lastFile;  // per word id: the last file that held it, + 1
    std::vector<uint32_t> lastSlot;  // per word id: its place in ids for that file

    // A repeat ORs its field into the file's entry, so a word in both name and path gives one
    // posting with 1 | 2 = 3. All texts of a file must come together, as only the last file is
    // remembered per word.
    void Add(uint32_t id, uint8_t field, uint32_t file) {
        if (id >= lastFile.size()) {
            // New entries are 0, which no file + 1 equals, so they read as never held.
            lastFile.resize(std::max<size_t>(id + 1, lastFile.size() * 2), 0);
            lastSlot.resize(lastFile.size(), 0);
        }
        if (lastFile[id] == file + 1) {
            fields[lastSlot[id]] |= field;
            return;
        }
        lastFile[id] = file + 1;
        lastSlot[id] = static_cast<uint32_t>(ids.size());
        ids.push_back(id);
        fields.push_back(field);
    }
};

// Runs of cut bytes give no empty words: "door_-slam.wav" yields "door", "slam" and "wav". The
// last has no cut byte after it and is added after the loop.
void AddText(WordTable& table, FileWords& held, std::string& word, const std::string& text, uint8_t field,
             uint32_t file) {
    word.clear();
    for (char c : text) {
        if (kCutBytes.cut[static_cast<unsigned char>(c)]) {
            if (!word.empty()) held.Add(table.Id(word.data(), word.size()), field, file);
            word.clear();
        } else {
            word += ToLowerAscii(c);
        }
    }
    if (!word.empty()) held.Add(table.Id(word.data(), word.size()), field, file);
}

// Next place at or after `from` where `word` occurs in `text`, or npos.
size_t FindBytes(std::string_view text, std::string_view word, size_t from) {
    const size_t n = word.size();
    if (n == 0 || text.size() < n) return std::string_view::npos;
    const size_t last = text.size() - n;  // last possible start
    const char* data = text.data();
    size_t i = from;
#ifdef __SSE2__
    // Candidates match the word's first and last bytes; most places match neither.
    const __m128i head = _mm_set1_epi8(word[0]), tail = _mm_set1_epi8(word[n - 1]);
    // All sixteen starts of a block must be at most last, which also keeps the load n - 1 bytes
    // further on inside the text. With 40 bytes and a 5-byte word last is 35: blocks run at 0 and
    // 16, and the plain loop takes 32 to 35.
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, head),
                                                                               _mm_cmpeq_epi8(b, tail))));
        while (hits) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(hits));
            if (std::memcmp(data + at + 1, word.data() + 1, n - 1) == 0) return at;
            hits &= hits - 1;
        }
    }
#endif
    for (; i <= last; ++i)
        if (data[i] == word[0] && std::memcmp(data + i + 1, word.data() + 1, n - 1) == 0) return i;
    return std::string_view::npos;
}

}  // namespace

size_t FindIndex::MemoryBytes() const {
    return words.capacity() + (wordStarts.capacity() + postingStarts.capacity() + postings.capacity() +
                               nameBytes.capacity()) * sizeof(uint32_t) + byNameHead.capacity() * sizeof(FindNameEntry) +
           nameHeads.capacity() * kFindNameHeadBytes + grouped.capacity() +
           setMembers.capacity() * sizeof(setMembers[0]) + byteFields.capacity();
}

bool IsFindCutByte(char c) { return kCutBytes.cut[static_cast<unsigned char>(c)]; }

bool FindIndexCovers(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word)
        if (IsFindCutByte(c)) return false;
    return true;
}

// The second test is there for '-', a cut byte that FindIndexCovers rejects but that has a row of
// marks.
bool FindIndexAnswers(std::string_view word) {
    return FindIndexCovers(word) || (word.size() == 1 && kFindByteWords.find(word[0]) != std::string_view::npos);
}

std::shared_ptr<const FindIndex> BuildFindIndex(const std::vector<LibraryFile>& files) {
    if (files.size() >= kMaxFindIndexFiles) return nullptr;
    auto index = std::make_shared<FindIndex>();
    index->first = files.data();
    index->count = files.size();
    index->wordStarts.push_back(0);
    index->nameBytes.resize(files.size());
    index->nameHeads.resize(files.size());
    index->grouped.resize(files.size());
    WordTable table{*index};
    FileWords held;
    // Word ids with their fields, file after file, before they are sorted by word.
    std::vector<uint32_t> byFile, fileStarts;
    fileStarts.reserve(files.size() + 1);
    std::string word;
    // Two files share a byte, rounded up: 5 files take 3 bytes a row. MarkFindWord works out the
    // same width from count.
    const size_t rowBytes = (files.size() + 1) / 2;
    index->byteFields.assign(kFindByteWords.size() * rowBytes, 0);
    for (size_t i = 0; i < files.size(); ++i) {
        const LibraryFile& f = files[i];
        const uint32_t file = static_cast<uint32_t>(i);
        held.ids.clear();
        held.fields.clear();
        AddText(table, held, word, f.name, kFindInName, file);
        AddText(table, held, word, f.path, kFindInPath, file);
        AddText(table, held, word, f.keywordText, kFindInKeywords, file);
        AddText(table, held, word, f.description, kFindInDescription, file);
        // The marks come from the whole texts, since '-' never gets into the vocabulary. File 5's
        // bits go to byte 2 of a row, shifted by 4 into the high half.
        const std::pair<const std::string*, uint8_t> texts[] = {
            {&f.name, kFindInName}, {&f.path, kFindInPath}, {&f.keywordText, kFindInKeywords},
            {&f.description, kFindInDescription}};
        for (const auto& [text, field] : texts)
            for (uint64_t rows = ByteRowsIn(*text); rows; rows &= rows - 1)
                index->byteFields[static_cast<size_t>(__builtin_ctzll(rows)) * rowBytes + i / 2] |=
                    static_cast<uint8_t>(field << (4 * (i % 2)));
        fileStarts.push_back(static_cast<uint32_t>(byFile.size()));
        for (size_t k = 0; k < held.ids.size(); ++k) byFile.push_back(held.ids[k] << kFindFieldBits | held.fields[k]);
        index->grouped[i] = f.groupId != 0;
        index->nameBytes[i] = static_cast<uint32_t>(std::min<size_t>(f.name.size(), UINT32_MAX));
        std::array<char, kFindNameHeadBytes>& head = index->nameHeads[i];
        head.fill('\0');
        for (size_t k = 0; k < kFindNameHeadBytes && k < f.name.size(); ++k) head[k] = ToLowerAscii(f.name[k]);
    }
    fileStarts.push_back(static_cast<uint32_t>(byFile.size()));
    // Counting sort by word keeps each word's files in ascending order.
    const size_t wordCount = table.hashes.size();
    // Counts are kept one place up so that the running sum turns them into starts: words in 2, 1
    // and 3 files count as 0, 2, 1, 3 and sum to 0, 2, 3, 6.
    index->postingStarts.assign(wordCount + 1, 0);
    for (uint32_t entry : byFile) ++index->postingStarts[(entry >> kFindFieldBits) + 1];
    for (size_t w = 0; w < wordCount; ++w) index->postingStarts[w + 1] += index->postingStarts[w];
    // One write cursor per word, advanced with each posting, while postingStarts itself stays
    // intact for lookups.
    std::vector<uint32_t> fill(index->postingStarts.begin(), index->postingStarts.end() - 1);
    index->postings.resize(byFile.size());
    for (size_t i = 0; i < files.size(); ++i)
        for (uint32_t k = fileStarts[i]; k < fileStarts[i + 1]; ++k) {
            const uint32_t entry = byFile[k];
            index->postings[fill[entry >> kFindFieldBits]++] =
                static_cast<uint32_t>(i) << kFindFieldBits | (entry & ((1u << kFindFieldBits) - 1));
        }
    index->words.shrink_to_fit();
    index->wordStarts.shrink_to_fit();

    const auto& heads = index->nameHeads;
    index->byNameHead.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        FindNameEntry& e = index->byNameHead[i];
        e.file = static_cast<uint32_t>(i);
        e.nameBytes = index->nameBytes[i];
        const void* dot = std::memchr(heads[i].data(), '.', kFindNameHeadBytes);
        e.firstDot = static_cast<uint8_t>(dot ? static_cast<const char*>(dot) - heads[i].data() : kFindNameHeadBytes);
        e.grouped = index->grouped[i];
    }
    // Stability keeps files with equal heads in index order. FindNameStartRun's binary searches
    // need this same memcmp order.
    std::stable_sort(index->byNameHead.begin(), index->byNameHead.end(),
                     [&heads](const FindNameEntry& a, const FindNameEntry& b) {
                         return std::memcmp(heads[a.file].data(), heads[b.file].data(), kFindNameHeadBytes) < 0;
                     });
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].groupId != 0) index->setMembers.emplace_back(files[i].groupId, static_cast<uint32_t>(i));
    std::sort(index->setMembers.begin(), index->setMembers.end());
    return index;
}

bool HasFreshFindIndex(const SFXLibrary& library) {
    const FindIndex* index = library.findIndex.get();
    return index && index->first == library.files.data() && index->count == library.files.size();
}

// Leaves out libraries too large for BuildFindIndex, which would otherwise be reported as missing
// after every build.
bool FindIndexesMissing(const std::vector<SFXLibrary>& libraries) {
    for (const SFXLibrary& library : libraries)
        if (library.enabled && library.files.size() < kMaxFindIndexFiles && !HasFreshFindIndex(library)) return true;
    return false;
}

// Reads the records throughout, so they must not change until it returns. Null results are left
// out, which lets AdoptFindIndexes dereference each index.
std::vector<std::pair<size_t, std::shared_ptr<const FindIndex>>> BuildMissingFindIndexes(
    const std::vector<SFXLibrary>& libraries) {
    std::vector<std::pair<size_t, std::shared_ptr<const FindIndex>>> built;
    for (size_t i = 0; i < libraries.size(); ++i)
        if (libraries[i].enabled && !HasFreshFindIndex(libraries[i]))
            if (auto index = BuildFindIndex(libraries[i].files)) built.emplace_back(i, std::move(index));
    return built;
}

// The libraries may have changed since the build, so position, address and count are tested again.
// An index that no longer fits is dropped when built is cleared.
void AdoptFindIndexes(std::vector<SFXLibrary>& libraries,
                      std::vector<std::pair<size_t, std::shared_ptr<const FindIndex>>>& built) {
    for (auto& [i, index] : built)
        if (i < libraries.size() && index->first == libraries[i].files.data() &&
            index->count == libraries[i].files.size())
            libraries[i].findIndex = std::move(index);
    built.clear();
}

void RefreshFindIndexes(std::vector<SFXLibrary>& libraries) {
    auto built = BuildMissingFindIndexes(libraries);
    AdoptFindIndexes(libraries, built);
}

// The first search skips heads below the prefix, the second ends after the heads that agree with
// it in n bytes. An empty prefix gives every file, an unmatched one an empty run.
std::pair<const FindNameEntry*, const FindNameEntry*> FindNameStartRun(const FindIndex& index,
                                                                       std::string_view prefix) {
    const FindNameEntry* first = index.byNameHead.data();
    const FindNameEntry* last = first + index.byNameHead.size();
    const size_t n = std::min(prefix.size(), kFindNameHeadBytes);
    const auto& heads = index.nameHeads;
    auto below = [&](const FindNameEntry& e) { return std::memcmp(heads[e.file].data(), prefix.data(), n) < 0; };
    auto within = [&](const FindNameEntry& e) { return std::memcmp(heads[e.file].data(), prefix.data(), n) <= 0; };
    first = std::partition_point(first, last, below);
    return {first, std::partition_point(first, last, within)};
}

// The second search can test plain equality because the first has already cut off all lower ids.
// An unknown id gives two equal pointers.
std::pair<const std::pair<uint64_t, uint32_t>*, const std::pair<uint64_t, uint32_t>*> FindSetMembers(
    const FindIndex& index, uint64_t groupId) {
    const auto* first = index.setMembers.data();
    const auto* last = first + index.setMembers.size();
    first = std::partition_point(first, last, [groupId](const auto& m) { return m.first < groupId; });
    return {first, std::partition_point(first, last, [groupId](const auto& m) { return m.first == groupId; })};
}

// Bits already in fields stay, so a caller who wants one word's marks alone must pass zeroed
// bytes. An empty word marks nothing.
void MarkFindWord(const FindIndex& index, std::string_view word, uint8_t* fields) {
    if (word.size() == 1 && kByteRows.row[static_cast<unsigned char>(word[0])] != kNoByteRow &&
        !(word[0] >= 'A' && word[0] <= 'Z')) {
        const size_t rowBytes = (index.count + 1) / 2;
        const uint8_t* row = index.byteFields.data() + kByteRows.row[static_cast<unsigned char>(word[0])] * rowBytes;
        // Each byte serves two files. With an odd count the last file is handled after the loop,
        // so nothing is written past the end of fields.
        for (size_t i = 0; i + 1 < index.count; i += 2) {
            fields[i] |= row[i / 2] & 0x0F;
            fields[i + 1] |= row[i / 2] >> 4;
        }
        if (index.count % 2) fields[index.count - 1] |= row[index.count / 2] & 0x0F;
        return;
    }
    const std::string_view words(index.words);
    const uint32_t* starts = index.wordStarts.data();
    const size_t wordCount = index.wordStarts.size() - 1;
    for (size_t at = FindBytes(words, word, 0); at != std::string_view::npos;) {
        // The word holding this place, and the next word to search from.
        const size_t id = static_cast<size_t>(std::upper_bound(starts, starts + wordCount + 1, at) - starts) - 1;
        const uint32_t* p = index.postings.data() + index.postingStarts[id];
        const uint32_t* end = index.postings.data() + index.postingStarts[id + 1];
        for (; p != end; ++p) fields[*p >> kFindFieldBits] |= static_cast<uint8_t>(*p & ((1u << kFindFieldBits) - 1));
        // Goes on from the next word, so one that holds the query twice has its postings read
        // once. After the last word this is the vocabulary's size, where FindBytes returns npos.
        at = FindBytes(words, word, starts[id + 1]);
    }
}
