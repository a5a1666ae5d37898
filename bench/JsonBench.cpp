// links: tl_core
// Parses and writes a generated 20 MB project-like document with our JSON code
// and parses the same text with RapidJSON for reference. Prints MB/s.
#include "core/Json.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr size_t kTargetBytes = 20u * 1024u * 1024u;
constexpr int kRuns = 5;

std::string MakeProjectLikeDocument() {
    JsonWriter w;
    w.BeginDocument();
    w.Key("format");
    w.String("Tessaloom");
    w.Int("version", 12);
    w.Key("events");
    w.BeginArray();
    float curve[256];
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int e = 0; w.out.size() < kTargetBytes; ++e) {
        w.BeginObject();
        w.Int("uid", e + 1);
        w.StringMember("shape", e % 3 ? "Spot" : "Bloom");
        w.Float("time", 12.5f + e * 0.731f);
        w.Float("duration", 0.25f + next() * 4.0f);
        w.StringMember("keywords", "door slam wood heavy \"interior\" caf\xC3\xA9");
        w.Bool("locked", e % 5 == 0);
        for (float& v : curve) v = next();
        w.Curve256("weight", curve, false);
        for (float& v : curve) v = next();
        w.Curve256("intensity", curve, e % 4 == 0);
        w.Key("layers");
        w.BeginArray();
        for (int l = 0; l < 6; ++l) {
            w.BeginObject();
            w.StringMember("file", "/media/sfx/Doors/DOOR_Wood_Slam_" + std::to_string(e * 6 + l) + ".wav");
            w.StringMember("role", "Layer");
            w.Number("start", 10.0 + e + l * 0.01);
            w.Float("gain", next() * 2.0f);
            w.Float("pan", next() * 2.0f - 1.0f);
            w.Int("bus", l % 4);
            w.Bool("muted", false);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndDocument();
    w.out += '\n';
    return w.out;
}

void WriteValue(JsonWriter& w, const JsonValue& v);

void WriteMembers(JsonWriter& w, const JsonValue& v) {
    for (const JsonMember& m : v.Members()) {
        w.Key(m.Name());
        WriteValue(w, m.value);
    }
}

void WriteValue(JsonWriter& w, const JsonValue& v) {
    switch (v.kind) {
    case JsonValue::Object:
        w.BeginObject();
        WriteMembers(w, v);
        w.EndObject();
        return;
    case JsonValue::Array:
        if (!v.Items().empty() && std::all_of(v.Items().begin(), v.Items().end(),
                                            [](const JsonValue& i) { return i.kind == JsonValue::Number; })) {
            // Number arrays (curves) stay on one line.
            w.out += '[';
            for (size_t i = 0; i < v.Items().size(); ++i) {
                if (i) w.out += ',';
                AppendJsonNumber(w.out, v.Items()[i].number, 9);
            }
            w.out += ']';
            w.needComma = true;
            return;
        }
        w.BeginArray();
        for (const JsonValue& item : v.Items()) {
            if (item.kind == JsonValue::Object || item.kind == JsonValue::Array) {
                WriteValue(w, item);
            } else {
                w.ElementPrefix();
                WriteValue(w, item);
            }
        }
        w.EndArray();
        return;
    case JsonValue::String: w.String(v.Text()); return;
    case JsonValue::Number:
        AppendJsonNumber(w.out, v.number, 9);
        w.needComma = true;
        return;
    case JsonValue::Bool: w.Value(v.boolean ? "true" : "false"); return;
    default: w.Value("null"); return;
    }
}

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of several runs; f returns the seconds of its timed part, so freeing
// the previous tree is not counted for either parser.
template <typename F> double BestSeconds(F&& f) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) best = std::min(best, f());
    return best;
}

} // namespace

int main() {
    std::string doc = MakeProjectLikeDocument();
    double mb = static_cast<double>(doc.size()) / (1024.0 * 1024.0);
    std::printf("[JsonBench] document %.1f MB\n", mb);

    size_t check = 0;
    JsonDocument parsed;
    double ours = BestSeconds([&] {
        auto t0 = std::chrono::steady_clock::now();
        JsonDocument v = JsonParse(doc);
        double s = Since(t0);
        check += v.Get("events").Items().size();
        parsed = std::move(v);
        return s;
    });

    std::string written;
    double write = BestSeconds([&] {
        auto t0 = std::chrono::steady_clock::now();
        JsonWriter w;
        w.out.reserve(doc.size());
        w.BeginDocument();
        WriteMembers(w, parsed);
        w.EndDocument();
        w.out += '\n';
        double s = Since(t0);
        written = std::move(w.out);
        return s;
    });

    double rapid = BestSeconds([&] {
        auto t0 = std::chrono::steady_clock::now();
        rapidjson::Document d;
        d.Parse(doc.c_str(), doc.size());
        double s = Since(t0);
        check += d.HasParseError() ? 0 : d["events"].Size();
        return s;
    });

    std::printf("[JsonBench] parse (ours)      %8.1f MB/s\n", mb / ours);
    std::printf("[JsonBench] parse (RapidJSON) %8.1f MB/s\n", mb / rapid);
    std::printf("[JsonBench] ratio ours/RapidJSON %.2f (target >= 0.50)\n", rapid / ours);
    std::printf("[JsonBench] write (ours)      %8.1f MB/s, output %s the input\n", mb / write,
                written == doc ? "identical to" : "differs from");
    return check > 0 ? 0 : 1;
}
