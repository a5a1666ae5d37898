/*
 * Turns recipes and chains into JSON text and back, and fills the recipe and chain lists from
 * their folders. Loading goes from ReadFileBytes to ReadRecipeJson or ReadChainJson, which share
 * ReadDesign and the pin readers. Pins are written as bare file names with ids, and reading looks
 * up the current path by id. A loaded file whose pins had absolute paths may be written back once
 * without them. A record refused for its size is reported through tooLarge, and the list loaders
 * leave it out.
 */
#include "build/RecipeFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "build/RecipePins.h"
#include "build/RecipePreview.h"
#include "core/Clamp.h"
#include "core/EventJson.h"
#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"
#include "project/UserFolders.h"
#include "project/Version.h"

namespace fs = std::filesystem;

namespace {

// Write thresholds: smaller differences are not worth a member.
constexpr float kPitchVariationWriteMin = 0.001f;
// A rate of 1.0005 is left out and reads back as exactly 1.
constexpr float kClipPitchRateTolerance = 0.001f;
constexpr int kListPrecision = 6;

// Read defaults that differ from a new record's.
constexpr float kReadAlloyMorph = 0.35f;
constexpr int32_t kMaxFillLayers = 24;
constexpr float kAutomaticBedWeightMark = 0.5f;   // older files wrote it for "automatic"

// ---- Writing ------------------------------------------------------------------

void WriteUnitList(JsonWriter& w, std::string_view key, const std::vector<std::string>& items) {
    w.Key(key);
    w.BeginArray();
    for (const std::string& s : items) {
        w.ElementPrefix();
        w.String(s);
    }
    w.EndArray();
}

// Gives one name per path in the same order, so the names still match the ids and bed values by
// position.
std::vector<std::string> FileNamesOf(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const std::string& p : paths) names.push_back(FileNameFromPath(p));
    return names;
}

// What the identity cache holds for an id; hash 0 when it knows none.
FileRef KnownRef(const std::string& id) {
    FileRef ref;
    // A lookup that fails gives a fresh record, so nothing it may have put in ref is passed on.
    if (id.empty() || !ResolveFileRef(id, ref)) return FileRef{};
    return ref;
}

// The ids with the hash and size the cache knows for each (zeros otherwise).
void WritePinnedIdentities(JsonWriter& w, const std::vector<std::string>& ids) {
    // Both lists get one entry per id, zeros included, because the reader matches the three arrays
    // by position. The values are written as text: a JSON number read as a double cannot hold
    // every 64-bit value, as it loses exactness above 2^53.
    std::vector<std::string> hashes, sizes;
    for (const std::string& id : ids) {
        FileRef ref = KnownRef(id);
        hashes.push_back(Hex64(ref.contentHash));
        sizes.push_back(std::to_string(ref.size));
    }
    WriteUnitList(w, "pinnedFileIds", ids);
    WriteUnitList(w, "pinnedFileHashes", hashes);
    WriteUnitList(w, "pinnedFileSizes", sizes);
}

void WriteBedValues(JsonWriter& w, const EventPreset& p) {
    if (!p.bedLayerLoop.empty()) {
        w.Key("bedLayerLoop");
        w.BeginArray();
        for (bool loop : p.bedLayerLoop) {
            w.ElementPrefix();
            AppendJsonNumber(w.out, loop ? 1.0 : 0.0, kListPrecision);
            // AppendJsonNumber gets only the output text, so the writer does not learn that an
            // element was written. Without this the next element would lack its comma.
            w.needComma = true;
        }
        w.EndArray();
    }
    if (!p.bedLayerWeight.empty()) {
        w.Key("bedLayerWeight");
        w.BeginArray();
        for (float weight : p.bedLayerWeight) {
            w.ElementPrefix();
            AppendJsonNumber(w.out, weight, kListPrecision);
            w.needComma = true;
        }
        w.EndArray();
    }
}

// "{" and the members both formats begin with.
void WriteHeader(JsonWriter& w, const char* format, std::string_view name) {
    w.BeginDocument();
    w.StringMember("format", format);
    w.Int("formatVersion", kRecipeFormatVersion);
    w.StringMember("createdBy", kRunningVersion);
    w.StringMember("name", name);
}

