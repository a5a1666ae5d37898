/*
 * Turns events and layers into JSON text and back, coping with older key names, absent keys and
 * values out of range. Writing runs from WriteSyncEventJson into WriteLayerJson for the preAlloy
 * layers and into itself for bounceSource. Many keys are left out at their default, which works
 * because the reader falls back to the same value; change both sides together. Reading has two
 * stages: the field readers parse and clamp, then the Settle functions obtain missing file ids
 * through FileIdentityForPath or RefreshPinnedFileIds. ReadEventJson and ReadLayerJson run both
 * stages; a caller using the first alone must run the second itself.
 */
#include "core/EventJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/CLocale.h"
#include "core/Clamp.h"
#include "core/EventBookkeeping.h"
#include "core/EventSettings.h"
#include "core/FileIdentityHook.h"
#include "core/FixedText.h"
#include "core/ParallelFor.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "platform/LargePages.h"

namespace {

// Write thresholds: smaller differences are not worth a key.
constexpr float kPitchVariationWriteMin = 0.001f;
// Applies to factors whose neutral value is 1: userVolume, normGain and clipPitchRate. A volume of
// 1.0005 is left out and comes back as exactly 1.
constexpr float kUnitGainTolerance = 0.001f;
constexpr float kPitchWriteMin = 0.001f;
constexpr float kDeconOffsetWriteMin = 0.0001f;
constexpr float kPanZWriteMin = 0.0001f;
// A hit's end pan closer than this to its start pan is stored as the "same" mark instead of as a
// number.
constexpr float kPanEndSameTolerance = 0.0001f;
// Written next to a manual pan. The reader passes pans with a lower number, or none, through
// NormalizeEventPan.
constexpr int kCurrentPanLaw = 2;
constexpr float kAutoBedWeightMark = 0.5f;  // what older files wrote for "automatic"
constexpr int32_t kMaxFillChunkValue = 268435456;
// A row of seven ends with the member number and has no end pan; it is assumed when the file names
// no stride known here.
constexpr int kLegacyHitStride = 7;

// ---- Values ---------------------------------------------------------------

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

float GetFloat(const JsonValue& obj, std::string_view key, float fallback) {
    return obj.Get(key).AsFloat(fallback);
}

int32_t GetInt(const JsonValue& obj, std::string_view key, int32_t fallback) {
    return obj.Get(key).AsInt(fallback);
}

bool GetBool(const JsonValue& obj, std::string_view key) { return obj.Get(key).AsBool(false); }

std::string_view TextOf(const JsonValue& v) { return v.Text(); }

std::string_view GetText(const JsonValue& obj, std::string_view key) { return obj.Get(key).Text(); }

// Without a base folder the stored text is returned as it is. Empty text returns early too, so an
// absent path does not turn into the base folder itself.
std::string ReadPath(const JsonValue& v, const std::string* baseFolder) {
    std::string stored(v.Text());
    if (!baseFolder || stored.empty()) return stored;
    return ResolveJsonPath(stored, *baseFolder);
}

bool IsNumberEqual(const JsonValue& v, double n) { return v.IsNumber() && v.AsInt(-1) == n; }

// ---- Writing helpers --------------------------------------------------------

std::string PathToWrite(const std::string& path, EventJsonVariant variant, const JsonPathMap& pathMap) {
    // The map matters to the Project variant alone. FileName drops the folder, so such a path can
    // be found again only relative to the reader's base folder.
    switch (variant) {
    case EventJsonVariant::Project: return MapWrittenPath(pathMap, path);
    case EventJsonVariant::FullPath: return path;
    case EventJsonVariant::FileName: return FileNameFromPath(path);
    }
    return path;
}

void WriteTrue(JsonWriter& w, std::string_view key) { w.Bool(key, true); }

// A one-line array of floats: "[a,b,c]".
void WriteFloatLine(JsonWriter& w, std::string_view key, const float* values, size_t count, int precision) {
    w.Key(key);
    w.out += '[';
    AppendJsonNumberList(w.out, values, count, precision);
    w.out += ']';
    // The list was appended to w.out directly, past the writer's own bookkeeping. Without this
    // flag the next key would follow with no comma between.
    w.needComma = true;
}

void WriteBell(JsonWriter& w, std::string_view key, const EqBell& b) {
    const float values[3] = {b.freq, b.gain, b.q};
    WriteFloatLine(w, key, values, 3, 6);
}

bool BellDiffers(const EqBell& b, const EqBell& def) {
    return b.freq != def.freq || b.gain != def.gain || b.q != def.q;
}

// With arePaths false the strings go out unchanged. File ids need this, since they must not be
// mapped or shortened like paths.
void WriteStringList(JsonWriter& w, std::string_view key, const std::vector<std::string>& items,
                     EventJsonVariant variant, const JsonPathMap& pathMap, bool arePaths) {
    w.Key(key);
    w.BeginArray();
    for (const std::string& s : items) {
        w.ElementPrefix();
        w.String(arePaths ? PathToWrite(s, variant, pathMap) : s);
    }
    w.EndArray();
}

void WriteNumberElement(JsonWriter& w, double value, int precision) {
    w.ElementPrefix();
    AppendJsonNumber(w.out, value, precision);
    w.needComma = true;
}

void WriteFileIdIfAny(JsonWriter& w, const std::string& id) {
    if (!id.empty()) w.StringMember("fileId", id);
}

// ---- Reading helpers --------------------------------------------------------

// The id a reader gives a file reference that came without one.
std::string IdForPathIfMissing(const std::string& id, const std::string& path) {
    // A stored id wins, so the file is looked at just when the id is missing and there is a path
    // to look up.
    if (!id.empty() || path.empty()) return id;
    return FileIdentityForPath(path).id;
}

// Reads point i of a short "intGain" list: non-numbers and missing elements count as 1.
float IntGainElement(const JsonValue& arr, int32_t i) {
    return arr.At(i).AsFloat(1.0f);
}

void ReadIntGain(const JsonValue& arr, ResultBlock& layer) {
    int32_t n = arr.Size();
    if (!arr.IsArray() || n < 1) return;
    layer.hasIntGain = true;
    // A list of full length is taken point by point and anything beyond it is ignored.
    if (n >= kIntGainPoints) {
        for (int i = 0; i < kIntGainPoints; ++i) layer.intGain[i] = ClampOrLow(arr.At(i).AsFloat(1.0f), 0.0f, 1.0f);
        return;
    }
    // A shorter list is stretched by linear interpolation. With n = 3, the point i = 255 has p =
    // 2; maxK holds k at 1, and the fraction 1 then selects the last element. With n = 1, p stays
    // 0 and the single value fills the whole curve.
    int32_t maxK = std::max(n - 2, 0);
    for (int i = 0; i < kIntGainPoints; ++i) {
        float p = static_cast<float>(i) / 255.0f * static_cast<float>(n - 1);
        int32_t k = std::clamp(static_cast<int32_t>(p), 0, maxK);
        float a = IntGainElement(arr, k);
        float b = IntGainElement(arr, k + 1);
        layer.intGain[i] = ClampOrLow(a + (p - static_cast<float>(k)) * (b - a), 0.0f, 1.0f);
    }
}

// The return value doubles as the layer's "has" flag. A list of the wrong length is refused and
// out stays untouched; with exact off, a longer list is accepted and cut. A single element that is
// no number does not spoil the list but becomes nonNumber.
template <typename FloatArray>
bool ReadFixedFloatArray(const JsonValue& arr, FloatArray& out, bool exact, float nonNumber, float hi) {
    constexpr size_t N = FloatArray::size();
    if (!arr.IsArray()) return false;
    size_t n = static_cast<size_t>(arr.Size());
    if (exact ? n != N : n < N) return false;
    for (size_t i = 0; i < N; ++i) out[i] = ClampOrLow(arr.At(static_cast<int32_t>(i)).AsFloat(nonNumber), 0.0f, hi);
    return true;
}

// A JSON number truncated to a slice member; anything unusable gives -1 (dropped).
int32_t SliceMember(const JsonValue& v) {
    // Something that is not a number counts as member 0; -1 is kept for numbers that are not
    // finite or do not fit.
    if (!v.IsNumber()) return 0;
    float f = v.AsFloat(0.0f);
    // The range is tested before the cast because converting a float outside the int range is
    // undefined.
    if (!std::isfinite(f) || f <= -2147483648.0f || f >= 2147483648.0f) return -1;
    return static_cast<int32_t>(f);
}

float PositiveOrZero(const JsonValue& v) {
    float f = v.AsFloat(0.0f);
    // The comparison is false for NaN, which therefore becomes 0 as well. There is no upper limit.
    return f > 0.0f ? f : 0.0f;
}

void ReadScatterSlices(const JsonValue& arr, ResultBlock& layer) {
    if (!arr.IsArray() || arr.Size() < 4) return;
    // The list is flat, four numbers to a slice: member, start, length, weight. An incomplete tail
    // is dropped, so 10 numbers give 2 slices.
    int32_t groups = std::min(arr.Size() / 4, kMaxScatterSlicesRead);
    const int32_t sources = static_cast<int32_t>(layer.scatterSources.size());
    for (int32_t g = 0; g < groups; ++g) {
        ScatterSlice s;
        s.member = SliceMember(arr.At(g * 4));
        s.start = PositiveOrZero(arr.At(g * 4 + 1));
        s.length = ClampOrLow(arr.At(g * 4 + 2).AsFloat(0.0f), 0.0f, 10.0f);
        s.weight = ClampOrLow(arr.At(g * 4 + 3).AsFloat(0.5f), 0.0f, 1.0f);
        // Needs scatterSources to be filled already. A slice naming a source that does not exist
        // is left out, and the ones after it move up.
        if (s.member >= 0 && s.member < sources) layer.scatterSlices.push_back(s);
    }
}

int32_t HitStride(const JsonValue& v) {
    int32_t s = v.AsInt(kLegacyHitStride);
    // Just the row lengths ReadScatterHits can interpret are let through. This also keeps its
    // division by the stride away from 0 and negative numbers.
    if (v.IsNumber() && (s == 8 || s == 11 || s == 12 || s == 13)) return s;
    return kLegacyHitStride;
}

void ReadScatterHits(const JsonValue& arr, int32_t stride, ResultBlock& layer) {
    if (!arr.IsArray()) return;
    int64_t count = std::min<int64_t>(arr.Size() / stride, kMaxScatterHitsRead);
    // Reserved in full before the next call, which is handed the buffer's address: the pushes
    // below stay within this capacity, so the buffer does not move afterwards.
    layer.scatterHits.reserve(static_cast<size_t>(count));
    AdviseLargePages(layer.scatterHits.data(), layer.scatterHits.capacity() * sizeof(ScatterHit));
    const double sources = static_cast<double>(layer.scatterSources.size());
    // Every row counted lies whole inside the list.
    const JsonSpan<JsonValue> values = arr.Items();
    for (int64_t k = 0; k < count; ++k) {
        auto e = [&](int j) -> const JsonValue& { return values[static_cast<size_t>(k * stride + j)]; };
        const JsonValue& memberValue = e(6);
        // The member is checked as a double, before it is narrowed to 16 bits. Testing the raw
        // number for a sign drops -0.5, which truncation would have turned into member 0.
        double member = memberValue.IsNumber() ? std::trunc(memberValue.number) : 0.0;
        if (memberValue.IsNumber() && memberValue.number < 0.0) continue;
        // Also drops NaN, for which the comparison is false, and every hit of a layer without
        // sources.
        if (!(member < sources)) continue;

        ScatterHit h;
        h.time = PositiveOrZero(e(0));
        h.sliceStart = PositiveOrZero(e(1));
        h.sliceLength = ClampOrLow(e(2).AsFloat(0.0f), 0.0f, 10.0f);
        h.gain = ClampOrLow(e(3).AsFloat(1.0f), 0.0f, 4.0f);
        h.pitchRatio = ClampOrLow(e(4).AsFloat(1.0f), 0.25f, 4.0f);
        h.pan = ClampOrLow(e(5).AsFloat(0.0f), -1.0f, 1.0f);
        h.panEnd = kScatterPanEndSameMark;
        // Longer rows add columns at the end: a stride of 8 brings the end pan, 11 the depth and
        // both lateral positions, 12 the height and 13 the density gain. Columns a row lacks leave
        // the hit's initial value, apart from densityGain, which is set to 1.
        if (stride > 7) {
            // An unusable end pan reads as the start pan, and the mark set above then stays.
            float pe = ClampOrLow(e(7).AsFloat(h.pan), -1.0f, 1.0f);
            if (std::fabs(pe - h.pan) > kPanEndSameTolerance) h.panEnd = pe;
        }
        if (stride > 10) {
            h.depth = ClampOrLow(e(8).AsFloat(0.0f), 0.0f, 1000.0f);
            h.lateralStart = ClampOrLow(e(9).AsFloat(0.0f), -1000.0f, 1000.0f);
            h.lateralEnd = ClampOrLow(e(10).AsFloat(0.0f), -1000.0f, 1000.0f);
        }
        if (stride > 11) h.height = ClampOrLow(e(11).AsFloat(0.0f), 0.0f, 100.0f);
        h.densityGain = stride > 12 ? ClampOrLow(e(12).AsFloat(1.0f), 0.25f, 1.0f) : 1.0f;
        h.member = static_cast<uint16_t>(member);
        layer.scatterHits.push_back(h);
    }
}

// Clip keys fall back to the names older files used.
float ClipFloat(const JsonValue& obj, std::string_view key, std::string_view oldKey, float fallback) {
    const JsonValue& v = obj.Get(key);
    // The current key wins when it holds a number; otherwise the old key is tried.
    float f = v.IsNumber() ? v.AsFloat(fallback) : obj.Get(oldKey).AsFloat(fallback);
    // The fallback may itself be negative: the clip fades pass -1, so a negative stored fade comes
    // back as -1, whatever its size.
    if (!std::isfinite(f) || f < 0.0f) return fallback;
    return f;
}

// Parsing stops at the first character that is no hex digit, so "1fzz" gives 31. Empty text and
// more than 64 bits give 0. A "0x" prefix is not understood: the result is then the 0 before the
// x.
uint64_t ParseHex64(std::string_view text) {
    uint64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (r.ec != std::errc()) return 0;
    return value;
}

}  // namespace

