// links: tl_core
// Parses and writes a generated 20 MB project-like document with our JSON code
// and with RapidJSON, in turns within one process: parse and free warm, the
// heap bytes each document holds, writing, and parse and free in a fresh
// process (this program started again for every run). Prints the ratios.
#include "core/Json.h"
#include "bench/BenchTiming.h"

#include <malloc.h>
#include <unistd.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds one large JSON text in memory and puts it through two parsers and two writers, each
// measurement ending in a ratio that is held against a limit. The parse helpers return seconds and
// add the event count to a counter that main tests at the end. For the fresh figures the program
// runs itself through a shell and reads one number back from the child's output. For the write
// figures WriteMembers and WriteValue walk the parsed tree and call JsonWriter again, and the
// result must match the generated text byte for byte.
constexpr size_t kTargetBytes = 20u * 1024u * 1024u;
// Odd, so Median returns a true middle sample: of 11 sorted times it takes index 5, with five on
// either side.
constexpr int kRuns = 11;
constexpr int kFreshRuns = 5;
// Limits, as ratios to RapidJSON's time on the same document.
constexpr double kParseWarmLimit = 0.7;
constexpr double kParseFreshLimit = 0.8;
constexpr double kWriteLimit = 0.7;
constexpr double kHeapLimit = 2.0;

// The seed is fixed, so each call gives the same text. The fresh child processes depend on this:
// they build their own copy instead of receiving one.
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
    // Unsigned overflow wraps, which the generator relies on. The shift keeps 24 bits, as many as
    // a float holds exactly, so the result is at least 0 and below 1. The first draw turns 12345
    // into 87628868, then 342300 after the shift, about 0.0204.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    // The size is tested only between events, so the last event is always whole and the text ends
    // somewhat above the target.
    for (int e = 0; w.out.size() < kTargetBytes; ++e) {
        w.BeginObject();
        w.Int("uid", e + 1);
        w.StringMember("shape", e % 3 ? "Spot" : "Bloom");
        w.Float("time", 12.5f + e * 0.731f);
        w.Float("duration", 0.25f + next() * 4.0f);
        // The inner quotes need escaping in JSON and the last letter is two bytes of UTF-8, so
        // strings are not all plain ASCII.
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
            // Six numbers per event keep the file names distinct: event 2, layer 3 gives 15.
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
    // The write loop in main adds the same newline; without both, the comparison of the texts
    // would fail.
    w.out += '\n';
    return w.out;
}

// Declared ahead because WriteMembers and WriteValue call each other.
void WriteValue(JsonWriter& w, const JsonValue& v);

