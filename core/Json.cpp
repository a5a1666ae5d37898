#include "core/Json.h"
#include "core/JsonLists.h"

#include "core/CLocale.h"
#include "core/ParallelFor.h"
#include "core/TextUtil.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Sixteen bytes of text at a time, for the walks that look for marks. The lanes
// are unsigned so arithmetic on bytes above 0x7F wraps as defined.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// Bump allocation in blocks that grow to a few megabytes; nothing is freed
// before the document. Blocks of that size come back from the heap on the next
// parse, where one block per text would be fresh pages every time. The huge
// pages inside a large block are asked for as such: a fresh process then
// takes a page fault per two megabytes of document rather than per four
// kilobytes, and pages already in place stay as they are.
struct JsonArena {
    static constexpr size_t kFirstBlockBytes = 4096;
    static constexpr size_t kLargestBlockBytes = 4u << 20;
    static constexpr size_t kHugePageBytes = 2u << 20;

    struct FreeBlock {
        void operator()(char* p) const { std::free(p); }
    };
    using Block = std::unique_ptr<char, FreeBlock>;

    static char* NewBlock(size_t bytes) {
        char* p = static_cast<char*>(std::malloc(bytes));
        if (!p) throw std::bad_alloc();
        if (bytes >= kHugePageBytes) AdviseLargePages(p, bytes);
        return p;
    }

    std::vector<Block> blocks;
    char* next = nullptr;
    size_t left = 0;
    size_t nextBlockBytes = kFirstBlockBytes;
    char* regular = nullptr;     // the newest block of the growing series
    size_t regularBytes = 0;

    // Frees every value at once but keeps the newest regular block, so a
    // document parsed again and again stops asking the heap for memory.
    void Reset() {
        Block keep;
        for (Block& block : blocks)
            if (block.get() == regular) keep = std::move(block);
        blocks.clear();
        next = regular;
        left = regularBytes;
        if (keep) blocks.push_back(std::move(keep));
    }

    static size_t Padding(const char* p, size_t align) {
        return (align - reinterpret_cast<uintptr_t>(p) % align) % align;
    }

    void* Allocate(size_t bytes, size_t align) {
        size_t pad = Padding(next, align);
        if (pad + bytes <= left) {
            char* p = next + pad;
            next = p + bytes;
            left -= pad + bytes;
            return p;
        }
        if (bytes + align > kLargestBlockBytes / 2) {
            // A long list gets a block of its own; the current one stays open.
            blocks.emplace_back(NewBlock(bytes + align));
            char* p = blocks.back().get();
            return p + Padding(p, align);
        }
        // The series grows to hold what asked: lists of that length (curves)
        // then fit in the open block, where they are read in place.
        while (bytes + align > nextBlockBytes / 2) nextBlockBytes *= 2;
        blocks.emplace_back(NewBlock(nextBlockBytes));
        next = blocks.back().get();
        left = nextBlockBytes;
        regular = next;
        regularBytes = nextBlockBytes;
        nextBlockBytes = std::min(nextBlockBytes * 2, kLargestBlockBytes);
        pad = Padding(next, align);
        char* p = next + pad;
        next = p + bytes;
        left -= pad + bytes;
        return p;
    }

    // Copies of what gathered on a parse stack; null when there is nothing.
    template <typename T>
    const T* CopyOut(const T* first, size_t count) {
        if (count == 0) return nullptr;
        T* p = static_cast<T*>(Allocate(count * sizeof(T), alignof(T)));
        std::uninitialized_copy(first, first + count, p);
        return p;
    }

    // The open block's room for whole T from its next aligned place, without
    // taking it; null when there is no open block.
    template <typename T>
    T* OpenRun(size_t* room) {
        const size_t pad = next ? Padding(next, alignof(T)) : 0;
        if (!next || pad > left) {
            *room = 0;
            return nullptr;
        }
        *room = (left - pad) / sizeof(T);
        return reinterpret_cast<T*>(next + pad);
    }

    // Room for count T of their own, taken at once.
    template <typename T>
    T* NewRun(size_t count) {
        return static_cast<T*>(Allocate(count * sizeof(T), alignof(T)));
    }

    // Takes the first count items of the run OpenRun gave.
    template <typename T>
    const T* TakeRun(T* run, size_t count) {
        char* end = reinterpret_cast<char*>(run + count);
        left -= static_cast<size_t>(end - next);
        next = end;
        return run;
    }

    const char* CopyBytes(const char* bytes, size_t count) {
        if (count == 0) return nullptr;
        char* p = static_cast<char*>(Allocate(count, 1));
        std::memcpy(p, bytes, count);
        return p;
    }

    // The name's bytes after their length, so a member needs only a pointer.
    const char* CopyName(std::string_view name) {
        uint32_t length = static_cast<uint32_t>(name.size());
        char* p = static_cast<char*>(Allocate(sizeof length + name.size(), 1));
        std::memcpy(p, &length, sizeof length);
        if (!name.empty()) std::memcpy(p + sizeof length, name.data(), name.size());
        return p + sizeof length;
    }
};

namespace {

// The first byte from p on that marks(sixteen bytes) sets, sixteen bytes at a
// time while the text has sixteen more before end; where that runs out, the
// first byte not yet looked at.
template <typename Marks>
inline const char* FirstMarked16(const char* p, const char* end, Marks marks) {
    for (; end - p >= 16; p += 16) {
        Bytes16 v;
        std::memcpy(&v, p, sizeof v);
        const auto hit = marks(v);
        uint64_t half[2];
        std::memcpy(half, &hit, sizeof half);
        if (half[0]) return p + __builtin_ctzll(half[0]) / 8;
        if (half[1]) return p + 8 + __builtin_ctzll(half[1]) / 8;
    }
    return p;
}

const JsonValue& SharedNullForGet() {
    static const JsonValue value;
    return value;
}

const JsonValue& SharedNullForAt() {
    static const JsonValue value;
    return value;
}

// Objects of a list read one item at a time (events, layers) carry a table of
// their member names after the members: their readers ask dozens of names of
// each, most of them absent, and a scan of the members per name was a good
// part of an open. A slot holds a member's position + 1 in a byte, 0 when free;
// the table is at most half full, so a lookup probes a slot or two.
constexpr size_t kMinIndexedMembers = 8;
constexpr size_t kMaxIndexedMembers = 255;

inline size_t MemberTableSlots(size_t members) { return std::bit_ceil(members * 2); }

// The length and three bytes of a name tell apart the names one object holds.
inline size_t NameSlotHash(std::string_view name) {
    const size_t n = name.size();
    if (n == 0) return 0;
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(name[i])); };
    const uint32_t key = static_cast<uint32_t>(n) ^ byte(0) << 8 ^ byte(n / 2) << 16 ^ byte(n - 1) << 24;
    return (key * 0x9E3779B1u) >> 16;
}

