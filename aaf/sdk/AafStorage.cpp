#include "aaf/sdk/AafStorage.h"

#include "core/TextUtil.h"

#include <algorithm>
#include <cstdio>
#include <map>

// {42464141-000D-4D4F-060E-2B34010101FF}, kept as a GUID is: the first three
// fields little-endian.
const CompoundClassId kAafFileKind512 = {0x41, 0x41, 0x46, 0x42, 0x0D, 0x00, 0x4F, 0x4D,
                                         0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0xFF};

namespace {

constexpr const char* kAafPropertiesStream = "properties";
constexpr const char* kAafReferencedPropertiesStream = "referenced properties";
constexpr const char* kAafIndexSuffix = " index";
constexpr uint8_t kAafLittleEndianMark = 'L';
constexpr uint8_t kAafBigEndianMark = 'B';
constexpr uint8_t kAafPropertiesVersion = 0x20;
constexpr size_t kAafPropertyIndexHeaderBytes = 4;
constexpr size_t kAafPropertyEntryBytes = 6;
constexpr size_t kAafMaxValueBytes = 0xFFFF;
// Storage names leave room for an element's "{ffffffff}" or the " index" suffix.
constexpr size_t kAafMaxBaseNameUnits = kCompoundMaxNameUnits - 10;
constexpr uint32_t kAafNoFreeKey = 0xFFFFFFFFu;

// ---- little-endian bytes -------------------------------------------------

void PutAafLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// Reads fixed fields from a value, tracking whether it ran past the end.
struct AafByteReader {
    std::string_view bytes;
    size_t at = 0;
    bool ok = true;
    uint64_t Le(int n) {
        if (!ok || bytes.size() - at < static_cast<size_t>(n)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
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
    size_t Left() const { return ok ? bytes.size() - at : 0; }
};

// Names are kept as NUL-terminated UTF-16LE.
std::string AafUtf16Name(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t len = DecodeUtf8(utf8, i, &cp);
        if (len == 0) {
            cp = 0xFFFD;
            i += 1;
        } else {
            i += len;
        }
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            PutAafLe(out, 0xD800 + (cp >> 10), 2);
            PutAafLe(out, 0xDC00 + (cp & 0x3FF), 2);
        } else {
            PutAafLe(out, cp, 2);
        }
    }
    PutAafLe(out, 0, 2);
    return out;
}

bool ParseAafUtf16Name(std::string_view bytes, std::string* utf8) {
    utf8->clear();
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
    const size_t units = bytes.size() / 2 - 1;
    if (units == 0 || units > kCompoundMaxNameUnits) return false;
    AafByteReader r{bytes};
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = static_cast<uint32_t>(r.Le(2));
        if (cp == 0) return false;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
            const uint32_t low = static_cast<uint32_t>(r.Le(2));
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            return false;
        }
        AppendUtf8(*utf8, cp);
    }
    return r.Le(2) == 0 && r.ok;
}

