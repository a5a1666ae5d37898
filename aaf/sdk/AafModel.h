#pragma once
// The in-memory AAF object graph: plain data that the call surface
// (AafSdk.h) fills and the file storage writes and reads back.
//
// How to walk it:
// - `AafGraph::objects` is an arena; an object is named by its index
//   (`AafObjectRef`). Objects that nothing reaches from `root` are scratch
//   (created but never attached) and are not part of the file.
// - `root` is the Header. From it, follow every property whose form is
//   StrongRef, StrongRefVector or StrongRefSet: `objects` lists the children,
//   in stored order. Each object is reached by exactly one strong reference.
// - Data properties hold the value's stored bytes, little-endian, in `data`
//   (strings are UTF-16LE with a terminating zero, AUIDs and mob IDs in their
//   16- and 32-byte layouts, Indirect values in their stored form of
//   AafStoredValue.h: byte order, type AUID, then the bytes).
// - Weak references hold, per element, the key of the target (the target's
//   unique-identifier property, `keyPid`: a definition's 16-byte AUID or a
//   mob's 32-byte mob ID) in `keys`, and the set that holds the target as a
//   pid path from the Header in `targetPath`.
// - Strong reference sets are keyed by their elements' `keyPid` property.
// - Each property carries its type AUID; `AafFindPropertyInfo` gives its
//   name and the class that declares it. Properties registered at run time
//   (`extensions`) have pids from kAafFirstDynamicPid downwards and must be
//   written with their definitions so that a reader can map them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aaf/sdk/AafStreamSource.h"

struct AafAuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
};
bool operator==(const AafAuid& a, const AafAuid& b);
bool operator!=(const AafAuid& a, const AafAuid& b);
bool operator<(const AafAuid& a, const AafAuid& b);
// "{01030202-0200-0000-060E-2B3404010101}"
std::string FormatAafAuid(const AafAuid& id);
bool ParseAafAuid(std::string_view text, AafAuid& out);
// Stored form: data1..data3 little-endian, then data4 as it stands.
std::array<uint8_t, 16> AafAuidBytes(const AafAuid& id);
AafAuid AafAuidFromBytes(const uint8_t* bytes);

// A 32-byte SMPTE UMID.
struct AafMobId {
  std::array<uint8_t, 32> bytes{};
};
bool operator==(const AafMobId& a, const AafMobId& b);
bool operator!=(const AafMobId& a, const AafMobId& b);
bool AafMobIdIsNull(const AafMobId& id);
// A fresh UMID, unique among all made in this process (a counter under a
// random per-process material prefix).
AafMobId MakeAafMobId();

struct AafRational {
  int32_t numerator = 0;
  int32_t denominator = 1;
};

using AafObjectRef = uint32_t;
constexpr AafObjectRef kAafNoObject = 0xFFFFFFFFu;
constexpr uint16_t kAafFirstDynamicPid = 0xFFFF;

enum class AafStoredForm : uint8_t {
  Data,
  StrongRef,
  StrongRefVector,
  StrongRefSet,
  WeakRef,
  WeakRefVector,
  WeakRefSet,
  DataStream, // bytes kept in a stream of their own (essence inside a file)
};
const char* AafStoredFormName(AafStoredForm form);

// What only weak references and data streams of a file read hold, kept
// apart: most properties are plain data and a session has hundreds of
// thousands of them.
struct AafPropertyRefs {
  std::vector<std::vector<uint8_t>> keys; // weak references: target keys
  std::vector<uint16_t> targetPath;     // weak references: the target set
  std::shared_ptr<AafStreamSource> stream; // DataStream of a file read: its bytes stay there (data is empty)
};

struct AafProperty {
  uint16_t pid = 0;
  AafStoredForm form = AafStoredForm::Data;
  uint16_t keyPid = 0;                  // sets and weak references; DataStream: its stored byte order mark, 0 when none
  AafAuid type;                         // type definition
  std::vector<uint8_t> data;            // Data, DataStream
  std::vector<AafObjectRef> objects;    // strong references, in order
  std::unique_ptr<AafPropertyRefs> refs; // null while it holds none of them

  AafProperty() = default;
  AafProperty(AafProperty&&) noexcept = default;
  AafProperty& operator=(AafProperty&&) noexcept = default;
  AafProperty(const AafProperty& other);
  AafProperty& operator=(const AafProperty& other);