// ---- Paths ------------------------------------------------------------------

std::string MapWrittenPath(const JsonPathMap& pathMap, const std::string& path) {
    if (path.empty()) return std::string();
    auto it = pathMap.find(path);
    // A path without an entry in the map is written unchanged.
    return it != pathMap.end() ? it->second : path;
}

std::string ResolveJsonPath(const std::string& path, const std::string& baseFolder) {
    if (path.empty()) return std::string();
    // A leading "/" or "\" is a root here: drive-letter, UNC and POSIX paths
    // come back byte for byte.
    if (IsAbsolutePath(path) || path[0] == '/' || path[0] == '\\') return path;
    std::string relative = path;
    // A relative path stored with backslashes would be one long file name on systems that separate
    // folders with "/".
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::filesystem::path joined = std::filesystem::path(baseFolder) / std::filesystem::path(relative);
    std::error_code ec;
    // symlink_status looks at a link itself rather than its target, so a link whose target is gone
    // still counts as existing. The error_code forms report trouble without throwing.
    std::filesystem::file_status st = std::filesystem::symlink_status(joined, ec);
    // For a file that is not there the plain joined path is returned, with any ".." parts left in
    // place.
    if (ec || !std::filesystem::exists(st)) return joined.string();
    // Resolves links and dots so that different spellings of an existing file end up as one path:
    // "base/sub/../a.wav" becomes "base/a.wav" when sub is an ordinary folder.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(joined, ec);
    if (ec) return joined.string();
    return canonical.string();
}