std::string AafHex(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// ---- writing --------------------------------------------------------------

struct AafEncodeState {
    std::vector<std::vector<uint16_t>> targetPaths;
    std::string* error = nullptr;
    bool Fail(std::string why) {
        *error = std::move(why);
        return false;
    }
    uint16_t TagOf(const std::vector<uint16_t>& path) {
        for (size_t i = 0; i < targetPaths.size(); ++i)
            if (targetPaths[i] == path) return static_cast<uint16_t>(i);
        targetPaths.push_back(path);
        return static_cast<uint16_t>(targetPaths.size() - 1);
    }
};

std::string AafBaseName(const AafStoredProperty& p) {
    const std::string pid = "-" + AafHex(p.pid);
    // A name read from a file already carries its pid.
    if (p.name.size() > pid.size() && p.name.size() <= kAafMaxBaseNameUnits &&
        p.name.compare(p.name.size() - pid.size(), pid.size(), pid) == 0)
        return p.name;
    const std::string stem = p.name.empty() ? std::string("p") : p.name;
    // Bytes bound UTF-16 units from above, so a byte cut always fits.
    return CutUtf8(stem, kAafMaxBaseNameUnits - pid.size()) + pid;
}

bool EncodeAafObject(const AafStoredObject& object, uint32_t depth, AafEncodeState& state, CompoundEntry* storage);

bool EncodeAafChild(const AafStoredObject& object, const std::string& name, uint32_t depth, AafEncodeState& state,
                    CompoundEntry* parent) {
    CompoundEntry& child = parent->children.emplace_back();
    child.name = name;
    return EncodeAafObject(object, depth + 1, state, &child);
}

bool EncodeAafObject(const AafStoredObject& object, uint32_t depth, AafEncodeState& state, CompoundEntry* storage) {
    if (depth > AafStoredReadLimits{}.maxObjectDepth) return state.Fail("objects nested too deep to be read back");
    storage->isStorage = true;
    storage->classId = object.classId;
    if (object.properties.size() > 0xFFFF) return state.Fail("too many properties in one object");
    std::string index;
    std::string values;
    index += static_cast<char>(kAafLittleEndianMark);
    index += static_cast<char>(kAafPropertiesVersion);
    PutAafLe(index, object.properties.size(), 2);
    std::vector<uint16_t> pids;
    for (const AafStoredProperty& p : object.properties) {
        if (std::find(pids.begin(), pids.end(), p.pid) != pids.end())
            return state.Fail("property " + AafHex(p.pid) + " given twice");
        pids.push_back(p.pid);
        std::string value;
        const std::string base = AafBaseName(p);
        switch (p.form) {
        case AafStoredForm::Data:
            value = p.data;
            break;
        case AafStoredForm::StrongRef:
            if (p.objects.size() != 1) return state.Fail("strong reference " + AafHex(p.pid) + " without one object");
            value = AafUtf16Name(base);
            if (!EncodeAafChild(p.objects[0], base, depth, state, storage)) return false;
            break;
        case AafStoredForm::StrongRefVector:
        case AafStoredForm::StrongRefSet: {
            const bool isSet = p.form == AafStoredForm::StrongRefSet;
            value = AafUtf16Name(base);
            std::string idx;
            PutAafLe(idx, p.objects.size(), 4);
            PutAafLe(idx, p.objects.size(), 4);  // first free key
            PutAafLe(idx, kAafNoFreeKey, 4);      // last free key
            if (isSet) {
                if (p.keySize == 0) return state.Fail("set " + AafHex(p.pid) + " without a key size");
                PutAafLe(idx, p.keyPid, 2);
                PutAafLe(idx, p.keySize, 1);
            }
            for (size_t i = 0; i < p.objects.size(); ++i) {
                const uint32_t key = static_cast<uint32_t>(i);
                PutAafLe(idx, key, 4);
                if (isSet) {
                    const AafStoredProperty* k = FindAafStoredProperty(p.objects[i], p.keyPid);
                    if (!k || k->form != AafStoredForm::Data || k->data.size() != p.keySize)
                        return state.Fail("set " + AafHex(p.pid) + " holds an element without its key");
                    PutAafLe(idx, 1, 4);  // reference count
                    idx += k->data;
                }
                if (!EncodeAafChild(p.objects[i], base + "{" + AafHex(key) + "}", depth, state, storage)) return false;
            }
            storage->children.push_back(CompoundEntry{base + kAafIndexSuffix, false, {}, std::move(idx), {}});
            break;
        }
        case AafStoredForm::WeakRef:
        case AafStoredForm::WeakRefVector:
        case AafStoredForm::WeakRefSet: {
            if (p.targetPath.empty() || p.targetPath.back() == 0) return state.Fail("weak reference without a target");
            const uint16_t tag = state.TagOf(p.targetPath);
            size_t keySize = p.weakKeys.empty() ? 0 : p.weakKeys[0].size();
            for (const std::string& k : p.weakKeys)
                if (k.size() != keySize || keySize == 0 || keySize > 0xFF)
                    return state.Fail("weak reference " + AafHex(p.pid) + " with keys of unequal size");
            if (p.form == AafStoredForm::WeakRef) {
                if (p.weakKeys.size() != 1) return state.Fail("weak reference " + AafHex(p.pid) + " without one key");
                PutAafLe(value, tag, 2);
                PutAafLe(value, p.targetKeyPid, 2);
                PutAafLe(value, keySize, 1);
                value += p.weakKeys[0];
                break;
            }
            value = AafUtf16Name(base);
            std::string idx;
            PutAafLe(idx, p.weakKeys.size(), 4);
            PutAafLe(idx, tag, 2);
            PutAafLe(idx, p.targetKeyPid, 2);
            PutAafLe(idx, keySize, 1);
            for (const std::string& k : p.weakKeys) idx += k;
            storage->children.push_back(CompoundEntry{base + kAafIndexSuffix, false, {}, std::move(idx), {}});
            break;
        }
        default:
            return state.Fail("property " + AafHex(p.pid) + " of unknown form");
        }
        if (value.size() > kAafMaxValueBytes) return state.Fail("value of property " + AafHex(p.pid) + " too long");
        PutAafLe(index, p.pid, 2);
        PutAafLe(index, static_cast<uint16_t>(p.form), 2);
        PutAafLe(index, value.size(), 2);
        values += value;
    }
    storage->children.push_back(CompoundEntry{kAafPropertiesStream, false, {}, index + values, {}});
    return true;
}

// ---- reading --------------------------------------------------------------

struct AafDecodeState {
    const AafStoredReadLimits* limits = nullptr;
    std::vector<std::vector<uint16_t>> targetPaths;
    uint64_t references = 0;
    std::string* error = nullptr;
    bool Fail(std::string why) {
        *error = std::move(why);
        return false;
    }
    bool Count(uint64_t n) {
        references += n;
        return references <= limits->maxReferences;
    }
};

// The stream or storage named name inside storage, taken at most once.
const CompoundEntry* TakeAafChild(const CompoundEntry& storage, std::vector<bool>& taken, const std::string& name,
                                  bool wantStorage) {
    for (size_t i = 0; i < storage.children.size(); ++i) {
        const CompoundEntry& c = storage.children[i];
        if (c.name != name) continue;
        if (taken[i] || c.isStorage != wantStorage) return nullptr;
        taken[i] = true;
        return &c;
    }
    return nullptr;
}

bool DecodeAafObject(const CompoundEntry& storage, uint32_t depth, AafDecodeState& state, AafStoredObject* object);

bool DecodeAafElement(const CompoundEntry& storage, std::vector<bool>& taken, const std::string& name, uint32_t depth,
                      AafDecodeState& state, AafStoredObject* into) {
    const CompoundEntry* child = TakeAafChild(storage, taken, name, true);
    if (!child) return state.Fail("missing or repeated object storage \"" + name + "\"");
    return DecodeAafObject(*child, depth + 1, state, into);
}

bool DecodeAafStrongCollection(const CompoundEntry& storage, std::vector<bool>& taken, const std::string& name,
                               uint32_t depth, AafDecodeState& state, AafStoredProperty* p) {
    const bool isSet = p->form == AafStoredForm::StrongRefSet;
    const CompoundEntry* idx = TakeAafChild(storage, taken, name + kAafIndexSuffix, false);
    if (!idx) return state.Fail("missing index of \"" + name + "\"");
    AafByteReader r{idx->bytes};
    const uint64_t count = r.Le(4);
    r.Le(4);
    r.Le(4);
    size_t entryBytes = 4;
    if (isSet) {
        p->keyPid = static_cast<uint16_t>(r.Le(2));
        p->keySize = static_cast<uint8_t>(r.Le(1));
        if (p->keySize == 0) return state.Fail("set \"" + name + "\" with keys of no size");
        entryBytes += 4 + p->keySize;
    }
    if (!r.ok || count > r.Left() / entryBytes || r.Left() != count * entryBytes)
        return state.Fail("index of \"" + name + "\" does not match its count");
    if (count > storage.children.size() || !state.Count(count))
        return state.Fail("index of \"" + name + "\" lists more objects than stored");
    p->objects.resize(static_cast<size_t>(count));
    for (AafStoredObject& element : p->objects) {
        const uint32_t key = static_cast<uint32_t>(r.Le(4));
        std::string_view setKey;
        if (isSet) {
            r.Le(4);  // reference count
            setKey = r.Take(p->keySize);
        }
        if (!DecodeAafElement(storage, taken, name + "{" + AafHex(key) + "}", depth, state, &element)) return false;
        if (isSet) {
            const AafStoredProperty* own = FindAafStoredProperty(element, p->keyPid);
            if (!own || own->form != AafStoredForm::Data || own->data != setKey)
                return state.Fail("element of \"" + name + "\" does not hold its key");
        }
    }
    return true;
}

bool DecodeAafWeak(const CompoundEntry& storage, std::vector<bool>& taken, std::string_view value,
                   AafDecodeState& state, AafStoredProperty* p) {
    uint64_t count = 1;
    AafByteReader r{value};
    std::string name;
    if (p->form != AafStoredForm::WeakRef) {
        if (!ParseAafUtf16Name(value, &name)) return state.Fail("weak reference with a bad name");
        const CompoundEntry* idx = TakeAafChild(storage, taken, name + kAafIndexSuffix, false);
        if (!idx) return state.Fail("missing index of \"" + name + "\"");
        r = AafByteReader{idx->bytes};
        count = r.Le(4);
    }
    const uint64_t tag = r.Le(2);
    p->targetKeyPid = static_cast<uint16_t>(r.Le(2));
    const uint64_t keySize = r.Le(1);
    if (!r.ok || keySize == 0 || count > r.Left() / keySize || r.Left() != count * keySize)
        return state.Fail("weak reference " + AafHex(p->pid) + " does not match its size");
    if (tag >= state.targetPaths.size()) return state.Fail("weak reference to an unlisted property");
    if (!state.Count(count)) return state.Fail("too many references");
    p->name = name;
    p->targetPath = state.targetPaths[tag];
    p->weakKeys.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) p->weakKeys.emplace_back(r.Take(static_cast<size_t>(keySize)));
    return true;
}

