/*
 * Holds an AAF object graph in memory and converts its values to and from stored bytes. Objects
 * sit in one list and refer to each other by index, and properties are found by pid. Setters go
 * through SetAafPropertyForm, which finds or creates the property and drops contents of another
 * form; getters check the form before they decode. A strong reference also records the parent as
 * the child's owner, and the ownership tests walk that chain upwards. A weak reference stores a
 * key and a path of pids and leaves owners alone.
 */
#include "aaf/sdk/AafModel.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

#include "aaf/sdk/AafDict.h"
#include "core/TextUtil.h"

bool operator==(const AafAuid& a, const AafAuid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && a.data4 == b.data4;
}
bool operator!=(const AafAuid& a, const AafAuid& b) { return !(a == b); }
// Compares field by field as numbers, with data4 byte by byte last. Sets and maps keyed by id
// iterate in this order, which gives the meta-dictionary its fixed order of definitions.
bool operator<(const AafAuid& a, const AafAuid& b) {
  if (a.data1 != b.data1) return a.data1 < b.data1;
  if (a.data2 != b.data2) return a.data2 < b.data2;
  if (a.data3 != b.data3) return a.data3 < b.data3;
  return a.data4 < b.data4;
}

std::string FormatAafAuid(const AafAuid& id) {
  // The text takes 38 characters and a terminating zero, so 40 is enough.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1,
                id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4],
                id.data4[5], id.data4[6], id.data4[7]);
  return text;
}

namespace {
// Returns -1 for anything but a hex digit, so a dash or brace in the middle of a pair fails the
// parse.
int AafModelHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
} // namespace

bool ParseAafAuid(std::string_view text, AafAuid& out) {
  // {8-4-4-4-12}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  // Filled in reading order, most significant digit first, and put together into fields below. out
  // is not touched until the whole text has passed.
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 1; i + 1 < text.size();) {
    if (text[i] == '-') {
      // These are the only places a dash may stand. The 36 characters between the braces must give
      // 32 digits, so the other four can only be these dashes, and none may be missing.
      if (i != 9 && i != 14 && i != 19 && i != 24) return false;
      ++i;
      continue;
    }
    int hi = AafModelHexDigit(text[i]);
    int lo = i + 2 < text.size() ? AafModelHexDigit(text[i + 1]) : -1;
    if (hi < 0 || lo < 0 || n == 16) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  if (n != 16) return false;
  out.data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  out.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(out.data4.data(), bytes + 8, 8);
  return true;
}

