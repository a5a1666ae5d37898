/*
 * Makes the effect objects of an AAF composition: definitions in the file's dictionary, dissolve
 * transitions within a sequence, and gain groups around clip segments. AafEffectsNeeded works out
 * which definitions are wanted, RegisterAAFEffectDefs finds or registers them, and the transition
 * and gain calls then reach them through AafEffectsContext, so registration has to come first.
 * Gains and curve points are turned into rationals on their way into parameter values. Apart from
 * a lookup that finds nothing, a failing SDK call ends its method with false or an empty segment.
 */
#include "aaf/AafEffects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Also the number of equal steps between the points: point i lies at i / kCurveLastPoint of the
// curve's span.
constexpr int32_t kCurveLastPoint = kEssenceCurvePoints - 1;
constexpr int32_t kAnyNumberOfInputs = -1;
// Point times on a curve cut short are written in millionths, since dividing by the share need not
// land on a whole step of the curve.
constexpr int32_t kCutCurveTimeDenominator = 1000000;

// The dictionary's lookup methods differ in the definition type they hand out, so one template can
// serve parameters, operations and interpolations.
template <typename Def>
using LookupFn = AAFRESULT (IAAFDictionary::*)(const AafAuid&, Def**);

// Found: true with the definition. Not found: true with none. Else false.
template <typename Def>
bool LookupDefinition(IAAFDictionary* dictionary, LookupFn<Def> lookup, const AafAuid& id, AafRef<Def>& out,
                      const char* call) {
    const AAFRESULT r = (dictionary->*lookup)(id, out.Out());
    // Tested before AafOk, because a missing definition is an expected answer that leads to
    // registration, not a failed call.
    if (r == kAafErrNotFound) return true;
    return AafOk(r, call);
}

bool RegisterParameter(IAAFDictionary* dictionary, const AafAuid& id, const char16_t* name,
                       const char16_t* description, AafRef<IAAFParameterDef>& out) {
    if (!LookupDefinition(dictionary, &IAAFDictionary::LookupParameterDef, id, out, "LookupParameterDef")) return false;
    if (out) return true;
    AafRef<IAAFParameterDef> def;
    // The parameter is typed as Rational because MakeConstant and MakeVarying hand over their
    // values as AafRationalBytes; the type and those bytes have to change together.
    AafRef<IAAFTypeDef> rational;
    if (!AafCreate(dictionary, AUID_AAFParameterDefinition, IID_IAAFParameterDef, def,
                   "CreateInstance(ParameterDefinition)") ||
        !AafOk(dictionary->LookupTypeDef(kAAFTypeID_Rational, rational.Out()), "LookupTypeDef") ||
        !AafOk(def->Initialize(id, name, description, rational.Get()), "ParameterDef::Initialize") ||
        !AafOk(dictionary->RegisterParameterDef(def.Get()), "RegisterParameterDef")) {
        return false;
    }
    // Set only after registration succeeded, so out stays empty on failure and never holds a
    // definition the dictionary refused.
    out = std::move(def);
    return true;
}

// What tells one operation definition from another. The pointers are borrowed for the call;
// parameter is null for an operation without one, and inputs may be kAnyNumberOfInputs.
struct OperationShape {
    const AafAuid* id;
    const char16_t* name;
    const char16_t* description;
    int32_t inputs;
    bool bypassFirst;
    IAAFParameterDef* parameter;
};

bool RegisterOperation(IAAFDictionary* dictionary, IAAFDataDef* sound, const OperationShape& shape,
                       AafRef<IAAFOperationDef>& out) {
    if (!LookupDefinition(dictionary, &IAAFDictionary::LookupOperationDef, *shape.id, out, "LookupOperationDef")) {
        return false;
    }
    // A definition the file already has is used as it stands; the rest of the shape is then
    // ignored.
    if (out) return true;
    AafRef<IAAFOperationDef> def;
    if (!AafCreate(dictionary, AUID_AAFOperationDefinition, IID_IAAFOperationDef, def,
                   "CreateInstance(OperationDefinition)") ||
        !AafOk(def->Initialize(*shape.id, shape.name, shape.description), "OperationDef::Initialize") ||
        !AafOk(def->SetDataDef(sound), "OperationDef::SetDataDef") ||
        !AafOk(def->SetNumberInputs(shape.inputs), "SetNumberInputs") ||
        !AafOk(def->SetIsTimeWarp(false), "SetIsTimeWarp")) {
        return false;
    }
    // Names input 0 as the one a reader plays when it cannot perform the effect. It is set, like
    // the parameter below, before the definition is registered.
    if (shape.bypassFirst && !AafOk(def->SetBypass(0), "SetBypass")) return false;
    if (shape.parameter != nullptr && !AafOk(def->AddParameterDef(shape.parameter), "AddParameterDef")) return false;
    if (!AafOk(dictionary->RegisterOperationDef(def.Get()), "RegisterOperationDef")) return false;
    out = std::move(def);
    return true;
}