// A Clip's file by name and identity, and its clip values.
void WriteClipPin(JsonWriter& w, const EventPreset& p, bool withWeight) {
    w.StringMember("pinnedFile", FileNameFromPath(p.pinnedFile));
    if (!p.pinnedFileId.empty()) {
        w.StringMember("pinnedFileId", p.pinnedFileId);
        FileRef ref = KnownRef(p.pinnedFileId);
        // The size goes with the hash: ReadClipPin registers the identity only when the hash
        // member is there, so a size alone would not be used.
        if (ref.contentHash != 0) {
            w.StringMember("pinnedFileHash", Hex64(ref.contentHash));
            w.StringMember("pinnedFileSize", std::to_string(ref.size));
        }
    }
    w.Float("clipSourceOffset", p.clipSourceOffset);
    w.Float("clipSourceDuration", p.clipSourceDuration);
    w.Float("clipFadeIn", p.clipFadeIn);
    w.Float("clipFadeOut", p.clipFadeOut);
    if (std::fabs(p.clipPitchRate - 1.0f) > kClipPitchRateTolerance) w.Float("clipPitchRate", p.clipPitchRate);
    if (p.clipReverse) w.Bool("clipReverse", true);
    // A negative weight stands for none and is left out; the recipe reader then falls back to -1.
    // Chain items pass withWeight as false, and their reader does not look for this member.
    if (withWeight && p.clipWeight >= 0.0f) w.Float("clipWeight", p.clipWeight);
}

// A Clip without a file fails this test, so its offsets, fades and rate are not written either and
// read back as their defaults.
bool HasClipPin(const EventPreset& p) { return p.shape == ShapeClip && !p.pinnedFile.empty(); }

void WriteCurves(JsonWriter& w, const EventPreset& p) {
    w.Curve256("weight", p.weight.data(), false);
    w.Curve256("intensity", p.intensity.data(), false);
}

// Sync offset and weightAny are taken from the item, not from its preset, which has fields of the
// same names. A change to the preset's copies alone does not reach the file.
void WriteChainItem(JsonWriter& w, const ChainItem& item) {
    const EventPreset& p = item.preset;
    w.BeginObject();
    w.Float("relTime", item.relTime);
    w.Float("syncOffset", item.syncOffset);
    w.StringMember("keywords", FixedTextView(p.keywords));
    w.Int("shape", p.shape);
    w.Int("intensityMode", p.intensityMode);
    w.Float("duration", p.duration);
    w.Float("spread", p.spread);
    w.Float("weightCenter", p.weightCenter);
    w.Float("intensityScale", p.intensityScale);
    w.Float("weightOffset", p.weightOffset);
    w.Float("alloyMorph", p.alloyMorph);
    // At 0.001 or below the member is missing, and the reader's default of 0 takes its place.
    if (p.pitchVariation > kPitchVariationWriteMin) w.Float("pitchVariation", p.pitchVariation);
    w.Float("reverbSend", p.reverbSend);
    w.Float("gain", p.gain);
    w.Int("fillLayers", p.fillLayers);
    WriteScatterParamsJson(w, p);
    w.Int("groupOverride", p.groupOverride);
    w.Int("fmtOverride", p.fmtOverride);
    w.Bool("hero", item.hero);
    if (item.weightAny) w.Bool("weightAny", true);
    w.Bool("alloy", item.alloy);
    if (HasClipPin(p)) WriteClipPin(w, p, false);
    // ReadChainItem reads the list for a Bed only, so the two conditions have to change together.
    if (p.shape == ShapeBed && !p.pinnedFiles.empty()) {
        WriteUnitList(w, "pinnedFiles", FileNamesOf(p.pinnedFiles));
        WritePinnedIdentities(w, p.pinnedFileIds);
        WriteBedValues(w, p);
    }
    if (p.libFilter[0]) w.StringMember("libFilter", FixedTextView(p.libFilter));
    WriteCurves(w, p);
    w.EndObject();
}

// ---- Reading --------------------------------------------------------------------

float GetFloat(const JsonValue& obj, std::string_view key, float fallback) { return obj.Get(key).AsFloat(fallback); }
int32_t GetInt(const JsonValue& obj, std::string_view key, int32_t fallback) { return obj.Get(key).AsInt(fallback); }
bool GetBool(const JsonValue& obj, std::string_view key) { return obj.Get(key).AsBool(false); }
std::string_view GetText(const JsonValue& obj, std::string_view key) { return obj.Get(key).Text(); }