// ---- Writers ----------------------------------------------------------------

void WriteScatterParamsJson(JsonWriter& w, const SyncEvent& e) {
    w.Float("scatterDensity", e.scatterDensity);
    w.Float("scatterThrow", e.scatterThrow);
    w.Float("scatterBounce", e.scatterBounce);
    w.Float("scatterFloat", e.scatterFloat);
    // Has to be written along with scatterFloat even at its default. The reader takes a missing
    // scatterSwarmFloat as the sign of an older file and then interprets scatterFloat differently.
    w.Float("scatterSwarmFloat", e.scatterSwarmFloat);
    w.Float("scatterWidth", e.scatterWidth);
    w.Float("scatterLength", e.scatterLength);
    w.Int("scatterVoice", e.scatterVoice);
    w.Int("scatterSounds", e.scatterSounds);
    w.Float("scatterRhythm", e.scatterRhythm);
    w.Float("scatterLife", e.scatterLife);
    w.Float("scatterSpeed", e.scatterSpeed);
    w.Int("scatterAttack", e.scatterAttack);
}

// A band without an id gets no fileId key, and the second stage of reading then obtains one for
// its path.
void WriteClipFileRef(JsonWriter& w, std::string_view key, const AlloyBandRef& band, EventJsonVariant variant,
                        const JsonPathMap& pathMap) {
    w.Key(key);
    w.BeginObject();
    w.StringMember("filepath", PathToWrite(band.filepath, variant, pathMap));
    WriteFileIdIfAny(w, band.fileId);
    w.Float("offset", band.offset);
    w.Float("duration", band.duration);
    w.StringMember("name", band.name);
    w.EndObject();
}

namespace {

// Millions of hits are written on a few threads, in runs of at least this many.
constexpr size_t kHitsPerWriteRun = 16384;

// The numbers of hits [first, end), each after a comma but the very first,
// through a buffer on the stack.
void AppendScatterHits(std::string& out, const std::vector<ScatterHit>& hits, size_t first, size_t end) {
    // Reserves just for a string that starts empty. Eight characters a number is an estimate;
    // append still grows the string when the numbers turn out longer.
    if (first < end && out.empty()) out.reserve((end - first) * kScatterHitStride * 8);
    char buffer[4096];
    char* p = buffer;
    for (size_t i = first; i < end; ++i) {
        const ScatterHit& h = hits[i];
        // The file holds a real end pan, not the in-memory mark. On reading, an end pan equal to
        // the start pan turns back into the mark.
        float panEnd = h.panEnd < kScatterPanEndSameBelow ? h.pan : h.panEnd;
        const float before[6] = {h.time, h.sliceStart, h.sliceLength, h.gain, h.pitchRatio, h.pan};
        const float after[6] = {panEnd, h.depth, h.lateralStart, h.lateralEnd, h.height, h.densityGain};
        // Empties the buffer while it can still take a whole row: thirteen numbers of the greatest
        // length, each with a comma. The bound uses kScatterHitStride, so that constant must match
        // the number of columns written below.
        if (p > buffer + sizeof buffer - kScatterHitStride * (CLocale::kMaxDoubleText + 1) - 1) {
            out.append(buffer, p);
            p = buffer;
        }
        // i counts over the whole list, not the run. A run starting at 16384 thus begins with a
        // comma, and the runs can be joined end to end.
        if (i) *p++ = ',';
        // The column order is the file format, since ReadScatterHits finds values by position: six
        // floats, the member in column 6, then six more floats from column 7.
        for (float f : before) {
            p = WriteJsonNumber(p, f, 9);
            *p++ = ',';
        }
        p = WriteJsonNumber(p, h.member, 6);
        for (float f : after) {
            *p++ = ',';
            p = WriteJsonNumber(p, f, 9);
        }
    }
    out.append(buffer, p);
}

}  // namespace

