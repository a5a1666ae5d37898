#include "aaf/AafClipEffects.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "aaf/AafImportContext.h"
#include "aaf/sdk/AafDict.h"
#include "core/TextUtil.h"

namespace {

constexpr uint32_t kRationalBytes = 8;
// Automation whose points all lie this close together is one constant value.
constexpr double kFlatTolerance = 1e-9;

enum class EffectKind { Other, Gain, Pan, Speed };

// A rational value, as the amplitude, pan and speed parameters store theirs.
template <typename Holder>
bool ReadRational(Holder* holder, double* out) {
    AafAuid type;
    uint32_t size = 0;
    if (holder->GetValueType(&type) < 0 || type != kAAFTypeID_Rational || holder->GetValueBufLen(&size) < 0 ||
        size != kRationalBytes)
        return false;
    uint8_t bytes[kRationalBytes] = {};
    uint32_t got = 0;
    if (holder->GetValue(kRationalBytes, bytes, &got) < 0 || got != kRationalBytes) return false;
    const int32_t numerator = static_cast<int32_t>(GetLE(bytes, 4));
    const int32_t denominator = static_cast<int32_t>(GetLE(bytes + 4, 4));
    if (denominator == 0) return false;
    const double value = static_cast<double>(numerator) / denominator;
    if (!std::isfinite(value)) return false;
    *out = value;
    return true;
}

AafAuid DefinitionId(IAAFUnknown* definition) {
    AafRef<IAAFDefObject> def = AafAs<IAAFDefObject>(definition, IID_IAAFDefObject);
    AafAuid id;
    if (!def || def->GetAUID(&id) < 0) return AafAuid{};
    return id;
}

AafAuid ParameterId(IAAFParameter* parameter) {
    AafRef<IAAFParameterDef> definition;
    if (parameter->GetParameterDefinition(definition.Out()) < 0 || !definition) return AafAuid{};
    return DefinitionId(definition.Get());
}

// What a parameter of a gain effect is to the clip's level.
enum class LevelKind {
    None,    // not the clip's level (an LFE send, say)
    Ratio,   // Amplitude, or an editor's own clip ratio: a constant is the clip's gain
    Curve,   // an editor's own level of another name: read for its automation only
};

// A gain effect's level: Amplitude, or a parameter of an editor's own that
// its name tells (a clip's level ratio, say); an LFE send is no clip level.
LevelKind LevelParameterKind(IAAFParameter* parameter, const AafAuid& id) {
    if (id == kAAFParameterDef_Amplitude) return LevelKind::Ratio;
    AafRef<IAAFParameterDef> definition;
    if (parameter->GetParameterDefinition(definition.Out()) < 0 || !definition) return LevelKind::None;
    AafRef<IAAFDefObject> def = AafAs<IAAFDefObject>(definition.Get(), IID_IAAFDefObject);
    const std::string name = def ? ToLowerCopy(AafObjectName(def.Get())) : std::string{};
    if (ContainsText(name, "lfe")) return LevelKind::None;
    for (const char* word : {"amplitude", "clipratio"})
        if (ContainsText(name, word)) return LevelKind::Ratio;
    for (const char* word : {"level", "volume", "gain"})
        if (ContainsText(name, word)) return LevelKind::Curve;
    return LevelKind::None;
}

// A parameter's value: one constant, or its control points (time as a
// fraction of the effect's span, value). False when it is not a rational.
struct ParameterValue {
    bool constant = true;
    double value = 0.0;
    std::vector<std::pair<double, double>> points;
};

bool ReadParameterValue(IAAFParameter* parameter, ParameterValue* out) {
    if (AafRef<IAAFConstantValue> constant = AafAs<IAAFConstantValue>(parameter, IID_IAAFConstantValue))
        return ReadRational(constant.Get(), &out->value);
    AafRef<IAAFVaryingValue> varying = AafAs<IAAFVaryingValue>(parameter, IID_IAAFVaryingValue);
    AafRef<IEnumAAFControlPoints> points;
    if (!varying || varying->GetControlPoints(points.Out()) < 0 || !points) return false;
    for (;;) {
        AafRef<IAAFControlPoint> point;
        const AafNext next = AafEnumerate(points.Get(), point);
        if (next == AafNext::End) break;
        if (next == AafNext::Skip) continue;
        AafRational time;
        double value = 0.0;
        if (point->GetTime(&time) < 0 || time.denominator == 0 || !ReadRational(point.Get(), &value)) continue;
        out->points.emplace_back(static_cast<double>(time.numerator) / time.denominator, value);
    }
    if (out->points.empty()) return false;
    out->value = out->points.front().second;
    out->constant = IsFlatAutomation(out->points);
    return true;
}

EffectKind KindOf(IAAFOperationGroup* group, const AafAuid& operation) {
    if (operation == kAAFOperationDef_MonoAudioGain || operation == kAAFOperationDef_StereoAudioGain) return EffectKind::Gain;
    if (operation == kAAFOperationDef_MonoAudioPan) return EffectKind::Pan;
    if (operation == kAAFOperationDef_VideoSpeedControl) return EffectKind::Speed;
    AafRef<IAAFOperationDef> definition;
    bool warp = false;
    if (group->GetOperationDefinition(definition.Out()) >= 0 && definition && definition->IsTimeWarp(&warp) >= 0 &&
        warp)
        return EffectKind::Speed;
    return EffectKind::Other;
}

std::string OperationName(IAAFOperationGroup* group) {
    AafRef<IAAFOperationDef> operation;
    if (group->GetOperationDefinition(operation.Out()) < 0 || !operation) return {};
    AafRef<IAAFDefObject> definition = AafAs<IAAFDefObject>(operation.Get(), IID_IAAFDefObject);
    return definition ? AafObjectName(definition.Get()) : std::string{};
}

}  // namespace