bool DecodeAafObject(const CompoundEntry& storage, uint32_t depth, AafDecodeState& state, AafStoredObject* object) {
    if (depth > state.limits->maxObjectDepth) return state.Fail("objects nested too deep");
    if (!state.Count(1)) return state.Fail("too many objects");
    object->classId = storage.classId;
    std::vector<bool> taken(storage.children.size(), false);
    const CompoundEntry* props = TakeAafChild(storage, taken, kAafPropertiesStream, false);
    if (!props) return state.Fail("object without properties in \"" + storage.name + "\"");
    AafByteReader r{props->bytes};
    const uint64_t order = r.Le(1);
    r.Le(1);  // format version: later ones keep this layout
    const uint64_t count = r.Le(2);
    if (!r.ok) return state.Fail("properties of \"" + storage.name + "\" cut short");
    if (order == kAafBigEndianMark) return state.Fail("big-endian objects are not read");
    if (order != kAafLittleEndianMark) return state.Fail("properties of unknown byte order");
    if (count > r.Left() / kAafPropertyEntryBytes) return state.Fail("property count larger than its stream");
    AafByteReader values{props->bytes};
    values.at = kAafPropertyIndexHeaderBytes + static_cast<size_t>(count) * kAafPropertyEntryBytes;
    object->properties.resize(static_cast<size_t>(count));
    for (AafStoredProperty& p : object->properties) {
        p.pid = static_cast<uint16_t>(r.Le(2));
        const uint16_t form = static_cast<uint16_t>(r.Le(2));
        const std::string_view value = values.Take(static_cast<size_t>(r.Le(2)));
        if (!values.ok) return state.Fail("property values longer than their stream");
        for (const AafStoredProperty& q : object->properties) {
            if (&q == &p) break;
            if (q.pid == p.pid) return state.Fail("property " + AafHex(p.pid) + " given twice");
        }
        p.form = static_cast<AafStoredForm>(form);
        switch (p.form) {
        case AafStoredForm::Data:
            p.data.assign(value);
            break;
        case AafStoredForm::StrongRef:
        case AafStoredForm::StrongRefVector:
        case AafStoredForm::StrongRefSet: {
            std::string name;
            if (!ParseAafUtf16Name(value, &name)) return state.Fail("reference with a bad name");
            p.name = name;
            if (p.form == AafStoredForm::StrongRef) {
                p.objects.resize(1);
                if (!DecodeAafElement(storage, taken, name, depth, state, &p.objects[0])) return false;
            } else if (!DecodeAafStrongCollection(storage, taken, name, depth, state, &p)) {
                return false;
            }
            break;
        }
        case AafStoredForm::WeakRef:
        case AafStoredForm::WeakRefVector:
        case AafStoredForm::WeakRefSet:
            if (!DecodeAafWeak(storage, taken, value, state, &p)) return false;
            break;
        default:
            return state.Fail("property " + AafHex(p.pid) + " of unknown form " + AafHex(form));
        }
    }
    return true;
}