// The current name's number when it is one, else the older name's.
float GetFloatOr(const JsonValue& obj, std::string_view key, std::string_view olderKey, float fallback) {
    const JsonValue& v = obj.Get(key);
    // The older name is used as well when the current one is present but holds something other
    // than a number.
    return v.IsNumber() ? v.AsFloat(fallback) : GetFloat(obj, olderKey, fallback);
}

// Leading digits of a string value; 0 without digits or for other values.
uint64_t ParseStoredNumber(const JsonValue& v, int base) {
    uint64_t value = 0;
    // The reset discards whatever a failed parse left in value. In base 16 the text "1f" gives 31.
    if (v.IsString() && !ParseLeadingInteger(v.Text(), value, base)) value = 0;
    return value;
}

int ReadVersion(const JsonValue& root, const char* kind, const std::string& path) {
    const JsonValue& formatVersion = root.Get("formatVersion");
    const JsonValue& version = root.Get("version");
    // formatVersion wins over version when both are numbers. With neither the result is 0, which
    // passes as not newer.
    int v = formatVersion.IsNumber() ? formatVersion.AsInt(0) : version.IsNumber() ? version.AsInt(0) : 0;
    if (v > kRecipeFormatVersion)
        std::fprintf(stderr, "%s '%s' was saved by a newer version (format %d, this build supports %d). Loading what we can.\n",
                     kind, path.c_str(), v, kRecipeFormatVersion);
    return v;
}

// "keywords" to "fmtOverride", shared by recipes and chain items (the
// recipe's own syncOffset and name are read by its reader).
void ReadDesign(const JsonValue& v, EventPreset& p) {
    SetFixedText(p.keywords, GetText(v, "keywords"));
    p.shape = GetInt(v, "shape", ShapeBloom);
    // A missing shape was read as ShapeBloom above; a number that is no valid shape ends up as
    // ShapeSpot. Later code can therefore rely on a valid shape.
    if (!IsValidShape(p.shape)) p.shape = ShapeSpot;
    // Out-of-range numbers are pulled to the nearest end: 7 reads as 2 and -1 as 0.
    p.intensityMode = std::clamp(GetInt(v, "intensityMode", 0), 0, 2);
    p.duration = GetFloat(v, "duration", 2.0f);
    p.spread = GetFloat(v, "spread", 0.3f);
    p.weightCenter = GetFloat(v, "weightCenter", 0.5f);
    p.intensityScale = GetFloat(v, "intensityScale", 1.0f);
    p.weightOffset = GetFloat(v, "weightOffset", 0.0f);
    p.weightAny = GetBool(v, "weightAny");
    p.alloyMorph = GetFloat(v, "alloyMorph", kReadAlloyMorph);
    p.pitchVariation = Clamp01(GetFloat(v, "pitchVariation", 0.0f));
    p.reverbSend = GetFloat(v, "reverbSend", -1.0f);
    p.gain = GetFloat(v, "gain", 1.0f);
    p.fillLayers = std::clamp(GetInt(v, "fillLayers", 0), 0, kMaxFillLayers);
    ReadScatterParamsJson(v, p, 0);
    p.groupOverride = GetInt(v, "groupOverride", -1);
    const JsonValue& fmt = v.Get("fmtOverride");
    // Without a numeric fmtOverride, a true "stereo" reads as 1 and anything else as -1.
    const int32_t format = fmt.IsNumber() ? fmt.AsInt(-1) : (GetBool(v, "stereo") ? 1 : -1);
    // Clamped before the narrowing, since a number such as 300 does not fit an int8_t; it is
    // stored as 1.
    p.fmtOverride = static_cast<int8_t>(std::clamp(format, -1, 1));
}

// Fills an empty id from the file's content when the file can be read.
// A stored pin names a file; text that names only a folder (it ends in a
// separator) would be saved as an empty name, so it is read as no pin.
std::string PinnedFileText(std::string_view text) {
    std::string stored(text);
    if (FileNameFromPath(stored).empty()) stored.clear();
    return stored;
}

std::string IdOrFromFile(std::string id, const std::string& path) {
    // A stored id is kept even if the file at the path has another one; the file is consulted only
    // when there is no id.
    if (id.empty() && !path.empty()) id = GetFileIdentityCache().IdForPath(path).id;
    return id;
}

