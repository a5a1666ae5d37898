/*
 * Turns an object graph into indented text, one line per object or property, for reading or
 * comparing. The walk starts at the root and descends through strong references, while weak
 * references print only the key of their target. Property types from the baseline tables and the
 * graph's own registrations decide how stored bytes are shown. Mob ids become numbers in order of
 * first appearance, and time stamps and the generation id become fixed words, so graphs differing
 * only in those give the same text. Registered properties follow the tree.
 */
#include "aaf/sdk/AafDump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafStoredValue.h"
#include "aaf/sdk/AafStreamSource.h"
#include "core/Hash.h"
#include "core/TextUtil.h"

namespace {
struct AafDumper {
  const AafGraph& graph;
  std::string out;
  std::vector<AafMobId> mobs;

  // Reads exactly 32 bytes. A linear search through the ids met so far gives each its number: ids
  // A, B, A print as mob#1, mob#2, mob#1. The null id takes no number. Numbers depend on the order
  // of calls, so printing properties in another order renumbers the mobs.
  std::string MobName(const uint8_t* bytes) {
    AafMobId id;
    std::copy(bytes, bytes + 32, id.bytes.begin());
    if (AafMobIdIsNull(id)) return "null";
    size_t i = 0;
    while (i < mobs.size() && mobs[i] != id) ++i;
    if (i == mobs.size()) mobs.push_back(id);
    return "mob#" + std::to_string(i + 1);
  }

  // The name a known identifier stands for: a class, a type or a definition.
  std::string IdName(const AafAuid& id) const {
    if (const AafClassInfo* c = FindAafClassInfo(id)) return c->name;
    if (const AafTypeInfo* t = FindAafTypeInfo(id)) return t->name;
    // Definitions come from the graph's own dictionary, so the same id may have a name in one file
    // and none in another.
    for (uint16_t set : {kPidDictionaryDataDefinitions, kPidDictionaryOperationDefinitions,
                         kPidDictionaryParameterDefinitions, kPidDictionaryInterpolationDefinitions}) {
      AafObjectRef def = FindAafDefinition(graph, set, id);
      if (def != kAafNoObject) return WideToUtf8(GetAafString(graph.objects[def], kPidDefinitionName));
    }
    return "";
  }

  std::string Auid(const uint8_t* bytes) const {
    AafAuid id = AafAuidFromBytes(bytes);
    std::string name = IdName(id);
    return FormatAafAuid(id) + (name.empty() ? "" : " " + name);
  }

  static std::string Hex(const uint8_t* bytes, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
      s += b;
    }
    return s;
  }

  // Assembles little-endian bytes, then extends the sign by hand. FE FF with n = 2 gives 0xFFFE;
  // bit 15 is set, so the upper 48 bits are filled and the result is -2. Eight bytes need no
  // filling, and a shift by 64 would be undefined, hence the n < 8 test.
  static int64_t Int(const uint8_t* bytes, size_t n, bool isSigned) {
    uint64_t u = 0;
    for (size_t i = 0; i < n && i < 8; ++i) u |= uint64_t(bytes[i]) << (8 * i);
    if (isSigned && n > 0 && n < 8 && ((u >> (8 * n - 1)) & 1)) u |= ~uint64_t(0) << (8 * n);
    return static_cast<int64_t>(u);
  }