// Stored form: the first three fields little-endian, data4 as it is. A data1 of 0x12345678 becomes
// 78 56 34 12, while FormatAafAuid prints it as 12345678.
std::array<uint8_t, 16> AafAuidBytes(const AafAuid& id) {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(id.data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(id.data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(id.data3 >> (8 * i));
  std::memcpy(b.data() + 8, id.data4.data(), 8);
  return b;
}

// Inverse of AafAuidBytes. The caller must supply 16 readable bytes, since no length is checked.
AafAuid AafAuidFromBytes(const uint8_t* b) {
  AafAuid id;
  id.data1 = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  id.data2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
  id.data3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
  std::memcpy(id.data4.data(), b + 8, 8);
  return id;
}

bool operator==(const AafMobId& a, const AafMobId& b) { return a.bytes == b.bytes; }
bool operator!=(const AafMobId& a, const AafMobId& b) { return !(a == b); }
bool AafMobIdIsNull(const AafMobId& id) {
  return std::all_of(id.bytes.begin(), id.bytes.end(), [](uint8_t b) { return b == 0; });
}

AafMobId MakeAafMobId() {
  // Basic UMID: universal label, length 0x13, instance 0, then a 16-byte
  // material number: 8 random bytes chosen once per process and a counter.
  static const std::array<uint8_t, 12> kUmidLabel = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01,
                                                     0x01, 0x05, 0x01, 0x01, 0x0F, 0x20};
  static const std::array<uint8_t, 8> prefix = [] {
    std::array<uint8_t, 8> p{};
    // random_device is the fallback when the system source fails.
    if (!SystemRandom(p.data(), p.size())) {
      std::random_device rd;
      for (uint8_t& b : p) b = static_cast<uint8_t>(rd());
    }
    return p;
  }();
  static std::atomic<uint64_t> counter{0};
  // The atomic increment gives each call its own number, starting at 1, also when threads call at
  // once.
  uint64_t n = ++counter;
  AafMobId id;
  std::copy(kUmidLabel.begin(), kUmidLabel.end(), id.bytes.begin());
  id.bytes[12] = 0x13;
  std::copy(prefix.begin(), prefix.end(), id.bytes.begin() + 16);
  // Most significant byte first into bytes 24 to 31: the first id made in a process ends in seven
  // zeros and 01.
  for (int i = 0; i < 8; ++i) id.bytes[24 + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  return id;
}

const char* AafStoredFormName(AafStoredForm form) {
  switch (form) {
  case AafStoredForm::Data: return "data";
  case AafStoredForm::StrongRef: return "strong";
  case AafStoredForm::StrongRefVector: return "strong vector";
  case AafStoredForm::StrongRefSet: return "strong set";
  case AafStoredForm::WeakRef: return "weak";
  case AafStoredForm::WeakRefVector: return "weak vector";
  case AafStoredForm::WeakRefSet: return "weak set";
  case AafStoredForm::DataStream: return "data stream";
  }
  // Reached only by a value that is not one of the enumerators.
  return "?";
}

// refs is an owned pointer, so the copy gets a separate AafPropertyRefs: changing the keys of one
// leaves the other alone. The stream pointer inside is shared by both.
AafProperty::AafProperty(const AafProperty& other)
    : pid(other.pid), form(other.form), keyPid(other.keyPid), type(other.type), data(other.data),
      objects(other.objects), refs(other.refs ? std::make_unique<AafPropertyRefs>(*other.refs) : nullptr) {}

AafProperty& AafProperty::operator=(const AafProperty& other) {
  // The copy is complete before anything is moved into place, so self-assignment works and a
  // failed allocation leaves this property as it was.
  AafProperty copy(other);
  return *this = std::move(copy);
}

// Without refs this returns a shared empty list, so callers can loop without a null test.
// TargetPath and Stream do the same for their fields.
const std::vector<std::vector<uint8_t>>& AafProperty::Keys() const {
  static const std::vector<std::vector<uint8_t>> kNone;
  return refs ? refs->keys : kNone;
}

const std::vector<uint16_t>& AafProperty::TargetPath() const {
  static const std::vector<uint16_t> kNone;
  return refs ? refs->targetPath : kNone;
}

const std::shared_ptr<AafStreamSource>& AafProperty::Stream() const {
  static const std::shared_ptr<AafStreamSource> kNone;
  return refs ? refs->stream : kNone;
}

// Allocates on first use; properties that hold plain data or strong references can do without.
AafPropertyRefs& AafProperty::Refs() {
  if (!refs) refs = std::make_unique<AafPropertyRefs>();
  return *refs;
}

// The new object starts without properties, and the returned ref is its index in graph.objects.
AafObjectRef AddAafObject(AafGraph& graph, const AafAuid& classId) {
  graph.objects.push_back(AafObject{classId, {}});
  return static_cast<AafObjectRef>(graph.objects.size() - 1);
}

AafProperty* FindAafProperty(AafObject& object, uint16_t pid) {
  for (AafProperty& p : object.properties)
    if (p.pid == pid) return &p;
  return nullptr;
}

const AafProperty* FindAafProperty(const AafObject& object, uint16_t pid) {
  for (const AafProperty& p : object.properties)
    if (p.pid == pid) return &p;
  return nullptr;
}

// The returned reference is good until a property is next added to or removed from this object,
// since either may move the list.
AafProperty& SetAafPropertyForm(AafObject& object, uint16_t pid, AafStoredForm form, const AafAuid& type) {
  AafProperty* p = FindAafProperty(object, pid);
  if (!p) {
    // A session writes hundreds of thousands of objects of a few properties
    // each: room for one more at a time, not twice what the object holds.
    if (object.properties.size() == object.properties.capacity())
      object.properties.reserve(object.properties.size() + 1);
    object.properties.push_back(AafProperty{});
    p = &object.properties.back();
    p->pid = pid;
  }
  // With the form unchanged the contents stay, which the Append functions need to build up a list.
  // Owners of dropped children are not touched here; SetAafStrongRef and ReplaceAafStrongVector
  // release them before calling.
  if (p->form != form) {
    p->data.clear();
    p->objects.clear();
    if (p->refs) p->refs->keys.clear();
  }
  p->form = form;
  p->type = type;
  return *p;
}

bool RemoveAafProperty(AafObject& object, uint16_t pid) {
  auto it = std::find_if(object.properties.begin(), object.properties.end(),
                         [pid](const AafProperty& p) { return p.pid == pid; });
  if (it == object.properties.end()) return false;
  object.properties.erase(it);
  return true;
}

// Two's complement, low byte first: -2 in 4 bytes is FE FF FF FF. A smaller size cuts the high
// bytes, so 300 in 1 byte becomes 2C.
std::vector<uint8_t> AafLittleEndian(int64_t value, size_t size) {
  std::vector<uint8_t> out(size);
  uint64_t u = static_cast<uint64_t>(value);
  // Shifting a 64-bit value by 64 or more is undefined, so bytes past the eighth are set to zero.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i < 8 ? u >> (8 * i) : 0);
  return out;
}

std::vector<uint8_t> AafRationalBytes(const AafRational& value) {
  std::vector<uint8_t> out = AafLittleEndian(value.numerator, 4);
  std::vector<uint8_t> den = AafLittleEndian(value.denominator, 4);
  out.insert(out.end(), den.begin(), den.end());
  return out;
}

std::vector<uint8_t> AafStringBytes(std::u16string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    // Text ends at an embedded zero, as GetAafString would stop there too. Empty text still gives
    // the two-byte terminator.
    if (c == 0) break;
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

void SetAafData(AafObject& object, uint16_t pid, const AafAuid& type, std::vector<uint8_t> bytes) {
  SetAafPropertyForm(object, pid, AafStoredForm::Data, type).data = std::move(bytes);
}


// size alone sets the stored width; type is recorded but not checked against it.
void SetAafInt(AafObject& object, uint16_t pid, const AafAuid& type, int64_t value, size_t size) {
  SetAafData(object, pid, type, AafLittleEndian(value, size));
}

void SetAafString(AafObject& object, uint16_t pid, std::u16string_view text) {
  SetAafData(object, pid, kAAFTypeID_String, AafStringBytes(text));
}

void SetAafRational(AafObject& object, uint16_t pid, const AafRational& value) {
  SetAafData(object, pid, kAAFTypeID_Rational, AafRationalBytes(value));
}

void SetAafAuidValue(AafObject& object, uint16_t pid, const AafAuid& value) {
  std::array<uint8_t, 16> b = AafAuidBytes(value);
  SetAafData(object, pid, kAAFTypeID_AUID, std::vector<uint8_t>(b.begin(), b.end()));
}

void SetAafMobIdValue(AafObject& object, uint16_t pid, const AafMobId& value) {
  SetAafData(object, pid, kAAFTypeID_MobIDType, std::vector<uint8_t>(value.bytes.begin(), value.bytes.end()));
}

// Returns false and leaves value alone if the property is absent, not plain data, or not 1, 2, 4
// or 8 bytes long.
bool GetAafInt(const AafObject& object, uint16_t pid, int64_t& value) {
  const AafProperty* p = FindAafProperty(object, pid);
  if (!p || p->form != AafStoredForm::Data) return false;
  size_t n = p->data.size();
  if (n != 1 && n != 2 && n != 4 && n != 8) return false;
  uint64_t u = 0;
  for (size_t i = 0; i < p->data.size(); ++i) u |= uint64_t(p->data[i]) << (8 * i);
  size_t bits = p->data.size() * 8;
  // The type is not consulted, so the top bit counts as a sign: a single FF reads as -1, and 00 80
  // as -32768. Eight bytes need no extension, and shifting by 64 would be undefined.
  if (bits < 64 && (u >> (bits - 1)) & 1) u |= ~uint64_t(0) << bits; // sign-extend
  value = static_cast<int64_t>(u);
  return true;
}

bool GetAafAuidValue(const AafObject& object, uint16_t pid, AafAuid& value) {
  const AafProperty* p = FindAafProperty(object, pid);
  if (!p || p->form != AafStoredForm::Data || p->data.size() != 16) return false;
  value = AafAuidFromBytes(p->data.data());
  return true;
}

bool GetAafMobIdValue(const AafObject& object, uint16_t pid, AafMobId& value) {
  const AafProperty* p = FindAafProperty(object, pid);
  if (!p || p->form != AafStoredForm::Data || p->data.size() != 32) return false;
  std::copy(p->data.begin(), p->data.end(), value.bytes.begin());
  return true;
}

// Numerator first, then denominator, 4 bytes each. A zero denominator is passed on, so callers
// must test before dividing.
bool GetAafRational(const AafObject& object, uint16_t pid, AafRational& value) {
  const AafProperty* p = FindAafProperty(object, pid);
  if (!p || p->form != AafStoredForm::Data || p->data.size() != 8) return false;
  value.numerator = static_cast<int32_t>(GetLE(p->data.data(), 4));
  value.denominator = static_cast<int32_t>(GetLE(p->data.data() + 4, 4));
  return true;
}

// An absent property and a stored empty string both give an empty result.
std::u16string GetAafString(const AafObject& object, uint16_t pid) {
  std::u16string out;
  const AafProperty* p = FindAafProperty(object, pid);
  if (!p || p->form != AafStoredForm::Data) return out;
  // Stops at the terminator but does not require one. A last odd byte is ignored.
  for (size_t i = 0; i + 1 < p->data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(p->data[i] | (p->data[i + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

namespace {
bool AafCanAdopt(const AafGraph& graph, AafObjectRef parent, AafObjectRef child) {
  if (parent >= graph.objects.size() || child >= graph.objects.size()) return false;
  // An object has at most one owner, so a child that already has one is refused.
  if (graph.objects[child].owner != kAafNoObject) return false;
  // Refuses the parent itself and its ancestors. If A owns B, putting A under B would close a
  // loop, and the walk from B finds A.
  return !AafIsOwnedBy(graph, parent, child);
}
} // namespace

bool SetAafStrongRef(AafGraph& graph, AafObjectRef parent, uint16_t pid, const AafAuid& type, AafObjectRef child) {
  // Checked before anything changes, so a refusal leaves the graph as it was. Setting the child
  // that is already held is refused too, because it has an owner.
  if (!AafCanAdopt(graph, parent, child)) return false;
  AafObject& object = graph.objects[parent];
  if (AafProperty* old = FindAafProperty(object, pid))
    for (AafObjectRef o : old->objects) graph.objects[o].owner = kAafNoObject;
  AafProperty& p = SetAafPropertyForm(object, pid, AafStoredForm::StrongRef, type);
  p.objects.assign(1, child);
  graph.objects[child].owner = parent;
  return true;
}

// form picks vector or set, and keyPid is stored for the whole property. Uniqueness of the
// children's keys is not checked.
bool AppendAafStrongRef(AafGraph& graph, AafObjectRef parent, uint16_t pid, AafStoredForm form,
                        const AafAuid& type, AafObjectRef child, uint16_t keyPid) {
  if (!AafCanAdopt(graph, parent, child)) return false;
  AafProperty& p = SetAafPropertyForm(graph.objects[parent], pid, form, type);
  p.keyPid = keyPid;
  p.objects.push_back(child);
  graph.objects[child].owner = parent;
  return true;
}

bool ReplaceAafStrongVector(AafGraph& graph, AafObjectRef parent, uint16_t pid, const AafAuid& type,
                            const std::vector<AafObjectRef>& children) {
  if (parent >= graph.objects.size()) return false;
  // A copy, because the property's own list is overwritten below.
  std::vector<AafObjectRef> old;
  if (const AafProperty* p = FindAafProperty(graph.objects[parent], pid)) old = p->objects;
  for (size_t i = 0; i < children.size(); ++i) {
    AafObjectRef c = children[i];
    // Children already in this property have an owner and would fail AafCanAdopt, so they are let
    // through here.
    bool wasHere = std::find(old.begin(), old.end(), c) != old.end();
    if (c >= graph.objects.size() || (!wasHere && !AafCanAdopt(graph, parent, c))) return false;
    // The same child twice in the new list is refused. Up to here nothing has changed, so a false
    // result leaves the graph intact.
    if (std::find(children.begin(), children.begin() + i, c) != children.begin() + i) return false;
  }
  // Old children are released before new ones are claimed. Going from {4, 5} to {5, 6}, 4 ends up
  // without owner, while 5 is released and claimed again.
  for (AafObjectRef o : old) graph.objects[o].owner = kAafNoObject;
  AafProperty& p = SetAafPropertyForm(graph.objects[parent], pid, AafStoredForm::StrongRefVector, type);
  p.objects = children;
  for (AafObjectRef c : children) graph.objects[c].owner = parent;
  return true;
}

// Replaces any earlier key. Whether an object with that key exists is not checked.
void SetAafWeakRef(AafObject& object, uint16_t pid, const AafAuid& type, std::vector<uint16_t> targetPath,
                   uint16_t keyPid, std::vector<uint8_t> key) {
  AafProperty& p = SetAafPropertyForm(object, pid, AafStoredForm::WeakRef, type);
  p.Refs().targetPath = std::move(targetPath);
  p.keyPid = keyPid;
  p.Refs().keys.assign(1, std::move(key));
}

void AppendAafWeakRef(AafObject& object, uint16_t pid, const AafAuid& type, std::vector<uint16_t> targetPath,
                      uint16_t keyPid, std::vector<uint8_t> key) {
  AafProperty& p = SetAafPropertyForm(object, pid, AafStoredForm::WeakRefVector, type);
  // Path and key pid belong to the whole property, so the last call sets them for all keys; calls
  // that build one vector should pass the same ones.
  p.Refs().targetPath = std::move(targetPath);
  p.keyPid = keyPid;
  p.Refs().keys.push_back(std::move(key));
}

bool AafIsOwnedBy(const AafGraph& graph, AafObjectRef object, AafObjectRef ancestor) {
  // Owner chains are short (the depth of the tree) and never cyclic.
  for (size_t steps = 0; object < graph.objects.size() && steps <= graph.objects.size(); ++steps) {
    // An object counts as owned by itself, which AafCanAdopt relies on to refuse a parent as its
    // own child.
    if (object == ancestor) return true;
    object = graph.objects[object].owner;
  }
  return false;
}

// The root itself counts as attached; a graph without a root has no attached objects.
bool AafIsAttached(const AafGraph& graph, AafObjectRef object) {
  return graph.root != kAafNoObject && AafIsOwnedBy(graph, object, graph.root);
}