// The member named so, the first of that name; null when there is none.
const JsonMember* FindMember(const JsonMember* members, size_t count, bool indexed, std::string_view name) {
    if (indexed) {
        const auto* table = reinterpret_cast<const uint8_t*>(members + count);
        const size_t mask = MemberTableSlots(count) - 1;
        for (size_t slot = NameSlotHash(name) & mask; table[slot]; slot = (slot + 1) & mask) {
            const JsonMember& m = members[table[slot] - 1];
            if (m.Name() == name) return &m;
        }
        return nullptr;
    }
    // Readers ask for dozens of names per object: the first byte turns most
    // members away before a comparison of the whole name is called.
    for (const JsonMember* m = members; m != members + count; ++m) {
        const std::string_view n = m->Name();
        if (n.size() == name.size() && (n.empty() || (n[0] == name[0] && std::memcmp(n.data(), name.data(), n.size()) == 0)))
            return m;
    }
    return nullptr;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a plain run inside a string: NUL, '"' and '\'.
struct StringStops {
    bool stop[256] = {};
    constexpr StringStops() {
        stop[0] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StringStops kStringStops;

void ParseStringInto(std::string& out, const char*& c) {
    if (*c != '"') return;
    ++c;
    for (;;) {
        const char* run = c;
        while (!kStringStops.stop[static_cast<unsigned char>(*c)]) ++c;
        // Broken UTF-8 in the file is repaired here, where it enters, so nothing
        // downstream carries it (a character never spans two runs).
        const std::string_view raw(run, static_cast<size_t>(c - run));
        if (IsValidUtf8(raw)) out.append(raw);
        else out += RepairUtf8(raw);
        char ch = *c;
        if (ch == '\0') return;
        if (ch == '"') {
            ++c;
            return;
        }
        // Backslash escape.
        ++c;
        char e = *c;
        if (e == '\0') return;
        ++c;
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': c = JsonDecodeUnicodeEscape(c, nullptr, false, out); break;
        default:
            // '"', '/', '\' and any other ASCII byte stand for themselves; a
            // byte of a multi-byte character goes back to the next run, which
            // checks the character it belongs to.
            if (static_cast<unsigned char>(e) < 0x80) out += e;
            else --c;
            break;
        }
    }
}

constexpr double kExactPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kMaxExactMantissa = 1ULL << 53;
constexpr int kMaxFastDigits = 19;

inline void NoteFault(JsonFault& fault, const char* at, JsonFault::Kind kind) {
    if (fault.Found()) return;
    fault.at = at;
    fault.kind = kind;
}

// The rest of a number after its mantissa: an exponent, or any number the
// fast path of ParseNumberAt does not take. A number that path takes is never
// beyond a float's range (at most 2^53 * 1e22), so only the full conversion
// here looks for faults.
__attribute__((noinline)) double ParseNumberRest(const char* start, const char*& c, bool negative, uint64_t mantissa,
                                                 int digits, int fractionDigits, JsonFault& fault) {
    bool exponentOk = true;
    int exponent = 0;
    if (*c == 'e' || *c == 'E') {
        ++c;
        bool negativeExponent = false;
        if (*c == '+' || *c == '-') negativeExponent = *c++ == '-';
        const char* expDigits = c;
        while (IsDigit(*c)) {
            if (exponent < 100000) exponent = exponent * 10 + (*c - '0');
            ++c;
        }
        if (c == expDigits) exponentOk = false; // "1e" reads as 1; leave it to the full conversion
        if (negativeExponent) exponent = -exponent;
    }
    // Exact mantissa and an exact power of ten: one correctly rounded operation.
    int scale = exponent - fractionDigits;
    if (digits > 0 && digits <= kMaxFastDigits && exponentOk && mantissa <= kMaxExactMantissa && scale >= -22 &&
        scale <= 22) {
        double v = static_cast<double>(mantissa);
        v = scale < 0 ? v / kExactPowersOf10[-scale] : v * kExactPowersOf10[scale];
        return negative ? -v : v;
    }
    // Only the token is converted, so "0x1A" or "-inf" cannot read past it.
    double value = 0.0;
    auto r = std::from_chars(start, c, value, std::chars_format::general);
    // Out of range (strtod gives infinity or a tiny value) or not a number at all ("-").
    if (r.ec != std::errc()) CLocale::ParseDouble(start, c, &value);
    if (digits == 0 || !exponentOk) NoteFault(fault, start, JsonFault::kSyntax);
    else if (!(std::fabs(value) <= FLT_MAX)) NoteFault(fault, start, JsonFault::kRange);
    return value;
}

// Inlined where lists of numbers are read; plain decimals, nearly all numbers
// a document holds, end here.
inline double ParseNumberAt(const char*& c, JsonFault& fault) {
    const char* start = c;
    const bool negative = *c == '-';
    c += negative;
    // Mantissa digits of the integer and fraction parts together.
    uint64_t mantissa = 0;
    int digits = 0;
    while (IsDigit(*c)) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*c - '0');
        ++digits;
        ++c;
    }
    int fractionDigits = 0;
    if (*c == '.') {
        ++c;
        while (IsDigit(*c)) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(*c - '0');
            ++digits;
            ++fractionDigits;
            ++c;
        }
    }
    if (*c != 'e' && *c != 'E' && digits > 0 && digits <= kMaxFastDigits && mantissa <= kMaxExactMantissa &&
        fractionDigits <= 22) {
        const double v = static_cast<double>(mantissa) / kExactPowersOf10[fractionDigits];
        return negative ? -v : v;
    }
    return ParseNumberRest(start, c, negative, mantissa, digits, fractionDigits, fault);
}

// What one parse shares: the document's arena, the stacks where the items and
// members of open containers gather until their close copies them into it in
// one piece (sized exactly, where a list growing in the arena would leave its
// old copies behind), and a buffer for unescaping.
struct ParseState {
    JsonArena& arena;
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;
    std::string scratch;
    // Root members whose arrays are skipped rather than built (JsonParseSkippingLists).
    const std::vector<std::string_view>* skipNames = nullptr;
    std::vector<JsonSkippedList>* skipped = nullptr;
    int rootDepth = 0;
    const char* end = nullptr;  // where the text ends: its NUL, or past the list read
    JsonFault fault;            // the first, for readers that ask
    // Member names already in the arena, by a cheap hash of their bytes: a
    // document repeats a few names thousands of times, and one found here is
    // shared rather than copied again.
    static constexpr size_t kNameSlots = 256;
    const char* names[kNameSlots] = {};
    // Where the names go when not with the values: a list read one item at a
    // time keeps them from item to item (JsonParseEachItem).
    JsonArena* nameArena = nullptr;
    // Objects of many members get a table of their names (JsonParseEachItem).
    bool indexObjects = false;
    // Whether the root object or array read its closing bracket (JsonParseWhole).
    bool rootClosed = false;

    JsonArena& NameArena() { return nameArena ? *nameArena : arena; }
    // The cache points into the name arena: they start over together.
    void ResetNames() {
        NameArena().Reset();
        std::fill(std::begin(names), std::end(names), nullptr);
    }
};

const char* NameInArena(ParseState& st, std::string_view name) {
    if (name.empty()) return st.NameArena().CopyName(name);
    const size_t size = name.size();
    const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(name[i])); };
    const size_t slot = (size * 7 + byte(0) * 3 + byte(size / 2) + byte(size - 1) * 5) % ParseState::kNameSlots;
    const char* kept = st.names[slot];
    if (kept) {
        uint32_t length;
        std::memcpy(&length, kept - sizeof length, sizeof length);
        // Names are short: a loop beats a call.
        size_t same = 0;
        if (length == size)
            while (same < size && kept[same] == name[same]) ++same;
        if (length == size && same == size) return kept;
    }
    kept = st.NameArena().CopyName(name);
    st.names[slot] = kept;
    return kept;
}