// A Clip's pin: the id comes from the file when missing, the identity is
// registered when the file recorded its hash, and the stored name becomes the
// file's current path.
void ReadClipPin(const JsonValue& v, EventPreset& p, bool& namesFolders) {
    const std::string stored = PinnedFileText(GetText(v, "pinnedFile"));
    // Tested on the stored text, because the path found by id further down may be absolute
    // whatever the file said. The |= keeps a true set by an earlier item of the same chain.
    namesFolders |= IsAbsolutePath(stored);
    p.pinnedFileId = IdOrFromFile(UsableFileId(GetText(v, "pinnedFileId")), stored);
    if (!p.pinnedFileId.empty() && v.HasMember("pinnedFileHash"))
        RegisterFile(FileRef{p.pinnedFileId, stored, ParseStoredNumber(v.Get("pinnedFileHash"), 16),
                             ParseStoredNumber(v.Get("pinnedFileSize"), 10)});
    p.pinnedFile = stored;
    // Runs after the registration above, so the identity recorded in the file is already known
    // when the path is looked up by id.
    ResolvePathById(p.pinnedFile, p.pinnedFileId);
}

// Non-empty text entries of a list: the ones a reader keeps.
int32_t CountListedFiles(const JsonValue& files) {
    int32_t n = 0;
    // Adds 1 for each entry with text: "a.wav", "" and "b.wav" count as 2.
    for (const JsonValue& item : files.Items()) n += !item.Text().empty();
    return n;
}

// The pinned file list with its ids and bed values. An empty or non-text
// entry is dropped together with the values at its position. False, with
// nothing read, for a list longer than any real one.
bool ReadPinnedList(const JsonValue& v, EventPreset& p, bool fillIds, bool& namesFolders) {
    const JsonValue& files = v.Get("pinnedFiles");
    // Checked before the first push_back, so a refused list leaves the preset's lists as they
    // were.
    if (CountListedFiles(files) > kMaxRecipeListedFiles) return false;
    const JsonValue& ids = v.Get("pinnedFileIds");
    const JsonValue& hashes = v.Get("pinnedFileHashes");
    const JsonValue& sizes = v.Get("pinnedFileSizes");
    const JsonValue& loops = v.Get("bedLayerLoop");
    const JsonValue& weights = v.Get("bedLayerWeight");
    // Size and At see arrays only: anything else holds no values.
    bool loopsLast = true, weightsLast = true;
    // i counts positions in the JSON arrays, not in the preset's lists, which fall behind once an
    // entry is skipped. For the files "a.wav", "", "c.wav" with weights 0.2, 0.3, 0.4, the result
    // is two files with weights 0.2 and 0.4.
    for (int32_t i = 0; i < files.Size(); ++i) {
        const std::string stored = PinnedFileText(files.At(i).Text());
        if (stored.empty()) continue;
        std::string id = UsableFileId(ids.At(i).Text());
        // Recipes ask for missing ids to be taken from the files. Chain items do not, so an id
        // there can stay empty, and it is still pushed to keep the lists aligned.
        if (fillIds) id = IdOrFromFile(std::move(id), stored);
        if (!id.empty())
            RegisterFile(FileRef{id, stored, ParseStoredNumber(hashes.At(i), 16), ParseStoredNumber(sizes.At(i), 10)});
        namesFolders |= IsAbsolutePath(stored);
        std::string path = stored;
        ResolvePathById(path, id);
        p.pinnedFiles.push_back(std::move(path));
        p.pinnedFileIds.push_back(std::move(id));
        // Once the loop array has run out, nothing more is added. The preset's list may end before
        // the file list but has no gaps: three files with two flags give two entries. The weights
        // below follow the same rule.
        loopsLast = loopsLast && i < loops.Size();
        if (loopsLast) {
            const JsonValue& loop = loops.At(i);
            p.bedLayerLoop.push_back(loop.IsNumber() && loop.AsFloat(0.0f) != 0.0f);
        }
        weightsLast = weightsLast && i < weights.Size();
        if (weightsLast) {
            const JsonValue& weight = weights.At(i);
            const float w = weight.AsFloat(-1.0f);
            // -1 stands for an automatic weight. A stored 0.7 stays 0.7 and 1.4 becomes 1, while
            // 0.5, a negative number or a value that is no number becomes -1.
            p.bedLayerWeight.push_back(weight.IsNumber() && w >= 0.0f && w != kAutomaticBedWeightMark
                                           ? Clamp01(w)
                                           : -1.0f);
        }
    }
    return true;
}