bool RegisterInterpolation(IAAFDictionary* dictionary, const AafAuid& id, const char16_t* name,
                           const char16_t* description, AafRef<IAAFInterpolationDef>& out) {
    if (!LookupDefinition(dictionary, &IAAFDictionary::LookupInterpolationDef, id, out, "LookupInterpolationDef")) {
        return false;
    }
    if (out) return true;
    AafRef<IAAFInterpolationDef> def;
    if (!AafCreate(dictionary, AUID_AAFInterpolationDefinition, IID_IAAFInterpolationDef, def,
                   "CreateInstance(InterpolationDefinition)") ||
        !AafOk(def->Initialize(id, name, description), "InterpolationDef::Initialize") ||
        !AafOk(dictionary->RegisterInterpolationDef(def.Get()), "RegisterInterpolationDef")) {
        return false;
    }
    out = std::move(def);
    return true;
}

// A constant rational parameter value, handed over as IAAFParameter.
bool MakeConstant(const AafEffectsContext& context, IAAFParameterDef* def, const AafRational& value,
                  AafRef<IAAFParameter>& out) {
    AafRef<IAAFConstantValue> constant;
    // Held in a local because Initialize takes a bare pointer and size, which must stay valid
    // through the call.
    const std::vector<uint8_t> bytes = AafRationalBytes(value);
    return AafCreate(context.dictionary, AUID_AAFConstantValue, IID_IAAFConstantValue, constant,
                     "CreateInstance(ConstantValue)") &&
           AafOk(constant->Initialize(def, uint32_t(bytes.size()), bytes.data()), "ConstantValue::Initialize") &&
           AafQuery(constant.Get(), IID_IAAFParameter, out, "QueryInterface(IAAFParameter)");
}

// An operation group of length with one input segment (when given).
bool MakeGroup(const AafEffectsContext& context, IAAFOperationDef* operation, int64_t length, IAAFSegment* input,
               AafRef<IAAFOperationGroup>& out) {
    if (!AafCreate(context.dictionary, AUID_AAFOperationGroup, IID_IAAFOperationGroup, out,
                   "CreateInstance(OperationGroup)") ||
        !AafOk(out->Initialize(context.sound, length, operation), "OperationGroup::Initialize")) {
        return false;
    }
    // Transitions pass no input: in AAF a dissolve in a transition works on the neighbouring
    // components of the sequence. Gain groups pass the segment they act on.
    return input == nullptr || AafOk(out->AppendInputSegment(input), "AppendInputSegment");
}

// A varying value of the definition, linear between its points (time as a
// fraction of the owner's length, value), handed over as IAAFParameter.
bool MakeVarying(const AafEffectsContext& context, IAAFParameterDef* def,
                 const std::vector<std::pair<AafRational, AafRational>>& points, AafRef<IAAFParameter>& out) {
    // Needs defs->linear, which RegisterAAFEffectDefs provides whenever the dissolve or the gain
    // is needed.
    AafRef<IAAFVaryingValue> varying;
    if (!AafCreate(context.dictionary, AUID_AAFVaryingValue, IID_IAAFVaryingValue, varying,
                   "CreateInstance(VaryingValue)") ||
        !AafOk(varying->Initialize(def, context.defs->linear.Get()), "VaryingValue::Initialize")) {
        return false;
    }
    for (const auto& [time, value] : points) {
        // A control point is initialized with its varying value, so that value must be initialized
        // before this loop. Points are added in the order given, which callers keep ascending in
        // time.
        AafRef<IAAFControlPoint> point;
        const std::vector<uint8_t> bytes = AafRationalBytes(value);
        if (!AafCreate(context.dictionary, AUID_AAFControlPoint, IID_IAAFControlPoint, point,
                       "CreateInstance(ControlPoint)") ||
            !AafOk(point->Initialize(varying.Get(), time, uint32_t(bytes.size()), bytes.data()),
                   "ControlPoint::Initialize") ||
            !AafOk(varying->AddControlPoint(point.Get()), "AddControlPoint")) {
            return false;
        }
    }
    return AafQuery(varying.Get(), IID_IAAFParameter, out, "QueryInterface(IAAFParameter)");
}