void ParseInto(ParseState& st, JsonValue& out, const char*& c, int depth);

// The first byte from p on that is a quote, a backslash, a NUL or not ASCII,
// sixteen bytes at a time while the text has sixteen more before end; where
// that runs out, the first byte not yet looked at.
inline const char* PlainAsciiEnd(const char* p, const char* end) {
    return FirstMarked16(p, end, [](Bytes16 v) { return (v == '"') | (v == '\\') | (v == 0) | (v >= 0x80); });
}

// The string at c, unescaped. Most strings hold no escape: their bytes are
// used where they stand, and only the others go through the scratch buffer.
std::string_view ParseStringView(ParseState& st, const char*& c) {
    if (*c != '"') return std::string_view();
    const char* run = c + 1;
    const char* end = PlainAsciiEnd(run, st.end);
    // Text that is ASCII throughout, as nearly all is, needs no UTF-8 check.
    unsigned char seen = 0;
    while (!kStringStops.stop[static_cast<unsigned char>(*end)]) seen |= static_cast<unsigned char>(*end++);
    const std::string_view plain(run, static_cast<size_t>(end - run));
    if (*end == '"' && (seen < 0x80 || IsValidUtf8(plain))) {
        c = end + 1;
        return plain;
    }
    // Escapes and broken UTF-8 (repaired where it enters) take the slow path.
    st.scratch.clear();
    ParseStringInto(st.scratch, c);
    return st.scratch;
}

void SetText(ParseState& st, JsonValue& out, std::string_view text) {
    out.length = static_cast<uint32_t>(text.size());
    out.data = st.arena.CopyBytes(text.data(), text.size());
}

// One item of the array open at c and the comma after it; false when the
// text made no progress (the array ends there).
bool ParseArrayItem(ParseState& st, JsonValue& item, const char*& c, int depth) {
    const char* noted = c;
    // Numbers are most items of a document (curves, Scatter hits): read them directly.
    if ((IsDigit(*c) || *c == '-') && depth < kJsonMaxDepth) {
        item.kind = JsonValue::Number;
        item.number = ParseNumberAt(c, st.fault);
    } else {
        ParseInto(st, item, c, depth + 1);
    }
    JsonSkipSpace(c);
    if (*c == ',') ++c;
    else if (*c != ']') NoteFault(st.fault, c, JsonFault::kSyntax);
    return c != noted;
}

// The numbers that open an array, written where the array will stay: in the
// arena's open block, which nothing else takes while they are read. Stops at
// the first item that is no number, at the array's end or when the block is
// full; returns how many were written.
size_t ParseNumbersInPlace(JsonValue* run, size_t room, const char*& c, int depth, JsonFault& fault) {
    if (depth >= kJsonMaxDepth) return 0;
    size_t count = 0;
    while (count < room && (IsDigit(*c) || *c == '-')) {
        const double number = ParseNumberAt(c, fault);
        JsonValue* item = ::new (static_cast<void*>(run + count)) JsonValue();
        item->kind = JsonValue::Number;
        item->number = number;
        ++count;
        JsonSkipSpace(c);
        if (*c == ',') {
            ++c;
        } else {
            if (*c != ']') NoteFault(fault, c, JsonFault::kSyntax);
            break;
        }
    }
    return count;
}

// How many items the list from p holds as far as its text can be a list of
// numbers: the commas up to the first byte no such list has, and one. Exact
// for a list of numbers only, and at most one item per comma for any other.
// With stop, notes that byte (or end).
size_t NumberListItems(const char* p, const char* end, const char** stop = nullptr) {
    size_t commas = 0;
    for (;;) {
        // Comma counts gather per lane, as many blocks as a byte can count.
        Bytes16 counts = {};
        int blocks = 0;
        for (; blocks < 255 && end - p >= 16; ++blocks, p += 16) {
            Bytes16 v;
            std::memcpy(&v, p, sizeof v);
            // '+' to '9' holds the signs, the comma, the point and the digits.
            const auto inRange = (v - '+') <= '9' - '+';
            const auto ok = inRange | ((v | 0x20) == 'e') | (v == ' ') | (v == '\n') | (v == '\r') | (v == '\t');
            uint64_t half[2];
            std::memcpy(half, &ok, sizeof half);
            if (~(half[0] & half[1])) break;
            counts -= reinterpret_cast<Bytes16>(v == ',');
        }
        for (int lane = 0; lane < 16; ++lane) commas += counts[lane];
        if (blocks < 255) break;
    }
    for (; p < end; ++p) {
        const char ch = *p;
        if (ch == ',') ++commas;
        else if (!((ch >= '+' && ch <= '9') || ch == 'e' || ch == 'E' || IsBlank(ch))) break;
    }
    if (stop) *stop = p;
    return commas + 1;
}

// Lists of numbers this long (Scatter hits) are parsed in pieces on a few
// threads: one thread would take tens of milliseconds over them. There are
// more pieces than threads, each thread taking the next one left, so a thread
// the machine holds back delays the list by a small piece only.
constexpr size_t kThreadedNumberBytes = 1u << 20;
constexpr int kMaxNumberThreads = 4;
constexpr int kPiecesPerThread = 4;

