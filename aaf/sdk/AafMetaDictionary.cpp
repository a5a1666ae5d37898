/*
 * Builds the definition graph that goes with an object graph, working from an index over the
 * baseline tables. BuildAafMetaDictionary seeds a builder with the classes of the used objects and
 * the types they point at, Close follows parents, property types and targets until nothing new
 * turns up, and WriteClass and WriteType turn the collected ids into objects under one root.
 * Collecting has to finish first, since writing walks the id sets and adds nothing to them.
 * Definitions name their parents, types and targets by id, so one may name another that is written
 * later.
 */
#include "aaf/sdk/AafMetaDictionary.h"

#include "aaf/sdk/AafBaseline.h"
#include "aaf/sdk/AafDict.h"
#include "core/TextUtil.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

// The baseline, indexed once.
struct AafBaselineIndex {
    std::map<AafAuid, const AafBaselineClass*> classes;
    std::map<std::string_view, AafAuid> classByName;
    std::map<AafAuid, std::vector<const AafBaselineProperty*>> properties;  // by declaring class
    std::map<AafAuid, const AafBaselineType*> types;
    std::set<AafAuid> propertyIds;

    // emplace keeps the first row when an id or name occurs twice. The maps hold pointers into the
    // tables and views of their names, so the tables have to outlive the index.
    AafBaselineIndex() {
        for (const AafBaselineClass& c : AafBaselineClassTable()) {
            classes.emplace(c.id, &c);
            classByName.emplace(c.name, c.id);
        }
        for (const AafBaselineProperty& p : AafBaselinePropertyTable()) {
            // Table order is kept within a class, and WriteClass hands out fresh pids in that
            // order.
            properties[p.classId].push_back(&p);
            propertyIds.insert(p.id);
        }
        for (const AafBaselineType& t : AafBaselineTypeTable()) types.emplace(t.id, &t);
    }
    // An unknown name gives a default id, which AddClass ignores.
    AafAuid ClassNamed(std::string_view name) const {
        const auto it = classByName.find(name);
        return it == classByName.end() ? AafAuid{} : it->second;
    }
};

const AafBaselineIndex& Baseline() {
    // Built on the first call and shared from then on; C++ guards the first construction of a
    // local static against concurrent callers.
    static const AafBaselineIndex index;
    return index;
}


// The pid under which a kind keeps its element type (0: none).
uint16_t AafElementTypePid(AafBaselineKind kind) {
    switch (kind) {
    case AafBaselineKind::Enumeration: return kAafEnumElementTypePid;
    case AafBaselineKind::FixedArray: return kAafFixedArrayElementTypePid;
    case AafBaselineKind::VariableArray: return kAafVariableArrayElementTypePid;
    case AafBaselineKind::Set: return kAafSetElementTypePid;
    case AafBaselineKind::String: return kAafStringElementTypePid;
    case AafBaselineKind::Rename: return kAafRenamedTypePid;
    // References and records store their targets or member types under other pids in WriteType's
    // switch; 0 tells WriteType that there is no element type to add.
    default: return 0;
    }
}

// Each char becomes one UTF-16 unit, which is right for ASCII alone. AddDefinition uses Utf8ToWide
// instead, because extension names may hold more.
std::u16string AafAscii16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// The same 16 bytes that SetAafAuidValue stores as a definition's identification, so a weak
// reference key made here matches its target byte for byte.
std::vector<uint8_t> AafAuidVector(const AafAuid& id) {
    const std::array<uint8_t, 16> b = AafAuidBytes(id);
    return {b.begin(), b.end()};
}

// Names one after another, each UTF-16 with its terminating zero.
std::vector<uint8_t> AafNameList(std::span<const AafBaselineMember> members) {
    std::vector<uint8_t> out;
    for (const AafBaselineMember& m : members) {
        // AafStringBytes adds the terminator, so members A and BC give 41 00 00 00 42 00 43 00 00
        // 00.
        const std::vector<uint8_t> name = AafStringBytes(AafAscii16(m.name));
        out.insert(out.end(), name.begin(), name.end());
    }
    return out;
}

// Ids follow each other with no count or separator, 16 bytes apiece in member order: three members
// make 48 bytes.
std::vector<uint8_t> AafIdList(std::span<const AafBaselineMember> members) {
    std::vector<uint8_t> out;
    for (const AafBaselineMember& m : members) {
        const std::vector<uint8_t> id = AafAuidVector(m.id);
        out.insert(out.end(), id.begin(), id.end());
    }
    return out;
}

// The two sets serve both as visited marks while collecting and as the list of definitions to
// write. The queues hold the ids whose dependencies Close has yet to follow. The Write methods
// attach to meta.root, so the root has to exist before they run.
struct AafMetaBuilder {
    const AafGraph& graph;
    AafGraph& meta;
    const AafBaselineIndex& base = Baseline();
    std::set<AafAuid> classes;
    std::set<AafAuid> types;
    std::deque<AafAuid> classQueue;
    std::deque<AafAuid> typeQueue;