// Writes no braces of its own. The caller opens and closes the object, with BeginDocument and
// EndDocument for the root and BeginObject and EndObject for nested ones.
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
        // all_of is true for an empty range, so the empty test is what sends an empty array to
        // BeginArray and EndArray instead.
        if (!v.Items().empty() && std::all_of(v.Items().begin(), v.Items().end(),
                                            [](const JsonValue& i) { return i.kind == JsonValue::Number; })) {
            // Number arrays (curves) stay on one line.
            thread_local std::vector<double> numbers;
            // The vector keeps its capacity between arrays. Sharing it is possible because this
            // branch never recurses while the numbers are in use.
            numbers.clear();
            for (const JsonValue& item : v.Items()) numbers.push_back(item.number);
            w.out += '[';
            AppendJsonNumberList(w.out, numbers.data(), numbers.size(), 9);
            w.out += ']';
            // The text went straight into w.out, so the flag is set by hand for whatever follows.
            w.needComma = true;
            return;
        }
        w.BeginArray();
        for (const JsonValue& item : v.Items()) {
            // Objects and arrays begin themselves, as in MakeProjectLikeDocument; plain values
            // need ElementPrefix first.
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

// Takes a copy, so sorting leaves the caller's run order alone. The vector must not be empty; with
// an even count the upper of the two middle values is returned.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// glibc counts blocks it maps directly in hblkhd, apart from uordblks. Large buffers often land
// there, so both are added.
size_t HeapBytesInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Parse and free, timed as one.
double OursParseAndFree(const std::string& doc, size_t* check) {
    auto t0 = std::chrono::steady_clock::now();
    {
        // The inner scope destroys the document before Since reads the clock, which is what puts
        // the freeing into the time.
        JsonDocument v = JsonParse(doc);
        *check += v.Get("events").Items().size();
    }
    return Since(t0);
}

double RapidParseAndFree(const std::string& doc, size_t* check) {
    auto t0 = std::chrono::steady_clock::now();
    {
        rapidjson::Document d;
        // This overload leaves the source text unchanged, so the same string serves all later
        // runs.
        d.Parse(doc.c_str(), doc.size());
        *check += d.HasParseError() ? 0 : d["events"].Size();
    }
    return Since(t0);
}

// One parse and free in this fresh process; prints its seconds.
int FreshRun(const char* which) {
    std::string doc = MakeProjectLikeDocument();
    size_t check = 0;
    // Building the text stays outside the timed helpers. Any name other than "ours" selects
    // RapidJSON.
    double s = std::strcmp(which, "ours") == 0 ? OursParseAndFree(doc, &check) : RapidParseAndFree(doc, &check);
    std::printf("%.6f\n", s);
    return check > 0 ? 0 : 1;
}

// Path of the running program; main fills it before the first SpawnFresh.
std::string g_self;

// The quotes keep a path with spaces one shell word. Returns 0.0 if the child can't be started or
// prints no number.
double SpawnFresh(const char* which) {
    std::string command = "'" + g_self + "' --fresh " + which;
    FILE* child = popen(command.c_str(), "r");
    double s = 0.0;
    if (!child || std::fscanf(child, "%lf", &s) != 1) s = 0.0;
    // Waits for the child to end, so two fresh runs never overlap.
    if (child) pclose(child);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    // Must come first: a child does its single run and prints only the number that SpawnFresh
    // scans for.
    if (argc == 3 && std::strcmp(argv[1], "--fresh") == 0) return FreshRun(argv[2]);

    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    g_self.assign(self, n > 0 ? static_cast<size_t>(n) : 0);
    std::string doc = MakeProjectLikeDocument();
    double mb = static_cast<double>(doc.size()) / (1024.0 * 1024.0);
    std::printf("[JsonBench] document %.1f MB; ours and RapidJSON in turns, medians of %d runs\n", mb, kRuns);

    size_t check = 0;
    std::vector<double> ours, rapid, turns, fresh, freshRapid;
    for (int r = 0; r < kRuns; ++r) {
        ours.push_back(OursParseAndFree(doc, &check));
        rapid.push_back(RapidParseAndFree(doc, &check));
        turns.push_back(ours.back() / rapid.back());
    }
    for (int r = 0; r < kFreshRuns; ++r) {
        fresh.push_back(SpawnFresh("ours"));
        freshRapid.push_back(SpawnFresh("rapid"));
    }

    // Each figure is the growth across one parse. Both documents stay alive, since the write loop
    // below needs them, and the second baseline is read after the first document exists.
    size_t before = HeapBytesInUse();
    JsonDocument parsed = JsonParse(doc);
    size_t oursBytes = HeapBytesInUse() - before;
    before = HeapBytesInUse();
    rapidjson::Document rapidDoc;
    rapidDoc.Parse(doc.c_str(), doc.size());
    size_t rapidBytes = HeapBytesInUse() - before;

    std::string written;
    std::vector<double> write, rapidWrite;
    for (int r = 0; r < kRuns; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        JsonWriter w;
        // Both sides reserve the full size within their timed part, so neither time includes
        // repeated growth of the output.
        w.out.reserve(doc.size());
        w.BeginDocument();
        WriteMembers(w, parsed);
        w.EndDocument();
        w.out += '\n';
        write.push_back(Since(t0));
        // Done after the time is taken, so handing over the text isn't counted.
        written = std::move(w.out);

        t0 = std::chrono::steady_clock::now();
        rapidjson::StringBuffer buffer;
        buffer.Reserve(doc.size());
        rapidjson::Writer<rapidjson::StringBuffer> rw(buffer);
        rapidDoc.Accept(rw);
        rapidWrite.push_back(Since(t0));
        check += buffer.GetSize() > 0;
    }

    // On a shared machine a slow spell hits both runs of a turn: the median
    // of the turns' ratios is steadier than the ratio of medians.
    const double warmRatio = Median(turns);
    const double freshRatio = Median(fresh) / Median(freshRapid);
    // The lower bound of 1 avoids dividing by zero if no growth was seen.
    const double heapRatio = static_cast<double>(oursBytes) / static_cast<double>(std::max<size_t>(rapidBytes, 1));
    const double writeRatio = Median(write) / Median(rapidWrite);
    std::printf("[JsonBench] parse+free warm   %7.1f ms, RapidJSON %7.1f ms, ratio %.2f (target <= %.1f)\n",
                Median(ours) * 1e3, Median(rapid) * 1e3, warmRatio, kParseWarmLimit);
    std::printf("[JsonBench] parse+free fresh  %7.1f ms, RapidJSON %7.1f ms, ratio %.2f (target <= %.1f)\n",
                Median(fresh) * 1e3, Median(freshRapid) * 1e3, freshRatio, kParseFreshLimit);
    std::printf("[JsonBench] document heap     %7.1f MB, RapidJSON %7.1f MB, ratio %.2f (target <= %.1f)\n",
                static_cast<double>(oursBytes) / 1048576.0, static_cast<double>(rapidBytes) / 1048576.0, heapRatio,
                kHeapLimit);
    std::printf("[JsonBench] write             %7.1f ms, RapidJSON Writer %7.1f ms, ratio %.2f (target <= %.1f); "
                "output %s the input\n",
                Median(write) * 1e3, Median(rapidWrite) * 1e3, writeRatio, kWriteLimit,
                written == doc ? "identical to" : "differs from");
    bench::Verdicts verdicts("JsonBench");
    verdicts.Add("parse-warm", warmRatio <= kParseWarmLimit);
    verdicts.Add("parse-fresh", freshRatio <= kParseFreshLimit);
    verdicts.Add("heap", heapRatio <= kHeapLimit);
    // Speed alone doesn't pass: the output must also equal the input.
    verdicts.Add("write", writeRatio <= kWriteLimit && written == doc);
    verdicts.Print();
    return check > 0 ? 0 : 1;
}