// ParseNumbersInPlace over the list at c, whose text can be numbers up to
// stop, in pieces on a few threads. Each piece but the last starts just past
// a comma and must take exactly its commas' numbers and end where the next
// starts, with no fault: the walk from the start would then have read the
// same. Otherwise, or where no thread starts, the list is read in one walk.
size_t ParseNumbersAcross(JsonValue* run, size_t room, const char*& c, const char* stop, int depth,
                          JsonFault& fault) {
    const size_t bytes = static_cast<size_t>(stop - c);
    const int threads = std::min(kMaxNumberThreads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    if (bytes < kThreadedNumberBytes || threads < 2 || depth >= kJsonMaxDepth)
        return ParseNumbersInPlace(run, room, c, depth, fault);
    const size_t wanted = static_cast<size_t>(threads * kPiecesPerThread);
    std::vector<const char*> starts = {c};
    for (size_t k = 1; k < wanted; ++k) {
        const char* from = std::max(c + bytes * k / wanted, starts.back());
        const auto* comma = static_cast<const char*>(std::memchr(from, ',', static_cast<size_t>(stop - from)));
        if (!comma || comma + 1 >= stop) break;
        starts.push_back(comma + 1);
    }
    const size_t pieces = starts.size();
    if (pieces < 2) return ParseNumbersInPlace(run, room, c, depth, fault);
    starts.push_back(stop);
    struct Piece {
        size_t first = 0, count = 0, read = 0;
        const char* end = nullptr;
        JsonFault fault;
    };
    std::vector<Piece> piece(pieces);
    // Calls work(k) for every piece below count on up to `threads` threads.
    const auto onThreads = [&](size_t count, const std::function<void(size_t)>& work) {
        std::atomic<size_t> next{0};
        RunWorkers(std::min(threads, static_cast<int>(count)), [&](int) {
            for (size_t k; (k = next.fetch_add(1)) < count;) work(k);
        });
    };
    try {
        // Every piece but the last holds one number per comma.
        onThreads(pieces - 1, [&](size_t k) { piece[k].count = NumberListItems(starts[k], starts[k + 1]) - 1; });
        size_t first = 0;
        for (Piece& each : piece) {
            each.first = first;
            first += each.count;
        }
        if (first > room) return ParseNumbersInPlace(run, room, c, depth, fault);
        piece.back().count = room - first;
        onThreads(pieces, [&](size_t k) {
            Piece& mine = piece[k];
            mine.end = starts[k];
            mine.read = ParseNumbersInPlace(run + mine.first, mine.count, mine.end, depth, mine.fault);
        });
    } catch (const std::system_error&) {
        return ParseNumbersInPlace(run, room, c, depth, fault);
    }
    for (size_t k = 0; k + 1 < pieces; ++k)
        if (piece[k].fault.Found() || piece[k].read != piece[k].count || piece[k].end != starts[k + 1])
            return ParseNumbersInPlace(run, room, c, depth, fault);
    const Piece& last = piece.back();
    if (last.fault.Found()) NoteFault(fault, last.fault.at, last.fault.kind);
    c = last.end;
    return last.first + last.read;
}

void ParseArrayInto(ParseState& st, JsonValue& out, const char*& c, int depth) {
    out.kind = JsonValue::Array;
    ++c;
    JsonSkipSpace(c);
    // Curves and hit lists hold nothing but numbers: they skip the stack.
    size_t room = 0;
    JsonValue* run = st.arena.OpenRun<JsonValue>(&room);
    size_t placed = run ? ParseNumbersInPlace(run, room, c, depth, st.fault) : 0;
    bool ownRun = false;
    if (placed == room && (IsDigit(*c) || *c == '-') && depth < kJsonMaxDepth) {
        // A list longer than the open block holds (or met with no block open)
        // moves to a run of its own, sized from its text, and goes on there.
        const char* stop = nullptr;
        const size_t total = placed + NumberListItems(c, st.end, &stop);
        JsonValue* own = st.arena.NewRun<JsonValue>(total);
        std::uninitialized_copy(run, run + placed, own);
        run = own;
        ownRun = true;
        placed += ParseNumbersAcross(run + placed, total - placed, c, stop, depth, st.fault);
    }
    if (*c == '\0' || *c == ']') {
        if (*c == ']') {
            ++c;
            if (depth == st.rootDepth) st.rootClosed = true;
        }
        out.data = placed == 0 ? nullptr : ownRun ? run : st.arena.TakeRun(run, placed);
        out.length = static_cast<uint32_t>(placed);
        return;
    }
    // Something else follows: the numbers join the stack before anything
    // else is put in the arena.
    const size_t base = st.items.size();
    st.items.insert(st.items.end(), run, run + placed);
    while (*c != '\0' && *c != ']') {
        JsonValue item;
        if (!ParseArrayItem(st, item, c, depth)) break;
        st.items.push_back(item);
    }
    if (*c == ']') {
        ++c;
        if (depth == st.rootDepth) st.rootClosed = true;
    }
    const size_t count = st.items.size() - base;
    out.data = st.arena.CopyOut(st.items.data() + base, count);
    out.length = static_cast<uint32_t>(count);
    st.items.resize(base);
}

// Moves c past the array at c without building it, counting its items:
// strings and nested brackets are stepped over whole. With separators, notes
// the place just past each comma between its items, from its '['.
size_t SkipArray(const char*& c, const char* end, std::vector<uint32_t>* separators = nullptr) {
    const char* at = c;
    size_t items = 0;
    bool inItem = false;
    int depth = 0;
    for (;;) {
        // Inside an item only brackets outside strings and the end matter.
        if (depth >= 2) {
            c = JsonSkipContainer(c, end);
            depth = 1;
        }
        const char ch = *c;
        if (ch == '\0') return items + (inItem ? 1 : 0);
        ++c;
        switch (ch) {
        case '"':
            for (;;) {
                c = JsonStringStop(c, end);
                if (*c != '\\') break;
                c += c[1] != '\0' ? 2 : 1;
            }
            if (*c == '"') ++c;
            break;
        case '[':
        case '{': ++depth; break;
        case ']':
        case '}':
            if (--depth == 0) return items + (inItem ? 1 : 0);
            break;
        case ',':
            if (depth == 1 && inItem) {
                ++items;
                inItem = false;
            }
            if (depth == 1 && separators) separators->push_back(static_cast<uint32_t>(c - at));
            continue;
        default:
            if (IsBlank(ch)) continue;
            break;
        }
        if (depth >= 1 && !(depth == 1 && ch == '[')) inItem = true;
    }
}

// A root member named in st.skipNames whose value is an array, the first of
// that name: noted in st.skipped and stepped over, reading as an empty array.
bool SkipListMember(ParseState& st, JsonMember& member, const char*& c, int valueDepth) {
    JsonSkipSpace(c);
    if (*c != '[') return false;
    const std::string_view name = member.Name();
    if (std::find(st.skipNames->begin(), st.skipNames->end(), name) == st.skipNames->end()) return false;
    for (const JsonSkippedList& list : *st.skipped)
        if (list.name == name) return false;
    JsonSkippedList list;
    list.name = name;
    list.at = c;
    list.depth = valueDepth;
    list.items = SkipArray(c, st.end, &list.separators);
    list.bytes = static_cast<size_t>(c - list.at);
    st.skipped->push_back(list);
    member.value.kind = JsonValue::Array;
    return true;
}

// The members copied out with their table of names after them; a name met
// again keeps the slot of its first member.
const JsonMember* CopyOutIndexed(JsonArena& arena, const JsonMember* first, size_t count) {
    const size_t slots = MemberTableSlots(count);
    auto* members = static_cast<JsonMember*>(arena.Allocate(count * sizeof(JsonMember) + slots, alignof(JsonMember)));
    std::uninitialized_copy(first, first + count, members);
    auto* table = reinterpret_cast<uint8_t*>(members + count);
    std::memset(table, 0, slots);
    const size_t mask = slots - 1;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view name = members[i].Name();
        size_t slot = NameSlotHash(name) & mask;
        while (table[slot] && members[table[slot] - 1].Name() != name) slot = (slot + 1) & mask;
        if (!table[slot]) table[slot] = static_cast<uint8_t>(i + 1);
    }
    return members;
}

// A root member named as one before it: the readers take the first of a name,
// so the later one would be lost without a word. A root holds a few dozen
// members, so the names are compared one by one.
void NoteRepeatedRootMember(ParseState& st, const JsonMember& member, size_t base, const char* nameAt) {
    if (st.fault.Found()) return;
    const std::string_view name = member.Name();
    for (size_t i = base; i < st.members.size(); ++i)
        if (st.members[i].Name() == name) return NoteFault(st.fault, nameAt, JsonFault::kRepeated);
}