void ReadCurves(const JsonValue& v, EventPreset& p) {
    ReadCurve256(v.Get("weight"), p.weight.data());
    ReadCurve256(v.Get("intensity"), p.intensity.data());
}

// False when the item's file list is too long to be read.
bool ReadChainItem(const JsonValue& v, ChainItem& item, bool& namesFolders) {
    EventPreset& p = item.preset;
    item.relTime = GetFloat(v, "relTime", 0.0f);
    item.syncOffset = GetFloat(v, "syncOffset", 0.0f);
    ReadDesign(v, p);
    item.hero = GetBool(v, "hero");
    // ReadDesign put the flag in the preset; the copy is needed because WriteChainItem writes the
    // item's own field.
    item.weightAny = p.weightAny;
    item.alloy = GetBool(v, "alloy");
    // A false return leaves the item half filled, so the caller has to discard it.
    if (p.shape == ShapeBed && !ReadPinnedList(v, p, false, namesFolders)) return false;
    if (p.shape == ShapeClip) {
        ReadClipPin(v, p, namesFolders);
        p.clipSourceOffset = GetFloat(v, "clipSourceOffset", 0.0f);
        p.clipSourceDuration = GetFloat(v, "clipSourceDuration", 0.0f);
        // Negative fades are the default for a missing member; 0 would be a stored value in its
        // own right.
        p.clipFadeIn = GetFloat(v, "clipFadeIn", -1.0f);
        p.clipFadeOut = GetFloat(v, "clipFadeOut", -1.0f);
        p.clipPitchRate = GetFloat(v, "clipPitchRate", 1.0f);
        p.clipReverse = GetBool(v, "clipReverse");
    }
    SetFixedText(p.libFilter, GetText(v, "libFilter"));
    ReadCurves(v, p);
    return true;
}

void LogTooLarge(const char* kind, const std::string& path, const char* what, int32_t limit) {
    std::fprintf(stderr, "%s '%s' holds more than %d %s; not read.\n", kind, path.c_str(), int(limit), what);
}

// Rewrites a file that names its pinned files with folders once, with file
// names alone: only when every pin is held and the new text reads back into
// the same text. Nothing is reported when it does not happen.
template <typename Record, typename Write, typename Read>
void RewriteWithoutFolders(const std::string& path, const Record& record, bool pinsHeld, Write write, Read read,
                           const char* kind) {
    if (!pinsHeld) return;
    const std::string text = write(record);
    std::vector<std::string> ids;
    const Record again = read(text, ids);
    // Compares texts rather than records. If reading the new text changes a value, for example by
    // clamping it, the second writing differs and the file on disk is left alone.
    if (write(again) != text) return;
    PinnedFileLocations(ids);
    if (WriteFileAtomically(path, text)) std::printf("[Presets] %s now names its files without folders: %s\n", kind, path.c_str());
}

void AppendIds(std::vector<std::string>& to, const std::vector<std::string>& ids) {
    to.insert(to.end(), ids.begin(), ids.end());
}

// The extension runs from the name's last dot; a name of dots alone has none.
bool HasExtension(const std::string& name, std::string_view ext) {
    if (name.find_first_not_of('.') == std::string::npos) return false;
    // For "a.b.json" this finds ".json", so earlier dots belong to the name.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && std::string_view(name).substr(dot) == ext;
}

// Regular files of a folder (not recursive) with one of two extensions, in
// listing order; none when the folder cannot be listed.
std::vector<std::string> ListFilesWith(const std::string& folder, std::string_view ext, std::string_view other) {
    std::vector<std::string> paths;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return paths;
    fs::directory_iterator it(folder, ec), end;
    // An error while listing ends the loop, and the paths found up to then are returned.
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec so that a failed type query does not stop the listing. Such an entry
        // is not taken for a directory and goes on to the name test.
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        const std::string name = it->path().filename().string();
        if (HasExtension(name, ext) || HasExtension(name, other)) paths.push_back(it->path().string());
    }
    return paths;
}

}  // namespace

// ---- Public ---------------------------------------------------------------------