// withIdentity adds the uid. Either flag adds the slices and hits of a Scatter layer. Event layers
// under preAlloy are written with both off, so a Scatter layer there keeps its sources but not its
// hits.
void WriteLayerJson(JsonWriter& w, const ResultBlock& b, EventJsonVariant variant, const JsonPathMap& pathMap,
                    bool withIdentity, bool withHits) {
    if (withIdentity) w.Int("uid", b.uid);
    w.StringMember("name", b.name);
    w.StringMember("filepath", PathToWrite(b.filepath, variant, pathMap));
    WriteFileIdIfAny(w, b.fileId);
    w.Float("sourceOffset", b.sourceOffset);
    w.Float("sourceDuration", b.sourceDuration);
    w.Float("startTime", b.startTime);
    w.Float("duration", b.duration);
    w.Float("weight", b.weight);
    w.Int("eventIdx", b.eventIdx);
    w.Int("track", b.track);
    w.Int("group", b.group);
    w.Int("groupTrack", b.groupTrack);
    w.Int("procMode", b.procMode);
    w.Float("fadeIn", b.fadeIn);
    w.Float("fadeOut", b.fadeOut);
    w.Float("audioSyncOffset", b.audioSyncOffset);
    // In ProcSyncTransient the key is written even when false, because the reader takes its
    // absence in that mode as "unknown" rather than as false.
    if (b.syncTransient || b.procMode == ProcSyncTransient) w.Bool("syncTransient", b.syncTransient);
    if (b.xfadeOut) WriteTrue(w, "xfadeOut");
    if (b.packRow >= 0) w.Int("packRow", b.packRow);
    w.Int("fmt", b.fmt);
    // Left out when it equals fmt; such a layer reads back with srcFmt -1.
    if (b.srcFmt >= 0 && b.srcFmt != b.fmt) w.Int("srcFmt", b.srcFmt);
    // Repeats what fmt says. The reader turns to it when fmt is absent or negative.
    w.Bool("stereo", b.fmt != 0);
    w.Bool("muted", b.muted);
    if (b.foldPin != 0) w.Int("foldPin", b.foldPin);
    if (b.foldTarget >= 0) w.Int("foldTarget", b.foldTarget);
    if (b.fillLoop) WriteTrue(w, "fillLoop");
    w.Float("layerGain", b.layerGain);
    if (std::fabs(b.userVolume - 1.0f) > kUnitGainTolerance) w.Float("userVolume", b.userVolume);
    if (std::fabs(b.normGain - 1.0f) > kUnitGainTolerance) w.Float("normGain", b.normGain);
    if (std::fabs(b.pitchShift) > kPitchWriteMin) w.Float("pitchShift", b.pitchShift);
    if (std::fabs(b.pitchVarShift) > kPitchWriteMin) w.Float("pitchVarShift", b.pitchVarShift);
    if (b.reversed) WriteTrue(w, "reversed");
    if (std::fabs(b.deconOffset) > kDeconOffsetWriteMin) w.Float("deconOffset", b.deconOffset);
    // A negative srcW means that there is none, and -1 is also what the reader assumes without the
    // key.
    if (b.srcW >= 0.0f) w.Float("srcW", b.srcW);
    if (b.support) WriteTrue(w, "support");
    if (b.hasIntGain) WriteFloatLine(w, "intGain", b.intGain.data(), b.intGain.size(), 6);
    if (b.hasFillGain) WriteFloatLine(w, "fillGain", b.fillGain.data(), b.fillGain.size(), 6);
    if (b.hasDeconGain) WriteFloatLine(w, "deconGain", b.deconGain.data(), b.deconGain.size(), 6);
    if (b.procMode == ProcFill && !b.fillChunks.empty()) {
        w.Key("fillChunks");
        w.out += '[';
        // One chunk takes at most 50 characters: 17 fixed ones and three numbers of up to 11. The
        // text is therefore not cut off, and n is the length really written.
        char buffer[96];
        for (size_t i = 0; i < b.fillChunks.size(); ++i) {
            const FillChunk& c = b.fillChunks[i];
            int n = std::snprintf(buffer, sizeof buffer, "%s{\"s\":%d,\"l\":%d,\"x\":%d}", i ? "," : "",
                                  static_cast<int>(c.s), static_cast<int>(c.l), static_cast<int>(c.x));
            w.out.append(buffer, static_cast<size_t>(n));
        }
        w.out += ']';
        w.needComma = true;
    }
    if (b.procMode == ProcAlloy) {
        w.Float("alloyTilt", b.alloyTilt);
        if (b.alloySeed != 0) w.Int("alloySeed", b.alloySeed);
        if (b.alloyIntLead) WriteTrue(w, "alloyIntLead");
        if (b.hasAlloyW) WriteFloatLine(w, "alloyW", b.alloyW.data(), b.alloyW.size(), 6);
        WriteClipFileRef(w, "alloyMid", b.alloyMid, variant, pathMap);
        WriteClipFileRef(w, "alloyHigh", b.alloyHigh, variant, pathMap);
        WriteClipFileRef(w, "alloyEnv", b.alloyEnv, variant, pathMap);
    }
    if (b.procMode == ProcScatter) {
        if (b.scatterLane != 0) w.Int("scatterLane", b.scatterLane);
        w.Key("scatterSources");
        w.BeginArray();
        for (const ScatterSource& s : b.scatterSources) {
            w.BeginObject();
            w.StringMember("filepath", PathToWrite(s.filepath, variant, pathMap));
            WriteFileIdIfAny(w, s.fileId);
            w.StringMember("name", s.name);
            w.EndObject();
        }
        w.EndArray();
        if (withIdentity || withHits) {
            w.Key("scatterSlices");
            w.out += '[';
            for (size_t i = 0; i < b.scatterSlices.size(); ++i) {
                const ScatterSlice& s = b.scatterSlices[i];
                if (i) w.out += ',';
                AppendJsonNumber(w.out, s.member, 6);
                w.out += ',';
                AppendJsonNumber(w.out, s.start, 9);
                w.out += ',';
                AppendJsonNumber(w.out, s.length, 9);
                w.out += ',';
                AppendJsonNumber(w.out, s.weight, 9);
            }
            w.out += ']';
            w.needComma = true;
            w.Float("scatterSliceLen", b.scatterSliceLen);
            w.Int("scatterAttack", b.scatterAttack);
            // Stored with the hits so that a reader knows the row length; without it the rows
            // would be split as rows of seven.
            w.Int("scatterHitStride", kScatterHitStride);
            w.Key("scatterHits");
            w.out += '[';
            // The runs may be produced in parallel, so the callback just reads the layer and
            // appends to the string it is given.
            AppendInRuns(w.out, b.scatterHits.size(), kHitsPerWriteRun, {},
                         [&b](std::string& into, size_t first, size_t end) {
                             AppendScatterHits(into, b.scatterHits, first, end);
                         });
            w.out += ']';
            w.needComma = true;
        }
    }
}

void WriteSyncEventJson(JsonWriter& w, const SyncEvent& e, EventJsonVariant variant, const JsonPathMap& pathMap) {
    const bool isScatter = e.shape == ShapeScatter;
    const bool isClip = e.shape == ShapeClip;
    w.Float("time", e.time);
    w.Float("duration", e.duration);
    w.Float("spread", e.spread);
    w.Float("weightCenter", e.weightCenter);
    w.Float("intensityScale", e.intensityScale);
    w.Float("weightOffset", e.weightOffset);
    w.Float("syncOffset", e.syncOffset);
    w.Int("shape", e.shape);
    w.Int("intensityMode", e.intensityMode);
    w.Int("userShapeIdx", e.userShapeIdx);
    w.Bool("locked", e.locked);
    if (e.muted) WriteTrue(w, "muted");
    w.Bool("hero", e.hero);
    // The signature has meaning together with the flags; the reader sets it to 0 when they are not
    // positive. It is stored as hex text because a JSON number read as a double cannot hold 64
    // bits exactly.
    if (e.conformFlags != 0) {
        w.Int("conformFlags", e.conformFlags);
        w.StringMember("conformSig", Hex64(e.conformSig));
    }
    if (e.weightAny) WriteTrue(w, "weightAny");
    w.Int("fmtOverride", e.fmtOverride);
    w.Float("gain", e.gain);
    w.Bool("alloy", e.alloy);
    w.Float("alloyMorph", e.alloyMorph);
    if (!e.alloyShapeFile.empty()) {
        w.StringMember("alloyShapeFile", PathToWrite(e.alloyShapeFile, variant, pathMap));
        if (!e.alloyShapeId.empty()) w.StringMember("alloyShapeId", e.alloyShapeId);
        w.Float("alloyShapeOffset", e.alloyShapeOffset);
    }
    // The reader accepts preAlloy just for an event with alloy set, so it is not written without
    // it.
    if (e.alloy && e.preAlloy && !e.preAlloy->empty()) {
        w.Float("preAlloyStart", e.preAlloyStart);
        w.Float("preAlloyDur", e.preAlloyDur);
        w.Key("preAlloy");
        w.BeginArray();
        for (const ResultBlock& layer : *e.preAlloy) {
            w.BeginObject();
            WriteLayerJson(w, layer, variant, pathMap, false, false);
            w.EndObject();
        }
        w.EndArray();
    }
    if (e.lastAlloySeed != 0) w.Int("lastAlloySeed", e.lastAlloySeed);
    if (e.pitchVariation > kPitchVariationWriteMin) w.Float("pitchVariation", e.pitchVariation);
    if (e.scaleTuneOverride != 0) w.Int("scaleTuneOverride", e.scaleTuneOverride);
    if (e.fillLayers > 0) w.Int("fillLayers", e.fillLayers);
    if (isScatter) {
        WriteScatterParamsJson(w, e);
        // The reader fetches the seed as a signed 32-bit number, which has no room for the top
        // bit. The bit travels separately: 0x80000005 is written as 5 and true.
        w.Int("scatterSeed", e.scatterSeed & 0x7FFFFFFFu);
        w.Bool("scatterSeedHi", (e.scatterSeed & 0x80000000u) != 0);
    }
    // A negative send stands for no value of the event's own and reads back as -1.
    if (e.reverbSend >= 0.0f) w.Float("reverbSend", e.reverbSend);
    w.Int("groupOverride", e.groupOverride);
    if (e.panManual) {
        WriteTrue(w, "panManual");
        w.Float("panX", e.panX);
        w.Float("panY", e.panY);
        if (e.panZ > kPanZWriteMin) w.Float("panZ", e.panZ);
        // Marks the pan as being in the current form; without it the reader would normalise the
        // values once more.
        w.Int("panLaw", kCurrentPanLaw);
    }
    if (e.eqLowCut > 0.0f) w.Float("eqLowCut", e.eqLowCut);
    if (e.eqHighCut > 0.0f) w.Float("eqHighCut", e.eqHighCut);
    // The bell is written whole when one of its three values differs from the default, because the
    // reader needs a list of at least three.
    if (BellDiffers(e.eqBell1, kDefaultEqBell1)) WriteBell(w, "eqBell1", e.eqBell1);
    if (BellDiffers(e.eqBell2, kDefaultEqBell2)) WriteBell(w, "eqBell2", e.eqBell2);
    // A bypass on an event whose EQ is not active is left out and reads back as false.
    if (e.eqBypass && EventEqActive(e)) WriteTrue(w, "eqBypass");
    if (e.sceneLink >= 0) {
        w.Int("sceneLink", e.sceneLink);
        w.Int("sceneCrossfade", e.sceneCrossfade);
    }
    if (e.sceneFill) w.Int("sceneFill", 1);
    w.StringMember("keywords", FixedTextView(e.keywords));
    if (e.pinned && !e.pinnedFile.empty()) {
        w.StringMember("pinnedFile", PathToWrite(e.pinnedFile, variant, pathMap));
        if (!e.pinnedFileId.empty()) w.StringMember("pinnedFileId", e.pinnedFileId);
    }
    if (e.exactLayers) WriteTrue(w, "exactLayers");
    // The ids, loop flags and weights below are matched to pinnedFiles by position, so they are
    // written just when there are such files.
    if (!e.pinnedFiles.empty()) {
        WriteStringList(w, "pinnedFiles", e.pinnedFiles, variant, pathMap, true);
        // Empty ids are written too, as empty strings; leaving them out would shift the later ids
        // onto the wrong files.
        if (!e.pinnedFileIds.empty()) WriteStringList(w, "pinnedFileIds", e.pinnedFileIds, variant, pathMap, false);
        if (!e.bedLayerLoop.empty()) {
            w.Key("bedLayerLoop");
            w.BeginArray();
            for (bool loop : e.bedLayerLoop) WriteNumberElement(w, loop ? 1.0 : 0.0, 6);
            w.EndArray();
        }
        if (!e.bedLayerWeight.empty()) {
            w.Key("bedLayerWeight");
            w.BeginArray();
            for (float weight : e.bedLayerWeight) WriteNumberElement(w, weight, 6);
            w.EndArray();
        }
    }
    if (isClip) {
        if (e.clipWeight >= 0.0f) w.Float("clipWeight", e.clipWeight);
        w.Float("clipSourceOffset", e.clipSourceOffset);
        w.Float("clipSourceDuration", e.clipSourceDuration);
        w.Float("clipFadeIn", e.clipFadeIn);
        w.Float("clipFadeOut", e.clipFadeOut);
        if (std::fabs(e.clipPitchRate - 1.0f) > kUnitGainTolerance) w.Float("clipPitchRate", e.clipPitchRate);
        if (e.clipReverse) WriteTrue(w, "clipReverse");
    }
    if (e.folder[0]) w.StringMember("folder", FixedTextView(e.folder));
    if (e.libFilter[0]) w.StringMember("libFilter", FixedTextView(e.libFilter));
    if (e.presetName[0]) w.StringMember("presetName", FixedTextView(e.presetName));
    w.Curve256("weight", e.weight.data(), isScatter);
    w.Curve256("intensity", e.intensity.data(), isScatter);
    if (e.hasTraceGain) {
        WriteTrue(w, "hasTraceGain");
        w.Curve256("traceGain", e.traceGain.data(), false);
    }
    if (!e.bounceSource.empty()) {
        w.Key("bounceSource");
        w.BeginArray();
        // Each source is a complete event and may carry sources of its own, which this call then
        // writes in turn.
        for (const SyncEvent& source : e.bounceSource) {
            w.BeginObject();
            WriteSyncEventJson(w, source, variant, pathMap);
            w.EndObject();
        }
        w.EndArray();
    }
}