bool ParseAafReferencedProperties(const CompoundEntry* stream, AafDecodeState& state) {
    if (!stream) return true;
    AafByteReader r{stream->bytes};
    const uint64_t order = r.Le(1);
    const uint64_t paths = r.Le(2);
    const uint64_t pids = r.Le(4);
    if (!r.ok || order != kAafLittleEndianMark || pids != r.Left() / 2 || r.Left() % 2 != 0 || paths > pids)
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
        path.clear();
    }
    if (!path.empty() || state.targetPaths.size() != paths)
        return state.Fail("damaged table of referenced properties");
    return true;
}

} // namespace

const AafStoredProperty* FindAafStoredProperty(const AafStoredObject& object, uint16_t pid) {
    for (const AafStoredProperty& p : object.properties)
        if (p.pid == pid) return &p;
    return nullptr;
}

bool EncodeAafStoredObjects(const AafStoredObject& root, CompoundEntry* file, std::string* error) {
    std::string ignored;
    AafEncodeState state;
    state.error = error ? error : &ignored;
    *file = CompoundEntry{};
    if (!EncodeAafObject(root, 0, state, file)) return false;
    if (state.targetPaths.size() > 0xFFFF) return state.Fail("too many referenced properties");
    std::string table;
    table += static_cast<char>(kAafLittleEndianMark);
    PutAafLe(table, state.targetPaths.size(), 2);
    size_t pids = 0;
    for (const std::vector<uint16_t>& path : state.targetPaths) pids += path.size() + 1;
    PutAafLe(table, pids, 4);
    for (const std::vector<uint16_t>& path : state.targetPaths) {
        for (uint16_t pid : path) PutAafLe(table, pid, 2);
        PutAafLe(table, 0, 2);
    }
    file->children.push_back(CompoundEntry{kAafReferencedPropertiesStream, false, {}, std::move(table), {}});
    return true;
}