  // Read: empty when the property holds none; write through Refs().
  const std::vector<std::vector<uint8_t>>& Keys() const;
  const std::vector<uint16_t>& TargetPath() const;
  const std::shared_ptr<AafStreamSource>& Stream() const;
  AafPropertyRefs& Refs();
};

struct AafObject {
  AafAuid classId;
  std::vector<AafProperty> properties; // in the order first set
  AafObjectRef owner = kAafNoObject;   // the object holding its strong reference
};

// A property registered at run time on a class (an optional property the
// baseline does not declare).
struct AafPropertyExtension {
  AafAuid classId;
  AafAuid id;
  uint16_t pid = 0;
  std::string name;
  AafAuid type;
};

struct AafGraph {
  std::vector<AafObject> objects;
  AafObjectRef root = kAafNoObject;
  std::vector<AafPropertyExtension> extensions;
};

AafObjectRef AddAafObject(AafGraph& graph, const AafAuid& classId);
AafProperty* FindAafProperty(AafObject& object, uint16_t pid);
const AafProperty* FindAafProperty(const AafObject& object, uint16_t pid);
// Finds or appends the property with that pid; form and type are (re)set.
AafProperty& SetAafPropertyForm(AafObject& object, uint16_t pid, AafStoredForm form, const AafAuid& type);
bool RemoveAafProperty(AafObject& object, uint16_t pid);

// Value helpers for Data properties (little-endian stored form).
void SetAafData(AafObject& object, uint16_t pid, const AafAuid& type, std::vector<uint8_t> bytes);
void SetAafInt(AafObject& object, uint16_t pid, const AafAuid& type, int64_t value, size_t size);
void SetAafString(AafObject& object, uint16_t pid, std::u16string_view text);
void SetAafRational(AafObject& object, uint16_t pid, const AafRational& value);
void SetAafAuidValue(AafObject& object, uint16_t pid, const AafAuid& value);
void SetAafMobIdValue(AafObject& object, uint16_t pid, const AafMobId& value);
bool GetAafInt(const AafObject& object, uint16_t pid, int64_t& value); // signed, by stored size
bool GetAafAuidValue(const AafObject& object, uint16_t pid, AafAuid& value);
bool GetAafMobIdValue(const AafObject& object, uint16_t pid, AafMobId& value);
bool GetAafRational(const AafObject& object, uint16_t pid, AafRational& value);
std::u16string GetAafString(const AafObject& object, uint16_t pid);

std::vector<uint8_t> AafLittleEndian(int64_t value, size_t size);
std::vector<uint8_t> AafRationalBytes(const AafRational& value);
std::vector<uint8_t> AafStringBytes(std::u16string_view text);

// Strong references keep `owner` up to date. They refuse (false, nothing
// changed) a child that is not in the graph, already owned, or an owner of
// the parent (a cycle). A replaced single child becomes unowned.
bool SetAafStrongRef(AafGraph& graph, AafObjectRef parent, uint16_t pid, const AafAuid& type, AafObjectRef child);
bool AppendAafStrongRef(AafGraph& graph, AafObjectRef parent, uint16_t pid, AafStoredForm form,
                        const AafAuid& type, AafObjectRef child, uint16_t keyPid = 0);
// Replaces a whole strong vector; false (nothing changed) when any child is refused.
bool ReplaceAafStrongVector(AafGraph& graph, AafObjectRef parent, uint16_t pid, const AafAuid& type,
                            const std::vector<AafObjectRef>& children);
// Weak reference to a definition (key = its AUID) or a mob (key = mob ID).
void SetAafWeakRef(AafObject& object, uint16_t pid, const AafAuid& type, std::vector<uint16_t> targetPath,
                   uint16_t keyPid, std::vector<uint8_t> key);
void AppendAafWeakRef(AafObject& object, uint16_t pid, const AafAuid& type, std::vector<uint16_t> targetPath,
                      uint16_t keyPid, std::vector<uint8_t> key);

// True when `object` is `ancestor` or lies below it by strong references.
bool AafIsOwnedBy(const AafGraph& graph, AafObjectRef object, AafObjectRef ancestor);
// True when the object is reachable from the root (it will be stored).
bool AafIsAttached(const AafGraph& graph, AafObjectRef object);