// ---- Readers ----------------------------------------------------------------

void ReadCurve256(const JsonValue& value, float* curve) {
    constexpr float kMissing = 0.5f;
    // Anything other than a list gives a flat curve at 0.5.
    if (!value.IsArray()) {
        std::fill(curve, curve + kCurvePoints, kMissing);
        return;
    }
    int32_t n = std::min(value.Size(), kCurvePoints);
    // A single element that is no number becomes 0.5. Values are not limited to 0..1 here;
    // EventWeightAt, for one, clamps when it reads.
    for (int32_t i = 0; i < n; ++i) curve[i] = value.At(i).AsFloat(kMissing);
    // A short list is held at its last value: after 0.2, 0.4, 0.9 the points from index 3 on are
    // 0.9. An empty list gives 0.5 throughout.
    float rest = n > 0 ? curve[n - 1] : kMissing;
    std::fill(curve + n, curve + kCurvePoints, rest);
}

namespace {

// A band's fields; its id stays as stored.
void ReadClipFileFields(const std::string* baseFolder, const JsonValue& value, AlloyBandRef& band) {
    // Without an object the band keeps what it had, here and in ReadClipFileRef.
    if (!value.IsObject()) return;
    band.filepath = ReadPath(value.Get("filepath"), baseFolder);
    band.fileId = UsableFileId(GetText(value, "fileId"));
    band.offset = GetFloat(value, "offset", 0.0f);
    band.duration = GetFloat(value, "duration", 0.0f);
    band.name = GetText(value, "name");
}

}  // namespace

void ReadClipFileRef(const std::string* baseFolder, const JsonValue& value, AlloyBandRef& band) {
    if (!value.IsObject()) return;
    ReadClipFileFields(baseFolder, value, band);
    band.fileId = IdForPathIfMissing(band.fileId, band.filepath);
}