// The automation: a varying Amplitude with the curve's points.
// share: the part of the curve the segment plays (0 .. 1], from its start.
bool MakeAutomation(const AafEffectsContext& context, int32_t clip, double share, AafRef<IAAFParameter>& out) {
    // The index is not checked here; WrapAAFClipGain gets this far only for a clip inside the
    // table whose curve applies.
    const EssenceCurve& curve = (*context.table)[size_t(clip)].curve;
    return MakeVarying(context, context.defs->amplitude.Get(), AafCurvePoints(curve, share), out);
}

}  // namespace

// Judges by the rows of the table, not by the clips the layout kept, so a definition may be
// registered that no segment ends up using. The reverse must not happen, as AppendAAFTransition
// relies on the dissolve being there.
AafEffectNeeds AafEffectsNeeded(const EssenceTable& table, const EssenceGroups& groups, bool anyTransition) {
    AafEffectNeeds needs;
    for (const EssenceRow& row : table) {
        if (row.fadeIn >= 1 || row.fadeOut >= 1) needs.dissolve = true;
        // A NaN gain fails the comparison and asks for nothing, which agrees with AafClipGain
        // reading it as 1.
        needs.gain = needs.gain || row.curve.applies || std::fabs(double(row.gain) - 1.0) > kAafUnityTolerance;
    }
    // Crossfades of overlapping clips need the dissolve too, fades or not.
    needs.dissolve = needs.dissolve || anyTransition;
    needs.combiner = groups.anyCombined;
    return needs;
}

bool RegisterAAFEffectDefs(IAAFDictionary* dictionary, IAAFDataDef* sound, const AafEffectNeeds& needs,
                           AafEffectDefs& defs) {
    // A dissolve's level ramps linearly, as a gain curve does.
    if (needs.dissolve || needs.gain) {
        // Registered once for both users, and ahead of them, because MakeVarying names it for the
        // dissolve's level as well as for volume curves.
        if (!RegisterInterpolation(dictionary, kAAFInterpolationDef_Linear, u"LinearInterp", u"Linear interpolation",
                                   defs.linear)) {
            return false;
        }
    }
    if (needs.dissolve) {
        // The parameter comes first because the operation's shape takes defs.level.Get() when it
        // is built; in the other order the dissolve would be registered without its level. The
        // gain below follows the same order.
        if (!RegisterParameter(dictionary, kAAFParameterDef_Level, u"Level", u"Dissolve level parameter", defs.level) ||
            !RegisterOperation(dictionary, sound,
                               {&kAAFOperationDef_MonoAudioDissolve, u"Mono Audio Dissolve", u"A mono audio dissolve", 2,
                                false, defs.level.Get()},
                               defs.dissolve)) {
            return false;
        }
    }
    if (needs.gain) {
        if (!RegisterParameter(dictionary, kAAFParameterDef_Amplitude, u"Amplitude", u"Gain amplitude parameter",
                               defs.amplitude) ||
            !RegisterOperation(dictionary, sound,
                               {&kAAFOperationDef_MonoAudioGain, u"Mono Audio Gain", u"A mono audio gain adjustment", 1, false,
                                defs.amplitude.Get()},
                               defs.gain)) {
            return false;
        }
    }
    if (needs.combiner) {
        // The combiner takes as many inputs as the track has channels, hence no fixed count, and
        // it carries no parameter.
        if (!RegisterOperation(dictionary, sound,
                               {&kAAFEffectAudioChannelCombiner, u"Audio Channel Combiner", u"", kAnyNumberOfInputs,
                                true, nullptr},
                               defs.combiner)) {
            return false;
        }
    }
    return true;
}