bool IsFlatAutomation(const std::vector<std::pair<double, double>>& points) {
    for (const auto& [time, value] : points)
        if (std::fabs(value - points.front().second) > kFlatTolerance) return false;
    return true;
}

AafAuid EffectOperation(IAAFOperationGroup* group) {
    AafRef<IAAFOperationDef> operation;
    if (group->GetOperationDefinition(operation.Out()) < 0 || !operation) return AafAuid{};
    return DefinitionId(operation.Get());
}

bool ChangesSpeed(IAAFOperationGroup* group) { return KindOf(group, EffectOperation(group)) == EffectKind::Speed; }

AafClipEffects WithEffect(const AafClipEffects& outer, IAAFOperationGroup* group, int64_t position, int64_t length) {
    AafClipEffects fx = outer;
    // An effect the file leaves unnamed is passed through unnamed, as other readers list it.
    if (std::string name = OperationName(group); !name.empty()) fx.names.push_back(std::move(name));
    const EffectKind kind = KindOf(group, EffectOperation(group));
    if (kind == EffectKind::Speed) fx.speedChanged = true;
    AafRef<IEnumAAFParameters> parameters;
    if (kind == EffectKind::Other || group->GetParameters(parameters.Out()) < 0 || !parameters) return fx;
    for (;;) {
        AafRef<IAAFParameter> parameter;
        const AafNext next = AafEnumerate(parameters.Get(), parameter);
        if (next == AafNext::End) break;
        if (next == AafNext::Skip) continue;
        const AafAuid id = ParameterId(parameter.Get());
        if (id == kAAFParameterDef_SpeedRatio) fx.speedChanged = true;
        ParameterValue v;
        const LevelKind level = kind == EffectKind::Gain ? LevelParameterKind(parameter.Get(), id) : LevelKind::None;
        if (level != LevelKind::None && ReadParameterValue(parameter.Get(), &v)) {
            // A ratio that does not move is the clip's gain, however it is
            // stored: a constant, or automation of one point (Media Composer's
            // clip level) or of points that agree. A level of another name is
            // read for its automation only: its constant may not be a ratio.
            if (v.constant) {
                if (level == LevelKind::Ratio && v.value >= 0.0 && std::isfinite(fx.gain * v.value)) fx.gain *= v.value;
            } else if (fx.gainPoints.empty()) {
                for (const auto& [time, value] : v.points)
                    fx.gainPoints.push_back({static_cast<double>(position) + time * static_cast<double>(length), value});
            }
        } else if (kind == EffectKind::Pan && id == kAAFParameterDef_Pan && ReadParameterValue(parameter.Get(), &v)) {
            fx.panned = v.constant;
            fx.panMoves = !v.constant;
            if (v.constant) fx.pan = std::clamp(v.value, 0.0, 1.0);
        }
    }
    return fx;
}