void WriteScatterParamsJson(JsonWriter& w, const EventPreset& p) {
    // The JSON members are written by the SyncEvent overload; a temporary event carries the values
    // there, so recipes and events share one format.
    SyncEvent scatter;
    CopyScatterParams(p, scatter);
    WriteScatterParamsJson(w, scatter);
}

void ReadScatterParamsJson(const JsonValue& v, EventPreset& p, int32_t defaultAttack) {
    SyncEvent scatter;
    ReadScatterParamsJson(v, scatter, false);
    CopyScatterParams(scatter, p);
    // Has to come after the copy, which would overwrite it. The default applies when the member is
    // missing or not a number, and is held to 0..2.
    if (!v.Get("scatterAttack").IsNumber()) p.scatterAttack = std::clamp(defaultAttack, 0, 2);
}

std::string WriteRecipeJson(const EventPreset& p) {
    JsonWriter w;
    WriteHeader(w, "TessaloomRecipe", FixedTextView(p.name));
    w.StringMember("keywords", FixedTextView(p.keywords));
    w.Int("shape", p.shape);
    w.Int("intensityMode", p.intensityMode);
    w.Float("duration", p.duration);
    w.Float("syncOffset", p.syncOffset);
    w.Float("spread", p.spread);
    w.Float("weightCenter", p.weightCenter);
    w.Float("intensityScale", p.intensityScale);
    w.Float("weightOffset", p.weightOffset);
    if (p.weightAny) w.Bool("weightAny", true);
    w.Float("alloyMorph", p.alloyMorph);
    if (p.pitchVariation > kPitchVariationWriteMin) w.Float("pitchVariation", p.pitchVariation);
    w.Float("reverbSend", p.reverbSend);
    w.Int("fillLayers", p.fillLayers);
    WriteScatterParamsJson(w, p);
    w.Int("groupOverride", p.groupOverride);
    w.Int("fmtOverride", p.fmtOverride);
    if (HasClipPin(p)) WriteClipPin(w, p, true);
    if (p.libFilter[0]) w.StringMember("libFilter", FixedTextView(p.libFilter));
    // Unlike a chain item, a recipe writes its list for any shape, and ReadRecipeJson reads it
    // without looking at the shape.
    if (!p.pinnedFiles.empty()) {
        WriteUnitList(w, "pinnedFiles", FileNamesOf(p.pinnedFiles));
        // With no ids the three identity arrays are left out, and the reader then tries to get
        // each id from the file itself.
        if (!p.pinnedFileIds.empty()) WritePinnedIdentities(w, p.pinnedFileIds);
        WriteBedValues(w, p);
    }
    WriteCurves(w, p);
    w.EndDocument();
    // out is a member of a local object, so a plain return would copy the text; the move hands it
    // over.
    return std::move(w.out);
}

std::string WriteChainJson(std::string_view name, const std::vector<ChainItem>& items) {
    JsonWriter w;
    WriteHeader(w, "TessaloomChain", name);
    w.Key("events");
    w.BeginArray();
    for (const ChainItem& item : items) WriteChainItem(w, item);
    w.EndArray();
    w.EndDocument();
    return std::move(w.out);
}

EventPreset ReadRecipeJson(const std::string& text, const std::string& path, bool* namesFolders, int* formatVersion,
                           bool* tooLarge) {
    EventPreset p;
    const JsonDocument doc = JsonParse(text);
    const JsonValue& v = doc;
    bool folders = false;
    const int version = ReadVersion(v, "Recipe", path);
    SetFixedText(p.name, GetText(v, "name"));
    ReadDesign(v, p);
    // Needs the duration that ReadDesign has just stored: without a syncOffset a duration of 3
    // gives 1.5, the middle of the event.
    p.syncOffset = GetFloat(v, "syncOffset", p.duration * 0.5f);
    if (p.shape == ShapeClip) {
        ReadClipPin(v, p, folders);
        // The offset, duration and fades are also accepted under their "place" names. ReadClipPin
        // must not be relied on for them, as it reads the file and its identity only.
        p.clipSourceOffset = GetFloatOr(v, "clipSourceOffset", "placeSourceOffset", 0.0f);
        p.clipSourceDuration = GetFloatOr(v, "clipSourceDuration", "placeSourceDuration", 0.0f);
        p.clipFadeIn = GetFloatOr(v, "clipFadeIn", "placeFadeIn", -1.0f);
        p.clipFadeOut = GetFloatOr(v, "clipFadeOut", "placeFadeOut", -1.0f);
        p.clipPitchRate = GetFloat(v, "clipPitchRate", 1.0f);
        p.clipReverse = GetBool(v, "clipReverse");
        p.clipWeight = GetFloat(v, "clipWeight", -1.0f);
    }
    SetFixedText(p.libFilter, GetText(v, "libFilter"));
    const bool listRead = ReadPinnedList(v, p, true, folders);
    // A refused list does not stop the reading: the other fields are still filled, and it is up to
    // the caller to act on tooLarge.
    if (!listRead) LogTooLarge("Recipe", path, "listed files", kMaxRecipeListedFiles);
    if (tooLarge) *tooLarge = !listRead;
    ReadCurves(v, p);
    p.sourcePath = path;
    if (namesFolders) *namesFolders = folders;
    if (formatVersion) *formatVersion = version;
    return p;
}