// Expects a freshly constructed layer. Chunks, sources, slices and hits are appended to what is
// there, and the fields belonging to another procMode are not reset. The uid is not read here.
void ReadLayerFieldsJson(ResultBlock& b, const JsonValue& v, const std::string* baseFolder) {
    b.name = GetText(v, "name");
    b.filepath = ReadPath(v.Get("filepath"), baseFolder);
    b.fileId = UsableFileId(GetText(v, "fileId"));
    b.sourceOffset = GetFloat(v, "sourceOffset", 0.0f);
    b.sourceDuration = GetFloat(v, "sourceDuration", 0.0f);
    b.startTime = GetFloat(v, "startTime", 0.0f);
    b.duration = GetFloat(v, "duration", 0.0f);
    b.weight = GetFloat(v, "weight", 0.0f);
    b.eventIdx = GetInt(v, "eventIdx", 0);
    b.track = GetInt(v, "track", 0);
    b.group = GetInt(v, "group", 0);
    b.groupTrack = GetInt(v, "groupTrack", 0);
    // Clamped before use because the mode decides below which group of keys is read.
    b.procMode = ClampInt(GetInt(v, "procMode", 0), ProcPlain, ProcScatter);
    b.fadeIn = GetFloat(v, "fadeIn", 0.01f);
    b.fadeOut = GetFloat(v, "fadeOut", 0.05f);
    b.audioSyncOffset = GetFloat(v, "audioSyncOffset", 0.0f);
    b.syncTransient = GetBool(v, "syncTransient");
    // The answer depends on the event the layer belongs to, which is not at hand here.
    // ReadEventFieldsJson settles it for preAlloy layers and SettleLoadedClipFlags for a loaded
    // layer list.
    b.syncTransientUnknown = b.procMode == ProcSyncTransient && !v.HasMember("syncTransient");
    b.xfadeOut = GetBool(v, "xfadeOut");
    b.packRow = static_cast<int16_t>(ClampInt(GetInt(v, "packRow", -1), -1, 1023));
    const bool stereo = GetBool(v, "stereo");
    int32_t fmt = GetInt(v, "fmt", -1);
    // A file without fmt tells mono from stereo by the old flag alone. Since no negative value
    // remains, an upper limit is enough on the next line.
    if (fmt < 0) fmt = stereo ? 1 : 0;
    b.fmt = std::min(fmt, 3);
    int32_t srcFmt = GetInt(v, "srcFmt", -1);
    // A number out of range is discarded, not moved to the nearest format as happens to fmt.
    b.srcFmt = (srcFmt >= 0 && srcFmt <= 3) ? srcFmt : -1;
    b.muted = GetBool(v, "muted");
    b.foldPin = static_cast<int8_t>(ClampInt(GetInt(v, "foldPin", 0), 0, 2));
    b.foldTarget = GetInt(v, "foldTarget", -1);
    b.fillLoop = GetBool(v, "fillLoop");
    b.layerGain = GetFloat(v, "layerGain", 1.0f);
    b.userVolume = ClampOrLow(GetFloat(v, "userVolume", 1.0f), 0.0f, 2.0f);
    // The lower limit is above 0, so a stored 0 cannot mute the layer for good.
    b.normGain = ClampOrLow(GetFloat(v, "normGain", 1.0f), 0.001f, 8.0f);
    b.pitchShift = ClampOrLow(GetFloat(v, "pitchShift", 0.0f), -24.0f, 24.0f);
    b.pitchVarShift = ClampOrLow(GetFloat(v, "pitchVarShift", 0.0f), -24.0f, 24.0f);
    b.reversed = GetBool(v, "reversed");
    b.deconOffset = GetFloat(v, "deconOffset", 0.0f);
    b.srcW = GetFloat(v, "srcW", -1.0f);
    b.support = GetBool(v, "support");
    ReadIntGain(v.Get("intGain"), b);
    b.hasFillGain = ReadFixedFloatArray(v.Get("fillGain"), b.fillGain, false, 1.0f, 2.8f);
    b.hasDeconGain = ReadFixedFloatArray(v.Get("deconGain"), b.deconGain, false, 1.0f, 1.0f);

    if (b.procMode == ProcFill) {
        const JsonValue& chunks = v.Get("fillChunks");
        for (int32_t i = 0; i < chunks.Size(); ++i) {
            const JsonValue& c = chunks.At(i);
            FillChunk chunk;
            chunk.s = ClampInt(GetInt(c, "s", 0), 0, kMaxFillChunkValue);
            chunk.l = ClampInt(GetInt(c, "l", 0), 0, kMaxFillChunkValue);
            // Limited by the length just read, so l has to come first: l = 100 with x = 150 gives
            // x = 100.
            chunk.x = ClampInt(GetInt(c, "x", 0), 0, chunk.l);
            b.fillChunks.push_back(chunk);
        }
    }
    if (b.procMode == ProcAlloy) {
        b.alloyTilt = ClampOrLow(GetFloat(v, "alloyTilt", 0.0f), -1.0f, 1.0f);
        b.alloySeed = GetInt(v, "alloySeed", 0);
        b.alloyIntLead = GetBool(v, "alloyIntLead");
        // Unlike the gain lists above, this envelope must have exactly the expected number of
        // points; otherwise it is dropped and hasAlloyW is false.
        b.hasAlloyW = ReadFixedFloatArray(v.Get("alloyW"), b.alloyW, true, 0.5f, 1.0f);
        ReadClipFileFields(baseFolder, v.Get("alloyMid"), b.alloyMid);
        ReadClipFileFields(baseFolder, v.Get("alloyHigh"), b.alloyHigh);
        ReadClipFileFields(baseFolder, v.Get("alloyEnv"), b.alloyEnv);
    }
    if (b.procMode == ProcScatter) {
        b.scatterLane = ClampInt(GetInt(v, "scatterLane", 0), 0, 64);
        const JsonValue& sources = v.Get("scatterSources");
        int32_t count = std::min(sources.Size(), kMaxScatterSourcesRead);
        for (int32_t i = 0; i < count; ++i) {
            const JsonValue& s = sources.At(i);
            ScatterSource src;
            src.filepath = ReadPath(s.Get("filepath"), baseFolder);
            src.fileId = UsableFileId(GetText(s, "fileId"));
            src.name = GetText(s, "name");
            // A source without a path is kept all the same. Slices and hits refer to sources by
            // position, and skipping one would make them point at the wrong sound.
            b.scatterSources.push_back(std::move(src));
        }
        // The sources must be complete by now: slices and hits compare their member with the
        // length of that list, and before it is filled they would all be dropped.
        ReadScatterSlices(v.Get("scatterSlices"), b);
        b.scatterSliceLen = GetFloat(v, "scatterSliceLen", 0.0f);
        b.scatterAttack = ClampInt(GetInt(v, "scatterAttack", 1), 0, 2);
        ReadScatterHits(v.Get("scatterHits"), HitStride(v.Get("scatterHitStride")), b);
    }
}

// Fills the ids of the Alloy bands and Scatter sources; the layer's own fileId stays as it was
// read.
void SettleLayerFileIds(ResultBlock& b) {
    if (b.procMode == ProcAlloy)
        for (AlloyBandRef* band : {&b.alloyMid, &b.alloyHigh, &b.alloyEnv})
            band->fileId = IdForPathIfMissing(band->fileId, band->filepath);
    if (b.procMode == ProcScatter)
        for (ScatterSource& src : b.scatterSources) src.fileId = IdForPathIfMissing(src.fileId, src.filepath);
}

void ReadLayerJson(ResultBlock& b, const JsonValue& v, const std::string* baseFolder) {
    ReadLayerFieldsJson(b, v, baseFolder);
    SettleLayerFileIds(b);
}

// The values are read for every shape. isScatterShape affects just the attack used when the key is
// missing.
void ReadScatterParamsJson(const JsonValue& v, SyncEvent& e, bool isScatterShape) {
    e.scatterDensity = ClampOrLow(GetFloat(v, "scatterDensity", 20.0f), 1.0f, 1000.0f);
    e.scatterThrow = ClampOrLow(GetFloat(v, "scatterThrow", 1.0f), 0.0f, 1.0f);
    e.scatterBounce = ClampOrLow(GetFloat(v, "scatterBounce", 0.0f), 0.0f, 0.9f);
    e.scatterWidth = ClampOrLow(GetFloat(v, "scatterWidth", 0.7f), 0.0f, 1.0f);
    e.scatterLength = ClampOrLow(GetFloat(v, "scatterLength", 0.5f), 0.02f, 4.0f);
    e.scatterVoice = ClampInt(GetInt(v, "scatterVoice", 0), 0, 1);
    e.scatterSounds = ClampInt(GetInt(v, "scatterSounds", 0), 0, 12);
    e.scatterRhythm = ClampOrLow(GetFloat(v, "scatterRhythm", 0.0f), 0.0f, 1.0f);
    e.scatterLife = ClampOrLow(GetFloat(v, "scatterLife", 0.5f), 0.0f, 1.0f);
    e.scatterSpeed = ClampOrLow(GetFloat(v, "scatterSpeed", 0.5f), 0.0f, 1.0f);
    e.scatterAttack = ClampInt(GetInt(v, "scatterAttack", isScatterShape ? 1 : 0), 0, 2);

    // Older files kept the swarm's float in "scatterFloat".
    const float f = GetFloat(v, "scatterFloat", -1.0f);
    const float fClamped = f > 0.0f ? std::min(f, 1.0f) : 0.0f;
    const JsonValue& swarm = v.Get("scatterSwarmFloat");
    const float s = swarm.AsFloat(-1.0f);
    // scatterVoice has to be read before this choice. An older file with scatterFloat 0.4 gives,
    // for voice 1, scatterFloat 0 and swarm float 0.4, and for voice 0, 0.4 and 1. With both keys
    // present each value goes to its own field.
    if (swarm.IsNumber() && s >= 0.0f) {
        e.scatterFloat = fClamped;
        e.scatterSwarmFloat = std::min(s, 1.0f);
    } else if (e.scatterVoice == 1) {
        e.scatterFloat = 0.0f;
        e.scatterSwarmFloat = f >= 0.0f ? std::min(f, 1.0f) : 1.0f;
    } else {
        e.scatterFloat = fClamped;
        e.scatterSwarmFloat = 1.0f;
    }
}