  std::string Value(const AafAuid& type, const uint8_t* bytes, size_t n) {
    const AafTypeInfo* t = FindAafTypeInfo(type);
    if (!t) return Hex(bytes, n);
    // The switch below reads fixed-size values without checking lengths again, so a value whose
    // length differs from its type's size is shown as hex here.
    if (t->size != 0 && t->size != n) return "(" + std::to_string(n) + " bytes) " + Hex(bytes, n);
    switch (t->kind) {
    case AafTypeKind::Integer: {
      if (t->isSigned) return std::to_string(Int(bytes, n, true));
      // The cast back to unsigned keeps values of 2^63 and above from printing as negative.
      return std::to_string(static_cast<uint64_t>(Int(bytes, n, false)));
    }
    case AafTypeKind::Boolean: return bytes[0] ? "true" : "false";
    case AafTypeKind::Rational:
      return std::to_string(Int(bytes, 4, true)) + "/" + std::to_string(Int(bytes + 4, 4, true));
    case AafTypeKind::String: {
      std::u16string s;
      // UTF-16 with the low byte first. Text ends at the first null unit or at the end of the
      // data, and an odd last byte is ignored.
      for (size_t i = 0; i + 1 < n; i += 2) {
        char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) break;
        s += c;
      }
      return "\"" + WideToUtf8(s) + "\"";
    }
    case AafTypeKind::Auid: return Auid(bytes);
    case AafTypeKind::MobId: return MobName(bytes);
    case AafTypeKind::Record:
      if (type == kAAFTypeID_TimeStamp) return "<time>";
      return Hex(bytes, n);
    // The value carries its own type, so it is decoded and passed back through Value under that
    // type.
    case AafTypeKind::Indirect: {
      AafStoredValue v;
      if (!DecodeAafStoredValue(bytes, n, &v)) return Hex(bytes, n);
      const AafTypeInfo* it = FindAafTypeInfo(v.type);
      return std::string(it ? it->name : FormatAafAuid(v.type).c_str()) + " " + Value(v.type, v.value.data(), v.value.size());
    }
    case AafTypeKind::Bytes: return std::to_string(n) + " bytes: " + Hex(bytes, n);
    default: return Hex(bytes, n);
    }
  }

  // The key's length alone tells its kind. Mob keys share the numbering of MobName, so a reference
  // can be matched to its mob in the dump.
  std::string WeakKey(const std::vector<uint8_t>& key) {
    if (key.size() == 16) return Auid(key.data());
    if (key.size() == 32) return MobName(key.data());
    return Hex(key.data(), key.size());
  }

  // A stream's size and hash; one left in its file is hashed a piece at a time.
  static std::string StreamText(const AafProperty& p) {
    uint64_t size = p.data.size();
    uint64_t hash = HashBytesFnv1a(kFnv1aOffsetBasis, p.data.data(), p.data.size());
    if (p.Stream()) {
      size = p.Stream()->Size();
      // The buffer is at most 1 MiB, and smaller for a shorter stream.
      std::vector<uint8_t> chunk(std::min<uint64_t>(size, uint64_t{1} << 20));
      for (uint64_t at = 0; at < size;) {
        size_t got = 0;
        // A read may return less than asked, so the position advances by what arrived. Zero bytes
        // must end the loop, or it would never finish.
        if (!p.Stream()->ReadAt(at, chunk.data(), chunk.size(), &got) || got == 0) return "unreadable stream";
        // FNV-1a works byte by byte, so continuing from the previous hash gives the same result
        // however the stream is split.
        hash = HashBytesFnv1a(hash, chunk.data(), got);
        at += got;
      }
    }
    return "stream of " + std::to_string(size) + " bytes, " + std::to_string(hash);
  }

  void Line(int depth, const std::string& text) {
    out.append(size_t(depth) * 2, ' ');
    out += text;
    out += '\n';
  }

  // Prints the object and recurses into its strong references. Visited objects aren't recorded, so
  // strong references must form no cycle.
  void Object(AafObjectRef ref, int depth) {
    if (ref >= graph.objects.size()) {
      Line(depth, "<missing object>");
      return;
    }
    const AafObject& o = graph.objects[ref];
    const AafClassInfo* c = FindAafClassInfo(o.classId);
    Line(depth, c ? c->name : FormatAafAuid(o.classId));
    for (const AafProperty& p : o.properties) {
      AafPropertyInfo info;
      std::string name;
      if (FindAafPropertyInfo(graph, o.classId, p.pid, info)) name = info.name;
      else {
        char b[8];
        std::snprintf(b, sizeof b, "0x%04X", p.pid);
        name = b;
      }
      switch (p.form) {
      case AafStoredForm::Data:
        if (p.pid == kPidIdentificationGenerationAuid) Line(depth + 1, name + " = <generated>");
        else Line(depth + 1, name + " = " + Value(p.type, p.data.data(), p.data.size()));
        break;
      case AafStoredForm::StrongRef:
        Line(depth + 1, name + " =");
        for (AafObjectRef child : p.objects) Object(child, depth + 2);
        break;
      case AafStoredForm::StrongRefVector:
      case AafStoredForm::StrongRefSet:
        Line(depth + 1, name + " = [" + std::to_string(p.objects.size()) + "]");
        for (AafObjectRef child : p.objects) Object(child, depth + 2);
        break;
      case AafStoredForm::WeakRef:
        // Not followed: the target is printed where a strong reference holds it.
        Line(depth + 1, name + " -> " + (p.Keys().empty() ? std::string("none") : WeakKey(p.Keys()[0])));
        break;
      case AafStoredForm::WeakRefVector:
      case AafStoredForm::WeakRefSet: {
        std::string s = name + " -> [";
        for (size_t i = 0; i < p.Keys().size(); ++i) s += (i ? ", " : "") + WeakKey(p.Keys()[i]);
        Line(depth + 1, s + "]");
        break;
      }
      case AafStoredForm::DataStream:
        Line(depth + 1, name + " = " + StreamText(p));
        break;
      }
    }
  }
};
} // namespace

std::string DumpAafGraph(const AafGraph& graph) {
  AafDumper d{graph, {}, {}};
  // An empty graph returns here, before its registered properties are listed.
  if (graph.root == kAafNoObject) return "(empty)\n";
  d.Object(graph.root, 0);
  for (const AafPropertyExtension& e : graph.extensions) {
    const AafClassInfo* c = FindAafClassInfo(e.classId);
    const AafTypeInfo* t = FindAafTypeInfo(e.type);
    char pid[8];
    std::snprintf(pid, sizeof pid, "0x%04X", e.pid);
    d.Line(0, std::string("Registered ") + (c ? c->name : FormatAafAuid(e.classId)) + "." + e.name + " " +
                  FormatAafAuid(e.id) + " pid " + pid + " " + (t ? t->name : FormatAafAuid(e.type)));
  }
  return d.out;
}