RecipeChain ReadChainJson(const std::string& text, const std::string& path, bool* namesFolders, int* formatVersion,
                          bool* tooLarge) {
    RecipeChain chain;
    const JsonDocument doc = JsonParse(text);
    const JsonValue& v = doc;
    bool folders = false;
    const int version = ReadVersion(v, "Chain", path);
    SetFixedText(chain.name, GetText(v, "name"));
    chain.path = path;
    // Only objects are events: anything else in the list takes no room.
    int32_t objects = 0;
    // Counts first, so that the limit is applied before memory is reserved. A list with two
    // objects and a number counts as 2.
    for (const JsonValue& item : v.Get("events").Items()) objects += item.IsObject();
    bool refused = objects > kMaxChainItems;
    if (refused) {
        LogTooLarge("Chain", path, "events", kMaxChainItems);
    } else {
        chain.items.reserve(size_t(objects));
        for (const JsonValue& item : v.Get("events").Items()) {
            if (!item.IsObject()) continue;
            // The item is built in place at the end of the list, so after a failure its partly
            // read content is already in there.
            if (!ReadChainItem(item, chain.items.emplace_back(), folders)) {
                LogTooLarge("Chain", path, "listed files in an event", kMaxRecipeListedFiles);
                // One refused item refuses the whole chain; the items read before it go too, so no
                // caller gets a shortened chain.
                chain.items.clear();
                refused = true;
                break;
            }
        }
    }
    if (tooLarge) *tooLarge = refused;
    if (namesFolders) *namesFolders = folders;
    if (formatVersion) *formatVersion = version;
    return chain;
}

ChainItem MakeChainItem(const SyncEvent& e, float chainStart) {
    ChainItem item;
    // Times are stored relative to the chain: an event at 12.5 in a chain starting at 10 gets 2.5.
    item.relTime = e.time - chainStart;
    item.syncOffset = e.syncOffset;
    item.hero = e.hero;
    item.weightAny = e.weightAny;
    item.alloy = e.alloy;
    EventPreset& p = item.preset;
    CopyDesignFields(e, p);
    // The gain is copied by itself, as it is not one of the design fields: applying a recipe
    // leaves an event's gain alone.
    p.gain = e.gain;
    p.pinnedFile = e.pinnedFile;
    p.pinnedFileId = e.pinnedFileId;
    CopyClipValues(e, p);
    CopyPinnedLists(e, p);
    return item;
}

std::string ReadFileBytes(const std::string& path) {
    int64_t size = -1, time = 0;
    std::string bytes;
    // The size is checked before reading, so an oversized file is not loaded. A missing file and
    // one over the limit both give empty text, which callers cannot tell apart.
    if (!GetFileSizeAndTime(path, &size, &time) || size > kMaxRecipeFileBytes) return bytes;
    // A file that grew past the limit while being read is refused as well.
    if (!ReadWholeFile(path, &bytes) || static_cast<int64_t>(bytes.size()) > kMaxRecipeFileBytes) return {};
    // Line ends written on Windows read as line feeds.
    size_t kept = 0;
    // Compacts in place: kept never passes i, so no byte is overwritten before it has been read.
    // "a\r\nb" shrinks from 4 bytes to 3, and a carriage return without a line feed after it
    // stays.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) bytes[kept++] = bytes[i];
    bytes.resize(kept);
    return bytes;
}

