/*
 * Turns a graph of objects into a tree of storages and streams, and back. Each object becomes a
 * storage whose "properties" stream lists its values; strong references become child storages, and
 * collections get an index stream. Writing marks the reachable objects, builds the
 * meta-dictionary, encodes it and then the Header, and writes the table of property paths last,
 * because weak references add to it. Reading takes that table first, then the objects from the
 * root down, then checks set keys. The encode and decode states carry graph, table and error text
 * through the recursion, and a failure ends the run.
 */
#include "aaf/sdk/AafStorage.h"

#include "aaf/sdk/AafBaseline.h"
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafMetaDictionary.h"
#include "core/TextUtil.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

const CompoundClassId kAafFileKind512 = AafAuidBytes(kAAFFileKind_Aaf512Binary);

namespace {

constexpr const char* kAafPropertiesStream = "properties";
constexpr const char* kAafReferencedPropertiesStream = "referenced properties";
constexpr const char* kAafIndexSuffix = " index";
constexpr uint8_t kAafLittleEndianMark = 'L';
constexpr uint8_t kAafBigEndianMark = 'B';
constexpr uint8_t kAafUnspecifiedMark = 'U';
constexpr uint8_t kAafPropertiesVersion = 0x20;
// Byte order mark and version, one byte each, then the property count in two.
constexpr size_t kAafPropertyIndexHeaderBytes = 4;
// The pid, the form code and the value's length, two bytes each.
constexpr size_t kAafPropertyEntryBytes = 6;
// A value's length is stored in two bytes, so this is the longest one an entry can describe.
constexpr size_t kAafMaxValueBytes = 0xFFFF;
// Storage names leave room for an element's "{ffffffff}" or the " index" suffix.
constexpr size_t kAafMaxBaseNameUnits = kCompoundMaxNameUnits - 10;
// Written as an index's last free key; the reader steps over that field.
constexpr uint32_t kAafNoFreeKey = 0xFFFFFFFFu;

// The stored codes of the property forms.
constexpr uint16_t kAafCodeData = 0x82;
constexpr uint16_t kAafCodeStrongRef = 0x22;
constexpr uint16_t kAafCodeStrongRefVector = 0x32;
constexpr uint16_t kAafCodeStrongRefSet = 0x3A;
constexpr uint16_t kAafCodeWeakRef = 0x02;
constexpr uint16_t kAafCodeWeakRefVector = 0x12;
constexpr uint16_t kAafCodeWeakRefSet = 0x1A;
constexpr uint16_t kAafCodeDataStream = 0x42;
constexpr uint16_t kAafCodeOpaqueStream = 0x40;
constexpr uint16_t kAafCodeWeakRefStoredId = 0x03;
constexpr uint16_t kAafCodeUniqueId = 0x86;

// ---- little-endian bytes -------------------------------------------------

void PutAafLe(std::string& out, uint64_t value, int bytes) {
    // Lowest byte first: 0x0102 in 2 bytes gives 02 01. Bits above the given width are dropped
    // without notice, so counts such as the number of properties are compared with their limit
    // before they are written.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// Reads fixed fields from a value, tracking whether it ran past the end.
struct AafByteReader {
    // Only a view: the bytes must outlive the reader and the slices that Take hands out.
    std::string_view bytes;
    size_t at = 0;
    bool ok = true;
    uint64_t Le(int n) {
        // A read past the end clears ok for good, and later reads give 0 or an empty slice. A
        // caller can therefore read several fields in a row and test ok once, before using them.
        if (!ok || bytes.size() - at < static_cast<size_t>(n)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        // The step through uint8_t matters where char is signed: a byte of 0x80 or more would
        // otherwise be widened with its sign and spoil the higher bits.
        for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
        at += static_cast<size_t>(n);
        return v;
    }
    std::string_view Take(size_t n) {
        if (!ok || bytes.size() - at < n) {
            ok = false;
            return {};
        }
        std::string_view s = bytes.substr(at, n);
        at += n;
        return s;
    }
    // Gives 0 after a failed read, so a caller comparing it with an expected length still has to
    // test ok as well.
    size_t Left() const { return ok ? bytes.size() - at : 0; }
};

// Names are kept as NUL-terminated UTF-16LE.
std::string AafUtf16Name(std::string_view utf8) {
    const std::vector<uint8_t> bytes = AafStringBytes(Utf8ToWide(utf8));
    return std::string(bytes.begin(), bytes.end());
}

bool ParseAafUtf16Name(std::string_view bytes, std::string* utf8) {
    utf8->clear();
    // The shortest name is one unit and its terminator, 4 bytes. The terminator is left out of the
    // length limit: 8 bytes make 8 / 2 - 1 = 3 units.
    if (bytes.size() < 4 || bytes.size() % 2 != 0 || bytes.size() / 2 - 1 > kCompoundMaxNameUnits) return false;
    if (bytes[bytes.size() - 2] != 0 || bytes[bytes.size() - 1] != 0) return false;
    std::u16string units;
    // The bound stops ahead of the terminator: for 8 bytes i takes 0, 2 and 4.
    for (size_t i = 0; i + 2 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
        // The only NUL allowed is the terminator.
        if (unit == 0) return false;
        units += unit;
    }
    *utf8 = WideToUtf8(units);
    return true;
}

std::string AafHex(uint32_t value) {
    // Room for the eight digits of a 32-bit value and the NUL. The digits are lower case without
    // leading zeros, so 26 gives "1a"; element names are built from this both in writing and in
    // reading, and the two must agree.
    char text[12];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// ---- writing --------------------------------------------------------------

uint16_t AafFormCode(AafStoredForm form) {
    switch (form) {
    case AafStoredForm::Data: return kAafCodeData;
    case AafStoredForm::StrongRef: return kAafCodeStrongRef;
    case AafStoredForm::StrongRefVector: return kAafCodeStrongRefVector;
    case AafStoredForm::StrongRefSet: return kAafCodeStrongRefSet;
    case AafStoredForm::WeakRef: return kAafCodeWeakRef;
    case AafStoredForm::WeakRefVector: return kAafCodeWeakRefVector;
    case AafStoredForm::WeakRefSet: return kAafCodeWeakRefSet;
    case AafStoredForm::DataStream: return kAafCodeDataStream;
    }
    // Reached only for a value outside the enumeration; 0 is none of the codes above.
    return 0;
}

// Opaque streams, weak references by stored object id and unique ids.
bool AafIsSkippedFormCode(uint16_t code) {
    return code == kAafCodeOpaqueStream || code == kAafCodeWeakRefStoredId || code == kAafCodeUniqueId;
}

// Finds the form by running each one through AafFormCode, so the codes are paired with forms in
// one place. A new form has to be added to this list as well, or it can be written but not read.
bool AafFormOfCode(uint16_t code, AafStoredForm* form) {
    for (AafStoredForm f : {AafStoredForm::Data, AafStoredForm::StrongRef, AafStoredForm::StrongRefVector,
                            AafStoredForm::StrongRefSet, AafStoredForm::WeakRef, AafStoredForm::WeakRefVector,
                            AafStoredForm::WeakRefSet, AafStoredForm::DataStream})
        if (AafFormCode(f) == code) {
            *form = f;
            return true;
        }
    return false;
}

// One state serves one graph. The meta-dictionary and the Header each have their own with their
// own written flags, but both point to the same path table and error text.
struct AafEncodeState {
    const AafGraph* graph = nullptr;
    // The same graph when each object's properties go once laid out.
    AafGraph* releasing = nullptr;
    bool meta = false;  // the meta-dictionary's own graph: names from its table
    // Indexed by object and set when its encoding starts.
    std::vector<bool> written;
    // Shared by the meta-dictionary and the Header: the file has one table.
    std::vector<std::vector<uint16_t>>* targetPaths = nullptr;
    // Must point to a string, since Fail writes through it; EncodeAafGraphReleasing puts a local
    // one in place of a null.
    std::string* error = nullptr;
    // Returns false, so a caller can report and leave in one statement.
    bool Fail(std::string why) {
        *error = std::move(why);
        return false;
    }
    // A tag is the path's position in the table. The first path gets 0, a different one 1, and the
    // first again 0. Entries must not be moved or removed afterwards, because tags already written
    // refer to them.
    uint16_t TagOf(const std::vector<uint16_t>& path) {
        std::vector<std::vector<uint16_t>>& paths = *targetPaths;
        for (size_t i = 0; i < paths.size(); ++i)
            if (paths[i] == path) return static_cast<uint16_t>(i);
        paths.push_back(path);
        return static_cast<uint16_t>(paths.size() - 1);
    }
};

// The name joins a readable stem, the pid and a dash: a property named "Name" with pid 0x4401
// becomes "Name-4401". The reader takes names from the stored values, so the stem itself carries
// no meaning for it.
std::string AafBaseName(const AafEncodeState& state, const AafObject& object, uint16_t pid) {
    std::string stem;
    AafPropertyInfo info;
    if (state.meta) {
        stem = AafMetaPropertyName(pid);
    } else if (FindAafPropertyInfo(*state.graph, object.classId, pid, info) && info.name) {
        stem = info.name;
    }
    // A property with no known name still needs an entry name: pid 0x4401 then gives "p-4401".
    if (stem.empty()) stem = "p";
    // The pid keeps names apart within an object, where each pid occurs once, even if two stems
    // are equal or are cut to the same text. For that reason the stem is cut and not the suffix.
    const std::string suffix = "-" + AafHex(pid);
    // Bytes bound UTF-16 units from above, so a byte cut always fits.
    return CutUtf8(stem, kAafMaxBaseNameUnits - suffix.size()) + suffix;
}

// Declared ahead because EncodeAafChild and EncodeAafObject call each other.
bool EncodeAafObject(AafObjectRef ref, uint32_t depth, AafEncodeState& state, CompoundEntry* storage);

bool EncodeAafChild(AafObjectRef ref, const std::string& name, uint32_t depth, AafEncodeState& state,
                    CompoundEntry* parent) {
    // The reference into the parent's children holds only as long as that list does not grow.
    // Encoding the child adds entries to the child's own list, not to the parent's.
    CompoundEntry& child = parent->children.emplace_back();
    child.name = name;
    return EncodeAafObject(ref, depth + 1, state, &child);
}

// The entries an object's storage holds: its properties stream, a storage
// per strongly referenced object, an index per collection, a data stream
// each. Reserved at once, so a storage of many elements is not moved as it grows.
size_t AafStorageEntryCount(const AafObject& object) {
    // Starts at 1 for the properties stream. A vector of 3 objects adds 4 and a single strong
    // reference 1, which makes 6. Plain data and single weak references live wholly inside the
    // properties stream.
    size_t n = 1;
    for (const AafProperty& p : object.properties) {
        switch (p.form) {
        case AafStoredForm::Data:
        case AafStoredForm::WeakRef: break;
        case AafStoredForm::StrongRefVector:
        case AafStoredForm::StrongRefSet: n += p.objects.size() + 1; break;
        case AafStoredForm::StrongRef:
        case AafStoredForm::WeakRefVector:
        case AafStoredForm::WeakRefSet:
        case AafStoredForm::DataStream: n += 1; break;
        }
    }
    return n;
}

// Used when a collection is empty and has no key to measure: 32 bytes for sets keyed by a mob ID,
// 16 for the others.
size_t AafDefaultKeySize(uint16_t keyPid) { return keyPid == kPidMobId || keyPid == kPidEssenceDataMobId ? 32 : 16; }

bool EncodeAafObject(AafObjectRef ref, uint32_t depth, AafEncodeState& state, CompoundEntry* storage) {
    const std::vector<AafObject>& objects = state.graph->objects;
    // References are plain indexes into the object list, so each is checked before use.
    if (ref >= objects.size()) return state.Fail("reference to an object that does not exist");
    if (state.written[ref]) return state.Fail("object held by two strong references");
    // Takes the reader's default depth limit, so that what is written can be read back under the
    // default limits.
    if (depth > AafStoredReadLimits{}.maxObjectDepth) return state.Fail("objects nested too deep to be read back");
    // Set before the properties are walked: an object that reaches itself again is then refused as
    // held twice instead of recursing on.
    state.written[ref] = true;
    const AafObject& object = objects[ref];
    storage->isStorage = true;
    storage->classId = AafAuidBytes(object.classId);
    if (object.properties.size() > 0xFFFF) return state.Fail("too many properties in one object");
    storage->children.reserve(AafStorageEntryCount(object));
    // The two parts grow side by side, one entry in index for each value in values. Entries hold
    // lengths and no offsets, so both must keep the same order.
    std::string index;
    std::string values;
    index += static_cast<char>(kAafLittleEndianMark);
    index += static_cast<char>(kAafPropertiesVersion);
    PutAafLe(index, object.properties.size(), 2);
    std::vector<uint16_t> pids;
    for (const AafProperty& p : object.properties) {
        // A repeated pid would also give two entries the same name, and the reader refuses it as
        // well.
        if (std::find(pids.begin(), pids.end(), p.pid) != pids.end())
            return state.Fail("property " + AafHex(p.pid) + " given twice");
        pids.push_back(p.pid);
        std::string value;
        const std::string base = AafBaseName(state, object, p.pid);
        switch (p.form) {
        case AafStoredForm::Data:
            value.assign(p.data.begin(), p.data.end());
            break;
        case AafStoredForm::DataStream:
            // The stream's byte order mark, when the file it came from had one, then its name.
            if (p.keyPid > 0xFF) return state.Fail("data stream " + AafHex(p.pid) + " with a bad byte order");
            // Bytes left in the file they were read from are not in memory to write.
            if (p.Stream()) return state.Fail("data stream " + AafHex(p.pid) + " still lies in the file it was read from");
            // For a data stream keyPid holds the byte order mark instead of a pid, with 0 for
            // none. The mark makes the value's length odd, which is how the reader notices it:
            // "p-4401" with its NUL takes 14 bytes, and 15 with a mark.
            if (p.keyPid != 0) value += static_cast<char>(p.keyPid);
            value += AafUtf16Name(base);
            storage->children.push_back(CompoundEntry{base, false, {}, std::string(p.data.begin(), p.data.end()), {}});
            break;
        case AafStoredForm::StrongRef:
            // A single reference has no index that could say "none", so exactly one object is
            // required.
            if (p.objects.size() != 1) return state.Fail("strong reference " + AafHex(p.pid) + " without one object");
            value = AafUtf16Name(base);
            if (!EncodeAafChild(p.objects[0], base, depth, state, storage)) return false;
            break;
        case AafStoredForm::StrongRefVector:
        case AafStoredForm::StrongRefSet: {
            const bool isSet = p.form == AafStoredForm::StrongRefSet;
            value = AafUtf16Name(base);
            // The index holds the count and two free keys, 12 bytes, plus 3 for a set's pid and
            // key size, then the elements. Three elements make 12 + 3 * 4 = 24 bytes for a vector
            // and, with 16-byte keys, 15 + 3 * 24 = 87 for a set.
            std::string idx;
            PutAafLe(idx, p.objects.size(), 4);
            PutAafLe(idx, p.objects.size(), 4);  // first free key
            PutAafLe(idx, kAafNoFreeKey, 4);      // last free key
            size_t keySize = 0;
            // The key size is stored once for the whole set. It is measured on the first element,
            // and each element is then held to it in the loop.
            if (isSet) {
                const AafProperty* first =
                    p.objects.empty() || p.objects[0] >= objects.size() ? nullptr : FindAafProperty(objects[p.objects[0]], p.keyPid);
                keySize = first ? first->data.size() : AafDefaultKeySize(p.keyPid);
                if (keySize == 0 || keySize > 0xFF) return state.Fail("set " + AafHex(p.pid) + " of unusable keys");
                PutAafLe(idx, p.keyPid, 2);
                PutAafLe(idx, keySize, 1);
            }
            for (size_t i = 0; i < p.objects.size(); ++i) {
                // Elements are numbered by position, 0 to count - 1, which is why the count itself
                // was written as the first free key.
                const uint32_t key = static_cast<uint32_t>(i);
                PutAafLe(idx, key, 4);
                // The key has to be copied before EncodeAafChild runs on the element, because with
                // releasing set that call ends by dropping the element's properties.
                if (isSet) {
                    const AafProperty* k =
                        p.objects[i] < objects.size() ? FindAafProperty(objects[p.objects[i]], p.keyPid) : nullptr;
                    if (!k || k->form != AafStoredForm::Data || k->data.size() != keySize)
                        return state.Fail("set " + AafHex(p.pid) + " holds an element without its key");
                    PutAafLe(idx, 1, 4);  // reference count
                    idx.append(k->data.begin(), k->data.end());
                }
                if (!EncodeAafChild(p.objects[i], base + "{" + AafHex(key) + "}", depth, state, storage)) return false;
            }
            storage->children.push_back(CompoundEntry{base + kAafIndexSuffix, false, {}, std::move(idx), {}});
            break;
        }
        case AafStoredForm::WeakRef:
        case AafStoredForm::WeakRefVector:
        case AafStoredForm::WeakRefSet: {
            if (p.TargetPath().empty()) return state.Fail("weak reference " + AafHex(p.pid) + " without a target");
            // Paths are kept from the Header; the file's start at its root.
            std::vector<uint16_t> path = p.TargetPath();
            // A reference from the Header to a type (a parameter's) points into the meta-dictionary.
            const bool intoMeta = state.meta || (path.size() == 1 && path[0] == kAafMetaTypeDefinitionsPid);
            // The graph's paths leave out the first step from the root, so it is put back here: a
            // Header path {a, b} is stored as {kAafRootHeaderPid, a, b}. DecodeAafWeak takes it
            // off again.
            path.insert(path.begin(), intoMeta ? kAafRootMetaDictionaryPid : kAafRootHeaderPid);
            // In the stored table 0 ends a path, so a 0 inside one would split it in two.
            if (std::find(path.begin(), path.end(), 0) != path.end())
                return state.Fail("weak reference " + AafHex(p.pid) + " with a bad target");
            const uint16_t tag = state.TagOf(path);
            // All keys of a property share one stored size, taken from the first key or from the
            // default when there are none.
            const size_t keySize = p.Keys().empty() ? AafDefaultKeySize(p.keyPid) : p.Keys()[0].size();
            for (const std::vector<uint8_t>& k : p.Keys())
                if (k.size() != keySize || keySize == 0 || keySize > 0xFF)
                    return state.Fail("weak reference " + AafHex(p.pid) + " with keys of unequal size");
            // A single weak reference keeps its tag, pid, key size and key in the value itself,
            // without a name or an index stream. With a 16-byte key that is 2 + 2 + 1 + 16 = 21
            // bytes.
            if (p.form == AafStoredForm::WeakRef) {
                if (p.Keys().size() != 1) return state.Fail("weak reference " + AafHex(p.pid) + " without one key");
                PutAafLe(value, tag, 2);
                PutAafLe(value, p.keyPid, 2);
                PutAafLe(value, keySize, 1);
                value.append(p.Keys()[0].begin(), p.Keys()[0].end());
                break;
            }
            // A collection's value is only its name; the keys go to the index stream. Two keys of
            // 16 bytes make 4 + 2 + 2 + 1 + 32 = 41 bytes there.
            value = AafUtf16Name(base);
            std::string idx;
            PutAafLe(idx, p.Keys().size(), 4);
            PutAafLe(idx, tag, 2);
            PutAafLe(idx, p.keyPid, 2);
            PutAafLe(idx, keySize, 1);
            for (const std::vector<uint8_t>& k : p.Keys()) idx.append(k.begin(), k.end());
            storage->children.push_back(CompoundEntry{base + kAafIndexSuffix, false, {}, std::move(idx), {}});
            break;
        }
        }
        // Data longer than this cannot be described by an entry; the DataStream form has no such
        // bound, as only the stream's name goes into the value.
        if (value.size() > kAafMaxValueBytes) return state.Fail("value of property " + AafHex(p.pid) + " too long");
        PutAafLe(index, p.pid, 2);
        PutAafLe(index, AafFormCode(p.form), 2);
        PutAafLe(index, value.size(), 2);
        values += value;
    }
    // Added last because index and values are complete only now. With the entries in front, the
    // reader can work out from the count alone where the values begin.
    storage->children.push_back(CompoundEntry{kAafPropertiesStream, false, {}, index + values, {}});
    // Sets read their elements' keys before the elements are laid out, so
    // nothing reads an object's properties after this.
    if (state.releasing != nullptr) std::vector<AafProperty>().swap(state.releasing->objects[ref].properties);
    return true;
}

// The objects the Header reaches by strong references.
bool MarkAafReachable(const AafGraph& graph, std::vector<bool>& used, std::string* error) {
    // Flags are indexed by object. Objects left unmarked, which no strong reference leads to, are
    // passed on as such to BuildAafMetaDictionary and are not encoded.
    used.assign(graph.objects.size(), false);
    if (graph.root >= graph.objects.size()) {
        *error = "the graph has no header";
        return false;
    }
    // An explicit list takes the place of recursion, so a deep graph does not use up the call
    // stack before EncodeAafObject checks the depth.
    std::vector<AafObjectRef> todo{graph.root};
    while (!todo.empty()) {
        const AafObjectRef ref = todo.back();
        todo.pop_back();
        // Strong references must form a tree. Reaching an object a second time means two holders
        // or a loop, and stopping here also makes sure the walk ends.
        if (ref >= graph.objects.size() || used[ref]) {
            *error = "object held by two strong references or missing";
            return false;
        }
        used[ref] = true;
        for (const AafProperty& p : graph.objects[ref].properties)
            if (p.form == AafStoredForm::StrongRef || p.form == AafStoredForm::StrongRefVector ||
                p.form == AafStoredForm::StrongRefSet)
                todo.insert(todo.end(), p.objects.begin(), p.objects.end());
    }
    return true;
}

// ---- reading --------------------------------------------------------------

// A set element and the key its index gives it, checked once the whole file,
// its meta-dictionary included, has been read.
struct AafSetKey {
    AafObjectRef element = kAafNoObject;
    uint16_t indexPid = 0;
    // A view into the index stream, so the entry tree must stay alive and unchanged until
    // CheckAafSetKeys has run.
    std::string_view key;
    std::string setName;
};

// Lives for one DecodeAafGraph call and is handed through the whole recursion.
struct AafDecodeState {
    const AafStoredReadLimits* limits = nullptr;
    AafGraph* graph = nullptr;
    // Filled before the first object is decoded, since each weak reference checks its tag against
    // it.
    std::vector<std::vector<uint16_t>> targetPaths;
    std::vector<AafSetKey> setKeys;
    // Objects, collection elements and weak keys are all added here against one limit, which
    // bounds the total work and memory a file can ask for.
    uint64_t references = 0;
    std::string* error = nullptr;
    // The classes of the objects being read, outermost first; the innermost
    // is what a failure is laid to.
    std::vector<AafAuid> reading;
    AafAuid failedClass;
    bool Fail(std::string why) {
        *error = std::move(why);
        // The class on top is copied because the caller may want it after the state is gone. With
        // nothing being read, as in the path table, failedClass stays as it was.
        if (!reading.empty()) failedClass = reading.back();
        return false;
    }
    // Called before memory is reserved for the n items, so a large count is refused without being
    // allocated.
    bool Count(uint64_t n) {
        references += n;
        return references <= limits->maxReferences;
    }
};

// The entries of one storage, each taken at most once.
struct AafChildren {
    // Held by reference, and byName views the names inside it, so the storage must outlive this
    // object.
    const CompoundEntry& storage;
    std::vector<bool> taken;
    std::unordered_map<std::string_view, size_t> byName;
    explicit AafChildren(const CompoundEntry& s) : storage(s), taken(s.children.size(), false) {
        byName.reserve(s.children.size());
        // emplace keeps the first of two entries with equal names; the second cannot be reached.
        for (size_t i = 0; i < s.children.size(); ++i) byName.emplace(s.children[i].name, i);
    }
    // Gives null for a missing name, the wrong kind of entry or one already taken. Because an
    // entry is handed out once, two references cannot lead to the same storage, and each decoded
    // object has one owner.
    const CompoundEntry* Take(const std::string& name, bool wantStorage) {
        const auto it = byName.find(name);
        if (it == byName.end() || taken[it->second] || storage.children[it->second].isStorage != wantStorage)
            return nullptr;
        taken[it->second] = true;
        return &storage.children[it->second];
    }
};

// Declared ahead because objects and their elements are decoded by mutual recursion.
bool DecodeAafObject(const CompoundEntry& storage, uint32_t depth, AafObjectRef owner, AafDecodeState& state,
                     AafObjectRef* out);

bool DecodeAafElement(AafChildren& children, const std::string& name, uint32_t depth,
                      AafObjectRef owner, AafDecodeState& state, AafObjectRef* out) {
    const CompoundEntry* child = children.Take(name, true);
    if (!child) return state.Fail("missing or repeated object storage \"" + name + "\"");
    return DecodeAafObject(*child, depth + 1, owner, state, out);
}

// Reads the layout that EncodeAafObject writes: the index gives the number of elements and the key
// of each, and each key names the storage to decode.
bool DecodeAafStrongCollection(AafChildren& children, const std::string& name,
                               uint32_t depth, AafObjectRef owner, AafDecodeState& state, AafProperty* p) {
    const bool isSet = p->form == AafStoredForm::StrongRefSet;
    const CompoundEntry* idx = children.Take(name + kAafIndexSuffix, false);
    if (!idx) return state.Fail("missing index of \"" + name + "\"");
    AafByteReader r{idx->Bytes()};
    const uint64_t count = r.Le(4);
    r.Le(4);  // first free key
    r.Le(4);  // last free key
    // A vector entry is 4 bytes. A set adds a 4-byte reference count and the key, so 16-byte keys
    // make 24.
    size_t entryBytes = 4;
    size_t keySize = 0;
    if (isSet) {
        p->keyPid = static_cast<uint16_t>(r.Le(2));
        keySize = static_cast<size_t>(r.Le(1));
        if (keySize == 0) return state.Fail("set \"" + name + "\" with keys of no size");
        entryBytes += 4 + keySize;
    }
    // The rest must match to the byte. The product cannot overflow, because count fits 32 bits and
    // an entry has at most 4 + 4 + 255 = 263 bytes.
    if (!r.ok || r.Left() != count * entryBytes)
        return state.Fail("index of \"" + name + "\" does not match its count");
    // Each element needs a storage of its own, so a count above the number of entries cannot be
    // met. This is tested before the reserve below, which would otherwise take its size from the
    // file unchecked.
    if (count > children.storage.children.size() || !state.Count(count))
        return state.Fail("index of \"" + name + "\" lists more objects than stored");
    p->objects.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        // The name comes from the stored key and not from the position, so gaps are accepted: key
        // 26 leads to the storage name followed by "{1a}".
        const uint32_t key = static_cast<uint32_t>(r.Le(4));
        std::string_view setKey;
        if (isSet) {
            r.Le(4);  // reference count
            setKey = r.Take(keySize);
        }
        AafObjectRef element = kAafNoObject;
        if (!DecodeAafElement(children, name + "{" + AafHex(key) + "}", depth, owner, state, &element))
            return false;
        p->objects.push_back(element);
        // Only noted here: which property holds the key may depend on the meta-dictionary, which
        // need not be decoded yet.
        if (isSet) state.setKeys.push_back(AafSetKey{element, p->keyPid, setKey, name});
    }
    return true;
}

bool DecodeAafWeak(AafChildren& children, std::string_view value,
                   AafDecodeState& state, AafProperty* p) {
    // A single reference stores no count. The collections replace this 1 with the count from their
    // index.
    uint64_t count = 1;
    AafByteReader r{value};
    if (p->form != AafStoredForm::WeakRef) {
        std::string name;
        if (!ParseAafUtf16Name(value, &name)) return state.Fail("weak reference with a bad name");
        const CompoundEntry* idx = children.Take(name + kAafIndexSuffix, false);
        if (!idx) return state.Fail("missing index of \"" + name + "\"");
        // From here on the reader walks the index stream. Its next fields, tag, pid and key size,
        // have the same layout as in a single reference's value, so the code below serves both.
        r = AafByteReader{idx->Bytes()};
        count = r.Le(4);
    }
    const uint64_t tag = r.Le(2);
    p->keyPid = static_cast<uint16_t>(r.Le(2));
    const uint64_t keySize = r.Le(1);
    if (!r.ok || keySize == 0 || r.Left() != count * keySize)
        return state.Fail("weak reference " + AafHex(p->pid) + " does not match its size");
    // A file without a path table has no tags at all, so any weak reference in it fails here.
    if (tag >= state.targetPaths.size()) return state.Fail("weak reference to an unlisted property");
    if (!state.Count(count)) return state.Fail("too many references");
    // Kept from the Header (or the meta-dictionary) as the graph keeps them.
    AafPropertyRefs& refs = p->Refs();
    refs.targetPath = state.targetPaths[tag];
    // Takes off the root step that the writer adds: {kAafRootHeaderPid, a, b} becomes {a, b}. A
    // path of a single step is kept, so that it does not become empty.
    if (refs.targetPath.size() > 1 &&
        (refs.targetPath[0] == kAafRootHeaderPid || refs.targetPath[0] == kAafRootMetaDictionaryPid))
        refs.targetPath.erase(refs.targetPath.begin());
    refs.keys.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const std::string_view k = r.Take(static_cast<size_t>(keySize));
        refs.keys.emplace_back(k.begin(), k.end());
    }
    return true;
}

bool DecodeAafObject(const CompoundEntry& storage, uint32_t depth, AafObjectRef owner, AafDecodeState& state,
                     AafObjectRef* out) {
    if (depth > state.limits->maxObjectDepth) return state.Fail("objects nested too deep");
    if (!state.Count(1)) return state.Fail("too many objects");
    // Popped only on success, so after a failure the innermost object's class is still on top for
    // Fail to report.
    state.reading.push_back(AafAuidFromBytes(storage.classId.data()));
    AafChildren children(storage);
    const CompoundEntry* props = children.Take(kAafPropertiesStream, false);
    if (!props) return state.Fail("object without properties in \"" + storage.name + "\"");
    // The stream is walked by two readers: this one goes over the entries, and values, set up
    // below, over the bytes they describe.
    AafByteReader r{props->Bytes()};
    const uint64_t order = r.Le(1);
    r.Le(1);  // format version: later ones keep this layout
    const uint64_t count = r.Le(2);
    if (!r.ok) return state.Fail("properties of \"" + storage.name + "\" cut short");
    if (order == kAafBigEndianMark) return state.Fail("big-endian objects are not read");
    if (order != kAafLittleEndianMark) return state.Fail("properties of unknown byte order");
    // Dividing what is left tells whether all entries fit. It also keeps the start of the values,
    // computed below, within the stream.
    if (count > r.Left() / kAafPropertyEntryBytes) return state.Fail("property count larger than its stream");
    // The object is added before its children, so its reference exists to be passed to them as
    // owner.
    const AafObjectRef ref = AddAafObject(*state.graph, AafAuidFromBytes(storage.classId.data()));
    state.graph->objects[ref].owner = owner;
    *out = ref;
    AafByteReader values{props->Bytes()};
    // The values start behind the last entry: with 3 properties at 4 + 3 * 6 = 22.
    values.at = kAafPropertyIndexHeaderBytes + static_cast<size_t>(count) * kAafPropertyEntryBytes;
    // Filled apart from the graph and moved in at the end. Decoding children adds objects to the
    // graph, and a reference into its list would not survive if that list had to grow.
    std::vector<AafProperty> properties(static_cast<size_t>(count));
    std::vector<uint16_t> skipped;
    for (AafProperty& p : properties) {
        p.pid = static_cast<uint16_t>(r.Le(2));
        const uint16_t code = static_cast<uint16_t>(r.Le(2));
        // The value is taken before the form is looked at, so a property that is skipped still
        // moves the reader on to the next one's bytes.
        const std::string_view value = values.Take(static_cast<size_t>(r.Le(2)));
        if (!values.ok) return state.Fail("property values longer than their stream");
        // Compares with the earlier entries only, since the later ones are not filled in yet.
        for (const AafProperty& q : properties) {
            if (&q == &p) break;
            if (q.pid == p.pid) return state.Fail("property " + AafHex(p.pid) + " given twice");
        }
        if (!AafFormOfCode(code, &p.form)) {
            // Opaque streams and identity forms the graph does not hold are left
            // out; anything else is damage.
            if (!AafIsSkippedFormCode(code))
                return state.Fail("property " + AafHex(p.pid) + " of unknown form " + AafHex(code));
            // The slot stays in the list for now: erasing it here would upset the loop over
            // properties.
            skipped.push_back(p.pid);
            continue;
        }
        switch (p.form) {
        case AafStoredForm::Data:
            p.data.assign(value.begin(), value.end());
            break;
        case AafStoredForm::DataStream: {
            // A name is whole UTF-16 units: an odd length starts with the stream's byte order mark.
            std::string_view stored = value;
            if (stored.size() % 2 != 0) {
                // The mark is kept in keyPid, where EncodeAafObject looks for it, so it survives
                // reading and writing again.
                p.keyPid = static_cast<uint8_t>(stored[0]);
                // 'U' leaves the byte order to the stream's own format (embedded audio is stored so).
                if (p.keyPid != kAafLittleEndianMark && p.keyPid != kAafBigEndianMark && p.keyPid != kAafUnspecifiedMark)
                    return state.Fail("data stream " + AafHex(p.pid) + " of unknown byte order");
                stored.remove_prefix(1);
            }
            std::string name;
            if (!ParseAafUtf16Name(stored, &name)) return state.Fail("data stream with a bad name");
            const CompoundEntry* stream = children.Take(name, false);
            if (!stream) return state.Fail("data stream without its stream \"" + name + "\"");
            // A stream left in the file is carried as a handle, and data stays empty; otherwise
            // its bytes are copied.
            if (stream->inPlace) p.Refs().stream = stream->inPlace;
            else p.data.assign(stream->Bytes().begin(), stream->Bytes().end());
            break;
        }
        case AafStoredForm::StrongRef:
        case AafStoredForm::StrongRefVector:
        case AafStoredForm::StrongRefSet: {
            std::string name;
            if (!ParseAafUtf16Name(value, &name)) return state.Fail("reference with a bad name");
            if (p.form == AafStoredForm::StrongRef) {
                AafObjectRef child = kAafNoObject;
                if (!DecodeAafElement(children, name, depth, ref, state, &child)) return false;
                p.objects.assign(1, child);
            } else if (!DecodeAafStrongCollection(children, name, depth, ref, state, &p)) {
                return false;
            }
            break;
        }
        case AafStoredForm::WeakRef:
        case AafStoredForm::WeakRefVector:
        case AafStoredForm::WeakRefSet:
            if (!DecodeAafWeak(children, value, state, &p)) return false;
            break;
        }
    }
    properties.erase(std::remove_if(properties.begin(), properties.end(),
                                    [&](const AafProperty& p) {
                                        // Removing by pid hits exactly the skipped entries,
                                        // because repeated pids were refused above.
                                        return std::find(skipped.begin(), skipped.end(), p.pid) != skipped.end();
                                    }),
                     properties.end());
    state.graph->objects[ref].properties = std::move(properties);
    state.reading.pop_back();
    return true;
}

// Splits a flat list of pids into paths, each ended by a 0. For {a, b} and {c} the stored pid
// count is 5, the zeros included, so 10 bytes must follow the header.
bool ParseAafReferencedProperties(const CompoundEntry* stream, AafDecodeState& state) {
    // The table may be missing, as long as no weak reference needs it.
    if (!stream) return true;
    AafByteReader r{stream->Bytes()};
    const uint64_t order = r.Le(1);
    const uint64_t paths = r.Le(2);
    const uint64_t pids = r.Le(4);
    // Each path takes at least one of the counted pids, its ending 0, so more paths than pids
    // cannot be right.
    if (!r.ok || order != kAafLittleEndianMark || r.Left() != pids * 2 || paths > pids)
        return state.Fail("damaged table of referenced properties");
    std::vector<uint16_t> path;
    for (uint64_t i = 0; i < pids; ++i) {
        const uint16_t pid = static_cast<uint16_t>(r.Le(2));
        if (pid != 0) {
            path.push_back(pid);
            continue;
        }
        if (path.empty()) return state.Fail("empty path in the table of referenced properties");
        state.targetPaths.push_back(std::move(path));
        // A moved-from vector has no promised content, so it is emptied before the next path is
        // gathered.
        path.clear();
    }
    // Catches a last path without its ending 0 and a path count that differs from the one in the
    // header.
    if (!path.empty() || state.targetPaths.size() != paths)
        return state.Fail("damaged table of referenced properties");
    return true;
}

// The object a single strong reference of object holds, or kAafNoObject.
AafObjectRef AafStrongChild(const AafGraph& graph, AafObjectRef object, uint16_t pid) {
    if (object >= graph.objects.size()) return kAafNoObject;
    const AafProperty* p = FindAafProperty(graph.objects[object], pid);
    return p && p->form == AafStoredForm::StrongRef && p->objects.size() == 1 ? p->objects[0] : kAafNoObject;
}

// Properties the file registered on its classes (its own pids from 0x8000 up).
void ReadAafExtensions(AafGraph& graph, AafObjectRef metaDictionary) {
    if (metaDictionary >= graph.objects.size()) return;
    const AafProperty* classes = FindAafProperty(graph.objects[metaDictionary], kAafMetaClassDefinitionsPid);
    if (!classes) return;
    // Gathered over all objects beforehand, so the test for unused published properties below is a
    // lookup and not another walk through the graph.
    std::set<uint16_t> storedPids;
    for (const AafObject& object : graph.objects)
        for (const AafProperty& p : object.properties)
            if (p.pid >= kAafFirstFileDynamicPid) storedPids.insert(p.pid);
    for (AafObjectRef c : classes->objects) {
        AafAuid classId;
        const AafProperty* props = FindAafProperty(graph.objects[c], kAafClassPropertiesPid);
        // A class without properties or without an id has nothing to register and is passed over;
        // damage in one definition does not fail the reading.
        if (!props || !GetAafAuidValue(graph.objects[c], kAafMetaIdentificationPid, classId)) continue;
        for (AafObjectRef d : props->objects) {
            const AafObject& def = graph.objects[d];
            AafPropertyExtension e;
            e.classId = classId;
            const AafProperty* type = FindAafProperty(def, kAafPropertyTypePid);
            const AafProperty* local = FindAafProperty(def, kAafPropertyLocalIdPid);
            if (!GetAafAuidValue(def, kAafMetaIdentificationPid, e.id) || !local || local->data.size() != 2 || !type)
                continue;
            // The type is stored as its id; this program's older files held a weak reference.
            if (type->form == AafStoredForm::Data && type->data.size() == 16) e.type = AafAuidFromBytes(type->data.data());
            else if (type->Keys().size() == 1 && type->Keys()[0].size() == 16) e.type = AafAuidFromBytes(type->Keys()[0].data());
            else continue;
            // The pid is stored low byte first: 01 80 gives 0x8001.
            e.pid = static_cast<uint16_t>(local->data[0] | local->data[1] << 8);
            if (e.pid < kAafFirstFileDynamicPid) continue;
            e.name = WideToUtf8(GetAafString(def, kAafMetaNamePid));
            // A published property a file numbers itself (and this program's own files
            // define without storing) is only worth keeping when an object holds it.
            if (!storedPids.count(e.pid) && AafIsBaselineProperty(e.id)) continue;
            AafPropertyInfo known;
            // What is already known for this class and pid is not registered a second time.
            if (!FindAafPropertyInfo(graph, classId, e.pid, known)) graph.extensions.push_back(std::move(e));
        }
    }
}

// The unique-identifier property of each class, as the file's
// meta-dictionary declares it, and each class's parent there.
struct AafFileClasses {
    // Holds only classes that mark a property of their own as unique; inherited ones are found by
    // AafUniqueIdPid through parent.
    std::map<AafAuid, uint16_t> uniquePid;
    std::map<AafAuid, AafAuid> parent;
};

AafFileClasses ReadAafFileClasses(const AafGraph& graph, AafObjectRef metaDictionary) {
    AafFileClasses out;
    if (metaDictionary >= graph.objects.size()) return out;
    const AafProperty* classes = FindAafProperty(graph.objects[metaDictionary], kAafMetaClassDefinitionsPid);
    if (!classes) return out;
    for (AafObjectRef c : classes->objects) {
        AafAuid classId;
        if (!GetAafAuidValue(graph.objects[c], kAafMetaIdentificationPid, classId)) continue;
        // The parent is a weak reference, so its key is the parent class's id. Without one usable
        // 16-byte key the class gets no entry here, and the baseline is asked instead.
        const AafProperty* parent = FindAafProperty(graph.objects[c], kAafClassParentPid);
        if (parent && parent->Keys().size() == 1 && parent->Keys()[0].size() == 16)
            out.parent.emplace(classId, AafAuidFromBytes(parent->Keys()[0].data()));
        const AafProperty* props = FindAafProperty(graph.objects[c], kAafClassPropertiesPid);
        if (!props) continue;
        for (AafObjectRef d : props->objects) {
            // A property counts as unique only with a one-byte flag that is not zero and a
            // two-byte pid. If a class has several, emplace keeps the first.
            const AafProperty* unique = FindAafProperty(graph.objects[d], kAafPropertyIsUniquePid);
            const AafProperty* local = FindAafProperty(graph.objects[d], kAafPropertyLocalIdPid);
            if (unique && unique->data.size() == 1 && unique->data[0] != 0 && local && local->data.size() == 2)
                out.uniquePid.emplace(classId, static_cast<uint16_t>(local->data[0] | local->data[1] << 8));
        }
    }
    return out;
}

// The unique identifier of a class or of the nearest parent that has one:
// from the file's meta-dictionary, else from the baseline; 0 for none.
uint16_t AafUniqueIdPid(const AafFileClasses& classes, AafAuid classId) {
    // Bounds the climb: parents come from the file and may form a loop, such as A to B and back to
    // A, which then ends with 0.
    constexpr int kMaxClassDepth = 64;
    for (int depth = 0; depth < kMaxClassDepth; ++depth) {
        // At each level the file's own declaration goes ahead of the baseline's, both for the
        // identifier and for the parent below.
        if (const auto found = classes.uniquePid.find(classId); found != classes.uniquePid.end()) return found->second;
        for (const AafBaselineProperty& p : AafBaselinePropertyTable())
            if (p.uniqueIdentifier && p.classId == classId) return p.localId;
        AafAuid parent;
        if (const auto up = classes.parent.find(classId); up != classes.parent.end()) {
            parent = up->second;
        } else {
            const auto known = std::find_if(AafBaselineClassTable().begin(), AafBaselineClassTable().end(),
                                            [&](const AafBaselineClass& c) { return c.id == classId; });
            if (known == AafBaselineClassTable().end()) return 0;
            parent = known->parent;
        }
        // The climb ends at a class that is its own parent or names none.
        if (parent == classId || parent == AafAuid{}) return 0;
        classId = parent;
    }
    return 0;
}

bool AafDataEquals(const AafProperty* p, std::string_view bytes) {
    // A null property compares as unequal, so callers can pass a failed lookup. The length takes
    // part in the comparison.
    return p && p->form == AafStoredForm::Data &&
           std::string_view(reinterpret_cast<const char*>(p->data.data()), p->data.size()) == bytes;
}

// Each set element holds the key its index gives it: under its class's unique
// identifier when it has one (a different value there is a conflict), else
// under the pid the index names, else as the value of another of its
// properties: writers index a parameter under a definition's identifier pid
// while the parameter keeps that key as its definition.
bool CheckAafSetKeys(AafDecodeState& state, const AafFileClasses& classes) {
    const AafGraph& graph = *state.graph;
    // The climb through parent classes is made once for each class, as a set usually holds many
    // elements of one class.
    std::map<AafAuid, uint16_t> uniquePidOfClass;
    for (const AafSetKey& k : state.setKeys) {
        const AafObject& element = graph.objects[k.element];
        auto known = uniquePidOfClass.find(element.classId);
        if (known == uniquePidOfClass.end())
            known = uniquePidOfClass.emplace(element.classId, AafUniqueIdPid(classes, element.classId)).first;
        const uint16_t uniquePid = known->second;
        const AafProperty* unique = uniquePid != 0 ? FindAafProperty(element, uniquePid) : nullptr;
        const AafProperty* named = FindAafProperty(element, k.indexPid);
        bool held = false;
        // The order decides: once the unique property is present, its value alone counts, and a
        // match elsewhere does not make up for a difference.
        if (unique) held = AafDataEquals(unique, k.key);
        else if (named) held = AafDataEquals(named, k.key);
        else held = std::any_of(element.properties.begin(), element.properties.end(),
                                [&](const AafProperty& p) { return AafDataEquals(&p, k.key); });
        if (!held) {
            // No object is being read any more, so the element's class is put in place for Fail to
            // report.
            state.reading.assign(1, element.classId);
            return state.Fail("element of \"" + k.setName + "\" does not hold its key");
        }
    }
    return true;
}

} // namespace

namespace {

// releasing is either null or the same graph as the first argument. With it set, objects lose
// their properties as they are laid out, so the graph cannot be used again, not even after a
// failure partway.
bool EncodeAafGraphReleasing(const AafGraph& graph, AafGraph* releasing, CompoundEntry* file, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    *file = CompoundEntry{};
    std::vector<bool> used;
    // Must come first: the meta-dictionary is built from these flags and from the full graph,
    // before encoding can start to drop properties.
    if (!MarkAafReachable(graph, used, error)) return false;
    AafGraph meta;
    BuildAafMetaDictionary(graph, used, meta);

    std::vector<std::vector<uint16_t>> targetPaths;
    AafEncodeState state;
    state.error = error;
    state.graph = &graph;
    state.targetPaths = &targetPaths;
    state.written.assign(graph.objects.size(), false);
    // Copied before releasing is set. References of the two graphs are separate numberings, so a
    // meta-dictionary state that released would empty unrelated objects of the main graph.
    AafEncodeState metaState = state;
    state.releasing = releasing;
    metaState.graph = &meta;
    metaState.meta = true;
    metaState.written.assign(meta.objects.size(), false);

    // The root: the meta-dictionary and the Header, each a strong reference.
    file->isStorage = true;
    file->classId = AafAuidBytes(kAafRootClass);
    // An empty object that only fills a parameter: with meta set, AafBaseName takes the name from
    // the pid alone.
    AafObject rootObject;
    const std::string metaName = AafBaseName(metaState, rootObject, kAafRootMetaDictionaryPid);
    const std::string headerName = AafBaseName(metaState, rootObject, kAafRootHeaderPid);
    if (!EncodeAafChild(meta.root, metaName, 0, metaState, file) || !EncodeAafChild(graph.root, headerName, 0, state, file))
        return false;
    // Tested after both graphs are encoded, when the table is complete. Tags and the count below
    // have only two bytes.
    if (targetPaths.size() > 0xFFFF) return state.Fail("too many referenced properties");

    // The root is not an object of either graph, so its properties stream is put together by hand:
    // two strong references, entries first and then the values in the same order.
    std::string props;
    props += static_cast<char>(kAafLittleEndianMark);
    props += static_cast<char>(kAafPropertiesVersion);
    PutAafLe(props, 2, 2);
    const std::string metaValue = AafUtf16Name(metaName);
    const std::string headerValue = AafUtf16Name(headerName);
    PutAafLe(props, kAafRootMetaDictionaryPid, 2);
    PutAafLe(props, kAafCodeStrongRef, 2);
    PutAafLe(props, metaValue.size(), 2);
    PutAafLe(props, kAafRootHeaderPid, 2);
    PutAafLe(props, kAafCodeStrongRef, 2);
    PutAafLe(props, headerValue.size(), 2);
    file->children.push_back(CompoundEntry{kAafPropertiesStream, false, {}, props + metaValue + headerValue, {}});

    std::string table;
    table += static_cast<char>(kAafLittleEndianMark);
    PutAafLe(table, targetPaths.size(), 2);
    size_t pids = 0;
    // Each path counts one more for the 0 that ends it, matching what ParseAafReferencedProperties
    // expects.
    for (const std::vector<uint16_t>& path : targetPaths) pids += path.size() + 1;
    PutAafLe(table, pids, 4);
    for (const std::vector<uint16_t>& path : targetPaths) {
        for (uint16_t pid : path) PutAafLe(table, pid, 2);
        PutAafLe(table, 0, 2);
    }
    file->children.push_back(CompoundEntry{kAafReferencedPropertiesStream, false, {}, std::move(table), {}});
    return true;
}

}  // namespace

// Leaves the graph as it was; the price is that graph and encoded tree are in memory together.
bool EncodeAafGraph(const AafGraph& graph, CompoundEntry* file, std::string* error) {
    return EncodeAafGraphReleasing(graph, nullptr, file, error);
}

namespace {
// Counts the entry itself and the storages below it; streams count nothing. It gives the number of
// objects to reserve for.
size_t CountAafStorages(const CompoundEntry& entry) {
    if (!entry.isStorage) return 0;
    size_t count = 1;
    for (const CompoundEntry& child : entry.children) count += CountAafStorages(child);
    return count;
}
}  // namespace

bool DecodeAafGraph(const CompoundEntry& file, const AafStoredReadLimits& limits, AafGraph* graph, std::string* error,
                    AafAuid* failedClass) {
    std::string ignored;
    AafDecodeState state;
    state.limits = &limits;
    state.graph = graph;
    state.error = error ? error : &ignored;
    *graph = AafGraph{};
    // Every storage is an object: the list grows once.
    graph->objects.reserve(CountAafStorages(file));
    AafObjectRef root = kAafNoObject;
    // The path table has to be read before the objects, and the chain stops at the first step that
    // fails.
    bool ok = file.isStorage &&
              ParseAafReferencedProperties(FindCompoundChild(file, kAafReferencedPropertiesStream), state) &&
              DecodeAafObject(file, 0, kAafNoObject, state, &root);
    // The chain above gives no message when its first test fails, so it is supplied here.
    if (!file.isStorage) state.Fail("not a storage");
    const AafObjectRef header = ok ? AafStrongChild(*graph, root, kAafRootHeaderPid) : kAafNoObject;
    if (ok && (header == kAafNoObject || graph->objects[header].classId != AUID_AAFHeader))
        ok = state.Fail("file without a header");
    const AafObjectRef metaDictionary = ok ? AafStrongChild(*graph, root, kAafRootMetaDictionaryPid) : kAafNoObject;
    // Possible only now, when both the elements and the meta-dictionary are complete.
    ok = ok && CheckAafSetKeys(state, ReadAafFileClasses(*graph, metaDictionary));
    // A failed reading leaves an empty graph and not a partly filled one.
    if (!ok) {
        *graph = AafGraph{};
        if (failedClass) *failedClass = state.failedClass;
        return false;
    }
    // The root and the meta-dictionary stay behind as unattached objects.
    graph->root = header;
    // The Header was decoded as a child of the root; as the graph's own root it must have no
    // owner.
    graph->objects[header].owner = kAafNoObject;
    ReadAafExtensions(*graph, metaDictionary);
    // Stored entries carry no type, so it is filled in from the definitions. This runs after
    // ReadAafExtensions so that the file's own properties are registered by then.
    for (AafObject& object : graph->objects) {
        for (AafProperty& p : object.properties) {
            AafPropertyInfo info;
            if (FindAafPropertyInfo(*graph, object.classId, p.pid, info)) p.type = info.type;
        }
    }
    return true;
}

bool WriteAafGraphFile(const std::string& path, const AafGraph& graph, uint32_t sectorSize, std::string* error,
                       AafGraph* releasing) {
    CompoundEntry file;
    // The whole tree is built in memory first, so a graph that cannot be encoded fails before the
    // path is passed on for writing.
    if (!EncodeAafGraphReleasing(graph, releasing, &file, error)) return false;
    return WriteCompoundFile(path, file, sectorSize, error, &kAafFileKind512);
}

bool ReadAafGraphBytes(std::string_view bytes, const AafStoredReadLimits& limits, AafGraph* graph, std::string* error) {
    CompoundEntry file;
    CompoundReadLimits container = limits.container;
    container.shareSmallStreams = true;
    // When the container cannot be read the graph is emptied too, so old content is not mistaken
    // for the result.
    if (!ReadCompoundBytes(bytes, container, &file, error)) {
        *graph = AafGraph{};
        return false;
    }
    return DecodeAafGraph(file, limits, graph, error);
}

bool ReadAafGraphFile(const std::string& path, const AafStoredReadLimits& limits, AafGraph* graph, std::string* error,
                      AafAuid* failedClass) {
    // Every stream but the objects' own (properties, indexes, the table of
    // referenced properties) is a data stream: essence stays in the file.
    CompoundReadLimits container = limits.container;
    container.shareSmallStreams = true;
    // Decides by name alone: "p-4401" stays in the file, while "p-4401 index" is loaded, because
    // the decoder needs its bytes at once. Streams left in place have to be brought into memory
    // before EncodeAafObject accepts the graph.
    container.leaveInPlace = [](std::string_view name) {
        const std::string_view suffix = kAafIndexSuffix;
        return name != kAafPropertiesStream && name != kAafReferencedPropertiesStream &&
               !(name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix);
    };
    CompoundEntry file;
    // A failure at this level is not tied to an object, so failedClass is not set.
    if (!ReadCompoundFile(path, container, &file, error)) {
        *graph = AafGraph{};
        return false;
    }
    return DecodeAafGraph(file, limits, graph, error, failedClass);
}