bool DecodeAafStoredObjects(const CompoundEntry& file, const AafStoredReadLimits& limits, AafStoredObject* root,
                            std::string* error) {
    std::string ignored;
    AafDecodeState state;
    state.limits = &limits;
    state.error = error ? error : &ignored;
    *root = AafStoredObject{};
    if (!file.isStorage) return state.Fail("not a storage");
    bool ok = ParseAafReferencedProperties(FindCompoundChild(file, kAafReferencedPropertiesStream), state) &&
              DecodeAafObject(file, 0, state, root);
    if (!ok) *root = AafStoredObject{};
    return ok;
}

bool WriteAafStoredFile(const std::string& path, const AafStoredObject& root, uint32_t sectorSize,
                        std::string* error) {
    CompoundEntry file;
    if (!EncodeAafStoredObjects(root, &file, error)) return false;
    return WriteCompoundFile(path, file, sectorSize, error, &kAafFileKind512);
}

bool ReadAafStoredBytes(std::string_view bytes, const AafStoredReadLimits& limits, AafStoredObject* root,
                        std::string* error) {
    CompoundEntry file;
    if (!ReadCompoundBytes(bytes, limits.container, &file, error)) {
        *root = AafStoredObject{};
        return false;
    }
    return DecodeAafStoredObjects(file, limits, root, error);
}

bool ReadAafStoredFile(const std::string& path, const AafStoredReadLimits& limits, AafStoredObject* root,
                       std::string* error) {
    CompoundEntry file;
    if (!ReadCompoundFile(path, limits.container, &file, error)) {
        *root = AafStoredObject{};
        return false;
    }
    return DecodeAafStoredObjects(file, limits, root, error);
}