EventPreset LoadRecipeFile(const std::string& path, bool* tooLarge) {
    const std::string text = ReadFileBytes(path);
    bool namesFolders = false, refused = false;
    int version = 0;
    EventPreset preset = text.empty() ? EventPreset{} : ReadRecipeJson(text, path, &namesFolders, &version, &refused);
    if (tooLarge) *tooLarge = refused;
    // Both cases give a default record that carries only its path, so values read from a refused
    // file do not leak out. tooLarge is set for the refused one alone.
    if (text.empty() || refused) {
        EventPreset fresh;
        fresh.sourcePath = path;
        return fresh;
    }
    // A file of a newer format is not rewritten, because members this reader does not know would
    // be lost.
    if (namesFolders && version <= kRecipeFormatVersion)
        RewriteWithoutFolders(
            path, preset, ResolveRecipePins(preset), WriteRecipeJson,
            [&path](const std::string& written, std::vector<std::string>& ids) {
                EventPreset again = ReadRecipeJson(written, path);
                // Hands back the ids as read from the new text, not those of the preset in memory.
                ids = RecipePinnedFiles(again);
                return again;
            },
            "recipe");
    return preset;
}

RecipeChain LoadChainFile(const std::string& path, bool* tooLarge) {
    const std::string text = ReadFileBytes(path);
    bool namesFolders = false, refused = false;
    int version = 0;
    RecipeChain chain = text.empty() ? RecipeChain{} : ReadChainJson(text, path, &namesFolders, &version, &refused);
    if (tooLarge) *tooLarge = refused;
    if (text.empty() || refused) {
        RecipeChain fresh;
        fresh.path = path;
        return fresh;
    }
    if (namesFolders && version <= kRecipeFormatVersion) {
        // One item with a pin that is not held keeps the whole chain file from being rewritten.
        const bool held = std::all_of(chain.items.begin(), chain.items.end(),
                                      [](const ChainItem& item) { return ResolveRecipePins(item.preset); });
        RewriteWithoutFolders(
            path, chain, held, [](const RecipeChain& c) { return WriteChainJson(FixedTextView(c.name), c.items); },
            [&path](const std::string& written, std::vector<std::string>& ids) {
                RecipeChain again = ReadChainJson(written, path);
                // Collects the ids of all items into one list, since the chain is rewritten as a
                // single file.
                for (const ChainItem& item : again.items) AppendIds(ids, RecipePinnedFiles(item.preset));
                return again;
            },
            "chain");
    }
    return chain;
}

// Appends to list without clearing or sorting it, so several folders can be gathered into one
// list; ReloadChainList does both itself.
void ScanChainDirectory(const std::string& folder, std::vector<RecipeChain>& list) {
    for (const std::string& path : ListFilesWith(folder, kChainExtension, ".json")) {
        bool tooLarge = false;
        RecipeChain chain = LoadChainFile(path, &tooLarge);
        if (!tooLarge) list.push_back(std::move(chain));
    }
}

void ReloadRecipeList() {
    RecipeMenusStale() = true;
    std::vector<EventPreset>& recipes = GetRecipeList();
    // Empties the shared list in place, so references and pointers to its recipes are invalid from
    // here on.
    recipes.clear();
    for (const std::string& path : ListFilesWith(RecipesFolder(), kRecipeExtension, ".json")) {
        bool tooLarge = false;
        EventPreset preset = LoadRecipeFile(path, &tooLarge);
        if (!tooLarge) recipes.push_back(std::move(preset));
    }
    // Listing order is not fixed, hence the sort. std::sort is not stable, so names that differ
    // only in case may come out in either order.
    std::sort(recipes.begin(), recipes.end(), [](const EventPreset& a, const EventPreset& b) {
        return LessIgnoreCase(FixedTextView(a.name), FixedTextView(b.name));
    });
    PruneRecipePreviews();
}

void ReloadChainList() {
    RecipeMenusStale() = true;
    std::vector<RecipeChain>& chains = GetChainList();
    // As with the recipes, references to chains taken before this call no longer hold.
    chains.clear();
    ScanChainDirectory(ChainsFolder(), chains);
    std::sort(chains.begin(), chains.end(), [](const RecipeChain& a, const RecipeChain& b) {
        return LessIgnoreCase(FixedTextView(a.name), FixedTextView(b.name));
    });
}
