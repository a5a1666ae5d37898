/*
 * Moves the project's delivery and mix settings between a ProjectSettings record and JSON. Read
 * begins with a default record and overwrites it from the parsed root, so a sparse file still
 * gives a usable result. Writing is split into small functions that each add members to a
 * JsonWriter the caller has already positioned. Export options pass through one table in both
 * directions, which keeps the key names in step. Gains are limited on reading, while the writers
 * store the values they are given.
 */
#include "project/ProjectSettings.h"

#include <cmath>
#include <string_view>

#include "core/CLocale.h"
#include "core/FixedText.h"
#include "project/ProjectJson.h"

namespace {

// One export option: a flag or a duration, never both.
struct ExportOptionKey {
    // Used for both reading and writing, so a renamed key makes existing files fall back to the
    // default.
    const char* key;
    // Tested first by Read and WriteExportOptions; when it is null they use seconds without a
    // further check, so each row must set one of the two.
    bool ProjectExportOptions::*flag;
    float ProjectExportOptions::*seconds;
};

// WriteExportOptions follows the row order, while Read looks members up by key. An option without
// a row here is neither stored nor loaded.
constexpr ExportOptionKey kExportOptionKeys[] = {
    {"exportWithHandles", &ProjectExportOptions::exportWithHandles, nullptr},
    {"handleDuration", nullptr, &ProjectExportOptions::handleDuration},
    {"handleFullSource", &ProjectExportOptions::handleFullSource, nullptr},
    {"fadeInDuration", nullptr, &ProjectExportOptions::fadeInDuration},
    {"fadeOutDuration", nullptr, &ProjectExportOptions::fadeOutDuration},
    {"snapToFrames", &ProjectExportOptions::snapToFrames, nullptr},
    {"exportAAFMarkers", &ProjectExportOptions::exportAAFMarkers, nullptr},
    {"exportAAFVolAuto", &ProjectExportOptions::exportAAFVolAuto, nullptr},
    {"exportFillVirtual", &ProjectExportOptions::exportFillVirtual, nullptr},
    {"exportFormatAAF", &ProjectExportOptions::exportFormatAAF, nullptr},
    {"exportFormatWAV", &ProjectExportOptions::exportFormatWAV, nullptr},
    {"exportWavMixdown", &ProjectExportOptions::exportWavMixdown, nullptr},
    {"exportWavStems", &ProjectExportOptions::exportWavStems, nullptr},
    {"exportWavTracks", &ProjectExportOptions::exportWavTracks, nullptr},
    {"exportWavClips", &ProjectExportOptions::exportWavClips, nullptr},
    {"exportReverbStem", &ProjectExportOptions::exportReverbStem, nullptr},
    {"exportAAFSourceChannels", &ProjectExportOptions::exportAAFSourceChannels, nullptr},
};

// A stored gain: NaN or negative reads 0, larger values are limited.
float ReadGain(const JsonValue& v, float maxGain) {
    // Anything but a number reads as unity, not as silence.
    if (!v.IsNumber()) return 1.0f;
    float g = v.AsFloat(1.0f);
    // The negated test also catches NaN, which fails every comparison; g < 0 would let it through.
    // With a maximum of 1.5, a stored 2.0 gives 1.5 and -0.5 gives 0.
    if (!(g >= 0.0f)) return 0.0f;
    return g > maxGain ? maxGain : g;
}

} // namespace

