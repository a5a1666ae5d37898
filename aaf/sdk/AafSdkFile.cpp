// The file and its header: opening a new or an existing file, saving and
// closing it, and the header's mobs and embedded essence.
#include "aaf/sdk/AafSdk.h"

#include <ctime>
#include <utility>
#include <vector>

#include "aaf/sdk/AafSdkCall.h"
#include "core/TextUtil.h"

namespace {
// Gives the current time in UTC as eight bytes: the year in two bytes with the low one first, then
// month, day, hour, minute, second and a zero. UTC keeps the stamp independent of the machine's
// time zone.
std::array<uint8_t, 8> AafNowStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The C library counts years from 1900 and months from 0, hence the two corrections. In 2024
  // tm_year is 124, so year is 2024 or 0x07E8, and the first two bytes come out as 0xE8 and 0x07.
  int year = tm.tm_year + 1900;
  return {static_cast<uint8_t>(year & 0xFF), static_cast<uint8_t>(year >> 8), static_cast<uint8_t>(tm.tm_mon + 1),
          static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
          static_cast<uint8_t>(tm.tm_sec), 0};
}

// Adds a free object of class cls to the content storage's set setPid, keyed
// by its mob ID under keyPid, which no other object of the set may have.
AAFRESULT AafAddToContentStorage(IAAFUnknown* self, const char* call, IAAFUnknown* arg, const AafAuid& cls,
                                 uint16_t setPid, uint16_t keyPid, const AafAuid& setType) {
  // Every check comes before the append at the end, so a call that is refused leaves the content
  // storage and the object as they were.
  return AafCallOn(self, call, [&](AafCall& c) {
    const AafObjectRef content = AafContentStorageOf(c.graph());
    if (content == kAafNoObject) return kAafErrNotFound;
    AafObjectRef ref;
    AAFRESULT r = AafArgObject(arg, c, cls, ref);
    if (r < 0) return r;
    // A strong reference means ownership, and an object has one owner at most, so one that already
    // hangs somewhere in the graph is refused.
    if (c.graph().objects[ref].owner != kAafNoObject) return kAafErrAlreadyAttached;
    AafMobId id;
    // The ID is the object's key in the set, so it must be stored on the object before it is added
    // here.
    if (!GetAafMobIdValue(c.graph().objects[ref], keyPid, id)) return kAafErrNotInitialized;
    if (AafFindByMobId(c, setPid, keyPid, id) != kAafNoObject) return kAafErrDuplicate;
    AppendAafStrongRef(c.graph(), content, setPid, AafStoredForm::StrongRefSet, setType, ref, keyPid);
    return AAFRESULT_SUCCESS;
  });
}
} // namespace

AAFRESULT AAFFileOpenNewModifyEx(const char16_t* path, const AafAuid* fileKind, uint32_t modeFlags,
                                 const aafProductIdentification_t* ident, IAAFFile** out) {
  // The out pointer is tested and cleared before anything else, so the caller finds null there
  // after each failure further down.
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  // Company and product name are required. The version string, platform and product version may be
  // null and then leave the defaults of AafProductInfo in place.
  if (!path || !fileKind || !ident || !ident->companyName || !ident->productName) return kAafErrNullParam;
  if (!AafRunTimeLoaded()) return kAafErrNotInitialized;
  if (*fileKind != kAAFFileKind_Aaf512Binary || path[0] == 0) return kAafErrBadArgument;
  if (AafInjectedFailure("AAFFileOpenNewModifyEx")) return kAafErrInjected;
  auto file = std::make_shared<AafFileState>();
  AafProductInfo product;
  product.companyName = ident->companyName;
  product.productName = ident->productName;
  if (ident->productVersionString) product.productVersionString = ident->productVersionString;
  if (ident->platform) product.platform = ident->platform;
  product.productId = ident->productID;
  if (const aafProductVersion_t* v = ident->productVersion) {
    product.versionMajor = v->major;
    product.versionMinor = v->minor;
    product.versionTertiary = v->tertiary;
    product.versionPatchLevel = v->patchLevel;
    product.versionReleaseType = v->type;
  }
  // One stamp is taken and kept in the file state, and the new graph is built with that same
  // value.
  file->now = AafNowStamp();
  NewAafFileGraph(file->graph, product, file->now);
  file->stored.pathUtf8 = WideToUtf8(path);
  file->stored.fileKind = *fileKind;
  file->stored.modeFlags = modeFlags;
  // The storage hooks reach the objects through this pointer into the same AafFileState. It holds
  // only while that state stays at its address, which is why the state is made on the heap and
  // shared, not copied.
  file->stored.graph = &file->graph;
  // A create hook is optional here, whereas opening and saving fail with kAafErrNoStorage without
  // theirs. With no hook the new file simply starts out in memory.
  AafStorageFn create = AafStorageHook(&AafStorageHooks::create);
  if (create) {
    AAFRESULT r = create(file->stored);
    if (r < 0) return r;
  }
  return AafHandOut(AafNewInstance(AafInstanceKind::File, file), IID_IAAFFile, out);
}

