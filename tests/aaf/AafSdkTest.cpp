/*
 * Tests the AAF call surface by replaying an export session through its interfaces and checking
 * the object graph behind them. The helpers open a file, add essence mobs, register definitions
 * and build a composition, and they hand a failure back as a negative code. BuildSession chains
 * them and checks the resulting graph, so the golden comparison and the injected failures exercise
 * the same calls. The fixture resets the process-wide load state and hooks around each test and
 * requires that no interface object is still alive afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "aaf/AafRunTime.h"
#include "aaf/sdk/AafDump.h"
#include "aaf/sdk/AafMetaDictionary.h"
#include "aaf/sdk/AafSdk.h"
#include "core/TextUtil.h"

namespace {
// One reference to an interface, released at the end of its scope.
template <typename I> class AafPtr {
public:
  AafPtr() = default;
  // A copy would release the same reference a second time, since nothing here takes an additional
  // one.
  AafPtr(const AafPtr&) = delete;
  AafPtr& operator=(const AafPtr&) = delete;
  ~AafPtr() { Reset(); }
  // Drops the held reference first, so one AafPtr can serve several calls in a row. It is also
  // null when the call starts, so a call that fails without writing to it leaves null behind.
  I** Out() {
    Reset();
    return &p_;
  }
  // For calls that return an interface through void**. The cast hides the type, so the IID passed
  // along with it must be the one of I; nothing here checks that.
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  I* operator->() const { return p_; }
  I* Get() const { return p_; }
  // Clearing p_ keeps a later Reset or the destructor from releasing the same reference again.
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

private:
  I* p_ = nullptr;
};

// Evaluates the call once and leaves the enclosing function on a negative code, while zero and
// positive results go on. The do/while makes it a single statement, which the unbraced if lines
// below depend on. It needs a function that returns AAFRESULT, so the test bodies use ASSERT_EQ
// instead. References held in AafPtr locals are released on the early return.
#define AAF_TRY(expr)                                                                                             \
  do {                                                                                                            \
    AAFRESULT aafTryResult = (expr);                                                                              \
    if (aafTryResult < 0) return aafTryResult;                                                                    \
  } while (0)

// Objects are created through their class definition, so there are two ways to fail: the lookup of
// an unknown class, and CreateInstance for an abstract class or an interface the class lacks. The
// class definition's reference ends with this function; the new object's goes to out.
template <typename I>
AAFRESULT CreateAaf(IAAFDictionary* dict, const AafAuid& cls, const AafAuid& iid, AafPtr<I>& out) {
  AafPtr<IAAFClassDef> classDef;
  AAF_TRY(dict->LookupClassDef(cls, classDef.Out()));
  return classDef->CreateInstance(iid, out.OutVoid());
}

// Gives a second interface on the same object, with a reference of its own that out releases. from
// must not be null, and iid must be the interface J.
template <typename J, typename I> AAFRESULT QueryAaf(I* from, const AafAuid& iid, AafPtr<J>& out) {
  return from->QueryInterface(iid, out.OutVoid());
}

// Members are destroyed in reverse order, so the definition, dictionary and header references go
// before the file's.
struct AafOpenFile {
  AafPtr<IAAFFile> file;
  AafPtr<IAAFHeader> header;
  AafPtr<IAAFDictionary> dict;
  AafPtr<IAAFDataDef> sound;
};

// The writer's opening steps, in its order.
AAFRESULT OpenAafLikeTheWriter(const std::string& path, AafOpenFile& f) {
  AAFRESULT r = AAFLoad(nullptr);
  // The already-loaded code is negative too, so it has to be excepted by value. Without this a
  // second file in the same process could not be opened.
  if (r < 0 && r != kAafResultAlreadyLoaded) return r;
  {
    AafPtr<IAAFPluginManager> plugins;
    // A missing plug-in manager or a failed registration does not stop the export; both results
    // are left unchecked, which the injected failure test takes into account.
    if (AAFGetPluginManager(plugins.Out()) >= 0) plugins->RegisterSharedPlugins();
  }
  std::u16string wide = Utf8ToWide(path);
  aafProductVersion_t version{1, 0, 0, 0, 0};
  aafProductIdentification_t ident;
  ident.companyName = u"Tessaloom";
  ident.productName = u"Tessaloom";
  // ident holds only a pointer to version, so version has to live until the open call has run.
  ident.productVersion = &version;
  AAF_TRY(AAFFileOpenNewModifyEx(wide.c_str(), &kAAFFileKind_Aaf512Binary, 0, &ident, f.file.Out()));
  AAF_TRY(f.file->GetHeader(f.header.Out()));
  AAF_TRY(f.header->GetDictionary(f.dict.Out()));
  // The sound definition is kept in f because the fillers, clips, groups and sequences built by
  // the helpers below name it as their data definition.
  return f.dict->LookupDataDef(kAAFDataDef_Sound, f.sound.Out());
}

// Builds the 44 bytes of a RIFF/WAVE header for mono 24-bit PCM, with no sample data after them.
// For 48000 frames the data size is 144000 bytes and the RIFF size 144036. length is in frames and
// must not be negative, because it is cast to unsigned.
std::vector<uint8_t> WaveSummary(int rate, int64_t length) {
  uint64_t data64 = 3ull * static_cast<uint64_t>(length);
  // The field has 32 bits while the product is computed in 64, so the size is held at its maximum.
  // At three bytes a frame, 1431655765 frames reach that maximum exactly.
  uint32_t data = data64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(data64);
  std::vector<uint8_t> s;
  // Chunk names are four characters with no terminator, so exactly four bytes are copied.
  auto text = [&](const char* t) { s.insert(s.end(), t, t + 4); };
  // Shifting out the low byte first gives the little-endian order RIFF needs, whatever the byte
  // order of the host.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    s.push_back(static_cast<uint8_t>(v));
    s.push_back(static_cast<uint8_t>(v >> 8));
  };
  text("RIFF");
  // A RIFF size counts the bytes after its own field: 4 for the form name, 24 for the format chunk
  // and 8 for the data chunk's head, then the data.
  u32(data + 36);
  text("WAVE");
  text("fmt ");
  u32(16);
  // Format tag 1 is PCM; the next value is the single channel.
  u16(1);
  u16(1);
  u32(static_cast<uint32_t>(rate));
  // Bytes per second: three bytes for each mono frame, so 144000 at 48000 Hz. The block size that
  // follows is the same three bytes.
  u32(3u * static_cast<uint32_t>(rate));
  u16(3);
  u16(24);
  text("data");
  u32(data);
  return s;
}

// File source mob and master mob of one essence file; the master's ID out.
AAFRESULT AddEssenceMobs(AafOpenFile& f, const char16_t* name, const char16_t* url, int64_t length, int rate,
                         AafMobId& masterId) {
  // The edit rate equals the sample rate, so the lengths in both mobs count samples.
  AafRational editRate{rate, 1};
  AafPtr<IAAFSourceMob> sourceMob;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFSourceMob, IID_IAAFSourceMob, sourceMob));
  AafPtr<IAAFMob> mob;
  // The same object seen as a plain mob: name, slots and ID go through this interface, while the
  // essence descriptor needs the source mob interface.
  AAF_TRY(QueryAaf(sourceMob.Get(), IID_IAAFMob, mob));
  AAF_TRY(mob->SetName(name));
  AafPtr<IAAFWAVEDescriptor> wave;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFWAVEDescriptor, IID_IAAFWAVEDescriptor, wave));
  {
    AafPtr<IAAFFileDescriptor> fd;
    AAF_TRY(QueryAaf(wave.Get(), IID_IAAFFileDescriptor, fd));
    AAF_TRY(fd->SetSampleRate(editRate));
    AAF_TRY(fd->SetLength(length));
  }
  std::vector<uint8_t> summary = WaveSummary(rate, length);
  AAF_TRY(wave->SetSummary(static_cast<uint32_t>(summary.size()), summary.data()));
  {
    AafPtr<IAAFNetworkLocator> net;
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFNetworkLocator, IID_IAAFNetworkLocator, net));
    AafPtr<IAAFLocator> loc;
    AAF_TRY(QueryAaf(net.Get(), IID_IAAFLocator, loc));
    AAF_TRY(loc->SetPath(url));
    // The one descriptor object is used through three interfaces: WAVE for the summary, file for
    // rate and length, and essence for the locator and for joining the mob.
    AafPtr<IAAFEssenceDescriptor> ed;
    AAF_TRY(QueryAaf(wave.Get(), IID_IAAFEssenceDescriptor, ed));
    AAF_TRY(ed->AppendLocator(loc.Get()));
    AAF_TRY(sourceMob->SetEssenceDescriptor(ed.Get()));
  }
  {
    AafPtr<IAAFSourceClip> clip;
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFSourceClip, IID_IAAFSourceClip, clip));
    // A default source reference names no mob. The file mob is the end of the chain, so there is
    // nothing further to point to.
    AAF_TRY(clip->Initialize(f.sound.Get(), length, aafSourceRef_t{}));
    AafPtr<IAAFSegment> seg;
    AAF_TRY(QueryAaf(clip.Get(), IID_IAAFSegment, seg));
    AafPtr<IAAFTimelineMobSlot> slot;
    // Slot ID 1 is what the master mob's clip refers to below.
    AAF_TRY(mob->AppendNewTimelineSlot(editRate, seg.Get(), 1, u"Audio", 0, slot.Out()));
  }
  AafMobId sourceId;
  // A mob has its ID from creation, so it can be read before the mob is added to the header.
  AAF_TRY(mob->GetMobID(&sourceId));
  AAF_TRY(f.header->AddMob(mob.Get()));

  AafPtr<IAAFMasterMob> masterMob;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFMasterMob, IID_IAAFMasterMob, masterMob));
  AafPtr<IAAFMob> master;
  AAF_TRY(QueryAaf(masterMob.Get(), IID_IAAFMob, master));
  AAF_TRY(master->SetName(name));
  {
    AafPtr<IAAFSourceClip> clip;
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFSourceClip, IID_IAAFSourceClip, clip));
    // Points at slot 1 of the source mob, from its first sample. Composition clips then refer to
    // the master mob and reach the file through it.
    AAF_TRY(clip->Initialize(f.sound.Get(), length, aafSourceRef_t{sourceId, 1, 0}));
    AafPtr<IAAFSegment> seg;
    AAF_TRY(QueryAaf(clip.Get(), IID_IAAFSegment, seg));
    // The slot itself is not needed here, and the call accepts null for it.
    AAF_TRY(master->AppendNewTimelineSlot(editRate, seg.Get(), 1, u"Audio", 0, nullptr));
  }
  // masterId is written only this late; on an earlier failure the caller's variable is left as it
  // was.
  AAF_TRY(master->GetMobID(&masterId));
  return f.header->AddMob(master.Get());
}

// Definitions shared by the whole composition. RegisterDefinitions has to fill them before
// AppendTransition or WrapGain runs, because a group refuses a null operation definition.
struct AafDefs {
  AafPtr<IAAFParameterDef> level, amplitude;
  AafPtr<IAAFOperationDef> dissolve, gain, combiner;
  AafPtr<IAAFInterpolationDef> linear;
};

// Finds the definition or creates it, and out holds it either way. Any failure of the lookup
// counts as missing, not just the not-found code. When the lookup succeeds, name and description
// are not used.
AAFRESULT RegisterParameter(AafOpenFile& f, const AafAuid& id, const char16_t* name, const char16_t* description,
                            AafPtr<IAAFParameterDef>& out) {
  if (f.dict->LookupParameterDef(id, out.Out()) >= 0) return AAFRESULT_SUCCESS;
  AafPtr<IAAFTypeDef> rational;
  AAF_TRY(f.dict->LookupTypeDef(kAAFTypeID_Rational, rational.Out()));
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFParameterDefinition, IID_IAAFParameterDef, out));
  // The identity has to be set before registration; the dictionary refuses a definition without
  // one.
  AAF_TRY(out->Initialize(id, name, description, rational.Get()));
  return f.dict->RegisterParameterDef(out.Get());
}

// Same find-or-create pattern as RegisterParameter. param may be null for an operation without
// parameters; otherwise it should already be registered. SetBypass is called only when bypass is
// true, which here is the channel combiner alone.
AAFRESULT RegisterOperation(AafOpenFile& f, const AafAuid& id, const char16_t* name, const char16_t* description,
                            int32_t inputs, IAAFParameterDef* param, bool bypass, AafPtr<IAAFOperationDef>& out) {
  if (f.dict->LookupOperationDef(id, out.Out()) >= 0) return AAFRESULT_SUCCESS;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFOperationDefinition, IID_IAAFOperationDef, out));
  AAF_TRY(out->Initialize(id, name, description));
  AAF_TRY(out->SetDataDef(f.sound.Get()));
  AAF_TRY(out->SetNumberInputs(inputs));
  AAF_TRY(out->SetIsTimeWarp(false));
  if (bypass) AAF_TRY(out->SetBypass(0));
  if (param) AAF_TRY(out->AddParameterDef(param));
  return f.dict->RegisterOperationDef(out.Get());
}

// Registers each parameter before the operation that names it. The results stay in d, since later
// steps pass these same pointers when they build groups and parameter values.
AAFRESULT RegisterDefinitions(AafOpenFile& f, AafDefs& d) {
  AAF_TRY(RegisterParameter(f, kAAFParameterDef_Level, u"Level", u"Dissolve level parameter", d.level));
  AAF_TRY(RegisterOperation(f, kAAFOperationDef_MonoAudioDissolve, u"Mono Audio Dissolve", u"A mono audio dissolve", 2,
                            d.level.Get(), false, d.dissolve));
  // As in the helpers, any lookup failure leads to registration.
  if (f.dict->LookupInterpolationDef(kAAFInterpolationDef_Linear, d.linear.Out()) < 0) {
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFInterpolationDefinition, IID_IAAFInterpolationDef, d.linear));
    AAF_TRY(d.linear->Initialize(kAAFInterpolationDef_Linear, u"LinearInterp", u"Linear interpolation"));
    AAF_TRY(f.dict->RegisterInterpolationDef(d.linear.Get()));
  }
  AAF_TRY(RegisterParameter(f, kAAFParameterDef_Amplitude, u"Amplitude", u"Gain amplitude parameter", d.amplitude));
  AAF_TRY(RegisterOperation(f, kAAFOperationDef_MonoAudioGain, u"Mono Audio Gain", u"A mono audio gain adjustment", 1,
                            d.amplitude.Get(), false, d.gain));
  // The combiner has no parameter, and -1 is AAF's way of saying that the number of inputs is not
  // fixed. BuildComposition gives it two.
  return RegisterOperation(f, kAAFEffectAudioChannelCombiner, u"Audio Channel Combiner", u"", -1, nullptr, true,
                           d.combiner);
}

// Numerator and denominator as 32-bit integers make eight bytes, the size the parameter values
// below are initialized with.
std::vector<uint8_t> RationalBytes(int32_t n, int32_t d) { return AafRationalBytes({n, d}); }

// A one-entry attribute list under an optional property, registered when missing.
AAFRESULT SetAttribute(AafOpenFile& f, IAAFUnknown* object, const AafAuid& cls, const AafAuid& propId,
                       const char16_t* propName, const char16_t* tag, int32_t value) {
  // Values are set through the general object interface, so object can be of any class that is cls
  // or derives from it. An operation group, for example, takes a property registered on the
  // component class.
  AafPtr<IAAFObject> obj;
  AAF_TRY(QueryAaf(object, IID_IAAFObject, obj));
  AafPtr<IAAFClassDef> classDef;
  AAF_TRY(f.dict->LookupClassDef(cls, classDef.Out()));
  AafPtr<IAAFTypeDef> vectorType, intType;
  AAF_TRY(f.dict->LookupTypeDef(kAAFTypeID_TaggedValueStrongReferenceVector, vectorType.Out()));
  AAF_TRY(f.dict->LookupTypeDef(kAAFTypeID_Int32, intType.Out()));
  AafPtr<IAAFPropertyDef> prop;
  // Registering the same property twice on a class is refused as a duplicate, so it is looked up
  // first. The first call for a file registers it and later ones find it.
  if (classDef->LookupPropertyDef(propId, prop.Out()) < 0)
    AAF_TRY(classDef->RegisterOptionalPropertyDef(propId, propName, vectorType.Get(), prop.Out()));
  AafPtr<IAAFTypeDefVariableArray> array;
  AAF_TRY(QueryAaf(vectorType.Get(), IID_IAAFTypeDefVariableArray, array));
  AafPtr<IAAFTypeDef> elementType;
  // The element type comes from the vector type itself, so the value created from it is sure to
  // fit the list.
  AAF_TRY(array->GetType(elementType.Out()));
  AafPtr<IAAFTypeDefObjectRef> objectRef;
  AAF_TRY(QueryAaf(elementType.Get(), IID_IAAFTypeDefObjectRef, objectRef));
  AafPtr<IAAFTaggedValue> tagged;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFTaggedValue, IID_IAAFTaggedValue, tagged));
  // Four little-endian bytes, matching the Int32 type and the size of 4 passed next to them.
  std::vector<uint8_t> bytes = AafLittleEndian(value, 4);
  AAF_TRY(tagged->Initialize(tag, intType.Get(), 4, bytes.data()));
  AafPtr<IAAFPropertyValue> element, list;
  // The tagged value is wrapped twice: first as an object reference value, then as the only
  // element of a list, because the property holds a vector.
  AAF_TRY(objectRef->CreateValue(tagged.Get(), element.Out()));
  IAAFPropertyValue* elements[] = {element.Get()};
  AAF_TRY(array->CreateValueFromValues(elements, 1, list.Out()));
  // Setting the property again replaces the list instead of adding to it, so a second call for the
  // same tag leaves one entry.
  return obj->SetPropertyValue(prop.Get(), list.Get());
}

// A sequence accepts components, so the filler is handed over through that interface. Afterwards
// the sequence owns it in the graph, and the local references can go.
AAFRESULT AppendFiller(AafOpenFile& f, IAAFSequence* seq, int64_t length) {
  AafPtr<IAAFFiller> filler;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFFiller, IID_IAAFFiller, filler));
  AAF_TRY(filler->Initialize(f.sound.Get(), length));
  AafPtr<IAAFComponent> comp;
  AAF_TRY(QueryAaf(filler.Get(), IID_IAAFComponent, comp));
  return seq->AppendComponent(comp.Get());
}

// Builds a dissolve group with a constant level and puts it inside a transition of the same
// length. The group gets no input segments. cut is the offset of the cut point within the
// transition and may not be greater than length.
AAFRESULT AppendTransition(AafOpenFile& f, AafDefs& d, IAAFSequence* seq, int64_t length, int64_t cut) {
  AafPtr<IAAFOperationGroup> group;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFOperationGroup, IID_IAAFOperationGroup, group));
  AAF_TRY(group->Initialize(f.sound.Get(), length, d.dissolve.Get()));
  AafPtr<IAAFConstantValue> level;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFConstantValue, IID_IAAFConstantValue, level));
  // A level of 1/1, constant over the whole transition.
  std::vector<uint8_t> one = RationalBytes(1, 1);
  AAF_TRY(level->Initialize(d.level.Get(), 8, one.data()));
  AafPtr<IAAFParameter> param;
  AAF_TRY(QueryAaf(level.Get(), IID_IAAFParameter, param));
  AAF_TRY(group->AddParameter(param.Get()));
  AafPtr<IAAFTransition> transition;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFTransition, IID_IAAFTransition, transition));
  AAF_TRY(transition->Initialize(f.sound.Get(), length, cut, group.Get()));
  AafPtr<IAAFComponent> comp;
  AAF_TRY(QueryAaf(transition.Get(), IID_IAAFComponent, comp));
  return seq->AppendComponent(comp.Get());
}

// The clip refers to slot 1 of mob, the only slot AddEssenceMobs makes. length and offset count
// samples, as that slot's edit rate is the sample rate.
AAFRESULT NewSourceClip(AafOpenFile& f, const AafMobId& mob, int64_t length, int64_t offset,
                        AafPtr<IAAFSegment>& out) {
  AafPtr<IAAFSourceClip> clip;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFSourceClip, IID_IAAFSourceClip, clip));
  AAF_TRY(clip->Initialize(f.sound.Get(), length, aafSourceRef_t{mob, 1, offset}));
  return QueryAaf(clip.Get(), IID_IAAFSegment, out);
}

// Gain 2.0 as a constant inside, three automation points outside.
AAFRESULT WrapGain(AafOpenFile& f, AafDefs& d, IAAFSegment* inner, int64_t length, AafPtr<IAAFSegment>& out) {
  // The nesting is outer group, constant group, inner. An object can have one owner only, so inner
  // must not be attached yet, and out is the one segment left for the caller to attach.
  AafPtr<IAAFOperationGroup> constant;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFOperationGroup, IID_IAAFOperationGroup, constant));
  AAF_TRY(constant->Initialize(f.sound.Get(), length, d.gain.Get()));
  AAF_TRY(constant->AppendInputSegment(inner));
  AafPtr<IAAFConstantValue> amp;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFConstantValue, IID_IAAFConstantValue, amp));
  // 171798690 is exactly twice 85899345, so this is a gain of 2 written as an unreduced fraction.
  std::vector<uint8_t> two = RationalBytes(171798690, 85899345);
  AAF_TRY(amp->Initialize(d.amplitude.Get(), 8, two.data()));
  AafPtr<IAAFParameter> ampParam;
  AAF_TRY(QueryAaf(amp.Get(), IID_IAAFParameter, ampParam));
  AAF_TRY(constant->AddParameter(ampParam.Get()));

  AafPtr<IAAFOperationGroup> outer;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFOperationGroup, IID_IAAFOperationGroup, outer));
  AAF_TRY(outer->Initialize(f.sound.Get(), length, d.gain.Get()));
  AafPtr<IAAFSegment> constantSeg;
  AAF_TRY(QueryAaf(constant.Get(), IID_IAAFSegment, constantSeg));
  AAF_TRY(outer->AppendInputSegment(constantSeg.Get()));
  AafPtr<IAAFVaryingValue> varying;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFVaryingValue, IID_IAAFVaryingValue, varying));
  // The varying value comes before its points, because each point is given it in its own
  // Initialize. The definition chosen here makes the gain run linearly between points.
  AAF_TRY(varying->Initialize(d.amplitude.Get(), d.linear.Get()));
  const int values[] = {1000, 500, 250};
  for (int i = 0; i < 3; ++i) {
    AafPtr<IAAFControlPoint> point;
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFControlPoint, IID_IAAFControlPoint, point));
    std::vector<uint8_t> v = RationalBytes(values[i], 1000);
    // Times are fractions of the operation's length: 0/2, 1/2 and 2/2 are start, middle and end.
    // The values beside them are 1.0, 0.5 and 0.25.
    AAF_TRY(point->Initialize(varying.Get(), AafRational{i, 2}, 8, v.data()));
    AAF_TRY(varying->AddControlPoint(point.Get()));
  }
  AafPtr<IAAFParameter> varyingParam;
  AAF_TRY(QueryAaf(varying.Get(), IID_IAAFParameter, varyingParam));
  AAF_TRY(outer->AddParameter(varyingParam.Get()));
  return QueryAaf(outer.Get(), IID_IAAFSegment, out);
}

// text is borrowed, not copied, so it has to outlive the call that uses the marker; the callers
// pass literals. position counts in the edit rate of the marker slot.
struct AafMarker {
  int64_t position;
  const char16_t* text;
};

// Puts the markers as zero-length components in one sequence on an event slot. The other slots
// should be on comp before this, because the slot's ID is taken from their number.
AAFRESULT AppendMarkerSlot(AafOpenFile& f, IAAFMob* comp, int rate, const std::vector<AafMarker>& markers) {
  AafPtr<IAAFSequence> seq;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFSequence, IID_IAAFSequence, seq));
  AAF_TRY(seq->Initialize(f.sound.Get()));
  for (const AafMarker& m : markers) {
    AafPtr<IAAFCommentMarker> marker;
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFCommentMarker, IID_IAAFCommentMarker, marker));
    AafPtr<IAAFEvent> event;
    AAF_TRY(QueryAaf(marker.Get(), IID_IAAFEvent, event));
    AAF_TRY(event->SetPosition(m.position));
    AAF_TRY(event->SetComment(m.text));
    AafPtr<IAAFComponent> c;
    AAF_TRY(QueryAaf(marker.Get(), IID_IAAFComponent, c));
    // No Initialize call has given the marker a data definition or a length, so both are set by
    // hand before it joins the sequence.
    AAF_TRY(c->SetDataDef(f.sound.Get()));
    AAF_TRY(c->SetLength(0));
    AAF_TRY(seq->AppendComponent(c.Get()));
  }
  AafPtr<IAAFEventMobSlot> eventSlot;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFEventMobSlot, IID_IAAFEventMobSlot, eventSlot));
  AAF_TRY(eventSlot->SetEditRate(AafRational{rate, 1}));
  AafPtr<IAAFMobSlot> slot;
  AAF_TRY(QueryAaf(eventSlot.Get(), IID_IAAFMobSlot, slot));
  AafPtr<IAAFSegment> seg;
  AAF_TRY(QueryAaf(seq.Get(), IID_IAAFSegment, seg));
  AAF_TRY(slot->SetSegment(seg.Get()));
  uint32_t count = 0;
  AAF_TRY(comp->CountSlots(&count));
  // The ID is one more than the number of slots. In BuildComposition the slots 100, 1 and 2 exist
  // by then, so it is 4. This relies on no earlier slot already having that number.
  AAF_TRY(slot->SetSlotID(count + 1));
  return comp->AppendSlot(slot.Get());
}

// Assembles the timecode slot, two audio tracks and the markers on one composition mob, then adds
// the mob to the header. The three IDs are those of master mobs, so AddEssenceMobs has to run for
// each file first.
AAFRESULT BuildComposition(AafOpenFile& f, const AafMobId& dialog, const AafMobId& left, const AafMobId& right) {
  constexpr int kRate = 48000;
  AafDefs d;
  AafPtr<IAAFMob> comp;
  AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFCompositionMob, IID_IAAFMob, comp));
  AAF_TRY(comp->SetName(u"Tessaloom Timeline"));
  {
    AafPtr<IAAFTimecode> tc;
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFTimecode, IID_IAAFTimecode, tc));
    // Start frame 86400 at 24 frames a second is 3600 seconds, so the timecode starts at one hour.
    // The length of 192000 is four seconds at the slot's rate of 48000.
    AAF_TRY(tc->Initialize(192000, aafTimecode_t{86400, 0, 24}));
    AafPtr<IAAFDataDef> tcDef;
    AAF_TRY(f.dict->LookupDataDef(kAAFDataDef_Timecode, tcDef.Out()));
    AafPtr<IAAFComponent> c;
    AAF_TRY(QueryAaf(tc.Get(), IID_IAAFComponent, c));
    // Unlike the sound components, the timecode is initialized without a data definition, so it is
    // set separately.
    AAF_TRY(c->SetDataDef(tcDef.Get()));
    AafPtr<IAAFSegment> seg;
    AAF_TRY(QueryAaf(tc.Get(), IID_IAAFSegment, seg));
    // ID 100 keeps the timecode slot clear of the audio tracks, which are numbered from 1.
    AAF_TRY(comp->AppendNewTimelineSlot(AafRational{kRate, 1}, seg.Get(), 100, u"TC", 0, nullptr));
  }
  AAF_TRY(RegisterDefinitions(f, d));
  {
    // Track 1: filler, fade-in, the clip wrapped for gain and automation.
    AafPtr<IAAFSequence> seq;
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFSequence, IID_IAAFSequence, seq));
    AAF_TRY(seq->Initialize(f.sound.Get()));
    // The filler is 500 longer than the silence, because the fade-in overlaps its end. The clip
    // therefore starts at 48500 - 500 = 48000, and the sequence is 48000 + 48000 = 96000 long.
    AAF_TRY(AppendFiller(f, seq.Get(), 48500));
    AAF_TRY(AppendTransition(f, d, seq.Get(), 500, 0));
    AafPtr<IAAFSegment> clip, wrapped;
    AAF_TRY(NewSourceClip(f, dialog, 48000, 0, clip));
    // From here on the clip belongs to the inner gain group, so the wrapped segment is what goes
    // into the sequence.
    AAF_TRY(WrapGain(f, d, clip.Get(), 48000, wrapped));
    AafPtr<IAAFComponent> c;
    AAF_TRY(QueryAaf(wrapped.Get(), IID_IAAFComponent, c));
    AAF_TRY(seq->AppendComponent(c.Get()));
    AafPtr<IAAFSegment> seg;
    AAF_TRY(QueryAaf(seq.Get(), IID_IAAFSegment, seg));
    AAF_TRY(comp->AppendNewTimelineSlot(AafRational{kRate, 1}, seg.Get(), 1, u"Dialog", 0, nullptr));
  }
  {
    // Track 2: a stereo pair joined by the channel combiner.
    AafPtr<IAAFSequence> seq;
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFSequence, IID_IAAFSequence, seq));
    AAF_TRY(seq->Initialize(f.sound.Get()));
    AafPtr<IAAFOperationGroup> group;
    AAF_TRY(CreateAaf(f.dict.Get(), AUID_AAFOperationGroup, IID_IAAFOperationGroup, group));
    // The group has the length of its two inputs, so the mono clips lie side by side and not one
    // after the other.
    AAF_TRY(group->Initialize(f.sound.Get(), 24000, d.combiner.Get()));
    AafPtr<IAAFSegment> l, r;
    AAF_TRY(NewSourceClip(f, left, 24000, 0, l));
    AAF_TRY(NewSourceClip(f, right, 24000, 0, r));
    AAF_TRY(group->AppendInputSegment(l.Get()));
    AAF_TRY(group->AppendInputSegment(r.Get()));
    // The property belongs to the component class, from which the operation group inherits it.
    AAF_TRY(SetAttribute(f, group.Get(), AUID_AAFComponent, kAafPropComponentAttributeList,
                         u"ComponentAttributeList", u"_IGNORE_TRACKING", 0));
    AafPtr<IAAFComponent> c;
    AAF_TRY(QueryAaf(group.Get(), IID_IAAFComponent, c));
    AAF_TRY(seq->AppendComponent(c.Get()));
    AafPtr<IAAFSegment> seg;
    AAF_TRY(QueryAaf(seq.Get(), IID_IAAFSegment, seg));
    AafPtr<IAAFTimelineMobSlot> slot;
    // This slot is asked for, unlike those above, because the track format attribute is set on it.
    AAF_TRY(comp->AppendNewTimelineSlot(AafRational{kRate, 1}, seg.Get(), 2, u"Stereo FX", 0, slot.Out()));
    AAF_TRY(SetAttribute(f, slot.Get(), AUID_AAFTimelineMobSlot, kAafPropTimelineMobAttributeList,
                         u"TimelineMobAttributeList", u"_TRACK_FORMAT", 2));
  }
  // Comes after the other slots because the marker slot's ID depends on their count. The second
  // marker is at 96000, two seconds in.
  AAF_TRY(AppendMarkerSlot(f, comp.Get(), kRate, {{0, u"Door"}, {96000, u"Car \u00e9"}}));
  return f.header->AddMob(comp.Get());
}

// Every object has at most one strong owner, `owner` agrees with the
// references, and every weak reference of the stored tree finds its target.
void ExpectGraphConsistent(const AafGraph& g) {
  // The first pass counts the strong references to each object; the second compares that count
  // with the owner field. Objects without an owner are allowed, which matters after a failed build
  // that leaves some unattached.
  std::vector<int> owners(g.objects.size(), 0);
  for (AafObjectRef i = 0; i < g.objects.size(); ++i)
    for (const AafProperty& p : g.objects[i].properties) {
      bool strong = p.form == AafStoredForm::StrongRef || p.form == AafStoredForm::StrongRefVector ||
                    p.form == AafStoredForm::StrongRefSet;
      if (strong)
        for (AafObjectRef c : p.objects) {
          // Checked with ASSERT because the index is used right after it. In a helper, ASSERT
          // leaves only this function; the calling test goes on, marked as failed.
          ASSERT_LT(c, g.objects.size());
          EXPECT_EQ(g.objects[c].owner, i);
          ++owners[c];
        }
      bool weak = p.form == AafStoredForm::WeakRef || p.form == AafStoredForm::WeakRefSet ||
                  p.form == AafStoredForm::WeakRefVector;
      // A parameter definition's type points into the meta-dictionary, which the file builds on saving.
      const bool toType = p.TargetPath() == std::vector<uint16_t>{kAafMetaTypeDefinitionsPid};
      // Only objects reachable from the stored tree are checked. An unattached one may still name
      // a definition that was not registered.
      if (weak && AafIsAttached(g, i) && !toType)
        for (const std::vector<uint8_t>& key : p.Keys()) {
          // The path has two pids, and the second is the one the definition is searched under. The
          // key is a definition's 16-byte identity.
          ASSERT_EQ(p.TargetPath().size(), 2u);
          ASSERT_EQ(key.size(), 16u);
          EXPECT_NE(FindAafDefinition(g, p.TargetPath()[1], AafAuidFromBytes(key.data())), kAafNoObject);
        }
    }
  for (AafObjectRef i = 0; i < g.objects.size(); ++i)
    EXPECT_EQ(owners[i], g.objects[i].owner == kAafNoObject ? 0 : 1) << i;
}

// Builds the whole session through the call surface; the dump of the result out.
AAFRESULT BuildSession(std::string* dump) {
  // Being local, f releases all its references on return, so callers can count live objects
  // straight after this function.
  AafOpenFile f;
  AAF_TRY(OpenAafLikeTheWriter("/tmp/Show/Show.aaf", f));
  AafMobId dialog, left, right;
  // From here the code is collected in r instead of returning at once, so the graph is checked
  // after a failed step as well. Only a failed opening skips the check.
  AAFRESULT r = AddEssenceMobs(f, u"Dialog_001.wav", u"file:///Audio%20Files/Dialog_001.wav", 48000, 48000, dialog);
  if (r >= 0)
    r = AddEssenceMobs(f, u"FX_L.wav", u"file:///Audio%20Files/FX_L.wav", 24000, 48000, left);
  if (r >= 0)
    r = AddEssenceMobs(f, u"FX_R.wav", u"file:///Audio%20Files/FX_R.wav", 24000, 48000, right);
  if (r >= 0) r = BuildComposition(f, dialog, left, right);
  const AafGraph* g = AafFileGraph(f.file.Get());
  // ASSERT needs a void function, so this is an EXPECT and the pointer is tested again before use.
  EXPECT_NE(g, nullptr);
  if (g) {
    ExpectGraphConsistent(*g);
    if (dump) *dump = DumpAafGraph(*g);
  }
  return r;
}

// A file that cannot be opened gives an empty string, so the comparison fails instead of passing
// unnoticed. Binary mode keeps the line ends as they are stored.
std::string ReadGolden(const char* name) {
  std::ifstream in(std::string(TL_TEST_DATA_DIR) + "/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace

// The load state and the hooks are shared by the whole process. They are reset before a test as
// well as after it, so a test does not depend on what ran earlier.
class AafSdkTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetAafLoadedForTests();
    SetAafFailureHook({});
    SetAafStorageHooks({});
  }
  void TearDown() override {
    // The test body's locals are gone by now, so an object still counted here is a reference that
    // was not released.
    EXPECT_EQ(AafLiveObjectCount(), 0);
    // Hooks set by a test may capture its locals by reference. They are dropped here so that no
    // later call can reach variables that no longer exist.
    SetAafFailureHook({});
    SetAafStorageHooks({});
    ResetAafLoadedForTests();
    // The writers' and readers' note that the run time is loaded goes with it,
    // so a test after this one loads it again.
    ResetAafRunTimeLoadedForTests();
  }
};

// Covers the complete session in one comparison. On a mismatch the actual dump is written to the
// temporary directory, where it can be compared with the golden file.
TEST_F(AafSdkTest, SessionBuiltThroughTheCallsMatchesGolden) {
  std::string dump;
  ASSERT_EQ(BuildSession(&dump), AAFRESULT_SUCCESS);
  std::string golden = ReadGolden("AafSession.txt");
  if (dump != golden) {
    std::ofstream(::testing::TempDir() + "AafSession.actual.txt") << dump;
  }
  EXPECT_EQ(dump, golden) << "actual written to " << ::testing::TempDir() << "AafSession.actual.txt";
}

TEST_F(AafSdkTest, WriterOpeningRunsInOrderAndASecondLoadSaysAlreadyLoaded) {
  std::vector<std::string> calls;
  // Returning false lets the call proceed, so this hook only records the names.
  SetAafFailureHook([&](const char* call) {
    calls.push_back(call);
    return false;
  });
  {
    AafOpenFile f;
    ASSERT_EQ(OpenAafLikeTheWriter("/tmp/Show/Show.aaf", f), AAFRESULT_SUCCESS);
    ASSERT_NE(f.sound.Get(), nullptr);
    // Compared before any further call is made, so the list holds just the seven calls of the
    // opening. A changed order in the helper or the library shows up here.
    EXPECT_EQ(calls, (std::vector<std::string>{"AAFLoad", "AAFGetPluginManager", "RegisterSharedPlugins",
                                               "AAFFileOpenNewModifyEx", "GetHeader", "GetDictionary",
                                               "LookupDataDef"}));
    AafAuid id;
    AafPtr<IAAFDefObject> def;
    ASSERT_EQ(QueryAaf(f.sound.Get(), IID_IAAFDefObject, def), AAFRESULT_SUCCESS);
    ASSERT_EQ(def->GetAUID(&id), AAFRESULT_SUCCESS);
    EXPECT_EQ(id, kAAFDataDef_Sound);
    const AafGraph* g = AafFileGraph(f.file.Get());
    ASSERT_NE(g, nullptr);
    const AafObject& ident = g->objects[FindAafProperty(g->objects[g->root], kPidHeaderIdentificationList)->objects[0]];
    EXPECT_EQ(GetAafString(ident, kPidIdentificationProductName), u"Tessaloom");
  }
  EXPECT_EQ(AAFLoad(nullptr), kAafResultAlreadyLoaded);
  // The result is a negative signed number; the cast allows comparison with the usual hexadecimal
  // form.
  EXPECT_EQ(static_cast<uint32_t>(AAFLoad(nullptr)), 0x80120166u);
}

TEST_F(AafSdkTest, LoadFailureLeavesTheRunTimeUnloaded) {
  // The hook gets the name of each call and makes it fail by returning true, so here only the load
  // fails.
  SetAafFailureHook([](const char* call) { return std::string(call) == "AAFLoad"; });
  EXPECT_LT(AAFLoad(nullptr), 0);
  AafPtr<IAAFPluginManager> plugins;
  // The failed load must not count as loaded: the manager is refused and the pointer stays null.
  EXPECT_LT(AAFGetPluginManager(plugins.Out()), 0);
  EXPECT_EQ(plugins.Get(), nullptr);
  SetAafFailureHook({});
  EXPECT_EQ(AAFLoad(nullptr), AAFRESULT_SUCCESS); // the next export tries again
}

TEST_F(AafSdkTest, OpenRefusesBadArgumentsWithANullFile) {
  ASSERT_EQ(AAFLoad(nullptr), AAFRESULT_SUCCESS);
  aafProductIdentification_t ident;
  ident.companyName = u"Tessaloom";
  ident.productName = u"Tessaloom";
  AafPtr<IAAFFile> file;
  // A valid identifier, but not that of a file kind, so the open call has to compare the value and
  // not just find one present.
  const AafAuid otherKind = kAAFDataDef_Sound;
  EXPECT_EQ(AAFFileOpenNewModifyEx(u"/tmp/a.aaf", &otherKind, 0, &ident, file.Out()), kAafErrBadArgument);
  EXPECT_EQ(AAFFileOpenNewModifyEx(nullptr, &kAAFFileKind_Aaf512Binary, 0, &ident, file.Out()), kAafErrNullParam);
  EXPECT_EQ(AAFFileOpenNewModifyEx(u"/tmp/a.aaf", &kAAFFileKind_Aaf512Binary, 0, nullptr, file.Out()),
            kAafErrNullParam);
  EXPECT_EQ(AAFFileOpenNewModifyEx(u"", &kAAFFileKind_Aaf512Binary, 0, &ident, file.Out()), kAafErrBadArgument);
  EXPECT_EQ(file.Get(), nullptr);
  // The run time is marked as unloaded again. The same call with good arguments now fails for that
  // reason alone.
  ResetAafLoadedForTests();
  EXPECT_EQ(AAFFileOpenNewModifyEx(u"/tmp/a.aaf", &kAAFFileKind_Aaf512Binary, 0, &ident, file.Out()),
            kAafErrNotInitialized);
}

TEST_F(AafSdkTest, OperationDefinitionsRegisterOnceAndOptionalPropertiesOnce) {
  AafOpenFile f;
  ASSERT_EQ(OpenAafLikeTheWriter("/tmp/x.aaf", f), AAFRESULT_SUCCESS);
  AafPtr<IAAFOperationDef> found;
  EXPECT_EQ(f.dict->LookupOperationDef(kAAFOperationDef_MonoAudioGain, found.Out()), kAafErrNotFound);
  EXPECT_EQ(found.Get(), nullptr);
  AafPtr<IAAFOperationDef> def;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFOperationDefinition, IID_IAAFOperationDef, def), AAFRESULT_SUCCESS);
  EXPECT_EQ(f.dict->RegisterOperationDef(def.Get()), kAafErrNotInitialized); // no identity yet
  ASSERT_EQ(def->Initialize(kAAFOperationDef_MonoAudioGain, u"Mono Audio Gain", nullptr), AAFRESULT_SUCCESS);
  ASSERT_EQ(f.dict->RegisterOperationDef(def.Get()), AAFRESULT_SUCCESS);
  // Once in the dictionary, a definition can no longer change its identity.
  EXPECT_EQ(def->Initialize(kAAFOperationDef_MonoAudioDissolve, u"x", nullptr), kAafErrAlreadyAttached);
  ASSERT_EQ(f.dict->LookupOperationDef(kAAFOperationDef_MonoAudioGain, found.Out()), AAFRESULT_SUCCESS);
  AafPtr<IAAFOperationDef> second;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFOperationDefinition, IID_IAAFOperationDef, second), AAFRESULT_SUCCESS);
  ASSERT_EQ(second->Initialize(kAAFOperationDef_MonoAudioGain, u"Again", nullptr), AAFRESULT_SUCCESS);
  // The two refusals differ: another object with a registered identity is a duplicate, while
  // registering the same object again reports that it is already attached.
  EXPECT_EQ(f.dict->RegisterOperationDef(second.Get()), kAafErrDuplicate);
  EXPECT_EQ(f.dict->RegisterOperationDef(def.Get()), kAafErrAlreadyAttached);

  AafPtr<IAAFClassDef> component;
  ASSERT_EQ(f.dict->LookupClassDef(AUID_AAFComponent, component.Out()), AAFRESULT_SUCCESS);
  AafPtr<IAAFTypeDef> vectorType;
  ASSERT_EQ(f.dict->LookupTypeDef(kAAFTypeID_TaggedValueStrongReferenceVector, vectorType.Out()), AAFRESULT_SUCCESS);
  AafPtr<IAAFPropertyDef> prop;
  EXPECT_EQ(component->LookupPropertyDef(kAafPropComponentAttributeList, prop.Out()), kAafErrNotFound);
  ASSERT_EQ(component->RegisterOptionalPropertyDef(kAafPropComponentAttributeList, u"ComponentAttributeList",
                                                   vectorType.Get(), prop.Out()),
            AAFRESULT_SUCCESS);
  // Null for the returned definition is accepted, so the duplicate alone causes the failure.
  EXPECT_EQ(component->RegisterOptionalPropertyDef(kAafPropComponentAttributeList, u"ComponentAttributeList",
                                                   vectorType.Get(), nullptr),
            kAafErrDuplicate);
  // A subclass sees it; the registration is in the graph once.
  AafPtr<IAAFClassDef> group;
  ASSERT_EQ(f.dict->LookupClassDef(AUID_AAFOperationGroup, group.Out()), AAFRESULT_SUCCESS);
  EXPECT_EQ(group->LookupPropertyDef(kAafPropComponentAttributeList, prop.Out()), AAFRESULT_SUCCESS);
  EXPECT_EQ(AafFileGraph(f.file.Get())->extensions.size(), 1u);
}

TEST_F(AafSdkTest, AttributeSetTwiceKeepsOneEntryWithTheSecondValue) {
  AafOpenFile f;
  ASSERT_EQ(OpenAafLikeTheWriter("/tmp/x.aaf", f), AAFRESULT_SUCCESS);
  AafPtr<IAAFFiller> filler;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFFiller, IID_IAAFFiller, filler), AAFRESULT_SUCCESS);
  AafPtr<IAAFSegment> seg;
  ASSERT_EQ(QueryAaf(filler.Get(), IID_IAAFSegment, seg), AAFRESULT_SUCCESS);
  AafPtr<IAAFMob> mob;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFCompositionMob, IID_IAAFMob, mob), AAFRESULT_SUCCESS);
  AafPtr<IAAFTimelineMobSlot> slot;
  ASSERT_EQ(mob->AppendNewTimelineSlot({48000, 1}, seg.Get(), 1, nullptr, 0, slot.Out()), AAFRESULT_SUCCESS);
  // The first pass registers the property and the second finds it, so both branches of
  // SetAttribute run.
  for (int v : {3, 4})
    ASSERT_EQ(SetAttribute(f, slot.Get(), AUID_AAFTimelineMobSlot, kAafPropTimelineMobAttributeList,
                           u"TimelineMobAttributeList", u"_TRACK_FORMAT", v),
              AAFRESULT_SUCCESS);
  const AafGraph& g = *AafFileGraph(f.file.Get());
  ExpectGraphConsistent(g);
  // The attribute list is the only property registered in this file, so the first extension gives
  // its pid.
  uint16_t pid = g.extensions.at(0).pid;
  int lists = 0;
  for (const AafObject& o : g.objects)
    if (const AafProperty* p = FindAafProperty(o, pid)) {
      ++lists;
      ASSERT_EQ(p->objects.size(), 1u);
      const AafProperty* value = FindAafProperty(g.objects[p->objects[0]], kPidTaggedValueValue);
      ASSERT_NE(value, nullptr);
      // The stored value is one byte for the byte order, 16 for the type identity and then the
      // four value bytes from index 17. The last byte is therefore the high byte of 4, which is 0.
      EXPECT_EQ(value->data.back(), 0);
      EXPECT_EQ(value->data[0], 0x4C); // little-endian
      EXPECT_EQ(value->data[17], 4);   // Int32 4 after the type id
    }
  EXPECT_EQ(lists, 1);
}

TEST_F(AafSdkTest, QueryInterfaceAndArgumentsFailExplicitly) {
  AafOpenFile f;
  ASSERT_EQ(OpenAafLikeTheWriter("/tmp/x.aaf", f), AAFRESULT_SUCCESS);
  AafPtr<IAAFSourceClip> clip;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFSourceClip, IID_IAAFSourceClip, clip), AAFRESULT_SUCCESS);
  AafPtr<IAAFSequence> notASequence;
  EXPECT_EQ(QueryAaf(clip.Get(), IID_IAAFSequence, notASequence), kAafErrNoInterface);
  EXPECT_EQ(notASequence.Get(), nullptr);
  // An identifier that names no interface at all gets the same answer as an interface the object
  // lacks.
  EXPECT_EQ(QueryAaf(clip.Get(), kAAFDataDef_Sound, notASequence), kAafErrNoInterface);
  EXPECT_EQ(clip->QueryInterface(IID_IAAFSegment, nullptr), kAafErrNullParam);
  // Abstract classes and interfaces the class lacks are refused without an object.
  size_t before = AafFileGraph(f.file.Get())->objects.size();
  AafPtr<IAAFSegment> seg;
  EXPECT_EQ(CreateAaf(f.dict.Get(), AUID_AAFSegment, IID_IAAFSegment, seg), kAafErrWrongClass);
  EXPECT_EQ(CreateAaf(f.dict.Get(), AUID_AAFFiller, IID_IAAFMob, seg), kAafErrNoInterface);
  // A refused creation must not leave an unowned object behind in the graph.
  EXPECT_EQ(AafFileGraph(f.file.Get())->objects.size(), before);
  AafPtr<IAAFClassDef> unknown;
  EXPECT_EQ(f.dict->LookupClassDef(kAAFDataDef_Sound, unknown.Out()), kAafErrNotFound);
  AafPtr<IAAFTypeDef> noType;
  EXPECT_EQ(f.dict->LookupTypeDef(kAAFDataDef_Sound, noType.Out()), kAafErrNotFound);
  // Null and misplaced arguments.
  EXPECT_EQ(clip->Initialize(nullptr, 10, aafSourceRef_t{}), kAafErrNullParam);
  // A negative length is refused even though all the other arguments are good.
  EXPECT_EQ(clip->Initialize(f.sound.Get(), -1, aafSourceRef_t{}), kAafErrBadArgument);
  AafPtr<IAAFMob> mob;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFMasterMob, IID_IAAFMob, mob), AAFRESULT_SUCCESS);
  EXPECT_EQ(mob->SetName(nullptr), kAafErrNullParam);
  ASSERT_EQ(QueryAaf(clip.Get(), IID_IAAFSegment, seg), AAFRESULT_SUCCESS);
  // The edit rate has a zero denominator. The refused call leaves the segment unattached, which is
  // why the next one can still use it.
  EXPECT_EQ(mob->AppendNewTimelineSlot({48000, 0}, seg.Get(), 1, u"A", 0, nullptr), kAafErrBadArgument);
  ASSERT_EQ(mob->AppendNewTimelineSlot({48000, 1}, seg.Get(), 1, u"A", 0, nullptr), AAFRESULT_SUCCESS);
  // The segment already belongs to the first slot, and a second owner would break the tree. The
  // count below shows that neither refused call added a slot.
  EXPECT_EQ(mob->AppendNewTimelineSlot({48000, 1}, seg.Get(), 2, u"B", 0, nullptr), kAafErrAlreadyAttached);
  uint32_t slots = 0;
  ASSERT_EQ(mob->CountSlots(&slots), AAFRESULT_SUCCESS);
  EXPECT_EQ(slots, 1u);
  ASSERT_EQ(f.header->AddMob(mob.Get()), AAFRESULT_SUCCESS);
  EXPECT_EQ(f.header->AddMob(mob.Get()), kAafErrAlreadyAttached);
  // A data definition that is not in the dictionary is not accepted.
  AafPtr<IAAFDataDef> stray;
  // This definition is neither initialized nor registered, so it has no identity that a weak
  // reference could store.
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFDataDefinition, IID_IAAFDataDef, stray), AAFRESULT_SUCCESS);
  AafPtr<IAAFFiller> filler;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFFiller, IID_IAAFFiller, filler), AAFRESULT_SUCCESS);
  EXPECT_EQ(filler->Initialize(stray.Get(), 10), kAafErrNotInitialized);
  // A parameter value must have its definition's size.
  AafPtr<IAAFParameterDef> level;
  AafPtr<IAAFTypeDef> rational;
  ASSERT_EQ(f.dict->LookupTypeDef(kAAFTypeID_Rational, rational.Out()), AAFRESULT_SUCCESS);
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFParameterDefinition, IID_IAAFParameterDef, level), AAFRESULT_SUCCESS);
  ASSERT_EQ(level->Initialize(kAAFParameterDef_Level, u"Level", nullptr, rational.Get()), AAFRESULT_SUCCESS);
  AafPtr<IAAFConstantValue> value;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFConstantValue, IID_IAAFConstantValue, value), AAFRESULT_SUCCESS);
  // The rational 1/1 as two little-endian 32-bit integers.
  uint8_t bytes[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(value->Initialize(level.Get(), 8, bytes), kAafErrNotFound); // not registered yet
  ASSERT_EQ(f.dict->RegisterParameterDef(level.Get()), AAFRESULT_SUCCESS);
  // The definition's type is a rational of eight bytes, so four are too few, even though the
  // pointer is good.
  EXPECT_EQ(value->Initialize(level.Get(), 4, bytes), kAafErrBadArgument);
  EXPECT_EQ(value->Initialize(level.Get(), 8, bytes), AAFRESULT_SUCCESS);
  ExpectGraphConsistent(*AafFileGraph(f.file.Get()));
}

TEST_F(AafSdkTest, SequenceLengthCountsTransitionsAsOverlap) {
  AafOpenFile f;
  ASSERT_EQ(OpenAafLikeTheWriter("/tmp/x.aaf", f), AAFRESULT_SUCCESS);
  // AppendTransition needs the dissolve and level definitions, so they have to be registered
  // first.
  AafDefs d;
  ASSERT_EQ(RegisterDefinitions(f, d), AAFRESULT_SUCCESS);
  AafPtr<IAAFSequence> seq;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFSequence, IID_IAAFSequence, seq), AAFRESULT_SUCCESS);
  ASSERT_EQ(seq->Initialize(f.sound.Get()), AAFRESULT_SUCCESS);
  ASSERT_EQ(AppendFiller(f, seq.Get(), 1000), AAFRESULT_SUCCESS);
  ASSERT_EQ(AppendTransition(f, d, seq.Get(), 300, 150), AAFRESULT_SUCCESS);
  ASSERT_EQ(AppendFiller(f, seq.Get(), 2000), AAFRESULT_SUCCESS);
  const AafGraph& g = *AafFileGraph(f.file.Get());
  int64_t length = 0;
  AafPtr<IAAFComponent> c;
  ASSERT_EQ(QueryAaf(seq.Get(), IID_IAAFComponent, c), AAFRESULT_SUCCESS);
  // The length is read from the graph itself. The file has a single sequence, so the loop finds
  // that one.
  for (const AafObject& o : g.objects)
    if (o.classId == AUID_AAFSequence) {
      ASSERT_TRUE(GetAafInt(o, kPidComponentLength, length));
    }
  // The transition overlaps both neighbours, so it shortens the total: 1000 - 300 + 2000 = 2700.
  EXPECT_EQ(length, 2700);
  AafPtr<IAAFTransition> t;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFTransition, IID_IAAFTransition, t), AAFRESULT_SUCCESS);
  AafPtr<IAAFOperationGroup> group;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFOperationGroup, IID_IAAFOperationGroup, group), AAFRESULT_SUCCESS);
  EXPECT_EQ(t->Initialize(f.sound.Get(), 100, 101, group.Get()), kAafErrBadArgument); // cut past the end
  EXPECT_EQ(group->Initialize(f.sound.Get(), 100, nullptr), kAafErrNullParam);
}

TEST_F(AafSdkTest, SaveAndCloseGoThroughTheStorageHooks) {
  {
    AafOpenFile f;
    ASSERT_EQ(OpenAafLikeTheWriter("/tmp/x.aaf", f), AAFRESULT_SUCCESS);
    EXPECT_EQ(f.file->Save(), kAafErrNoStorage); // nothing is written, and nothing claims it was
  }
  std::vector<std::string> seen;
  AafStorageHooks hooks;
  hooks.create = [&](AafStoredFile& s) {
    seen.push_back("create " + s.pathUtf8);
    // The hook can keep an object of its own in the file. The value 7 is read back in the save
    // hook to show that the same storage arrives there.
    s.storage = std::make_shared<int>(7);
    return AAFRESULT_SUCCESS;
  };
  hooks.save = [&](AafStoredFile& s) {
    // Writes 1 when the graph has objects, followed by the stored number, hence "save 17" in the
    // expected list.
    seen.push_back("save " + std::to_string(s.graph->objects.size() > 0) +
                   std::to_string(*static_cast<int*>(s.storage.get())));
    return AAFRESULT_SUCCESS;
  };
  hooks.close = [&](AafStoredFile& s) {
    seen.push_back("close " + s.pathUtf8);
    return kAafErrBadArgument;
  };
  // Set before the opening, because the create hook runs as part of it.
  SetAafStorageHooks(hooks);
  AafOpenFile f;
  ASSERT_EQ(OpenAafLikeTheWriter("/tmp/Show \u00e9.aaf", f), AAFRESULT_SUCCESS);
  EXPECT_EQ(f.file->Save(), AAFRESULT_SUCCESS);
  EXPECT_EQ(f.file->Close(), kAafErrBadArgument); // the storage's code comes through
  // The path went from UTF-8 to UTF-16 on opening and has to come back unchanged, accented letter
  // included.
  EXPECT_EQ(seen, (std::vector<std::string>{"create /tmp/Show \u00e9.aaf", "save 17", "close /tmp/Show \u00e9.aaf"}));
  // Although the close hook returned an error, the file counts as closed. Later calls are refused
  // and do not reach the hooks again, as seen was already compared.
  EXPECT_EQ(f.file->Save(), kAafErrNotOpen);
  EXPECT_EQ(f.file->Close(), kAafErrNotOpen);
  AafPtr<IAAFHeader> header;
  EXPECT_EQ(f.file->GetHeader(header.Out()), kAafErrNotOpen);
  EXPECT_EQ(header.Get(), nullptr);
}

// The hook's code has to come back from the open call unchanged, with the file pointer still null,
// so the caller has nothing to close.
TEST_F(AafSdkTest, AFailedCreateHookLeavesNoFile) {
  AafStorageHooks hooks;
  hooks.create = [](AafStoredFile&) { return kAafErrBadArgument; };
  SetAafStorageHooks(hooks);
  AafOpenFile f;
  EXPECT_EQ(OpenAafLikeTheWriter("/tmp/x.aaf", f), kAafErrBadArgument);
  EXPECT_EQ(f.file.Get(), nullptr);
}

TEST_F(AafSdkTest, MobIdsAreUniqueAcrossFiles) {
  std::set<std::array<uint8_t, 32>> ids;
  for (int file = 0; file < 3; ++file) {
    // Each file is released before the next one opens, so the IDs must stay unique beyond the life
    // of a single file. From the second round on, the load reports that it is already loaded,
    // which the helper accepts.
    AafOpenFile f;
    ASSERT_EQ(OpenAafLikeTheWriter("/tmp/x.aaf", f), AAFRESULT_SUCCESS);
    for (const AafAuid& cls : {AUID_AAFMasterMob, AUID_AAFSourceMob, AUID_AAFCompositionMob}) {
      AafPtr<IAAFMob> mob;
      ASSERT_EQ(CreateAaf(f.dict.Get(), cls, IID_IAAFMob, mob), AAFRESULT_SUCCESS);
      AafMobId id;
      ASSERT_EQ(mob->GetMobID(&id), AAFRESULT_SUCCESS);
      EXPECT_EQ(id.bytes[12], 0x13); // a basic UMID
      // insert reports false for an ID that is already in the set, so a repeat is caught at the
      // mob that caused it.
      EXPECT_TRUE(ids.insert(id.bytes).second);
    }
  }
  EXPECT_EQ(ids.size(), 9u);
}

// Failing each call of the session build in turn: the failure comes back as
// a negative code, the graph stays consistent and nothing leaks.
TEST_F(AafSdkTest, AnInjectedFailureAnywhereIsReportedAndLeavesTheGraphConsistent) {
  // A first run without failures counts the calls, which gives the range for n. The lower bound on
  // the total guards against a hook that is hardly ever called, which would make the loop prove
  // nothing.
  int calls = 0;
  SetAafFailureHook([&](const char*) {
    ++calls;
    return false;
  });
  ASSERT_EQ(BuildSession(nullptr), AAFRESULT_SUCCESS);
  const int total = calls;
  ASSERT_GT(total, 300);
  std::set<std::string> failedCalls;
  for (int n = 1; n <= total; ++n) {
    // Each run starts unloaded like the counting run, so call number n is the same call in both.
    ResetAafLoadedForTests();
    int seen = 0;
    std::string name;
    SetAafFailureHook([&](const char* call) {
      // Only call n fails and the calls after it work again, so a helper that ignored the failure
      // would go on and return success.
      if (++seen != n) return false;
      name = call;
      return true;
    });
    AAFRESULT r = BuildSession(nullptr);
    failedCalls.insert(name);
    // The plug-in registration is not checked, and a failed lookup of a
    // definition falls back to registering it: those builds go on.
    static const std::set<std::string> kFallsBack = {"RegisterSharedPlugins", "AAFGetPluginManager",
                                                     "LookupParameterDef", "LookupOperationDef",
                                                     "LookupInterpolationDef", "LookupPropertyDef"};
    // For the names in the set either outcome is accepted, though BuildSession still checks the
    // graph. Any other failed call must come back as a negative code.
    if (!kFallsBack.count(name)) {
      EXPECT_LT(r, 0) << "call " << n << " " << name;
    }
    // Stops at the first leak, because the count is process-wide and would spoil the later runs
    // too.
    ASSERT_EQ(AafLiveObjectCount(), 0) << n;
  }
  // Makes sure that the loop really reached these calls; one that stopped asking the hook would
  // otherwise go unnoticed.
  for (const char* call : {"AAFLoad", "AAFFileOpenNewModifyEx", "CreateInstance", "SetName", "SetSummary",
                           "SetPath", "AppendNewTimelineSlot", "AddMob", "SetPropertyValue", "AddControlPoint"})
    EXPECT_EQ(failedCalls.count(call), 1u) << call;
}

TEST_F(AafSdkTest, NullNamesAndTypesAndDoubledParametersAreRefused) {
  EXPECT_EQ(AafFileGraph(nullptr), nullptr);
  AafOpenFile f;
  ASSERT_EQ(OpenAafLikeTheWriter("/tmp/x.aaf", f), AAFRESULT_SUCCESS);
  AafPtr<IAAFTypeDef> rational;
  ASSERT_EQ(f.dict->LookupTypeDef(kAAFTypeID_Rational, rational.Out()), AAFRESULT_SUCCESS);
  AafPtr<IAAFClassDef> mobClass;
  ASSERT_EQ(f.dict->LookupClassDef(AUID_AAFMob, mobClass.Out()), AAFRESULT_SUCCESS);
  EXPECT_EQ(mobClass->RegisterOptionalPropertyDef(kAafPropComponentAttributeList, nullptr, rational.Get(), nullptr),
            kAafErrNullParam);
  EXPECT_EQ(mobClass->RegisterOptionalPropertyDef(kAafPropComponentAttributeList, u"A", nullptr, nullptr),
            kAafErrNullParam);
  // The refused registrations must not have left half an entry in the graph.
  EXPECT_TRUE(AafFileGraph(f.file.Get())->extensions.empty());
  AafPtr<IAAFParameterDef> level;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFParameterDefinition, IID_IAAFParameterDef, level), AAFRESULT_SUCCESS);
  EXPECT_EQ(level->Initialize(kAAFParameterDef_Level, nullptr, nullptr, rational.Get()), kAafErrNullParam);
  // The name is given this time, so the missing type alone causes the refusal. The description may
  // be null, as the successful Initialize in an earlier test shows.
  EXPECT_EQ(level->Initialize(kAAFParameterDef_Level, u"Level", nullptr, nullptr), kAafErrNullParam);

  // Two parameters of different definitions go on one group; a second of the same does not.
  AafDefs d;
  ASSERT_EQ(RegisterDefinitions(f, d), AAFRESULT_SUCCESS);
  AafPtr<IAAFOperationGroup> group;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFOperationGroup, IID_IAAFOperationGroup, group), AAFRESULT_SUCCESS);
  std::vector<uint8_t> one = RationalBytes(1, 1);
  for (auto [def, expected] : {std::pair{d.level.Get(), AAFRESULT_SUCCESS}, std::pair{d.amplitude.Get(), AAFRESULT_SUCCESS},
                               std::pair{d.level.Get(), kAafErrDuplicate}}) {
    // A new value object is made each time, so the third is refused because of its definition and
    // not because the object is already attached.
    AafPtr<IAAFConstantValue> value;
    ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFConstantValue, IID_IAAFConstantValue, value), AAFRESULT_SUCCESS);
    ASSERT_EQ(value->Initialize(def, 8, one.data()), AAFRESULT_SUCCESS);
    AafPtr<IAAFParameter> param;
    ASSERT_EQ(QueryAaf(value.Get(), IID_IAAFParameter, param), AAFRESULT_SUCCESS);
    EXPECT_EQ(group->AddParameter(param.Get()), expected);
  }
}

TEST_F(AafSdkTest, ASingleObjectPropertyTakesExactlyOneObject) {
  AafOpenFile f;
  ASSERT_EQ(OpenAafLikeTheWriter("/tmp/x.aaf", f), AAFRESULT_SUCCESS);
  AafPtr<IAAFClassDef> mobClass;
  ASSERT_EQ(f.dict->LookupClassDef(AUID_AAFMob, mobClass.Out()), AAFRESULT_SUCCESS);
  AafPtr<IAAFTypeDef> refType, vectorType;
  ASSERT_EQ(f.dict->LookupTypeDef(kAAFTypeID_TaggedValueStrongReference, refType.Out()), AAFRESULT_SUCCESS);
  ASSERT_EQ(f.dict->LookupTypeDef(kAAFTypeID_TaggedValueStrongReferenceVector, vectorType.Out()), AAFRESULT_SUCCESS);
  const AafAuid propId = kAafPropTimelineMobAttributeList; // any id the class lacks
  AafPtr<IAAFPropertyDef> prop;
  // Registered on the mob class with a single reference type, so the property below takes one
  // object directly and no list.
  ASSERT_EQ(mobClass->RegisterOptionalPropertyDef(propId, u"Note", refType.Get(), prop.Out()), AAFRESULT_SUCCESS);
  AafPtr<IAAFMob> mob;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFMasterMob, IID_IAAFMob, mob), AAFRESULT_SUCCESS);
  AafPtr<IAAFObject> obj;
  ASSERT_EQ(QueryAaf(mob.Get(), IID_IAAFObject, obj), AAFRESULT_SUCCESS);
  AafPtr<IAAFTaggedValue> tagged;
  ASSERT_EQ(CreateAaf(f.dict.Get(), AUID_AAFTaggedValue, IID_IAAFTaggedValue, tagged), AAFRESULT_SUCCESS);
  AafPtr<IAAFTypeDefObjectRef> objectRef;
  ASSERT_EQ(QueryAaf(refType.Get(), IID_IAAFTypeDefObjectRef, objectRef), AAFRESULT_SUCCESS);
  AafPtr<IAAFPropertyValue> value;
  ASSERT_EQ(objectRef->CreateValue(tagged.Get(), value.Out()), AAFRESULT_SUCCESS);
  // A list value of the vector type does not fit the single reference.
  AafPtr<IAAFTypeDefVariableArray> array;
  ASSERT_EQ(QueryAaf(vectorType.Get(), IID_IAAFTypeDefVariableArray, array), AAFRESULT_SUCCESS);
  AafPtr<IAAFPropertyValue> emptyList;
  // An empty list is a valid value in itself, so the refusal below comes from setting it on this
  // property.
  ASSERT_EQ(array->CreateValueFromValues(nullptr, 0, emptyList.Out()), AAFRESULT_SUCCESS);
  EXPECT_EQ(obj->SetPropertyValue(prop.Get(), emptyList.Get()), kAafErrBadArgument);
  ASSERT_EQ(obj->SetPropertyValue(prop.Get(), value.Get()), AAFRESULT_SUCCESS);
  // The tagged value already has an owner after the first set, so even the same property cannot
  // take it again.
  EXPECT_EQ(obj->SetPropertyValue(prop.Get(), value.Get()), kAafErrAlreadyAttached);
  ExpectGraphConsistent(*AafFileGraph(f.file.Get()));
}