    // Adds a class and then its ancestors. The walk stops at the first class already in the set,
    // because its own ancestors were added along with it.
    void AddClass(AafAuid id) {
        while (id != AafAuid{} && classes.insert(id).second) {
            classQueue.push_back(id);
            const auto it = base.classes.find(id);
            // A class outside the baseline stays in the set but has no known parent to go on to.
            if (it == base.classes.end()) break;
            id = it->second->parent;
        }
    }
    void AddType(const AafAuid& id) {
        if (id != AafAuid{} && types.insert(id).second) typeQueue.push_back(id);
    }

    // Classes and types until nothing new turns up: a class brings its
    // properties' types, a type its element, member and target classes.
    void Close() {
        // Either queue can refill the other: a type adds its meta-class and perhaps a target
        // class, whose properties may bring more types. The sets let each id in once, so the loop
        // ends.
        while (!classQueue.empty() || !typeQueue.empty()) {
            while (!classQueue.empty()) {
                const AafAuid id = classQueue.front();
                classQueue.pop_front();
                if (const auto it = base.properties.find(id); it != base.properties.end())
                    for (const AafBaselineProperty* p : it->second) AddType(p->type);
                // Properties registered by the graph need their types defined just as baseline
                // ones do.
                for (const AafPropertyExtension& e : graph.extensions)
                    if (e.classId == id) AddType(e.type);
            }
            while (!typeQueue.empty()) {
                const AafAuid id = typeQueue.front();
                typeQueue.pop_front();
                const auto it = base.types.find(id);
                // An id without a baseline entry has nothing to follow, and BuildAafMetaDictionary
                // leaves it out when writing.
                if (it == base.types.end()) continue;
                const AafBaselineType& t = *it->second;
                // The definition of this type is itself an object in the dictionary, so its
                // meta-class must be defined there too.
                AddClass(base.ClassNamed(AafMetaClassName(t.kind)));
                // For a reference, element is a class id; for the other kinds it is a type id, or
                // a default id that AddType ignores.
                if (t.kind == AafBaselineKind::StrongReference || t.kind == AafBaselineKind::WeakReference)
                    AddClass(t.element);
                else
                    AddType(t.element);
                // Member ids are types in records only. WriteType stores those of weak references
                // and extendible enumerations as plain id lists, so they are not queued.
                if (t.kind == AafBaselineKind::Record)
                    for (const AafBaselineMember& m : t.members) AddType(m.id);
            }
        }
    }

    // Makes the part that all definitions share. The new object has no owner yet; the caller fills
    // in the rest and appends it to its set.
    AafObjectRef AddDefinition(const AafAuid& metaClass, const AafAuid& id, std::string_view name) {
        const AafObjectRef ref = AddAafObject(meta, metaClass);
        SetAafAuidValue(meta.objects[ref], kAafMetaIdentificationPid, id);
        // A file's own properties may carry any name: UTF-16, as every AAF string.
        SetAafString(meta.objects[ref], kAafMetaNamePid, Utf8ToWide(name));
        return ref;
    }
    // The target path is the single pid of the root's set. A class parent, for example, gets path
    // {0x0003}, key pid 0x0005 and the parent's 16-byte id as key.
    void SetWeak(AafObjectRef ref, uint16_t pid, uint16_t setPid, const AafAuid& target) {
        SetAafWeakRef(meta.objects[ref], pid, AafAuid{}, {setPid}, kAafMetaIdentificationPid, AafAuidVector(target));
    }
    void SetFlag(AafObjectRef ref, uint16_t pid, bool value) {
        SetAafInt(meta.objects[ref], pid, kAAFTypeID_Boolean, value ? 1 : 0, 1);
    }

    void AddProperty(AafObjectRef classDef, const AafAuid& id, std::string_view name, const AafAuid& type,
                     uint16_t pid, bool optional, bool unique) {
        const AafObjectRef prop = AddDefinition(base.ClassNamed("PropertyDefinition"), id, name);
        SetAafAuidValue(meta.objects[prop], kAafPropertyTypePid, type);
        SetFlag(prop, kAafPropertyIsOptionalPid, optional);
        SetAafInt(meta.objects[prop], kAafPropertyLocalIdPid, kAAFTypeID_UInt16, pid, 2);
        // The flag is written only when set; other properties carry no such entry.
        if (unique) SetFlag(prop, kAafPropertyIsUniquePid, true);
        AppendAafStrongRef(meta, classDef, kAafClassPropertiesPid, AafStoredForm::StrongRefSet, AafAuid{}, prop,
                           kAafMetaIdentificationPid);
    }