AAFRESULT AAFFileOpenExistingRead(const char16_t* path, uint32_t modeFlags, IAAFFile** out) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  if (!path) return kAafErrNullParam;
  if (!AafRunTimeLoaded()) return kAafErrNotInitialized;
  if (path[0] == 0) return kAafErrBadArgument;
  if (AafInjectedFailure("AAFFileOpenExistingRead")) return kAafErrInjected;
  AafStorageFn open = AafStorageHook(&AafStorageHooks::open);
  // Without an open hook there is nothing that could fill the graph, so reading cannot go on.
  if (!open) return kAafErrNoStorage;
  auto file = std::make_shared<AafFileState>();
  // Set before the hook runs and checked by Save, which refuses a file opened this way.
  file->readOnly = true;
  file->stored.pathUtf8 = WideToUtf8(path);
  file->stored.fileKind = kAAFFileKind_Aaf512Binary;
  file->stored.modeFlags = modeFlags;
  file->stored.graph = &file->graph;
  AAFRESULT r = open(file->stored);
  if (r < 0) return r;
  // The hook's result is checked before use: the root must be a valid index and its object a
  // header. GetHeader later hands out the root without testing it again.
  if (file->graph.root >= file->graph.objects.size() ||
      !AafClassIsA(file->graph.objects[file->graph.root].classId, AUID_AAFHeader))
    return kAafErrNotFound;
  return AafHandOut(AafNewInstance(AafInstanceKind::File, file), IID_IAAFFile, out);
}

// Lends out the graph inside the file state, and the caller must not outlive that state with it.
// An instance that is no file, or has no state, gives null.
const AafGraph* AafFileGraph(IAAFFile* file) {
  AafInstance* inst = AafSdkAccess::Self(file);
  return inst && inst->kind == AafInstanceKind::File && inst->file ? &inst->file->graph : nullptr;
}

// ---- File ----

AAFRESULT IAAFFile::GetHeader(IAAFHeader** out) {
  return AafCallOn(this, "GetHeader", out, [&](AafCall& c) {
    if (!c.file->open) return kAafErrNotOpen;
    return AafHandOutObject(c.inst->file, c.graph().root, IID_IAAFHeader, out);
  });
}

AAFRESULT IAAFFile::Save() {
  return AafCallOn(this, "Save", [&](AafCall& c) {
    if (!c.file->open) return kAafErrNotOpen;
    if (c.file->readOnly) return kAafErrReadOnly;
    // In save-once mode the first Save uses up the file, and a second one is answered as if the
    // file were closed.
    if (c.file->saved && (c.file->stored.modeFlags & kAafFileModeSaveOnce) != 0) return kAafErrNotOpen;
    AafStorageFn save = AafStorageHook(&AafStorageHooks::save);
    if (!save) return kAafErrNoStorage;
    // Marked before the hook runs, so an attempt that fails in storage counts as the one save too.
    c.file->saved = true;
    return save(c.file->stored);
  });
}

AAFRESULT IAAFFile::Close() {
  return AafCallOn(this, "Close", [&](AafCall& c) {
    if (!c.file->open) return kAafErrNotOpen;
    AafStorageFn close = AafStorageHook(&AafStorageHooks::close);
    c.file->open = false; // closed either way: the storage is gone
    // A missing close hook is no error, since there is then no storage to release.
    return close ? close(c.file->stored) : AAFRESULT_SUCCESS;
  });
}