void ParseObjectInto(ParseState& st, JsonValue& out, const char*& c, int depth) {
    out.kind = JsonValue::Object;
    ++c;
    JsonSkipSpace(c);
    const size_t base = st.members.size();
    if (*c != '\0' && *c != '}') {
        for (;;) {
            const char* noted = c;
            JsonSkipSpace(c);
            JsonMember member;
            if (*c != '"') NoteFault(st.fault, c, JsonFault::kSyntax);
            const char* nameAt = c;
            member.name = NameInArena(st, ParseStringView(st, c));
            if (st.skipNames && depth == st.rootDepth) NoteRepeatedRootMember(st, member, base, nameAt);
            JsonSkipSpace(c);
            if (*c == ':') ++c;
            else NoteFault(st.fault, c, JsonFault::kSyntax);
            if (!st.skipNames || depth != st.rootDepth || !SkipListMember(st, member, c, depth + 1))
                ParseInto(st, member.value, c, depth + 1);
            st.members.push_back(member);
            JsonSkipSpace(c);
            if (*c == ',') ++c;
            else if (*c != '}') NoteFault(st.fault, c, JsonFault::kSyntax);
            if (c == noted) break;
            if (*c == '\0' || *c == '}') break;
        }
    }
    if (*c == '}') {
        ++c;
        if (depth == st.rootDepth) st.rootClosed = true;
    }
    const size_t count = st.members.size() - base;
    if (st.indexObjects && count >= kMinIndexedMembers && count <= kMaxIndexedMembers) {
        out.data = CopyOutIndexed(st.arena, st.members.data() + base, count);
        out.indexed = true;
    } else {
        out.data = st.arena.CopyOut(st.members.data() + base, count);
    }
    out.length = static_cast<uint32_t>(count);
    st.members.resize(base);
}

void ParseInto(ParseState& st, JsonValue& out, const char*& c, int depth) {
    if (depth > kJsonMaxDepth) {
        NoteFault(st.fault, c, JsonFault::kSyntax);
        while (*c != '\0' && *c != ',' && *c != ']' && *c != '}') ++c;
        return;
    }
    JsonSkipSpace(c);
    switch (*c) {
    case '"':
        out.kind = JsonValue::String;
        SetText(st, out, ParseStringView(st, c));
        return;
    case '[': ParseArrayInto(st, out, c, depth); return;
    case '{': ParseObjectInto(st, out, c, depth); return;
    case 't':
        if (c[1] == 'r' && c[2] == 'u' && c[3] == 'e') {
            out.kind = JsonValue::Bool;
            out.boolean = true;
            c += 4;
        } else {
            NoteFault(st.fault, c, JsonFault::kSyntax);
        }
        return;
    case 'f':
        if (c[1] == 'a' && c[2] == 'l' && c[3] == 's' && c[4] == 'e') {
            out.kind = JsonValue::Bool;
            c += 5;
        } else {
            NoteFault(st.fault, c, JsonFault::kSyntax);
        }
        return;
    case 'n':
        if (c[1] == 'u' && c[2] == 'l' && c[3] == 'l') c += 4;
        else NoteFault(st.fault, c, JsonFault::kSyntax);
        return;
    default:
        if (*c == '-' || IsDigit(*c)) {
            out.kind = JsonValue::Number;
            out.number = ParseNumberAt(c, st.fault);
        } else {
            NoteFault(st.fault, c, JsonFault::kSyntax);
        }
        return;
    }
}

// The parse stacks are reserved once for the most items and members a text
// of this length can hold, up to a cap: reserved pages cost nothing until a
// long list reaches them, and the stacks never move while they fill.
constexpr size_t kMinTextBytesPerItem = 2;      // "0,"
constexpr size_t kMinTextBytesPerMember = 5;    // "":0,
constexpr size_t kMaxReservedStackBytes = 256u << 20;

void ReserveStacks(ParseState& st, size_t textBytes) {
    st.items.reserve(std::min(textBytes / kMinTextBytesPerItem + 1, kMaxReservedStackBytes / sizeof(JsonValue)));
    st.members.reserve(std::min(textBytes / kMinTextBytesPerMember + 1, kMaxReservedStackBytes / sizeof(JsonMember)));
}

// With whole, also tells whether the root object or array read its closing
// bracket with only blanks after it up to the text's end.
JsonDocument ParseDocument(const char*& c, int depth, size_t textBytes, bool* whole = nullptr) {
    JsonDocument doc;
    ParseState st{*doc.arena, {}, {}, {}};
    st.end = c + textBytes;
    ReserveStacks(st, textBytes);
    JsonValue root;
    ParseInto(st, root, c, depth);
    static_cast<JsonValue&>(doc) = root;
    if (whole) {
        JsonSkipSpace(c);
        // A NUL before the text's end stops the parse as an end would.
        *whole = st.rootClosed && c == st.end;
    }
    return doc;
}

} // namespace

// ---------------------------------------------------------------------------
// JsonValue

const JsonValue& JsonValue::Get(std::string_view name) const {
    if (kind != Object) return SharedNullForGet();
    const JsonMember* m = FindMember(static_cast<const JsonMember*>(data), length, indexed, name);
    return m ? m->value : SharedNullForGet();
}

const JsonValue& JsonValue::At(int32_t index) const {
    if (kind == Array && index >= 0 && static_cast<uint32_t>(index) < length)
        return static_cast<const JsonValue*>(data)[index];
    return SharedNullForAt();
}

bool JsonValue::HasMember(std::string_view name) const {
    return kind == Object && FindMember(static_cast<const JsonMember*>(data), length, indexed, name);
}

int32_t JsonValue::Size() const { return kind == Array ? static_cast<int32_t>(length) : 0; }

std::string_view JsonValue::Text() const {
    if (kind != String || length == 0) return std::string_view();
    return std::string_view(static_cast<const char*>(data), length);
}

JsonSpan<JsonValue> JsonValue::Items() const {
    if (kind != Array) return {};
    return {static_cast<const JsonValue*>(data), length};
}

JsonSpan<JsonMember> JsonValue::Members() const {
    if (kind != Object) return {};
    return {static_cast<const JsonMember*>(data), length};
}

std::string_view JsonMember::Name() const {
    if (!name) return std::string_view();
    uint32_t n;
    std::memcpy(&n, name - sizeof n, sizeof n);
    return std::string_view(name, n);
}

JsonDocument::JsonDocument() noexcept : arena(std::make_unique<JsonArena>()) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

bool JsonValue::AsBool(bool fallback) const { return kind == Bool ? boolean : fallback; }

float JsonValue::AsFloat(float fallback) const {
    if (kind != Number) return fallback;
    // Beyond float's range the narrowing would be undefined; it gives infinity.
    if (number > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (number < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
}

int32_t JsonValue::AsInt(int32_t fallback) const {
    if (kind != Number) return fallback;
    double t = std::trunc(number);
    // NaN fails both tests and lands here too.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(t);
}

// ---------------------------------------------------------------------------
// Parser

void JsonSkipSpace(const char*& cursor) {
    while (IsBlank(*cursor)) ++cursor;
}

const char* JsonStringStop(const char* p, const char* end) {
    p = FirstMarked16(p, end, [](Bytes16 v) { return (v == '"') | (v == '\\') | (v == 0); });
    for (; p < end; ++p)
        if (*p == '"' || *p == '\\' || *p == '\0') return p;
    return end;
}

namespace {

// Bits of the 64 bytes at p, bit i for p[i].
struct BlockBits {
    uint64_t quotes = 0;
    uint64_t backslashes = 0;
    uint64_t brackets = 0;  // brackets and braces, opening or closing
    uint64_t nuls = 0;
};

inline BlockBits ClassifyBlock(const char* p) {
    BlockBits bits;
#ifdef __SSE2__
    const auto mask = [](__m128i hits, int lane) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits))) << (16 * lane);
    };
    for (int lane = 0; lane < 4; ++lane) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
        // '[' and '{', ']' and '}' differ only in the bit 0x20.
        const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
        bits.quotes |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), lane);
        bits.backslashes |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), lane);
        bits.brackets |= mask(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                           _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
                              lane);
        bits.nuls |= mask(_mm_cmpeq_epi8(v, _mm_setzero_si128()), lane);
    }