    // nextDynamicPid is passed by reference and counts down across all classes, so a fresh pid
    // given out in one class is not given out again in the next.
    void WriteClass(const AafAuid& id, uint16_t& nextDynamicPid) {
        const auto info = base.classes.find(id);
        // A class the baseline lacks is still defined: its formatted id serves as name, it is its
        // own parent, and it counts as concrete.
        const AafBaselineClass* c = info == base.classes.end() ? nullptr : info->second;
        const AafObjectRef def =
            AddDefinition(base.ClassNamed("ClassDefinition"), id, c ? std::string(c->name) : FormatAafAuid(id));
        // The root of the class tree names itself as its parent.
        SetWeak(def, kAafClassParentPid, kAafMetaClassDefinitionsPid, c && c->parent != AafAuid{} ? c->parent : id);
        SetFlag(def, kAafClassIsConcretePid, c ? c->concrete : true);
        // Keeps a property that is both in the baseline and in the graph's extensions from being
        // defined twice.
        std::set<AafAuid> written;
        if (const auto it = base.properties.find(id); it != base.properties.end()) {
            for (const AafBaselineProperty* p : it->second) {
                // A reserved local id wins, then the first registered extension with this id. Zero
                // means none found so far.
                uint16_t pid = p->localId;
                // A property without a reserved local id takes the one the
                // graph registered it under, or a fresh one.
                for (const AafPropertyExtension& e : graph.extensions)
                    if (pid == 0 && e.id == p->id) pid = e.pid;
                if (pid == 0) pid = nextDynamicPid--;
                AddProperty(def, p->id, p->name, p->type, pid, p->optional, p->uniqueIdentifier);
                written.insert(p->id);
            }
        }
        // Extensions are written as optional and not unique. A failed insert skips one already
        // written above.
        for (const AafPropertyExtension& e : graph.extensions)
            if (e.classId == id && written.insert(e.id).second) AddProperty(def, e.id, e.name, e.type, e.pid, true, false);
        AppendAafStrongRef(meta, meta.root, kAafMetaClassDefinitionsPid, AafStoredForm::StrongRefSet, AafAuid{}, def,
                           kAafMetaIdentificationPid);
    }

    void WriteType(const AafBaselineType& t) {
        const AafObjectRef def = AddDefinition(base.ClassNamed(AafMetaClassName(t.kind)), t.id, t.name);
        // Taken after AddDefinition has appended the object. Nothing in the switch adds another,
        // so the reference stays good.
        AafObject& o = meta.objects[def];
        switch (t.kind) {
        case AafBaselineKind::Integer:
            SetAafInt(o, kAafIntegerSizePid, kAAFTypeID_UInt8, t.size, 1);
            SetFlag(def, kAafIntegerIsSignedPid, t.isSigned);
            break;
        case AafBaselineKind::StrongReference:
            SetWeak(def, kAafStrongRefTypeTargetPid, kAafMetaClassDefinitionsPid, t.element);
            break;
        case AafBaselineKind::WeakReference:
            SetWeak(def, kAafWeakRefTypeTargetPid, kAafMetaClassDefinitionsPid, t.element);
            SetAafData(meta.objects[def], kAafWeakRefTypeTargetSetPid, AafAuid{}, AafIdList(t.members));
            break;
        case AafBaselineKind::Enumeration: {
            SetAafData(o, kAafEnumElementNamesPid, AafAuid{}, AafNameList(t.members));
            std::vector<uint8_t> values;
            for (const AafBaselineMember& m : t.members) {
                // Eight bytes per value whatever the element type, in the same order as the names:
                // value 2 is stored as 02 followed by seven zeros.
                const std::vector<uint8_t> v = AafLittleEndian(m.value, 8);
                values.insert(values.end(), v.begin(), v.end());
            }
            SetAafData(o, kAafEnumElementValuesPid, AafAuid{}, std::move(values));
            break;
        }
        case AafBaselineKind::ExtendibleEnumeration:
            // Two parallel lists: the nth name belongs to the nth id.
            SetAafData(o, kAafExtEnumElementNamesPid, AafAuid{}, AafNameList(t.members));
            SetAafData(o, kAafExtEnumElementValuesPid, AafAuid{}, AafIdList(t.members));
            break;
        case AafBaselineKind::FixedArray:
            SetAafInt(o, kAafFixedArrayCountPid, kAAFTypeID_UInt32, t.count, 4);
            break;
        case AafBaselineKind::Record:
            SetAafData(o, kAafRecordMemberNamesPid, AafAuid{}, AafNameList(t.members));
            for (const AafBaselineMember& m : t.members)
                AppendAafWeakRef(meta.objects[def], kAafRecordMemberTypesPid, AafAuid{}, {kAafMetaTypeDefinitionsPid},
                                 kAafMetaIdentificationPid, AafAuidVector(m.id));
            break;
        // The kinds without a case need no more than an id and a name, plus the element type added
        // below where AafElementTypePid has a pid for it.
        default: break;
        }
        if (const uint16_t pid = AafElementTypePid(t.kind)) SetWeak(def, pid, kAafMetaTypeDefinitionsPid, t.element);
        AppendAafStrongRef(meta, meta.root, kAafMetaTypeDefinitionsPid, AafStoredForm::StrongRefSet, AafAuid{}, def,
                           kAafMetaIdentificationPid);
    }
};

} // namespace