void ReadEventJson(SyncEvent& e, const JsonValue& v, const std::string* baseFolder, bool legacyShapes,
                   int32_t userShapeCount) {
    ReadEventFieldsJson(e, v, baseFolder, legacyShapes, userShapeCount);
    SettleEventFileIds(e);
}

void SettleEventFileIds(SyncEvent& e) {
    if (e.preAlloy) {
        const auto needsIds = [](const ResultBlock& layer) {
            return layer.procMode == ProcAlloy || layer.procMode == ProcScatter;
        };
        // Skips the copy when no layer is of a kind that SettleLayerFileIds changes.
        if (std::any_of(e.preAlloy->begin(), e.preAlloy->end(), needsIds)) {
            // The list is held by a shared pointer, so the ids are filled in a copy that then
            // replaces it. Other holders of the old list see no change.
            auto layers = std::make_shared<SyncEvent::LayerList>(*e.preAlloy);
            for (ResultBlock& layer : *layers) SettleLayerFileIds(layer);
            e.preAlloy = std::move(layers);
        }
    }
    // Nested events were parsed by the field reader alone, so their ids are settled here, to
    // whatever depth they go.
    for (SyncEvent& source : e.bounceSource) SettleEventFileIds(source);
    RefreshPinnedFileIds(e);
}