#else
    for (size_t i = 0; i < kJsonMarkBlockBytes; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        const char ch = p[i];
        if (ch == '"') bits.quotes |= bit;
        else if (ch == '\\') bits.backslashes |= bit;
        else if (ch == '[' || ch == ']' || ch == '{' || ch == '}') bits.brackets |= bit;
        else if (ch == '\0') bits.nuls |= bit;
    }
#endif
    return bits;
}

// The bytes a backslash escapes, the first one too when escaped is set; sets
// escaped when the last byte escapes the next block's first. A backslash
// escaped itself escapes nothing. Backslashes are rare: one step each.
inline uint64_t EscapedBytes(uint64_t backslashes, bool& escaped) {
    uint64_t out = 0;
    if (escaped) {
        out = 1;
        backslashes &= ~uint64_t{1};
    }
    escaped = false;
    while (backslashes) {
        const int at = __builtin_ctzll(backslashes);
        if (at == 63) {
            escaped = true;
            break;
        }
        out |= uint64_t{2} << at;
        backslashes &= ~(uint64_t{3} << at);
    }
    return out;
}

// From each opening quote up to its closing one, the opening one included:
// every bit the xor of those up to it.
inline uint64_t StringSpans(uint64_t quotes) {
    for (int shift = 1; shift < 64; shift *= 2) quotes ^= quotes << shift;
    return quotes;
}

// The marks of n bytes one at a time, as the blocks define them.
uint64_t MarksOneByOne(const char* p, size_t n, JsonScanState& state) {
    uint64_t marks = 0;
    for (size_t i = 0; i < n; ++i) {
        const char ch = p[i];
        if (ch == '\0') marks |= uint64_t{1} << i;
        if (state.inString) {
            if (state.escaped) state.escaped = false;
            else if (ch == '\\') state.escaped = true;
            else if (ch == '"') state.inString = false;
        } else if (ch == '"') {
            state.inString = true;
        } else if (ch == '[' || ch == ']' || ch == '{' || ch == '}') {
            marks |= uint64_t{1} << i;
        }
    }
    return marks;
}

constexpr uint32_t kReplacementCharacter = 0xFFFD;

int HexDigitValue(char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
}

// Whether p is inside the text; bytes are looked at one by one, so nothing
// past a NUL is ever read.
inline bool Inside(const char* p, const char* end) { return (!end || p < end) && *p != '\0'; }

// The low surrogate of a \u escape at p with four hexadecimal digits, else 0.
uint32_t LowSurrogateEscapeAt(const char* p, const char* end) {
    if (!Inside(p, end) || p[0] != '\\' || !Inside(p + 1, end) || p[1] != 'u') return 0;
    uint32_t code = 0;
    for (int i = 2; i < 6; ++i) {
        const int digit = Inside(p + i, end) ? HexDigitValue(p[i]) : -1;
        if (digit < 0) return 0;
        code = (code << 4) | static_cast<uint32_t>(digit);
    }
    return code >= 0xDC00 && code <= 0xDFFF ? code : 0;
}

} // namespace

uint64_t JsonBlockMarks(const char* p, const char* end, JsonScanState& state) {
    if (end - p < static_cast<ptrdiff_t>(kJsonMarkBlockBytes))
        return end > p ? MarksOneByOne(p, static_cast<size_t>(end - p), state) : 0;
    const BlockBits bits = ClassifyBlock(p);
    // Every backslash taken as an escape, which it is inside strings; where
    // one then stands outside a string (never in a text we write), the block
    // is read one byte at a time.
    bool escaped = state.escaped;
    const uint64_t escapes = bits.backslashes || escaped ? EscapedBytes(bits.backslashes, escaped) : 0;
    const uint64_t inside = StringSpans(bits.quotes & ~escapes) ^ (state.inString ? ~uint64_t{0} : 0);
    if (bits.backslashes & ~inside) return MarksOneByOne(p, kJsonMarkBlockBytes, state);
    state.inString = inside >> 63;
    state.escaped = escaped;
    return (bits.brackets & ~inside) | bits.nuls;
}

const char* JsonSkipContainer(const char* p, const char* end) {
    JsonScanState state;
    size_t depth = 1;
    while (p < end) {
        const size_t n = std::min(kJsonMarkBlockBytes, static_cast<size_t>(end - p));
        for (uint64_t marks = JsonBlockMarks(p, end, state); marks; marks &= marks - 1) {
            const char* at = p + __builtin_ctzll(marks);
            if (*at == '\0') return at;
            if (*at == '[' || *at == '{') ++depth;
            else if (--depth == 0) return at + 1;
        }
        p += n;
    }
    return end;
}

const char* JsonDecodeUnicodeEscape(const char* p, const char* end, bool strict, std::string& out) {
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        if (!Inside(p, end)) {
            if (strict) return nullptr;
            break;
        }
        int digit = HexDigitValue(*p);
        if (digit < 0) {
            if (strict) return nullptr;
            digit = 0;
        }
        code = (code << 4) | static_cast<uint32_t>(digit);
        ++p;
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
        // Writers split a character beyond U+FFFF into two escapes.
        const uint32_t low = LowSurrogateEscapeAt(p, end);
        if (low) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
        } else {
            code = kReplacementCharacter;
        }
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
        code = kReplacementCharacter;
    }
    AppendUtf8(out, code);
    return p;
}

std::string JsonParseString(const char*& cursor) {
    std::string out;
    ParseStringInto(out, cursor);
    return out;
}

double JsonParseNumber(const char*& cursor) {
    JsonFault ignored;
    return ParseNumberAt(cursor, ignored);
}

JsonDocument JsonParseValue(const char*& cursor, int depth) {
    return ParseDocument(cursor, depth, std::strlen(cursor));
}

JsonDocument JsonParse(const char* text) {
    if (!text) return JsonDocument();
    const char* cursor = text;
    return ParseDocument(cursor, 0, std::strlen(text));
}

JsonDocument JsonParse(const std::string& text) {
    const char* cursor = text.c_str();
    return ParseDocument(cursor, 0, text.size());
}

JsonDocument JsonParseWhole(const std::string& text, bool* whole) {
    const char* cursor = text.c_str();
    return ParseDocument(cursor, 0, text.size(), whole);
}

JsonDocument JsonParseSkippingLists(const std::string& text, const std::vector<std::string_view>& names,
                                    std::vector<JsonSkippedList>* skipped, JsonFault* fault) {
    skipped->clear();
    JsonDocument doc;
    // The names live in the arena, so the notes stay valid as long as the document.
    ParseState st{*doc.arena, {}, {}, {}, &names, skipped, 0, text.c_str() + text.size()};
    const char* c = text.c_str();
    JsonValue root;
    ParseInto(st, root, c, 0);
    static_cast<JsonValue&>(doc) = root;
    if (fault) *fault = st.fault;
    return doc;
}