// ---- Header ----

AAFRESULT IAAFHeader::GetDictionary(IAAFDictionary** out) {
  return AafCallOn(this, "GetDictionary", out, [&](AafCall& c) {
    AafObjectRef dict = AafDictionaryOf(c.graph());
    if (dict == kAafNoObject) return kAafErrNotFound;
    return AafHandOutObject(c.inst->file, dict, IID_IAAFDictionary, out);
  });
}

AAFRESULT IAAFHeader::AddMob(IAAFMob* mob) {
  return AafAddToContentStorage(this, "AddMob", mob, AUID_AAFMob, kPidContentStorageMobs, kPidMobId,
                                kAAFTypeID_MobStrongReferenceSet);
}

AAFRESULT IAAFHeader::CountMobs(uint32_t* count) {
  if (!count) return kAafErrNullParam;
  return AafCallOn(this, "CountMobs", [&](AafCall& c) {
    AafObjectRef content = AafContentStorageOf(c.graph());
    // A header without content storage, or a storage without the mobs property, counts as zero
    // mobs and not as a failure.
    const AafProperty* mobs =
        content == kAafNoObject ? nullptr : FindAafProperty(c.graph().objects[content], kPidContentStorageMobs);
    *count = mobs ? static_cast<uint32_t>(mobs->objects.size()) : 0;
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFHeader::GetMobs(const aafSearchCrit_t* criteria, IEnumAAFMobs** out) {
  return AafCallOn(this, "GetMobs", out, [&](AafCall& c) {
    // The base class is the default, so null criteria, kAAFNoSearch and kAAFAllMob all let through
    // mobs of every subclass. Of the narrower kinds, composition and master mobs can be asked for,
    // and another kind is a bad argument.
    AafAuid kind = AUID_AAFMob;
    if (criteria && criteria->searchTag == kAAFByMobKind) {
      switch (criteria->mobKind) {
      case kAAFCompMob: kind = AUID_AAFCompositionMob; break;
      case kAAFMasterMob: kind = AUID_AAFMasterMob; break;
      case kAAFAllMob: break;
      default: return kAafErrBadArgument;
      }
    } else if (criteria && criteria->searchTag != kAAFNoSearch) {
      return kAafErrBadArgument;
    }
    std::vector<AafObjectRef> found;
    const AafObjectRef content = AafContentStorageOf(c.graph());
    if (content != kAafNoObject)
      if (const std::vector<AafObjectRef>* mobs = AafStrongChildren(c.graph().objects[content], kPidContentStorageMobs))
        for (AafObjectRef m : *mobs)
          if (m < c.graph().objects.size() && AafClassIsA(c.graph().objects[m].classId, kind)) found.push_back(m);
    // When nothing matches, the caller still gets an enumerator, over an empty list.
    return AafHandOutEnumerator(c, IID_IEnumAAFMobs, std::move(found), out);
  });
}

AAFRESULT IEnumAAFMobs::NextOne(IAAFMob** out) { return AafEnumeratorNext(this, IID_IAAFMob, out); }

// Essence data is keyed by the ID of the mob it belongs to, so that ID must be set first and a mob
// can have one essence data at most. LookupEssenceData searches by the same key.
AAFRESULT IAAFHeader::AddEssenceData(IAAFEssenceData* data) {
  return AafAddToContentStorage(this, "AddEssenceData", data, AUID_AAFEssenceData, kPidContentStorageEssenceData,
                                kPidEssenceDataMobId, kAAFTypeID_EssenceDataStrongReferenceSet);
}

AAFRESULT IAAFHeader::LookupEssenceData(const AafMobId& mobId, IAAFEssenceData** out) {
  return AafCallOn(this, "LookupEssenceData", out, [&](AafCall& c) {
    const AafObjectRef data = AafFindByMobId(c, kPidContentStorageEssenceData, kPidEssenceDataMobId, mobId);
    if (data == kAafNoObject) return kAafErrNotFound;
    return AafHandOutObject(c.inst->file, data, IID_IAAFEssenceData, out);
  });
}