// Builds the dissolve group with its level, wraps it in a transition and appends that, so it must
// be called at the transition's place in the sequence. A crossfade of 48000 samples, for example,
// has its cut point at 24000, a fade-in of that length at 0 and a fade-out at 48000.
bool AppendAAFTransition(const AafEffectsContext& context, IAAFSequence* sequence, int64_t length, int64_t cutPoint) {
    const AafEffectDefs& defs = *context.defs;
    AafRef<IAAFOperationGroup> dissolve;
    if (!MakeGroup(context, defs.dissolve.Get(), length, nullptr, dissolve)) return false;
    // The level rises from 0 to 1 over the transition: readers of the edit
    // protocol take a dissolve's level as control points.
    if (defs.level && defs.linear) {
        AafRef<IAAFParameter> level;
        // Two points, written as time then value: 0/1 at the start and 1/1 at the end, with linear
        // interpolation between them.
        if (!MakeVarying(context, defs.level.Get(), {{{0, 1}, {0, 1}}, {{1, 1}, {1, 1}}}, level) ||
            !AafOk(dissolve->AddParameter(level.Get()), "AddParameter")) {
            return false;
        }
    }
    AafRef<IAAFTransition> transition;
    AafRef<IAAFComponent> component;
    return AafCreate(context.dictionary, AUID_AAFTransition, IID_IAAFTransition, transition,
                     "CreateInstance(Transition)") &&
           AafOk(transition->Initialize(context.sound, length, cutPoint, dissolve.Get()), "Transition::Initialize") &&
           AafQuery(transition.Get(), IID_IAAFComponent, component, "QueryInterface(IAAFComponent)") &&
           AafOk(sequence->AppendComponent(component.Get()), "AppendComponent");
}

bool AppendAAFFadeIn(const AafEffectsContext& context, IAAFSequence* sequence, int64_t length) {
    return AppendAAFTransition(context, sequence, length, 0);
}

double AafClipGain(const EssenceTable& table, int32_t clip) {
    // A clip number outside the table, such as -1 for silence, counts as unity.
    double g = clip >= 0 && size_t(clip) < table.size() ? double(table[size_t(clip)].gain) : 1.0;
    // Zero passes this test and stays zero, so a muted clip is written as silence and not as
    // unity.
    if (!std::isfinite(g) || g < 0.0) g = 1.0;
    return std::min(g, kAafMaxClipGain);
}

int32_t AafGainNumerator(double gain) {
    // Adding 0.5 before truncating rounds to nearest: 0.5 gives 42949672.5 + 0.5 = 42949673. The
    // largest clip gain, 25, gives 2147483625, which still fits an int32_t.
    const double n = std::trunc(gain * double(kAafGainDenominator) + 0.5);
    return n >= double(INT32_MAX) ? INT32_MAX : int32_t(n);
}

int32_t AafCurvePointValue(float gain) {
    if (!std::isfinite(gain) || gain < 0.0f) gain = 1.0f;
    // Rounds to the nearest thousandth: 0.7071 gives 707.1 + 0.5, truncated to 707.
    const float n = std::trunc(gain * float(kAafCurveDenominator) + 0.5f);
    // float(INT32_MAX) rounds up to 2147483648, so values that pass below it fit an int32_t and
    // the cast is defined.
    return n >= float(INT32_MAX) ? INT32_MAX : int32_t(n);
}

double AafCurveShare(int64_t length, int64_t curveSpan) {
    // A segment of 48000 samples whose curve spans 96000 plays a share of 0.5. A span of 0, the
    // default, or one no longer than the segment means the whole curve.
    return curveSpan > length && length > 0 ? double(length) / double(curveSpan) : 1.0;
}