// Expects a new event: pinned files, their parallel lists and bounce sources are appended, and
// pinned, alloy and the EQ bells keep their previous value when the file has no usable one.
void ReadEventFieldsJson(SyncEvent& e, const JsonValue& v, const std::string* baseFolder, bool legacyShapes,
                         int32_t userShapeCount) {
    e.time = GetFloat(v, "time", 0.0f);
    e.duration = GetFloat(v, "duration", 1.0f);
    e.spread = GetFloat(v, "spread", 0.3f);
    e.weightCenter = GetFloat(v, "weightCenter", 0.3f);
    e.intensityScale = GetFloat(v, "intensityScale", 1.0f);
    e.weightOffset = GetFloat(v, "weightOffset", 0.0f);
    e.syncOffset = GetFloat(v, "syncOffset", 0.0f);

    const JsonValue& shapeValue = v.Get("shape");
    // Keeps what the file itself said about the shape. The default attack, the unknown seed bit
    // and the pan conversion below depend on it.
    const bool rawScatter = IsNumberEqual(shapeValue, ShapeScatter);
    e.shape = shapeValue.AsInt(ShapeSpot);
    if (!IsValidShape(e.shape)) e.shape = ShapeSpot;
    if (legacyShapes && e.shape == ShapeContour) {
        // Version-1 files stored an Alloy Bloom as shape 2.
        e.shape = ShapeBloom;
        e.alloy = true;
    }
    e.intensityMode = ClampInt(GetInt(v, "intensityMode", 0), 0, 2);
    e.userShapeIdx = GetInt(v, "userShapeIdx", -1);
    e.locked = GetBool(v, "locked");
    e.muted = GetBool(v, "muted");
    e.hero = GetBool(v, "hero");
    e.conformFlags = GetInt(v, "conformFlags", 0);
    if (e.conformFlags < 1) e.conformFlags = 0;
    e.conformSig = e.conformFlags >= 1 ? ParseHex64(GetText(v, "conformSig")) : 0;
    e.weightAny = GetBool(v, "weightAny");
    const JsonValue& fmtValue = v.Get("fmtOverride");
    // Older files have a stereo flag in place of the override: true becomes 1, false or absent
    // becomes -1, which is no override.
    int32_t fmtOverride = fmtValue.IsNumber() ? fmtValue.AsInt(-1) : (GetBool(v, "stereo") ? 1 : -1);
    e.fmtOverride = static_cast<int8_t>(ClampInt(fmtOverride, -1, 1));
    e.gain = ClampOrLow(GetFloat(v, "gain", 1.0f), 0.0f, 1.0f);
    const JsonValue& alloyValue = v.Get("alloy");
    // Assigned just for a real boolean, so that the true set above for an old Alloy Bloom survives
    // a file without this key.
    if (alloyValue.IsBool()) e.alloy = alloyValue.boolean;
    e.alloyMorph = GetFloat(v, "alloyMorph", 1.0f);
    e.alloyShapeFile = ReadPath(v.Get("alloyShapeFile"), baseFolder);
    e.alloyShapeId = GetText(v, "alloyShapeId");
    e.alloyShapeOffset = GetFloat(v, "alloyShapeOffset", 0.0f);

    e.preAlloy.reset();
    const JsonValue& preAlloy = v.Get("preAlloy");
    // Depends on e.alloy being final, which is why it comes after the shape and the alloy key.
    if (e.alloy && preAlloy.IsArray() && preAlloy.Size() >= 1) {
        // Looks at the JSON itself because e.pinnedFiles is filled further down and is still empty
        // here.
        const JsonValue& pinnedArray = v.Get("pinnedFiles");
        const bool noPinnedFiles = !pinnedArray.IsArray() || pinnedArray.Size() == 0;
        auto layers = std::make_shared<SyncEvent::LayerList>();
        layers->reserve(static_cast<size_t>(preAlloy.Size()));
        for (int32_t i = 0; i < preAlloy.Size(); ++i) {
            ResultBlock layer;
            ReadLayerFieldsJson(layer, preAlloy.At(i), baseFolder);
            if (layer.syncTransientUnknown) {
                layer.syncTransientUnknown = false;
                // Here the event is known, so the open flag is decided at once: true for a Spot
                // without pinned files, false otherwise.
                layer.syncTransient = e.shape == ShapeSpot && noPinnedFiles;
            }
            layers->push_back(std::move(layer));
        }
        e.preAlloy = std::move(layers);
        e.preAlloyStart = GetFloat(v, "preAlloyStart", 0.0f);
        e.preAlloyDur = GetFloat(v, "preAlloyDur", 0.0f);
    }

    e.lastAlloySeed = GetInt(v, "lastAlloySeed", 0);
    e.pitchVariation = ClampOrLow(GetFloat(v, "pitchVariation", 0.0f), 0.0f, 1.0f);
    e.scaleTuneOverride = ClampInt(GetInt(v, "scaleTuneOverride", 0), 0, 2);
    e.fillLayers = ClampInt(GetInt(v, "fillLayers", 0), 0, 24);

    ReadScatterParamsJson(v, e, rawScatter);
    int32_t seed = GetInt(v, "scatterSeed", 1);
    // The low part is at least 1, also when the key is missing or holds 0 or less.
    e.scatterSeed = static_cast<uint32_t>(seed < 1 ? 1 : seed);
    const JsonValue& seedHi = v.Get("scatterSeedHi");
    if (seedHi.IsBool()) {
        // Puts the top bit back: 5 with true becomes 0x80000005.
        if (seedHi.boolean) e.scatterSeed |= 0x80000000u;
    } else if (rawScatter) {
        // A Scatter event without the key does not say what its top bit was. It is left clear and
        // marked as unknown.
        e.scatterSeedHiUnknown = true;
    }

    e.reverbSend = GetFloat(v, "reverbSend", -1.0f);
    e.groupOverride = GetInt(v, "groupOverride", -1);
    if (GetBool(v, "panManual")) {
        e.panManual = true;
        e.panX = ClampOrLow(GetFloat(v, "panX", 0.0f), -1.0f, 1.0f);
        float y = GetFloat(v, "panY", 1.0f);
        // Not done with ClampOrLow, which would turn NaN into -1, the end opposite to the default
        // of 1.
        e.panY = std::isfinite(y) ? std::clamp(y, -1.0f, 1.0f) : 1.0f;
        e.panZ = ClampOrLow(GetFloat(v, "panZ", 0.0f), 0.0f, 1.0f);
        const JsonValue& law = v.Get("panLaw");
        const bool oldLaw = !law.IsNumber() || law.number < kCurrentPanLaw;
        // Scatter events keep their stored pan whatever its law. For the others the limits above
        // have been applied first, so the conversion gets values within -1..1.
        if (oldLaw && !rawScatter) NormalizeEventPan(e.panX, e.panY);
    } else {
        // Without a manual pan, stored positions are ignored and the event gets the neutral one.
        e.panManual = false;
        e.panX = 0.0f;
        e.panY = 1.0f;
        e.panZ = 0.0f;
    }

    e.eqLowCut = GetFloat(v, "eqLowCut", 0.0f);
    e.eqHighCut = GetFloat(v, "eqHighCut", 0.0f);
    auto readBell = [&](std::string_view key, EqBell& bell, const EqBell& def) {
        const JsonValue& a = v.Get(key);
        // A list that is too short leaves the bell untouched; in a full one, a value that is no
        // number takes that bell's default.
        if (!a.IsArray() || a.Size() < 3) return;
        bell.freq = a.At(0).AsFloat(def.freq);
        bell.gain = a.At(1).AsFloat(def.gain);
        bell.q = a.At(2).AsFloat(def.q);
    };
    readBell("eqBell1", e.eqBell1, kDefaultEqBell1);
    readBell("eqBell2", e.eqBell2, kDefaultEqBell2);
    e.eqBypass = GetBool(v, "eqBypass");
    // Comes after the cuts, both bells and the bypass have been read, so it sees the complete EQ.
    SanitizeEventEQ(e);

    e.sceneLink = GetInt(v, "sceneLink", -1);
    e.sceneCrossfade = ClampInt(GetInt(v, "sceneCrossfade", 1), 0, 120);
    const JsonValue& sceneFill = v.Get("sceneFill");
    e.sceneFill = sceneFill.IsNumber() && sceneFill.number != 0.0;
    SetFixedText(e.keywords, GetText(v, "keywords"));

    std::string pinnedFile = ReadPath(v.Get("pinnedFile"), baseFolder);
    // An empty or missing path leaves pinned off, and a stored id is then not read either.
    if (!pinnedFile.empty()) {
        e.pinned = true;
        e.pinnedFile = std::move(pinnedFile);
        e.pinnedFileId = GetText(v, "pinnedFileId");
    }
    e.exactLayers = GetBool(v, "exactLayers");
    const JsonValue& pinnedFiles = v.Get("pinnedFiles");
    for (int32_t i = 0; i < pinnedFiles.Size(); ++i) {
        std::string path = ReadPath(pinnedFiles.At(i), baseFolder);
        if (!path.empty()) e.pinnedFiles.push_back(std::move(path));
    }
    // The parallel lists are cut to this count. They may be shorter than pinnedFiles; for the ids,
    // RefreshPinnedFileIds fills the gap in the second stage.
    const int32_t pinnedCount = static_cast<int32_t>(e.pinnedFiles.size());
    const JsonValue& ids = v.Get("pinnedFileIds");
    for (int32_t i = 0; i < ids.Size() && i < pinnedCount; ++i) e.pinnedFileIds.emplace_back(TextOf(ids.At(i)));
    const JsonValue& loops = v.Get("bedLayerLoop");
    for (int32_t i = 0; i < loops.Size() && i < pinnedCount; ++i) {
        const JsonValue& item = loops.At(i);
        e.bedLayerLoop.push_back(item.IsNumber() && item.number != 0.0);
    }
    const JsonValue& weights = v.Get("bedLayerWeight");
    if (weights.Size() > 0 && pinnedCount > 0) {
        for (int32_t i = 0; i < weights.Size() && i < pinnedCount; ++i) {
            const JsonValue& item = weights.At(i);
            float w = item.AsFloat(-1.0f);
            // -1 is the one mark for "automatic" in memory; a missing number, a negative one and
            // the older 0.5 all lead to it.
            if (!item.IsNumber() || w < 0.0f || w == kAutoBedWeightMark) w = -1.0f;
            else w = ClampOrLow(w, 0.0f, 1.0f);
            e.bedLayerWeight.push_back(w);
        }
    }

    e.clipWeight = GetFloat(v, "clipWeight", -1.0f);
    e.clipSourceOffset = ClipFloat(v, "clipSourceOffset", "placeSourceOffset", 0.0f);
    e.clipSourceDuration = ClipFloat(v, "clipSourceDuration", "placeSourceDuration", 0.0f);
    // The fades default to -1 and not to 0, so an absent fade can be told from one of zero length.
    e.clipFadeIn = ClipFloat(v, "clipFadeIn", "placeFadeIn", -1.0f);
    e.clipFadeOut = ClipFloat(v, "clipFadeOut", "placeFadeOut", -1.0f);
    float rate = GetFloat(v, "clipPitchRate", 1.0f);
    // A rate that is not finite becomes the neutral 1; clamping it as a low value would slow the
    // clip to 0.25.
    e.clipPitchRate = std::isfinite(rate) ? std::clamp(rate, 0.25f, 4.0f) : 1.0f;
    e.clipReverse = GetBool(v, "clipReverse");
    SetFixedText(e.folder, GetText(v, "folder"));
    SetFixedText(e.libFilter, GetText(v, "libFilter"));
    SetFixedText(e.presetName, GetText(v, "presetName"));
    ReadCurve256(v.Get("weight"), e.weight.data());
    ReadCurve256(v.Get("intensity"), e.intensity.data());
    // A traceGain list without this flag is ignored.
    if (GetBool(v, "hasTraceGain")) {
        e.hasTraceGain = true;
        ReadCurve256(v.Get("traceGain"), e.traceGain.data());
    } else {
        e.hasTraceGain = false;
    }
    const JsonValue& bounce = v.Get("bounceSource");
    for (int32_t i = 0; i < bounce.Size(); ++i) {
        SyncEvent source;
        // Calls the field reader, not ReadEventJson, so parsing nested events looks up no file
        // ids. SettleEventFileIds reaches them afterwards.
        ReadEventFieldsJson(source, bounce.At(i), baseFolder, legacyShapes, userShapeCount);
        e.bounceSource.push_back(std::move(source));
    }

    // The list decides when it has entries. Otherwise a lone pinnedFile becomes its single entry,
    // except for a Clip, which keeps the file in pinnedFile alone.
    if (!e.pinnedFiles.empty()) {
        e.pinned = true;
    } else if (e.pinned && !e.pinnedFile.empty() && e.shape != ShapeClip) {
        // Older files knew only one pinned file.
        e.pinnedFiles.push_back(e.pinnedFile);
    }

    // Out-of-range indices (negative ones included) would reach past the list.
    if (e.userShapeIdx >= userShapeCount || e.userShapeIdx < 0) e.userShapeIdx = -1;
}