namespace {

constexpr size_t kKeptNameBlocks = 4;
// Lists this long are parsed ahead on up to six threads while the caller
// takes the items in order: parsing is most of reading a long list. More
// threads than that only wait on the heap and the page tables.
constexpr size_t kThreadedListBytes = 4u << 20;
constexpr int kMaxListThreads = 6;
constexpr size_t kBatchTextBytes = 64u << 10;
constexpr size_t kBatchesPerThread = 4;

using ItemFn = std::function<void(size_t index, const JsonValue& item)>;

// The walk item after item from c on, as a list has always been read; the
// first item it hands over has this index.
void WalkItemsFrom(const JsonSkippedList& list, const char* c, size_t index, const ItemFn& prepare,
                   const ItemFn& each, JsonFault* fault) {
    JsonArena arena;
    JsonArena nameArena;
    ParseState st{arena, {}, {}, {}};
    st.nameArena = &nameArena;
    st.indexObjects = true;
    st.end = list.at + list.bytes;
    ReserveStacks(st, static_cast<size_t>(st.end - c));
    while (*c != '\0' && *c != ']') {
        JsonValue item;
        const bool progressed = ParseArrayItem(st, item, c, list.depth);
        if (fault && st.fault.Found()) {
            *fault = st.fault;
            return;
        }
        if (!progressed) break;
        if (prepare) prepare(index, item);
        each(index++, item);
        arena.Reset();
        // Names differ from item to item only in a hostile list: past a few
        // blocks of them, they start over.
        if (nameArena.blocks.size() > kKeptNameBlocks) st.ResetNames();
    }
}

// An item parsed ahead, where the walk would have parsed it from.
struct ParsedItem {
    JsonValue value;
    const char* end = nullptr;  // past the item and its separator
    bool progressed = false;
    JsonFault fault;
};

// Consecutive items parsed together into arenas of their own, which stay
// until the caller has taken every item.
struct ItemBatch {
    JsonArena arena;
    JsonArena names;
    std::vector<ParsedItem> items;
    std::exception_ptr error;
    bool ready = false;
};

// The walk with the parsing (and each item's prepare) done ahead, batch after
// batch, by helper threads and by the caller where it gets to a batch no
// helper has taken. Each item is parsed from the place just past the comma
// before it, as the walk would reach it; wherever the walk would be elsewhere
// (damage that the step over the list read otherwise), the helpers stop and
// the walk goes on from there alone, so the items handed over are the walk's
// in every case.
// With keepValues false, each asks only for the index: a batch's values are
// given up once prepare has read them, so the helpers parse as far ahead as
// they get rather than a few batches (a long item near the front, a Scatter
// layer's hits, would otherwise leave them waiting on the caller).
void WalkItemsAhead(const JsonSkippedList& list, const ItemFn& prepare, const ItemFn& each, JsonFault* fault,
                    int threads, bool keepValues) {
    const char* first = list.at + 1;
    JsonSkipSpace(first);
    const size_t count = list.separators.size() + 1;
    auto startOf = [&](size_t k) { return k == 0 ? first : list.at + list.separators[k - 1]; };
    const size_t perBatch = std::max<size_t>(1, kBatchTextBytes * count / std::max<size_t>(list.bytes, 1));
    const size_t batches = (count + perBatch - 1) / perBatch;
    const size_t slots = keepValues ? static_cast<size_t>(threads) * kBatchesPerThread : batches;
    std::vector<ItemBatch> ring(slots);
    std::mutex mutex;
    std::condition_variable changed;
    size_t claimed = 0, taken = 0;  // batches claimed for parsing, batches the caller is done with
    bool stop = false;

    // The next batch, once its slot is free; false when none is left or the walk ended.
    auto claim = [&](size_t& b, bool wait) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (stop || claimed >= batches) return false;
            if (claimed < taken + slots) {
                b = claimed++;
                ring[b % slots].ready = false;
                return true;
            }
            if (!wait) return false;
            changed.wait(lock);
        }
    };
    // Values kept for each go into the batch's arenas, the others into the
    // parsing thread's own, which the next batch reuses.
    auto parse = [&](size_t b, JsonArena& ownValues, JsonArena& ownNames) {
        ItemBatch& batch = ring[b % slots];
        JsonArena& values = keepValues ? batch.arena : ownValues;
        JsonArena& names = keepValues ? batch.names : ownNames;
        values.Reset();
        names.Reset();
        batch.items.clear();
        batch.error = nullptr;
        try {
            ParseState st{values, {}, {}, {}};
            st.nameArena = &names;
            st.indexObjects = true;
            st.end = list.at + list.bytes;
            const size_t last = std::min(count, (b + 1) * perBatch);
            batch.items.reserve(last - b * perBatch);
            for (size_t k = b * perBatch; k < last; ++k) {
                ParsedItem& item = batch.items.emplace_back();
                const char* c = startOf(k);
                st.fault = JsonFault{};
                item.progressed = ParseArrayItem(st, item.value, c, list.depth);
                item.end = c;
                item.fault = st.fault;
                if (prepare) prepare(k, item.value);
                if (!keepValues) item.value = JsonValue();
            }
        } catch (...) {
            batch.error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch.ready = true;
        }
        changed.notify_all();
    };
    auto helper = [&] {
        JsonArena values, names;
        for (size_t b; claim(b, true);) parse(b, values, names);
    };
    // Every helper ends and is joined however the caller leaves.
    struct Helpers {
        std::vector<std::thread> threads;
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stop;
        void Join() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& t : threads) t.join();
            threads.clear();
        }
        ~Helpers() { Join(); }
    } helpers{{}, mutex, changed, stop};
    for (int t = 1; t < threads; ++t) {
        try {
            helpers.threads.emplace_back(helper);
        } catch (const std::system_error&) {
            break;  // the caller parses what no helper takes
        }
    }

    const char* at = first;  // where the walk stands
    size_t k = 0;
    JsonArena callerValues, callerNames;
    for (size_t b = 0; b < batches; ++b) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (claimed > b) break;
            }
            size_t mine;
            if (claim(mine, false)) parse(mine, callerValues, callerNames);
        }
        ItemBatch& batch = ring[b % slots];
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return batch.ready; });
        }
        if (batch.error) std::rethrow_exception(batch.error);
        for (const ParsedItem& item : batch.items) {
            if (*at == '\0' || *at == ']') return;
            if (at != startOf(k)) {
                helpers.Join();  // no prepare runs beside the walk's own
                WalkItemsFrom(list, at, k, prepare, each, fault);
                return;
            }
            if (fault && item.fault.Found()) {
                *fault = item.fault;
                return;
            }
            if (!item.progressed) return;
            each(k, item.value);
            at = item.end;
            ++k;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            taken = b + 1;
        }
        changed.notify_all();
    }
    // More items than the step over the list counted commas for.
    helpers.Join();
    WalkItemsFrom(list, at, k, prepare, each, fault);
}

void ParseEachItem(const JsonSkippedList& list, const ItemFn& prepare, const ItemFn& each, JsonFault* fault,
                   int threads, bool keepValues) {
    if (!list.at || *list.at != '[') return;
    if (threads <= 0)
        threads = list.bytes < kThreadedListBytes
                      ? 1
                      : std::min(kMaxListThreads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // Ahead only where every separator stands between two items: commas with
    // nothing between them (never written, a hostile file's) would make
    // places for items the count of items, which sizes what a reader holds,
    // does not know.
    if (threads > 1 && !list.separators.empty() && list.separators.size() < list.items) {
        WalkItemsAhead(list, prepare, each, fault, threads, keepValues);
        return;
    }
    const char* c = list.at + 1;
    JsonSkipSpace(c);
    WalkItemsFrom(list, c, 0, prepare, each, fault);
}

}  // namespace