std::vector<std::pair<AafRational, AafRational>> AafCurvePoints(const EssenceCurve& curve, double share) {
    const auto value = [](float gain) { return AafRational{AafCurvePointValue(gain), kAafCurveDenominator}; };
    std::vector<std::pair<AafRational, AafRational>> points;
    // Written as a negation so that a NaN share also takes the whole curve. Times here are exact
    // fractions, i / kCurveLastPoint, without rounding.
    if (!(share < 1.0)) {
        for (int32_t i = 0; i < kEssenceCurvePoints; ++i) {
            points.push_back({{i, kCurveLastPoint}, value(curve.points[size_t(i)])});
        }
        return points;
    }
    // The curve's points inside the segment, and the curve's value where the segment ends.
    for (int32_t i = 0; i < kEssenceCurvePoints; ++i) {
        // Rescales the time from the curve's span to the segment: with a share of 0.5, the point a
        // quarter of the way along the curve falls at 0.25 / 0.5 = 0.5 and is written as 500000 /
        // 1000000.
        const double at = double(i) / double(kCurveLastPoint) / share;
        // A point exactly at the end is left out as well, because the closing point below is
        // written there.
        if (at >= 1.0) break;
        points.push_back({{int32_t(std::llround(at * kCutCurveTimeDenominator)), kCutCurveTimeDenominator},
                          value(curve.points[size_t(i)])});
    }
    const double x = std::max(share, 0.0) * double(kCurveLastPoint);
    // Limited to the last but one point so that j + 1 stays inside the curve even if x comes out
    // at the last point.
    const int32_t j = std::min(int32_t(x), kCurveLastPoint - 1);
    const float f = float(x - double(j));
    const float a = curve.points[size_t(j)];
    // Interpolates between the two points around the cut, so the segment ends at the level the
    // full curve has there: halfway from 1.0 to 0.5 gives 0.75, written as 750.
    points.push_back({{1, 1}, value(a + (curve.points[size_t(j) + 1] - a) * f)});
    return points;
}

AafSegmentCounts& AafClipSegmentCounts() {
    static AafSegmentCounts counts;
    return counts;
}

AafRef<IAAFSegment> WrapAAFClipGain(const AafEffectsContext& context, AafRef<IAAFSegment> segment, int32_t clip,
                                    int64_t length, int64_t curveSpan) {
    const AafEffectDefs& defs = *context.defs;
    const EssenceTable& table = *context.table;
    // Both kinds of gain depend on defs.gain; RegisterAAFEffectDefs sets it only after the
    // amplitude and the linear interpolation, so testing it covers all three.
    const bool automation = clip >= 0 && size_t(clip) < table.size() && table[size_t(clip)].curve.applies && defs.gain;
    const double g = AafClipGain(table, clip);
    const bool unity = std::fabs(g - 1.0) <= kAafUnityTolerance;
    const bool constant = !unity && defs.gain;
    AafSegmentCounts& counts = AafClipSegmentCounts();
    ++counts.segments;
    // withGain counts clips whose gain is away from unity even when no definition exists to write
    // it; wrapped counts those given a constant group. Automation adds to neither.
    if (!unity) ++counts.withGain;
    if (constant) ++counts.wrapped;
    // With nothing to write the caller gets its own segment back, without a group around it.
    if (!automation && !constant) return segment;

    if (constant) {
        AafRef<IAAFOperationGroup> inner;
        AafRef<IAAFParameter> amplitude;
        AafRef<IAAFSegment> wrapped;
        if (!MakeGroup(context, defs.gain.Get(), length, segment.Get(), inner) ||
            !MakeConstant(context, defs.amplitude.Get(), {AafGainNumerator(g), kAafGainDenominator}, amplitude) ||
            !AafOk(inner->AddParameter(amplitude.Get()), "AddParameter") ||
            !AafQuery(inner.Get(), IID_IAAFSegment, wrapped, "QueryInterface(IAAFSegment)")) {
            return {};
        }
        // A constant gain alone is the one group; automation wraps it in another.
        if (!automation) return wrapped;
        // The constant group becomes the input of the automation group, so the two gains multiply:
        // a clip gain of 0.5 under a curve point of 0.5 plays at 0.25. Both groups have the
        // segment's length, so times stay aligned.
        segment = std::move(wrapped);
    }
    AafRef<IAAFOperationGroup> outer;
    AafRef<IAAFParameter> curve;
    AafRef<IAAFSegment> result;
    if (!MakeGroup(context, defs.gain.Get(), length, segment.Get(), outer) ||
        !MakeAutomation(context, clip, AafCurveShare(length, curveSpan), curve) ||
        !AafOk(outer->AddParameter(curve.Get()), "AddParameter") ||
        !AafQuery(outer.Get(), IID_IAAFSegment, result, "QueryInterface(IAAFSegment)")) {
        return {};
    }
    return result;
}