const char* AafMetaClassName(AafBaselineKind kind) {
    // The results are looked up with ClassNamed, so they must match the names in the baseline
    // class table.
    switch (kind) {
    case AafBaselineKind::Integer: return "TypeDefinitionInteger";
    case AafBaselineKind::Enumeration: return "TypeDefinitionEnumeration";
    case AafBaselineKind::Record: return "TypeDefinitionRecord";
    case AafBaselineKind::FixedArray: return "TypeDefinitionFixedArray";
    case AafBaselineKind::VariableArray: return "TypeDefinitionVariableArray";
    case AafBaselineKind::Rename: return "TypeDefinitionRename";
    case AafBaselineKind::String: return "TypeDefinitionString";
    case AafBaselineKind::Stream: return "TypeDefinitionStream";
    case AafBaselineKind::Opaque: return "TypeDefinitionOpaque";
    case AafBaselineKind::ExtendibleEnumeration: return "TypeDefinitionExtendibleEnumeration";
    case AafBaselineKind::Character: return "TypeDefinitionCharacter";
    case AafBaselineKind::GenericCharacter: return "TypeDefinitionGenericCharacter";
    case AafBaselineKind::Indirect: return "TypeDefinitionIndirect";
    case AafBaselineKind::Set: return "TypeDefinitionSet";
    case AafBaselineKind::StrongReference: return "TypeDefinitionStrongObjectReference";
    case AafBaselineKind::WeakReference: return "TypeDefinitionWeakObjectReference";
    }
    return "";
}

bool AafIsBaselineProperty(const AafAuid& id) { return Baseline().propertyIds.count(id) != 0; }

const char* AafMetaPropertyName(uint16_t pid) {
    if (pid == kAafRootMetaDictionaryPid) return "MetaDictionary";
    if (pid == kAafRootHeaderPid) return "Header";
    // The two root pids lie below this range and are answered first. A pid inside it that no table
    // row uses, or one outside it, gives an empty name.
    if (pid < kAafMetaClassDefinitionsPid || pid > kAafExtEnumElementValuesPid) return "";
    for (const AafBaselineProperty& p : AafBaselinePropertyTable())
        if (p.localId == pid) return p.name;
    return "";
}

// used needs an entry for every object of graph. meta is cleared at the start, so it must not be
// the same graph.
void BuildAafMetaDictionary(const AafGraph& graph, const std::vector<bool>& used, AafGraph& meta) {
    meta = AafGraph{};
    AafMetaBuilder b{graph, meta};
    meta.root = AddAafObject(meta, b.base.ClassNamed("MetaDictionary"));
    // The dictionary's own objects are of these classes, so they are defined even if graph holds
    // none. The type definition classes follow through Close.
    for (const char* name : {"MetaDictionary", "ClassDefinition", "PropertyDefinition"}) b.AddClass(b.base.ClassNamed(name));
    for (size_t i = 0; i < graph.objects.size(); ++i) {
        if (!used[i]) continue;
        b.AddClass(graph.objects[i].classId);
        // Weak references into the meta-dictionary's types (a parameter
        // definition's type) need those types defined.
        for (const AafProperty& p : graph.objects[i].properties)
            if (p.TargetPath().size() == 1 && p.TargetPath()[0] == kAafMetaTypeDefinitionsPid)
                for (const std::vector<uint8_t>& key : p.Keys())
                    if (key.size() == 16) b.AddType(AafAuidFromBytes(key.data()));
    }
    b.Close();

    // Fresh pids start below the lowest registered one. With extensions at 0x9000 and 0x8FFF the
    // start is at most 0x8FFE.
    uint16_t nextDynamicPid = kAafFirstDynamicPid;
    for (const AafPropertyExtension& e : graph.extensions)
        nextDynamicPid = std::min<uint16_t>(nextDynamicPid, static_cast<uint16_t>(e.pid - 1));
    // In a fixed order, so that a graph read back saves the same bytes.
    for (const AafAuid& id : b.classes) b.WriteClass(id, nextDynamicPid);
    for (const AafAuid& id : b.types)
        if (const auto it = b.base.types.find(id); it != b.base.types.end()) b.WriteType(*it->second);
}