void JsonParseEachItem(const JsonSkippedList& list, const ItemFn& prepare, const ItemFn& each, JsonFault* fault,
                       int threads) {
    ParseEachItem(list, prepare, each, fault, threads, true);
}

void JsonPrepareEachItem(const JsonSkippedList& list, const ItemFn& prepare,
                         const std::function<void(size_t index)>& handed, JsonFault* fault, int threads) {
    ParseEachItem(list, prepare, [&handed](size_t index, const JsonValue&) { handed(index); }, fault, threads, false);
}

void JsonParseEachItem(const JsonSkippedList& list, const std::function<void(const JsonValue&)>& each,
                       JsonFault* fault, int threads) {
    JsonParseEachItem(list, nullptr, [&each](size_t, const JsonValue& item) { each(item); }, fault, threads);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

const char kHex[] = "0123456789abcdef";

void AppendU4(std::string& out, unsigned char b) {
    char buf[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
    out.append(buf, 6);
}

void AppendIndent(std::string& out, int32_t indent) {
    if (indent > 0) out.append(static_cast<size_t>(indent) * 2, ' ');
}

} // namespace

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x20) {
            AppendU4(out, b);
        } else if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else {
            out += ch;
        }
    }
    return out;
}

void AppendJsonNumber(std::string& out, double value, int precision) {
    if (!std::isfinite(value)) {
        out += '0';
        return;
    }
    CLocale::AppendDouble(out, value, precision);
}

char* WriteJsonNumber(char* p, double value, int precision) {
    if (!std::isfinite(value)) {
        *p = '0';
        return p + 1;
    }
    return CLocale::WriteDouble(p, value, precision);
}

namespace {

// Numbers go through a buffer on the stack and into out in a few large appends.
template <typename T>
void AppendNumberList(std::string& out, const T* values, size_t count, int precision) {
    char buffer[2048];
    char* p = buffer;
    for (size_t i = 0; i < count; ++i) {
        if (p > buffer + sizeof buffer - CLocale::kMaxDoubleText - 1) {
            out.append(buffer, p);
            p = buffer;
        }
        if (i) *p++ = ',';
        p = WriteJsonNumber(p, static_cast<double>(values[i]), precision);
    }
    out.append(buffer, p);
}

} // namespace

void AppendJsonNumberList(std::string& out, const float* values, size_t count, int precision) {
    AppendNumberList(out, values, count, precision);
}

void AppendJsonNumberList(std::string& out, const double* values, size_t count, int precision) {
    AppendNumberList(out, values, count, precision);
}

void JsonWriter::Key(std::string_view name) {
    // Short keys at a usual depth, the common case, go out in one append.
    char buffer[160];
    const size_t spaces = indent > 0 ? static_cast<size_t>(indent) * 2 : 0;
    if (name.size() + spaces <= sizeof buffer - 6) {
        char* p = buffer;
        if (needComma) *p++ = ',';
        *p++ = '\n';
        std::memset(p, ' ', spaces);
        p += spaces;
        *p++ = '"';
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = '"';
        *p++ = ':';
        *p++ = ' ';
        out.append(buffer, p);
    } else {
        if (needComma) out += ',';
        out += '\n';
        AppendIndent(out, indent);
        out += '"';
        out.append(name);
        out.append("\": ", 3);
    }
    needComma = false;
}

void JsonWriter::ElementPrefix() {
    if (needComma) out += ',';
    out += '\n';
    AppendIndent(out, indent);
}

void JsonWriter::BeginObject() {
    ElementPrefix();
    out += '{';
    ++indent;
    needComma = false;
}

void JsonWriter::BeginArray() {
    ElementPrefix();
    out += '[';
    ++indent;
    needComma = false;
}

void JsonWriter::EndObject() {
    --indent;
    out += '\n';
    AppendIndent(out, indent);
    out += '}';
    needComma = true;
}

void JsonWriter::EndArray() {
    --indent;
    out += '\n';
    AppendIndent(out, indent);
    out += ']';
    needComma = true;
}

void JsonWriter::FlushBadBytes() {
    for (char ch : pendingUtf8) AppendU4(out, static_cast<unsigned char>(ch));
    pendingUtf8.clear();
}

void JsonWriter::String(std::string_view text) {
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Plain printable ASCII goes out in one piece.
        const char* run = p;
        while (p < end) {
            unsigned char b = static_cast<unsigned char>(*p);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
            ++p;
        }
        if (p != run) {
            if (!pendingUtf8.empty()) FlushBadBytes();
            out.append(run, static_cast<size_t>(p - run));
            if (p == end) break;
        }
        unsigned char b = static_cast<unsigned char>(*p++);
        if (b < 0x80) {
            if (!pendingUtf8.empty()) FlushBadBytes();
            switch (b) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\r': out.append("\\r", 2); break;
            case '\t': out.append("\\t", 2); break;
            default: AppendU4(out, b); break;
            }
            continue;
        }
        pendingUtf8 += static_cast<char>(b);
        unsigned char lead = static_cast<unsigned char>(pendingUtf8[0]);
        size_t expected = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (lead < 0xC2 || lead > 0xF4) {
            FlushBadBytes();
        } else if (pendingUtf8.size() == expected) {
            // Overlong forms, surrogates and code points beyond U+10FFFF are
            // broken too: what is written must read back as UTF-8.
            uint32_t code = 0;
            if (DecodeUtf8(pendingUtf8, 0, &code) == expected) {
                out.append(pendingUtf8);
                pendingUtf8.clear();
            } else {
                FlushBadBytes();
            }
        }
    }
    if (!pendingUtf8.empty()) FlushBadBytes();
    out += '"';
    needComma = true;
}

void JsonWriter::Float(std::string_view name, float value) {
    Key(name);
    AppendJsonNumber(out, static_cast<double>(value), 9);
    needComma = true;
}

void JsonWriter::Curve256(std::string_view name, const float* values, bool precise) {
    Key(name);
    out += '[';
    AppendJsonNumberList(out, values, 256, precise ? 9 : 4);
    out += ']';
    needComma = true;
}

void JsonWriter::BeginDocument() {
    out += '{';
    indent = 1;
    needComma = false;
}

void JsonWriter::EndDocument() {
    out += '\n';
    out += '}';
    indent = 0;
    needComma = false;
}

void JsonWriter::Value(std::string_view valueText) {
    out.append(valueText);
    needComma = true;
}

void JsonWriter::Element(std::string_view valueText) {
    ElementPrefix();
    out.append(valueText);
    needComma = true;
}

void JsonWriter::Int(std::string_view name, int64_t value) {
    Key(name);
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
    needComma = true;
}

void JsonWriter::Bool(std::string_view name, bool value) {
    Key(name);
    out.append(value ? "true" : "false");
    needComma = true;
}

void JsonWriter::Number(std::string_view name, double value, int precision) {
    Key(name);
    AppendJsonNumber(out, value, precision);
    needComma = true;
}

void JsonWriter::StringMember(std::string_view name, std::string_view text) {
    Key(name);
    String(text);
}