namespace ProjectSettingsJson {

std::string GroupGainKey(int i) { return CLocale::FormatString("groupGain%d", i); }

ProjectSettings Read(const JsonValue& root) {
    ProjectSettings s;
    for (const ExportOptionKey& k : kExportOptionKeys) {
        const JsonValue& v = root.Get(k.key);
        // The field's current value is the fallback, so the defaults live in the
        // ProjectExportOptions initializers alone.
        if (k.flag) s.*k.flag = v.AsBool(s.*k.flag);
        else s.*k.seconds = v.AsFloat(s.*k.seconds);
    }
    s.workAreaIn = root.Get("workAreaIn").AsFloat(-1.0f);
    s.workAreaOut = root.Get("workAreaOut").AsFloat(-1.0f);
    s.masterGain = ReadGain(root.Get("masterGain"), kMaxMasterGain);
    s.refGain = ReadGain(root.Get("refGain"), kMaxRefGain);
    // Reads all sixteen keys even if WriteGains stored fewer for a smaller bus count; the absent
    // ones become 1.0.
    for (int i = 0; i < kProjectGroupGains; ++i) s.groupGains[i] = ReadGain(root.Get(GroupGainKey(i)), kMaxGroupGain);

    const JsonValue& history = root.Get("conformHistory");
    for (const JsonValue& item : history.Items()) {
        const JsonValue& entry = item.Get("entry");
        // Entries that are not text, or are empty, are dropped without failing the load.
        if (entry.IsString() && !entry.Text().empty()) s.conformHistory.emplace_back(entry.Text());
    }
    s.pictureEdl = root.Get("pictureEdl").Text();

    const JsonValue& scenes = root.Get("scenes");
    for (const JsonValue& item : scenes.Items()) {
        SceneMarker scene;
        SetFixedText(scene.name, item.Get("name").Text());
        scene.inTime = item.Get("inTime").AsFloat(0.0f);
        scene.outTime = item.Get("outTime").AsFloat(0.0f);
        SetFixedText(scene.keywords, item.Get("keywords").Text());
        // Keeps scenes of positive length: 2.0 to 5.0 stays, while 5.0 to 5.0 or a scene with both
        // times absent (0 to 0) is dropped.
        if (scene.outTime > scene.inTime) s.scenes.push_back(scene);
    }

    const JsonValue& reverb = root.Get("reverb");
    // Without an object the record's own defaults stay. An empty object instead takes the
    // fallbacks in ReadReverb, such as modulation 0.5.
    if (reverb.IsObject()) s.reverb = ReadReverb(reverb);
    return s;
}

void WriteGains(JsonWriter& w, float masterGain, float refGain, const float* groupGains, int32_t busCount) {
    w.Float("masterGain", masterGain);
    w.Float("refGain", refGain);
    // The caller's array must hold this many values: 20 buses write groupGain0 to groupGain15, 6
    // buses write six keys.
    int32_t count = busCount < kProjectGroupGains ? busCount : kProjectGroupGains;
    for (int32_t i = 0; i < count; ++i) w.Float(GroupGainKey(i), groupGains[i]);
}

void WriteExportOptions(JsonWriter& w, const ProjectExportOptions& options) {
    for (const ExportOptionKey& k : kExportOptionKeys) {
        if (k.flag) w.Bool(k.key, options.*k.flag);
        else w.Float(k.key, options.*k.seconds);
    }
}

void WriteWorkArea(JsonWriter& w, float workAreaIn, float workAreaOut) {
    w.Float("workAreaIn", workAreaIn);
    w.Float("workAreaOut", workAreaOut);
}

void WritePictureEdl(JsonWriter& w, const std::string& pictureEdl) {
    // Left out when empty, since an absent member reads back as empty text.
    if (!pictureEdl.empty()) w.StringMember("pictureEdl", pictureEdl);
}

void WriteConformHistory(JsonWriter& w, const std::vector<std::string>& history) {
    if (history.empty()) return;
    w.Key("conformHistory");
    w.BeginArray();
    for (const std::string& entry : history) {
        // Each text is wrapped in an object with an "entry" member, the shape Read looks for.
        ProjectJson::BeginInlineObject(w);
        w.StringMember("entry", entry);
        ProjectJson::EndInlineObject(w);
    }
    w.EndArray();
}

// Unlike the history, the array is written even when empty.
void WriteScenes(JsonWriter& w, const std::vector<SceneMarker>& scenes) {
    w.Key("scenes");
    w.BeginArray();
    for (const SceneMarker& scene : scenes) {
        w.BeginObject();
        w.StringMember("name", FixedTextView(scene.name));
        w.Float("inTime", scene.inTime);
        w.Float("outTime", scene.outTime);
        w.StringMember("keywords", FixedTextView(scene.keywords));
        w.EndObject();
    }
    w.EndArray();
}

ReverbParams ReadReverb(const JsonValue& reverb) {
    ReverbParams r;
    r.enabled = reverb.Get("enabled").AsBool(true);
    r.size = reverb.Get("size").AsFloat(0.5f);
    r.decay = reverb.Get("decay").AsFloat(0.5f);
    r.damping = reverb.Get("damping").AsFloat(0.3f);
    r.preDelay = reverb.Get("preDelay").AsFloat(0.015f);
    r.diffusion = reverb.Get("diffusion").AsFloat(0.7f);
    r.modulation = reverb.Get("modulation").AsFloat(kStoredReverbModulationDefault);
    // Files written before the space control was saved keep the control's default.
    r.macro = std::clamp(reverb.Get("macro").AsFloat(r.macro), 0.0f, 1.0f);
    const JsonValue& sends = reverb.Get("groupSends");
    // Surplus stored sends are ignored, and buses beyond a short array keep the record's own
    // default.
    int32_t count = sends.Size() < kReverbGroupSends ? sends.Size() : kReverbGroupSends;
    for (int32_t i = 0; i < count; ++i) r.groupSends[i] = sends.At(i).AsFloat(kDefaultReverbSend);
    return r;
}

// Writes its own key, so the writer must be inside an open object.
void WriteReverb(JsonWriter& w, const ReverbParams& r) {
    w.Key("reverb");
    w.BeginObject();
    w.Bool("enabled", r.enabled);
    w.Float("size", r.size);
    w.Float("decay", r.decay);
    w.Float("damping", r.damping);
    w.Float("preDelay", r.preDelay);
    w.Float("diffusion", r.diffusion);
    w.Float("modulation", r.modulation);
    w.Float("macro", r.macro);
    ProjectJson::WriteNumberArray(w, "groupSends", r.groupSends, kReverbGroupSends, 6);
    w.EndObject();
}

} // namespace ProjectSettingsJson
